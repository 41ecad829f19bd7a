#pragma once
// What the host hands in as input samples, made safe for the graph: NaN and
// infinities become 0.0, and every finite sample is held within
// ±kInputSampleBound. Either kind would otherwise stay in every recursive
// filter state until a reset: a NaN as it is, a huge finite sample by
// overflowing a sum of squares or a filter's state to an infinity.
//
// The bound lies 120 dB above full scale, far above any real signal, and its
// fourth power is still far from overflowing, so no stage downstream can
// turn a bounded sample into an infinity.

#include "Core/KelTypes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel {

inline constexpr f64 kInputSampleBound = 1.0e6;

// One sample: NaN and infinities (x - x is 0 only for finite x) become 0.0,
// the rest is held within ±bound.
inline f64 boundSample(f64 x, f64 bound) noexcept {
  const f64 v = x - x == 0.0 ? x : 0.0;
  const f64 low = v < -bound ? -bound : v;
  return low > bound ? bound : low;
}

inline f64 boundInputSample(f64 x) noexcept { return boundSample(x, kInputSampleBound); }

#if defined(__SSE2__)
// Two samples as boundSample: the mask of v - v == 0 keeps v or gives +0.0
// as the select does, and max(low, v), min(high, ...) return their second
// operand where the select keeps v, as it does, so the results are the
// scalar form's to the bit.
inline __m128d boundSamplePair(__m128d v, __m128d high, __m128d low) noexcept {
  const __m128d finite = _mm_and_pd(_mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()), v);
  return _mm_min_pd(high, _mm_max_pd(low, finite));
}
#endif

// x[0 .. n) in place. The compiler keeps the per-sample form scalar (its
// select does not vectorise at the baseline level), and the bound runs over
// every input sample, so two at a time in SSE2.
inline void boundInputSamples(f64* x, u32 n) noexcept {
  u32 i = 0;
#if defined(__SSE2__)
  const __m128d high = _mm_set1_pd(kInputSampleBound);
  const __m128d low = _mm_set1_pd(-kInputSampleBound);
  for (; i + 2 <= n; i += 2)
    _mm_storeu_pd(x + i, boundSamplePair(_mm_loadu_pd(x + i), high, low));
#endif
  for (; i < n; ++i)
    x[i] = boundInputSample(x[i]);
}

} // namespace kel

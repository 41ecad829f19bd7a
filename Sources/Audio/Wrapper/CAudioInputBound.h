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

namespace kel {

inline constexpr f64 kInputSampleBound = 1.0e6;

// x[0 .. n) in place. (x - x is 0 only for finite x; comparisons and
// min/max vectorise.)
inline void boundInputSamples(f64* x, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i) {
    const f64 v = x[i] - x[i] == 0.0 ? x[i] : 0.0;
    const f64 low = v < -kInputSampleBound ? -kInputSampleBound : v;
    x[i] = low > kInputSampleBound ? kInputSampleBound : low;
  }
}

} // namespace kel

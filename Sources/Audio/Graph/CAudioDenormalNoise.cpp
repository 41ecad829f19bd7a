#include "Audio/Graph/CAudioDenormalNoise.h"

#include "Audio/Graph/CAudioInputBound.h"
#include "Platform/CSpinLock.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel {

namespace {

constinit CSpinLock gSeedLock;
u64 gSeed = 0;

u64 step(CDenormalNoiseState& s) noexcept {
  const u64 m = (2 * s.b + 1) * s.a;
  const u64 r = std::rotl(m, 32);
  s.c += 0xAAAAAAAAAAAAAAAAull + r;
  s.b += 0x5555555555555555ull + m;
  const u64 out = r ^ s.b;
  s.a = m ^ s.c;
  return out;
}

// 2^-57 and 2^-42.
constexpr f64 kScale = 1.0 / 144115188075855872.0;
constexpr f64 kOffset = 1.0 / 4398046511104.0;

f64 part(u64 bits, u32 k) noexcept { return static_cast<f64>((bits >> (16 * k)) & 0xFFFFu) * kScale - kOffset; }

} // namespace

u64 nextNoiseSeed() noexcept {
  CSpinLockGuard guard(gSeedLock);
  return ++gSeed;
}

CDenormalNoiseState makeDenormalNoiseState() noexcept {
  CDenormalNoiseState s{nextNoiseSeed(), 0, 0};
  for (int i = 0; i < 5; ++i)
    step(s);
  return s;
}

namespace {

// n samples of source(i) + noise, one generator step per four samples.
template <class Source> void writeNoise(CDenormalNoiseState& state, f64* out, u32 n, Source source) noexcept {
  CDenormalNoiseState s = state;
  u32 i = 0;
  // Blocks whose lengths are multiples of four (most hosts' blocks) leave
  // no parts over: asked once, the loop of the kept parts costs no set-up.
  if (s.left > 0)
    for (; i < n && s.left > 0; ++i, --s.left)
      out[i] = source(i) + part(s.word, 4 - s.left);
  for (; i + 4 <= n; i += 4) {
    const u64 bits = step(s);
    // Unrolled, each part's shift is a constant: left as a loop, the shift
    // by a counter costs more than the part's arithmetic.
#pragma GCC unroll 4
    for (u32 k = 0; k < 4; ++k)
      out[i + k] = source(i + k) + part(bits, k);
  }
  if (i < n) {
    s.word = step(s);
    s.left = 4;
    for (; i < n; ++i, --s.left)
      out[i] = source(i) + part(s.word, 4 - s.left);
  }
  state = s;
}

} // namespace

void fillDenormalNoise(CDenormalNoiseState& state, f64* out, u32 n) noexcept {
  writeNoise(state, out, n, [](u32) { return 0.0; });
}

void addDenormalNoise(CDenormalNoiseState& state, const f64* in, f64* out, u32 n) noexcept {
  writeNoise(state, out, n, [in](u32 i) { return in[i]; });
}

void addDenormalNoiseFloat(CDenormalNoiseState& state, const f32* in, f64* out, u32 n) noexcept {
  writeNoise(state, out, n, [in](u32 i) { return static_cast<f64>(in[i]); });
}

void addDenormalNoiseBounded(CDenormalNoiseState& state, const f64* in, f64* out, u32 n, f64 bound) noexcept {
#if defined(__SSE2__)
  CDenormalNoiseState s = state;
  u32 i = 0;
  if (s.left > 0)
    for (; i < n && s.left > 0; ++i, --s.left)
      out[i] = boundSample(in[i] + part(s.word, 4 - s.left), bound);
  // A step's four parts as two pairs: the 16-bit parts widened to 32-bit
  // integers and converted two at a time (exact, as the scalar conversion),
  // then the part's multiply and subtract and the input's add lane by lane,
  // the operations of the scalar form in its order. The bound as the
  // scalar select: the mask of v - v == 0 keeps v or gives +0.0, and
  // max(-bound, v), min(bound, low) return their second operand where the
  // select keeps v.
  const __m128d scale = _mm_set1_pd(kScale);
  const __m128d offset = _mm_set1_pd(kOffset);
  const __m128d high = _mm_set1_pd(bound);
  const __m128d low = _mm_set1_pd(-bound);
  const __m128i zeroInt = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const u64 bits = step(s);
    const __m128i parts = _mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(bits)), zeroInt);
    const __m128d first = _mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(parts), scale), offset);
    const __m128d second = _mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(parts, parts)), scale), offset);
    _mm_storeu_pd(out + i, boundSamplePair(_mm_add_pd(_mm_loadu_pd(in + i), first), high, low));
    _mm_storeu_pd(out + i + 2, boundSamplePair(_mm_add_pd(_mm_loadu_pd(in + i + 2), second), high, low));
  }
  if (i < n) {
    s.word = step(s);
    s.left = 4;
    for (; i < n; ++i, --s.left)
      out[i] = boundSample(in[i] + part(s.word, 4 - s.left), bound);
  }
  state = s;
#else
  addDenormalNoise(state, in, out, n);
  for (u32 i = 0; i < n; ++i)
    out[i] = boundSample(out[i], bound);
#endif
}

} // namespace kel

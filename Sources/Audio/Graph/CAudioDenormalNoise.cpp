#include "Audio/Graph/CAudioDenormalNoise.h"

#include "Platform/CSpinLock.h"

#include <bit>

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

} // namespace kel

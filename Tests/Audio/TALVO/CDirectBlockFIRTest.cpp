// The time-domain short FIR against the block convolver it stands in for:
// the same delayed, primed convolution to rounding for plain and
// zero-stuffed input, any block sequence, and kept outputs only, with any
// taps or symmetric ones (whose sums fold); and the same output bit for bit
// whatever the blocks (one-sample blocks never take the two-phase form), or
// when told that the input is zero-stuffed.

#include "Audio/TALVO/CDirectBlockFIR.h"
#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/CFFTConvolver.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel {
namespace {

using talvotest::noise;

enum class CInput { kNoise, kStuffed, kStuffedGlitch, kStuffedFromZero, kStuffedNegativeZero };

// An interpolator's output (2x, 0 at odd places) or plain noise; the glitch
// puts non-zero odd samples in the middle, so the filter has to leave the
// two-phase form and find it again; zeros of either sign are zeros.
std::vector<f64> makeInput(CInput kind, u32 n) {
  std::vector<f64> x = noise(n, 7);
  if (kind == CInput::kNoise)
    return x;
  for (u32 t = 0; t < n; ++t)
    x[t] = t % 2 == 0 ? 2.0 * x[t] : kind == CInput::kStuffedNegativeZero ? -0.0 : 0.0;
  if (kind == CInput::kStuffedGlitch)
    for (u32 t = n / 2 + 1; t < n / 2 + 9; t += 2)
      x[t] = 0.25;
  if (kind == CInput::kStuffedFromZero)
    std::fill(x.begin(), x.begin() + 40, 0.0);
  return x;
}

struct CCase {
  u32 taps;
  u32 delay;
  CInput input;
  std::vector<u32> blocks; // repeated until the signal ends
  i32 kept;
  bool phases; // whether the two-phase form should take over
  bool symmetric = false; // the taps mirrored, as a linear-phase design's are
};

TEST(CDirectBlockFIRTest, MatchesTheBlockConvolverToRounding) {
  const std::vector<CCase> cases = {
      {71, 32, CInput::kNoise, {64}, -1, false},
      {71, 32, CInput::kStuffed, {64}, -1, true},
      {71, 32, CInput::kStuffedGlitch, {128}, -1, true},
      {71, 32, CInput::kStuffedFromZero, {64}, -1, true},
      {70, 32, CInput::kStuffed, {17, 64, 3, 200}, -1, true},
      {70, 16, CInput::kStuffedGlitch, {2, 30, 1, 1}, -1, true},
      {96, 64, CInput::kNoise, {5, 512}, -1, false},
      {71, 32, CInput::kStuffed, {600}, -1, true}, // blocks longer than a piece of work space
      // A history longer than a piece: later pieces' windows still reach
      // back before the block.
      {71, 512, CInput::kNoise, {1000, 7}, -1, false},
      {71, 512, CInput::kNoise, {1000, 7}, 1, false, true},
      {1, 16, CInput::kStuffed, {64}, -1, false},
      {2, 16, CInput::kNoise, {7}, -1, false},
      {71, 32, CInput::kNoise, {64}, 0, false},
      {71, 32, CInput::kNoise, {64, 1, 31}, 1, false},
      {33, 16, CInput::kStuffedGlitch, {256}, 0, true},
      // The folded sums of symmetric taps of odd length.
      {65, 32, CInput::kNoise, {64}, -1, false, true},
      {65, 32, CInput::kStuffed, {64}, -1, true, true},
      {65, 32, CInput::kStuffedGlitch, {128}, -1, true, true},
      {65, 32, CInput::kStuffedFromZero, {600}, -1, true, true},
      {33, 16, CInput::kStuffed, {17, 64, 3, 200}, -1, true, true},
      {3, 16, CInput::kStuffed, {64}, -1, true, true},
      {65, 32, CInput::kNoise, {64, 1, 31}, 1, false, true},
      {65, 32, CInput::kNoise, {5, 512}, 0, false, true},
      {3, 16, CInput::kNoise, {7}, 1, false, true},
      {65, 32, CInput::kStuffedNegativeZero, {128}, -1, true, true},
      // Blocks longer than the long pieces a filter apart from its output
      // runs (the oversampling stages' at the highest rates).
      {71, 32, CInput::kNoise, {2100, 900}, 1, false, true},
      {71, 32, CInput::kStuffed, {2100, 900}, -1, true, true},
      {70, 32, CInput::kNoise, {1500, 1}, -1, false},
      {96, 128, CInput::kStuffed, {2100, 900}, -1, true}, // the longest history they take
  };
  constexpr u32 kLength = 3000;
  for (const CCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "taps " << c.taps << " delay " << c.delay << " input "
                                      << static_cast<int>(c.input) << " kept " << c.kept << " symmetric "
                                      << c.symmetric);
    CAudioBufferPool pool;
    std::vector<f64> h = noise(c.taps, c.taps + 1);
    for (f64& v : h)
      v *= 0.1;
    if (c.symmetric)
      for (u32 j = 0; j < c.taps / 2; ++j)
        h[c.taps - 1 - j] = h[j];
    const std::vector<f64> x = makeInput(c.input, kLength);
    CFFTConvolverSet reference;
    reference.init(&pool, c.delay, h.data(), c.taps);
    ASSERT_EQ(reference.getLatency(), c.delay);
    CDirectBlockFIR direct, sampleWise, told;
    direct.init(&pool, h.data(), c.taps, c.delay);
    direct.setKeptParity(c.kept);
    // Without a glitch the stuffed input keeps its promise.
    const bool stuffed = c.input != CInput::kNoise && c.input != CInput::kStuffedGlitch;
    told.init(&pool, h.data(), c.taps, c.delay);
    told.setKeptParity(c.kept);
    told.setZeroStuffedInput(stuffed);
    sampleWise.init(&pool, h.data(), c.taps, c.delay);
    sampleWise.setKeptParity(c.kept);
    std::vector<f64> want(kLength), got(kLength), single(kLength), toldOut(kLength);
    for (u32 i = 0; i < kLength; ++i)
      sampleWise.process(x.data() + i, single.data() + i, 1);
    bool ranPhases = false;
    u32 t = 0;
    for (std::size_t b = 0; t < kLength; ++b) {
      const u32 n = std::min(c.blocks[b % c.blocks.size()], kLength - t);
      reference.process(x.data() + t, want.data() + t, static_cast<i32>(n));
      // In place, as a module may run it.
      std::copy(x.begin() + t, x.begin() + t + n, got.begin() + t);
      direct.process(got.data() + t, got.data() + t, n);
      ranPhases = ranPhases || direct.ranPhases();
      told.process(x.data() + t, toldOut.data() + t, n);
      t += n;
    }
    f64 worst = 0.0;
    for (u32 i = 0; i < kLength; ++i) {
      if (c.kept >= 0 && static_cast<i32>(i % 2) != c.kept)
        continue;
      ASSERT_EQ(got[i], single[i]) << "at " << i;
      ASSERT_EQ(toldOut[i], got[i]) << "at " << i;
      worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    // Both sum the same products of values below 1 with taps summing below
    // 10 in magnitude; the transforms' rounding stays near 1e-15.
    EXPECT_LT(worst, 1e-12);
    EXPECT_EQ(ranPhases, c.phases);
  }
}

} // namespace
} // namespace kel

// The half-band FIR filter after an interpolator, run as its long phase at
// half the rate and its centre as a delay, against a plain direct
// convolution of the zero-stuffed signal with the convolver's priming and
// delay, and against the block convolver over every sample that it stands in
// for: centres of both parities, a primed past that is not zero, odd block
// lengths and blocks that start at odd places.

#include "Audio/TALVO/CInterpolatingFIR.h"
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
using talvotest::primedConvolution;

// A half-band shape: the centre 0.5, the other taps of its parity at the
// generator's rounding level, the rest noise.
std::vector<f64> halfBand(u32 length) {
  std::vector<f64> h = noise(length, length + 2);
  const u32 c = (length - 1) / 2;
  for (u32 k = 0; k < length; ++k)
    h[k] = k == c ? 0.5 : (k % 2 == c % 2 ? 1e-17 * h[k] : 0.02 * h[k]);
  return h;
}

TEST(CInterpolatingFIRTest, MatchesThePrimedConvolutionOfTheStuffedSignal) {
  struct CInterpolatingCase {
    u32 taps;
    u32 delay;
    std::vector<u32> blocks; // repeated until the signal ends
  };
  const std::vector<CInterpolatingCase> cases = {
      {661, 64, {128}},   {661, 64, {17, 64, 3, 200, 1}}, {663, 64, {1, 2, 301}},
      {663, 128, {1024}}, {97, 32, {33}},                 {3, 32, {7, 2}},
  };
  constexpr u32 kLength = 4000;
  for (const CInterpolatingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "taps " << c.taps << " delay " << c.delay);
    CAudioBufferPool pool;
    const std::vector<f64> h = halfBand(c.taps);
    ASSERT_TRUE(CInterpolatingFIR::isHalfBand(h.data(), c.taps));
    std::vector<f64> x = noise(kLength, 11);
    for (u32 i = 1; i < kLength; i += 2)
      x[i] = 0.0;
    x[0] = 0.75; // a primed past that is not zero, at the odd places too
    CInterpolatingFIR interpolating;
    interpolating.init(&pool, h.data(), c.taps, c.delay, CFFTPartitioning::kUniform);
    ASSERT_TRUE(interpolating.isComplete());
    ASSERT_EQ(interpolating.getTapCount(), c.taps);
    CFFTConvolverSet convolver;
    convolver.init(&pool, c.delay, h.data(), c.taps, CFFTPartitioning::kUniform);
    std::vector<f64> got(kLength), before(kLength);
    u32 t = 0;
    for (std::size_t b = 0; t < kLength; ++b) {
      const u32 n = std::min(c.blocks[b % c.blocks.size()], kLength - t);
      // In place, as a module may run it.
      std::copy(x.begin() + t, x.begin() + t + n, got.begin() + t);
      interpolating.process(got.data() + t, got.data() + t, n);
      convolver.process(x.data() + t, before.data() + t, static_cast<i32>(n));
      t += n;
    }
    const std::vector<f64> want = primedConvolution(h, x, c.delay);
    f64 worst = 0.0, worstBefore = 0.0, level = 0.0;
    for (u32 i = 0; i < kLength; ++i) {
      worst = std::max(worst, std::abs(got[i] - want[i]));
      worstBefore = std::max(worstBefore, std::abs(got[i] - before[i]));
      level = std::max(level, std::abs(want[i]));
    }
    EXPECT_LT(worst, 1e-13);
    EXPECT_LT(worstBefore, 1e-13);
    EXPECT_GT(level, 0.1);
  }
}

TEST(CInterpolatingFIRTest, TakesOnlyHalfBandShapes) {
  std::vector<f64> h = halfBand(661);
  EXPECT_TRUE(CInterpolatingFIR::isHalfBand(h.data(), 661));
  EXPECT_FALSE(CInterpolatingFIR::isHalfBand(h.data(), 660)); // even length: no centre
  h[330 + 40] = 1e-9;                                          // a tap the design keeps
  EXPECT_FALSE(CInterpolatingFIR::isHalfBand(h.data(), 661));
  CAudioBufferPool pool;
  CInterpolatingFIR interpolating;
  interpolating.init(&pool, h.data(), 661, 64, CFFTPartitioning::kUniform);
  EXPECT_EQ(interpolating.getTapCount(), 0u);
  std::vector<f64> out(8, 1.0);
  interpolating.process(out.data(), out.data(), 8);
  EXPECT_EQ(out, std::vector<f64>(8, 0.0));
}

} // namespace
} // namespace kel

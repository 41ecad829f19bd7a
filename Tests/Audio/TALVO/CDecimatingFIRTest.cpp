// The FIR filter before a decimator, run as two half filters at half the
// rate through a paired block convolver, against a plain direct convolution
// with the convolver's priming and delay at the kept places (zero at the
// others), and against the block convolver over every sample that it stands
// in for: both parities, odd and even lengths, odd block lengths.

#include "Audio/TALVO/CDecimatingFIR.h"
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

TEST(CDecimatingFIRTest, MatchesThePrimedConvolutionAtTheKeptPlaces) {
  struct CDecimatingCase {
    u32 taps;
    u32 delay;
    i32 kept;
    std::vector<u32> blocks; // repeated until the signal ends
  };
  const std::vector<CDecimatingCase> cases = {
      {1063, 128, 0, {256}},       {1063, 128, 1, {256}},   {1063, 128, 0, {17, 64, 3, 200, 1}},
      {1063, 128, 1, {1, 2, 301}}, {300, 32, 0, {64, 5}},   {300, 32, 1, {33}},
      {97, 64, 1, {1024}},         {2, 32, 0, {7}},
  };
  constexpr u32 kLength = 4000;
  for (const CDecimatingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "taps " << c.taps << " delay " << c.delay << " kept " << c.kept);
    CAudioBufferPool pool;
    std::vector<f64> h = noise(c.taps, c.taps + 2);
    for (f64& v : h)
      v *= 0.02;
    std::vector<f64> x = noise(kLength, 11);
    x[0] = 0.75; // a primed past that is not zero
    CDecimatingFIR decimating;
    decimating.init(&pool, h.data(), c.taps, c.delay, c.kept);
    ASSERT_TRUE(decimating.isComplete());
    ASSERT_EQ(decimating.getTapCount(), c.taps);
    CFFTConvolverSet convolver;
    convolver.init(&pool, c.delay, h.data(), c.taps);
    std::vector<f64> got(kLength), before(kLength);
    u32 t = 0;
    for (std::size_t b = 0; t < kLength; ++b) {
      const u32 n = std::min(c.blocks[b % c.blocks.size()], kLength - t);
      // In place, as a module may run it.
      std::copy(x.begin() + t, x.begin() + t + n, got.begin() + t);
      decimating.process(got.data() + t, got.data() + t, n);
      convolver.process(x.data() + t, before.data() + t, static_cast<i32>(n));
      t += n;
    }
    const std::vector<f64> want = primedConvolution(h, x, c.delay);
    f64 worst = 0.0, worstBefore = 0.0, level = 0.0;
    for (u32 i = 0; i < kLength; ++i) {
      if (static_cast<i32>(i % 2) != c.kept) {
        ASSERT_EQ(got[i], 0.0) << "at " << i;
        continue;
      }
      worst = std::max(worst, std::abs(got[i] - want[i]));
      worstBefore = std::max(worstBefore, std::abs(got[i] - before[i]));
      level = std::max(level, std::abs(want[i]));
    }
    EXPECT_LT(worst, 1e-13);
    EXPECT_LT(worstBefore, 1e-13);
    EXPECT_GT(level, 0.01);
  }
}

} // namespace
} // namespace kel

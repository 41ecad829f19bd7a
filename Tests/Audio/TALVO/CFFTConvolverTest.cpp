// The FFT block convolver: the partition plans, the delayed convolution for
// any sequence of block sizes, the primed start, and blocks that take nothing
// from the system once running.

#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/Graph/CAudioBufferPool.h"
#include "Support/CRealtimeExpect.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace kel {
namespace {

using talvotest::noise;

// (block size, partitions) per level.
std::vector<std::pair<u32, i32>> plan(u32 taps, u32 minBlock,
                                      CFFTPartitioning partitioning = CFFTPartitioning::kPlanned) {
  CAudioBufferPool pool;
  const std::vector<f64> response(taps, 0.001);
  CFFTConvolverSet set;
  set.init(&pool, minBlock, response.data(), taps, partitioning);
  std::vector<std::pair<u32, i32>> out;
  for (i32 i = 0; i < set.getLevelCount(); ++i)
    out.emplace_back(set.getLevel(i).getBlockSize(), set.getLevel(i).getPartitionCount());
  return out;
}

TEST(CFFTConvolverTest, PlansSplitTheResponseIntoLevelsByCost) {
  using P = std::vector<std::pair<u32, i32>>;
  EXPECT_EQ(plan(100, 64), (P{{64, 2}}));
  EXPECT_EQ(plan(1000, 64), (P{{64, 3}, {256, 4}}));
  EXPECT_EQ(plan(48000, 64), (P{{64, 3}, {256, 3}, {1024, 15}, {16384, 2}}));
  EXPECT_EQ(plan(48000, 128), (P{{128, 3}, {512, 3}, {2048, 7}, {16384, 2}}));
  EXPECT_EQ(plan(1000, 1024), (P{{1024, 1}}));
  EXPECT_EQ(plan(0, 64), P{});
  // The smallest power of two not below the minimum block.
  EXPECT_EQ(plan(100, 100).front().first, 128u);
  // Uniform: one level of that block size, as many partitions as it takes.
  EXPECT_EQ(plan(661, 64, CFFTPartitioning::kUniform), (P{{64, 11}}));
  EXPECT_EQ(plan(640, 64, CFFTPartitioning::kUniform), (P{{64, 10}}));
  EXPECT_EQ(plan(100, 100, CFFTPartitioning::kUniform), (P{{128, 1}}));
  EXPECT_EQ(plan(0, 64, CFFTPartitioning::kUniform), P{});
}

// The direct convolution of x with h, delayed by delay samples, with the input
// taken as x[0] before the first sample (the convolver's primed start).
std::vector<f64> directConvolution(const std::vector<f64>& x, const std::vector<f64>& h, u32 delay) {
  std::vector<f64> y(x.size(), 0.0);
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (t < delay) {
      f64 sum = 0.0;
      for (f64 v : h)
        sum += v;
      y[t] = x[0] * sum;
      continue;
    }
    const std::size_t u = t - delay;
    f64 sum = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k)
      sum += h[k] * (k <= u ? x[u - k] : x[0]);
    y[t] = sum;
  }
  return y;
}

// Runs x through a set in blocks cut by the repeating sizes.
std::vector<f64> runSet(CFFTConvolverSet& set, const std::vector<f64>& x, const std::vector<u32>& sizes) {
  std::vector<f64> y(x.size(), -7.0);
  std::size_t at = 0;
  for (std::size_t i = 0; at < x.size(); ++i) {
    const u32 n = std::min<u32>(sizes[i % sizes.size()], static_cast<u32>(x.size() - at));
    set.process(x.data() + at, y.data() + at, static_cast<i32>(n));
    at += n;
  }
  return y;
}

struct CConvolutionCase {
  u32 taps;
  u32 minBlock;
  std::vector<u32> blocks;
  CFFTPartitioning partitioning = CFFTPartitioning::kPlanned;
};

TEST(CFFTConvolverTest, AnyBlockSequenceGivesTheDirectConvolutionDelayedByTheFirstBlock) {
  const CConvolutionCase cases[] = {
      {100, 64, {64}},     {100, 64, {1, 7, 64, 200, 3}}, {1000, 64, {37, 512, 1, 1, 90}},
      {1000, 1024, {333}}, {5000, 16, {5, 128, 1000}},    {20000, 64, {64, 4096, 17}},
      {661, 64, {1, 128, 63, 4096}, CFFTPartitioning::kUniform},
  };
  for (const CConvolutionCase& c : cases) {
    CAudioBufferPool pool;
    const std::vector<f64> h = noise(c.taps, c.taps);
    const std::vector<f64> x = noise(c.taps * 2 + 3000, c.taps + 1);
    CFFTConvolverSet set;
    set.init(&pool, c.minBlock, h.data(), c.taps, c.partitioning);
    const std::vector<f64> want = directConvolution(x, h, set.getLatency());
    const std::vector<f64> got = runSet(set, x, c.blocks);
    for (std::size_t t = 0; t < x.size(); ++t)
      ASSERT_NEAR(got[t], want[t], 1e-9) << c.taps << "/" << c.minBlock << " at " << t;
  }
}

TEST(CFFTConvolverTest, AnImpulseReturnsTheResponseAndAConstantItsSettledSum) {
  CAudioBufferPool pool;
  const std::vector<f64> h = noise(1000, 5);
  f64 sum = 0.0;
  for (f64 v : h)
    sum += v;
  {
    CFFTConvolverSet set;
    set.init(&pool, 64, h.data(), 1000);
    ASSERT_EQ(set.getLatency(), 64u);
    std::vector<f64> x(3000, 0.0);
    x[1] = 1.0;
    const std::vector<f64> y = runSet(set, x, {64});
    for (std::size_t t = 0; t < y.size(); ++t) {
      const std::size_t k = t - 65;
      const f64 want = t >= 65 && k < h.size() ? h[k] : 0.0;
      ASSERT_NEAR(y[t], want, 1e-12) << t;
    }
  }
  {
    CFFTConvolverSet set;
    set.init(&pool, 64, h.data(), 1000);
    const std::vector<f64> x(2500, 0.75);
    const std::vector<f64> y = runSet(set, x, {10, 300});
    ASSERT_EQ(y.size(), x.size());
    for (std::size_t t = 0; t < y.size(); ++t)
      ASSERT_NEAR(y[t], 0.75 * sum, 1e-12) << t;
    // A re-primed set starts again from its next first sample.
    set.requestPriming();
    const std::vector<f64> z = runSet(set, std::vector<f64>(500, -2.0), {100});
    ASSERT_EQ(z.size(), 500u);
    for (f64 v : z)
      ASSERT_NEAR(v, -2.0 * sum, 1e-12);
  }
}

TEST(CFFTConvolverTest, RunningBlocksTakeNothingFromTheSystemAndNoLock) {
  CAudioBufferPool pool;
  const std::vector<f64> h = noise(48000, 9);
  CFFTConvolverSet set;
  set.init(&pool, 64, h.data(), 48000);
  const std::vector<f64> x = noise(512, 10);
  std::vector<f64> y(512);
  // The first blocks fill every level once, so each has cycled its nodes.
  for (int i = 0; i < 80; ++i)
    set.process(x.data(), y.data(), 512);
  test::expectRealtimeSafe([&] {
    for (int i = 0; i < 200; ++i)
      set.process(x.data(), y.data(), 512);
  });
}

} // namespace
} // namespace kel

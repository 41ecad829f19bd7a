#include "Audio/Processes/CDSPModDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kel {
namespace {

constexpr i32 kPage = 1024;
constexpr i32 kFade = 662; // 15 ms at 44.1 kHz, rounded

// Runs input through line in blocks of blockLength (in place, as the latency
// compensation does) from sample from to sample to.
void run(CDSPModDelay& line, const std::vector<f64>& input, std::vector<f64>& output, std::size_t from,
         std::size_t to, i32 blockLength) {
  for (std::size_t t = from; t < to;) {
    const i32 n = static_cast<i32>(std::min<std::size_t>(static_cast<std::size_t>(blockLength), to - t));
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(t), input.begin() + static_cast<std::ptrdiff_t>(t) + n,
              output.begin() + static_cast<std::ptrdiff_t>(t));
    line.processBlock(output.data() + t, output.data() + t, n);
    t += static_cast<std::size_t>(n);
  }
}

std::vector<f64> ramp(std::size_t n) {
  std::vector<f64> x(n);
  for (std::size_t t = 0; t < n; ++t)
    x[t] = static_cast<f64>(t + 1);
  return x;
}

// A fresh line on pool jumped to delay and past its first block.
void start(CDSPModDelay& line, CAudioBufferPool& pool, i32 delay, f64 fill = 0.0) {
  line.init(&pool, kPage, kFade, fill, false, 0);
  line.setDelay(delay, 0.5);
  line.clearFresh();
}

f64 riseWeight(i32 j) { return 0.5 - 0.5 * std::cos(std::numbers::pi * j / kFade); }

TEST(CDSPModDelay, AFreshLineJumpsAndOutputsTheFillValueUntilTheSignalArrives) {
  struct Case {
    i32 delay;
    i32 block;
    f64 fill;
  };
  const Case cases[] = {{0, 64, 0.0},     {1, 1, 0.0},      {64, 64, 0.0},     {64, 37, 0.25},
                        {255, 300, 0.0},  {256, 256, 0.0},  {1023, 500, -1.0}, {1024, 1000, 0.0},
                        {3000, 512, 0.5}, {5000, 4096, 0.0}};
  const std::vector<f64> x = ramp(12000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " block " << c.block);
    CAudioBufferPool pool;
    CDSPModDelay line;
    start(line, pool, c.delay, c.fill);
    EXPECT_FALSE(line.isCrossfading());
    EXPECT_GE(line.getRingLength(), c.delay + CDSPModDelay::kHeadroom);
    std::vector<f64> y(x.size());
    run(line, x, y, 0, x.size(), c.block);
    for (std::size_t t = 0; t < x.size(); ++t) {
      const f64 expected = static_cast<i32>(t) >= c.delay ? x[t - static_cast<std::size_t>(c.delay)] : c.fill;
      ASSERT_EQ(y[t], expected) << "at " << t;
    }
  }
}

// Delay 100 steady, then a change to 300 at sample 2000 and, in some cases,
// a second change while the first crossfade runs.
TEST(CDSPModDelay, AChangeCrossfadesWithRaisedCosineWeightsAndASecondOneIsQueued) {
  struct Case {
    const char* name;
    i32 second;    // -1: none
    i32 finalDelay;
  };
  const Case cases[] = {
      {"single change", -1, 300},
      {"second change queued", 500, 500},
      {"back to the running target clears the queue", 300, 300},
  };
  constexpr std::size_t kStart = 2000;
  const std::vector<f64> x = ramp(6000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioBufferPool pool;
    CDSPModDelay line;
    start(line, pool, 100);
    std::vector<f64> y(x.size());
    run(line, x, y, 0, kStart, 64);
    line.setDelay(300, 0.5);
    ASSERT_TRUE(line.isCrossfading());
    run(line, x, y, kStart, kStart + 100, 64);
    if (c.second >= 0) {
      if (c.second == 300)
        line.setDelay(400, 0.5); // queued, then replaced by the running target
      line.setDelay(c.second, 0.5);
    }
    run(line, x, y, kStart + 100, x.size(), 64);
    EXPECT_FALSE(line.isCrossfading());
    EXPECT_EQ(line.getTap().delay, c.finalDelay);
    for (std::size_t t = kStart; t < x.size(); ++t) {
      const i32 j = static_cast<i32>(t - kStart);
      f64 expected = x[t - 300];
      if (j < kFade)
        expected = (1.0 - riseWeight(j)) * x[t - 100] + riseWeight(j) * x[t - 300];
      else if (c.finalDelay == 500 && j < 2 * kFade)
        expected = (1.0 - riseWeight(j - kFade)) * x[t - 300] + riseWeight(j - kFade) * x[t - 500];
      else if (c.finalDelay == 500)
        expected = x[t - 500];
      ASSERT_NEAR(y[t], expected, 1e-9 * expected) << "at " << j;
    }
  }
}

TEST(CDSPModDelay, ResetDuringACrossfadeLandsOnTheQueuedOrRunningTarget) {
  struct Case {
    i32 queued; // -1: none
    i32 expected;
  };
  const Case cases[] = {{-1, 300}, {700, 700}};
  const std::vector<f64> x = ramp(3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CAudioBufferPool pool;
    CDSPModDelay line;
    start(line, pool, 100);
    std::vector<f64> y(x.size());
    run(line, x, y, 0, 1000, 128);
    line.setDelay(300, 0.5);
    if (c.queued >= 0)
      line.setDelay(c.queued, 0.5);
    line.reset();
    EXPECT_TRUE(line.isFresh());
    EXPECT_FALSE(line.isCrossfading());
    EXPECT_EQ(line.getTap().delay, c.expected);
    EXPECT_EQ(line.getTap().queuedDelay, -1);
    line.clearFresh();
    // The stored signal is gone: silence until the new samples arrive.
    run(line, x, y, 1000, x.size(), 128);
    for (std::size_t t = 1000; t < x.size(); ++t) {
      const std::size_t d = static_cast<std::size_t>(c.expected);
      ASSERT_EQ(y[t], t - 1000 >= d ? x[t - d] : 0.0) << "at " << t;
    }
  }
}

// The ring resizes while the line runs under a sine. Every sample the ring
// held stays readable at its distance, so the tap being faded out never drops
// out; what lies beyond the old ring reads as the fill value.
TEST(CDSPModDelay, ResizingWhileRunningKeepsTheHeldSamplesReadable) {
  struct Case {
    i32 from;
    i32 to;
    std::size_t start; // sample of the change (write offset not 0 in most)
    i32 block;
  };
  const Case cases[] = {{100, 3000, 5000, 64},  {100, 3000, 5120, 512}, {700, 2500, 4999, 100},
                        {900, 5000, 7001, 33},  {3000, 100, 9000, 64},  {5000, 700, 9500, 256}};
  std::vector<f64> x(16000);
  for (std::size_t t = 0; t < x.size(); ++t)
    x[t] = std::sin(0.05 * static_cast<f64>(t)) + 0.1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.start);
    CAudioBufferPool pool;
    CDSPModDelay line;
    start(line, pool, c.from);
    std::vector<f64> y(x.size());
    run(line, x, y, 0, c.start, c.block);
    const i32 oldRing = line.getRingLength();
    line.setDelay(c.to, 0.5);
    EXPECT_GE(line.getRingLength(), std::max(c.from, c.to) + CDSPModDelay::kHeadroom);
    run(line, x, y, c.start, x.size(), c.block);
    // Samples before this one were not held by the old ring.
    const i32 horizon = static_cast<i32>(c.start) - oldRing;
    auto at = [&](std::size_t t, i32 d) {
      const i32 s = static_cast<i32>(t) - d;
      return s >= horizon ? x[static_cast<std::size_t>(s)] : 0.0;
    };
    for (std::size_t t = c.start; t < x.size(); ++t) {
      const i32 j = static_cast<i32>(t - c.start);
      const f64 expected = j < kFade ? (1.0 - riseWeight(j)) * at(t, c.from) + riseWeight(j) * at(t, c.to) : at(t, c.to);
      ASSERT_NEAR(y[t], expected, 1e-12) << "at " << j;
    }
    // Shrinking waits for the crossfade that still needs the longer delay.
    EXPECT_EQ(line.getRingLength(), (c.to + kPage + CDSPModDelay::kHeadroom - 1) / kPage * kPage);
  }
}

} // namespace
} // namespace kel

// Steady-state blocks through a small processing graph, measured with the
// counting harness on a thread standing in for the audio thread: latency
// compensation, a combination of several sources and a delay line whose delay
// keeps changing must take no system memory, no lock and no system call.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Processes/CDSPModDelay.h"
#include "Support/CAudioGraphTestProcesses.h"
#include "Core/CMemPool.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace kel {
namespace {

using graphtest::CGraphBlockDriver;
using graphtest::CTestGain;
using graphtest::CTestPassThrough;
using graphtest::CTestProducer;

constexpr i32 kDelayPageLength = 1024;
constexpr i32 kDelayCrossfade = 441;
// The two delays the line switches between; the long one needs more pages
// than the page list holds inline.
constexpr i32 kShortDelay = 200;
constexpr i32 kLongDelay = 12000;
constexpr i32 kMaxDelayPages = (kLongDelay + kDelayPageLength + CDSPModDelay::kHeadroom - 1) / kDelayPageLength;
static_assert(kMaxDelayPages == 12);

// Delays every slot of its port 0 through a line of its own into a new buffer.
class CTestDelay : public CAudioProcessBase {
public:
  static constexpr u32 kMaxLines = 2;

  void setDelay(i32 delay) noexcept {
    for (CDSPModDelay& line : lines_)
      line.setDelay(delay, 0.5);
  }
  void prepare() noexcept override {
    if (!haveInputsChanged())
      return;
    graphtest::announcePortZero(*this);
    for (CDSPModDelay& line : lines_)
      line.init(getBufferPool(), kDelayPageLength, kDelayCrossfade, 0.0, false, 0);
  }
  void process() noexcept override {
    const CAudioProcessPort* port = getMainPort();
    const u32 n = getBlockLength();
    for (u32 i = 0; i < port->getSlotCount() && i < kMaxLines; ++i) {
      CDSPModDelay& line = lines_[i];
      line.clearFresh();
      f64* dst = getBufferPool()->allocSamples(n);
      line.processBlock(port->getSource(i)->buffer, dst, static_cast<i32>(n));
      deliverOutput(i, dst, n);
    }
  }

private:
  CDSPModDelay lines_[kMaxLines];
};

// Reads every slot into a running sum, so the graph's output is used.
class CTestSink : public CAudioProcessBase {
public:
  void process() noexcept override {
    const CAudioProcessPort* port = getMainPort();
    for (u32 i = 0; i < port->getSlotCount(); ++i) {
      const f64* buffer = port->getSource(i)->buffer;
      for (u32 s = 0; s < getBlockLength(); ++s)
        sum += std::abs(buffer[s]);
    }
  }
  f64 sum = 0.0;
};

f64 smallSignal(u32 code, u64 t) { return std::sin(0.01 * static_cast<f64>(t) + code); }

TEST(CAudioProcessRealtimeThreads, SteadyBlocksThroughTheGraphTakeNoMemoryLockOrSystemCall) {
  constexpr i32 kBlocks = 1000;
  constexpr i32 kBlocksPerDelayChange = 5;
  for (const u32 n : {64u, 512u}) {
    SCOPED_TRACE(testing::Message() << "block " << n);
    CGraphBlockDriver driver;
    // Two stereo chains into one port of the mixer: every channel has two
    // sources, and the chain at latency 0 is delayed by 64 to meet the other.
    auto* onTime = driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}, 44100.0, smallSignal), "a");
    auto* late = driver.add(new CTestProducer({{0, 0, 64}, {1, 0, 64}}, 44100.0, smallSignal), "b");
    auto* through = driver.add(new CTestPassThrough, "t");
    auto* gainA = driver.add(new CTestGain(0.5), "ga");
    auto* gainB = driver.add(new CTestGain(0.25), "gb");
    auto* mixer = driver.add(new CTestPassThrough, "m");
    auto* delay = driver.add(new CTestDelay, "d");
    auto* sink = driver.add(new CTestSink, "s");
    onTime->addOutputLink(through, 0, 0);
    through->addOutputLink(gainA, 0, 0);
    late->addOutputLink(gainB, 0, 0);
    gainA->addOutputLink(mixer, 0, 0);
    gainB->addOutputLink(mixer, 0, 0);
    mixer->addOutputLink(delay, 0, 0);
    delay->addOutputLink(sink, 0, 0);

    std::thread audio([&] {
      // Set-up: the first block announces the layouts and makes the lines;
      // then the pools are filled for what steady blocks hold at once.
      driver.runBlock(n);
      driver.pool().reserve(n * sizeof(f64), 32);
      driver.pool().reserve(kDelayPageLength * sizeof(f64), CTestDelay::kMaxLines * (kMaxDelayPages + 2));
      // A line's list of 12 pages (a step of the list's growth, so exactly
      // 12 pointers) is a memory-pool block each switch to the long delay takes.
      memPoolReserve(kMaxDelayPages * sizeof(f64*), 16);
      const u32 made = driver.pool().getBufferCount();

      test::CRealtimeCounter::start();
      for (i32 b = 0; b < kBlocks; ++b) {
        // Every few blocks the delay switches; blocks of 64 change it again
        // while the previous crossfade still runs.
        if (b % kBlocksPerDelayChange == 0)
          delay->setDelay((b / kBlocksPerDelayChange) % 2 == 0 ? kLongDelay : kShortDelay);
        driver.runBlock(n);
      }
      const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();

      EXPECT_EQ(driver.pool().getBufferCount(), made) << "steady blocks make no buffer";
      if (test::CRealtimeCounter::isAvailable()) {
        EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
        EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
        EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
        EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
      }
    });
    audio.join();

    EXPECT_EQ(mixer->getInputLatency(), 64u);
    ASSERT_EQ(mixer->getLatencyDelays().count(), 2) << "both channels of the chain at latency 0";
    EXPECT_GT(sink->sum, 0.0);
    EXPECT_TRUE(std::isfinite(sink->sum));
  }
}

} // namespace
} // namespace kel

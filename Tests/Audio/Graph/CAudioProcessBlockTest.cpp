// Block processing of a process: input update, latency compensation,
// combination of several sources, pass-through and release of the buffers.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Support/CAudioGraphTestProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kel {
namespace {

using graphtest::CGraphBlockDriver;
using graphtest::CTestCapture;
using graphtest::CTestPassThrough;
using graphtest::CTestProducer;
using graphtest::rampSignal;

TEST(CAudioProcessBlock, InputsAtDifferentLatenciesAreAlignedToTheLatestOne) {
  struct Case {
    bool fillFromInput;
    u32 block;
    f64 rate;
  };
  // At a rate of 1 Hz the 15 ms crossfade would round to no sample at all;
  // the line still gets one.
  for (const Case c : {Case{false, 64, 44100.0}, Case{false, 100, 44100.0}, Case{true, 64, 44100.0},
                       Case{true, 1, 44100.0}, Case{false, 32, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "fill " << c.fillFromInput << " block " << c.block << " rate " << c.rate);
    CGraphBlockDriver driver;
    auto* early = driver.add(new CTestProducer({{0, 0, 0}}, c.rate), "a");
    auto* late = driver.add(new CTestProducer({{1, 0, 64}}, c.rate), "b");
    auto* consumer = driver.add(new CTestCapture, "c");
    consumer->setCompensationFill(c.fillFromInput);
    early->addOutputLink(consumer, 0, 0);
    late->addOutputLink(consumer, 0, 0);
    const u32 total = 640;
    driver.runBlocks(c.block, static_cast<i32>(total / c.block));
    const u32 n = total / c.block * c.block;
    EXPECT_EQ(consumer->getInputLatency(), 64u);
    EXPECT_EQ(consumer->getMainPort()->getSlot(0).latency, 64u);
    EXPECT_EQ(consumer->getMainPort()->getSlot(1).latency, 64u);
    ASSERT_EQ(consumer->prepared.size(), 1u);
    EXPECT_TRUE(consumer->prepared[0].inputsChanged);
    EXPECT_EQ(consumer->prepared[0].inputLatency, 64u);
    const std::vector<f64>& delayed = consumer->samples(0);
    const std::vector<f64>& onTime = consumer->samples(1);
    ASSERT_EQ(delayed.size(), n);
    for (u32 t = 0; t < n; ++t) {
      const f64 silence = c.fillFromInput ? rampSignal(0, 0) : 0.0;
      ASSERT_EQ(delayed[t], t < 64 ? silence : rampSignal(0, t - 64)) << "at " << t;
      ASSERT_EQ(onTime[t], rampSignal(1, t)) << "at " << t;
    }
  }
}

// The early producer also feeds a second consumer, which must keep hearing
// the undelayed samples: the first consumer delays into a buffer of its own.
TEST(CAudioProcessBlock, ABufferOtherHoldersStillReadIsDelayedIntoACopy) {
  CGraphBlockDriver driver;
  auto* early = driver.add(new CTestProducer({{0, 0, 0}}), "a");
  auto* late = driver.add(new CTestProducer({{1, 0, 16}}), "b");
  auto* aligned = driver.add(new CTestCapture, "c1");
  auto* plain = driver.add(new CTestCapture, "c2");
  early->addOutputLink(aligned, 0, 0);
  late->addOutputLink(aligned, 0, 0);
  early->addOutputLink(plain, 0, 0);
  driver.runBlocks(32, 3);
  EXPECT_EQ(driver.heldBuffers(), 1u) << "only the delay line's one page stays held";
  const std::vector<f64>& delayed = aligned->samples(0);
  const std::vector<f64>& direct = plain->samples(0);
  ASSERT_EQ(direct.size(), 96u);
  for (u32 t = 0; t < 96; ++t) {
    ASSERT_EQ(direct[t], rampSignal(0, t)) << "at " << t;
    ASSERT_EQ(delayed[t], t < 16 ? 0.0 : rampSignal(0, t - 16)) << "at " << t;
  }
}

// Several producers deliver channel 0 into one port.
TEST(CAudioProcessBlock, SeveralSourcesOfAChannelAreSummedAveragedOrMaximised) {
  struct Case {
    CAudioInputCombination mode;
    i32 sources;
  };
  std::vector<Case> cases;
  for (CAudioInputCombination mode :
       {CAudioInputCombination::kSum, CAudioInputCombination::kAverage, CAudioInputCombination::kMaximum})
    for (i32 k : {2, 3, 4, 5, 7, 8})
      cases.push_back({mode, k});
  auto signalOf = [](i32 i) {
    return [i](u32, u64 t) { return (i % 2 != 0 ? -1.0 : 1.0) * (0.25 * (i + 1) * static_cast<f64>(t % 7)) + i; };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " sources " << c.sources);
    CGraphBlockDriver driver;
    std::vector<CTestProducer*> producers;
    for (i32 i = 0; i < c.sources; ++i)
      producers.push_back(driver.add(new CTestProducer({{0, 0, 0}}, 44100.0, signalOf(i)), "p"));
    auto* consumer = driver.add(new CTestCapture, "c");
    consumer->setInputCombination(c.mode);
    for (CTestProducer* p : producers)
      p->addOutputLink(consumer, 0, 0);
    for (i32 block = 0; block < 3; ++block) {
      driver.runBlock(32);
      // Every buffer of the block is back on its list.
      EXPECT_EQ(driver.heldBuffers(), 0u);
    }
    const u32 made = driver.pool().getBufferCount();
    driver.runBlock(32);
    EXPECT_EQ(driver.pool().getBufferCount(), made) << "steady blocks take nothing new";
    const std::vector<f64>& got = consumer->samples(0);
    ASSERT_EQ(got.size(), 128u);
    for (u32 t = 0; t < got.size(); ++t) {
      f64 sum = 0.0;
      f64 maximum = -1e300;
      for (i32 i = 0; i < c.sources; ++i) {
        sum += signalOf(i)(0, t);
        maximum = std::max(maximum, signalOf(i)(0, t));
      }
      const f64 expected = c.mode == CAudioInputCombination::kSum       ? sum
                           : c.mode == CAudioInputCombination::kAverage ? sum / c.sources
                                                                        : maximum;
      ASSERT_NEAR(got[t], expected, 1e-12) << "at " << t;
    }
  }
}

// A single producer per channel: the slot's source is the producer's
// descriptor, and buffers pass by reference through a pass-through process.
TEST(CAudioProcessBlock, SingleSourcesAndPassThroughShareBuffersAndReleaseThemAll) {
  CGraphBlockDriver driver;
  auto* through = driver.add(new CTestPassThrough, "t");
  auto* consumer = driver.add(new CTestCapture, "c");
  driver.feed(through, 2);
  through->addOutputLink(consumer, 0, 0);
  driver.runBlock(64);
  EXPECT_EQ(driver.heldBuffers(), 0u);
  EXPECT_EQ(driver.pool().getBufferCount(), 2u) << "no copies";
  EXPECT_EQ(consumer->flushBits, CDenormalGuard::kFlushDenormalBits) << "blocks run with denormals flushed";
  const CAudioProcessLink* link = consumer->getMainPort()->getConnections()[0];
  EXPECT_EQ(consumer->getMainPort()->getSource(1), &link->getChannel(1));
  driver.runBlocks(60, 2); // the same class of 64 samples
  EXPECT_EQ(driver.pool().getBufferCount(), 2u);
  const std::vector<f64>& right = consumer->samples(1);
  ASSERT_EQ(right.size(), 184u);
  for (u32 t = 0; t < right.size(); ++t)
    ASSERT_EQ(right[t], rampSignal(1, t));
}

// A process whose own work never reads its inputs (containers, switches):
// each channel's reference moves to its last pass-through target and the
// earlier targets share it, so every target reads the input, nothing is
// copied and every buffer goes back.
class CTestHandOn : public CAudioProcessBase {
public:
  CTestHandOn() { setInputsOnlyPassedOn(); }
};

TEST(CAudioProcessBlock, AProcessThatOnlyHandsItsInputsOnMovesThemToItsLastTarget) {
  CGraphBlockDriver driver;
  auto* hand = driver.add(new CTestHandOn, "h");
  auto* first = driver.add(new CTestCapture, "a");
  auto* second = driver.add(new CTestCapture, "b");
  driver.feed(hand, 2);
  hand->connectInputPort(0, first, 0);
  hand->connectInputPort(0, second, 0);
  driver.runBlocks(64, 3);
  EXPECT_TRUE(hand->areDerivedListsCurrent());
  EXPECT_EQ(driver.heldBuffers(), 0u);
  EXPECT_EQ(driver.pool().getBufferCount(), 2u) << "no copies";
  for (CTestCapture* capture : {first, second})
    for (u32 c = 0; c < 2; ++c) {
      const std::vector<f64>& got = capture->samples(static_cast<i32>(c));
      ASSERT_EQ(got.size(), 192u);
      for (u32 t = 0; t < got.size(); ++t)
        ASSERT_EQ(got[t], rampSignal(c, t)) << c << " at " << t;
    }
  // One target gone: the other now takes the moved reference.
  hand->disconnectInputPort(0, second, 0);
  driver.runBlock(64);
  EXPECT_TRUE(hand->areDerivedListsCurrent());
  EXPECT_EQ(driver.heldBuffers(), 0u);
  EXPECT_EQ(first->samples(1).back(), rampSignal(1, 255));
  // Left out of a block's order (a child on a cycle), it only lets go of
  // what arrived: nothing moved those buffers on, so they go back here.
  driver.setOrder({});
  driver.runBlock(64);
  EXPECT_EQ(driver.heldBuffers(), 2u);
  hand->releaseBuffers();
  EXPECT_EQ(driver.heldBuffers(), 0u);
}

// A container's way: its own buffers go inside its work, before its
// children run, and the release that ends its block has nothing left.
class CTestReleasingHandOn : public CAudioProcessBase {
public:
  CTestReleasingHandOn() { setInputsOnlyPassedOn(); }
  void process() noexcept override {
    releaseBuffers();
    noteReleasedInsideBlock();
  }
};

TEST(CAudioProcessBlock, AProcessThatReleasesInsideItsWorkStillReleasesWhatArrivesWhenLeftOut) {
  CGraphBlockDriver driver;
  auto* hand = driver.add(new CTestReleasingHandOn, "h");
  auto* target = driver.add(new CTestCapture, "a");
  auto* other = driver.add(new CTestCapture, "b");
  driver.feed(hand, 2);
  hand->connectInputPort(0, target, 0);
  driver.runBlocks(64, 3);
  EXPECT_EQ(driver.heldBuffers(), 0u);
  EXPECT_EQ(target->samples(1).back(), rampSignal(1, 191));
  // Left out of the order for two blocks, as a container on a cycle is.
  driver.setOrder({});
  for (i32 block = 0; block < 2; ++block) {
    driver.runBlock(64);
    hand->releaseBuffers();
    EXPECT_EQ(driver.heldBuffers(), 0u) << block;
  }
  // Back in the order, with a second target: both read every sample.
  driver.setOrder({hand, target, other});
  hand->connectInputPort(0, other, 0);
  driver.runBlocks(64, 2);
  EXPECT_EQ(driver.heldBuffers(), 0u);
  EXPECT_EQ(target->samples(0).back(), rampSignal(0, 447));
  EXPECT_EQ(other->samples(0).back(), rampSignal(0, 447));
}

TEST(CAudioProcessBlock, ALayoutChangeReachesPrepareAtTheNextBlock) {
  CGraphBlockDriver driver;
  auto* producer = driver.add(new CTestProducer({{0, 0, 0}}), "p");
  auto* consumer = driver.add(new CTestCapture, "c");
  producer->addOutputLink(consumer, 0, 0);
  driver.runBlocks(16, 3);
  ASSERT_EQ(consumer->prepared.size(), 1u);
  producer->changeLayout({{0, 0, 0}, {1, 0, 0}}, 44100.0);
  driver.runBlock(16);
  ASSERT_EQ(consumer->prepared.size(), 2u);
  EXPECT_TRUE(consumer->prepared[1].inputsChanged);
  EXPECT_EQ(consumer->getMainPort()->getSlotCount(), 2u);
  driver.runBlock(16);
  EXPECT_EQ(consumer->prepared.size(), 2u) << "nothing changed since";
}

TEST(CAudioProcessBlock, ALatencyChangeCrossfadesAndARateChangeRebuildsTheLines) {
  CGraphBlockDriver driver;
  auto* early = driver.add(new CTestProducer({{0, 0, 0}}), "a");
  auto* late = driver.add(new CTestProducer({{1, 0, 64}}), "b");
  auto* consumer = driver.add(new CTestCapture, "c");
  early->addOutputLink(consumer, 0, 0);
  late->addOutputLink(consumer, 0, 0);
  driver.runBlocks(64, 4);
  ASSERT_EQ(consumer->getLatencyDelays().count(), 1);
  const CAudioLatencyDelay* record = consumer->getLatencyDelays()[0];
  EXPECT_EQ(record->line.getTap().delay, 64);

  late->changeLayout({{1, 0, 32}}, 44100.0);
  driver.runBlock(64);
  EXPECT_EQ(consumer->getInputLatency(), 32u);
  ASSERT_EQ(consumer->prepared.size(), 2u);
  EXPECT_TRUE(consumer->prepared[1].inputsChanged);
  ASSERT_EQ(consumer->getLatencyDelays()[0], record) << "the line is kept";
  EXPECT_TRUE(record->line.isCrossfading());
  EXPECT_EQ(record->line.getTap().delay, 32);
  EXPECT_EQ(record->line.getTap().previousDelay, 64);
  EXPECT_EQ(record->line.getCrossfadeLength(), 662); // 0.015 x 44,100 rounded
  EXPECT_EQ(record->line.getTap().samplesLeft, 662 - 64);

  early->changeLayout({{0, 0, 0}}, 48000.0);
  driver.runBlock(64);
  ASSERT_EQ(consumer->prepared.size(), 3u);
  EXPECT_TRUE(consumer->prepared[2].inputsChanged);
  EXPECT_EQ(consumer->prepared[2].inputSampleRate, 48000.0);
  const CAudioLatencyDelay* rebuilt = consumer->getLatencyDelays()[0];
  EXPECT_FALSE(rebuilt->line.isCrossfading()) << "a new line jumps";
  EXPECT_EQ(rebuilt->line.getTap().delay, 32);
  EXPECT_EQ(rebuilt->line.getCrossfadeLength(), 720);
}

TEST(CAudioProcessBlock, CombineInputsAddsScaledAndSquaredSums) {
  CAudioBufferPool pool;
  f64* a = pool.allocSamples(3);
  f64* b = pool.allocSamples(3);
  f64* c = pool.allocSamples(3);
  for (u32 i = 0; i < 3; ++i) {
    a[i] = i + 1.0;
    b[i] = -2.0 * i;
    c[i] = 0.5;
  }
  struct Case {
    i32 count;
    bool squared;
    f64 expected[3];
  };
  const Case cases[] = {{1, false, {0.5, 1.0, 1.5}},          {2, false, {0.5, 0.0, -0.5}},
                        {2, true, {0.5, 3.0, 9.5}},           {3, false, {0.75, 0.25, -0.25}},
                        {3, true, {0.625, 3.125, 9.625}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.count << (k.squared ? " squared" : ""));
    f64* out = nullptr;
    CAudioProcessBase::combineInputs(&out, {&pool, 3, k.squared, a, b, c, k.count, false}, 0.5);
    for (u32 i = 0; i < 3; ++i)
      EXPECT_DOUBLE_EQ(out[i], k.expected[i]);
    CAudioBufferPool::release(out);
  }
  f64* out = nullptr;
  CAudioBufferPool::addRef(a);
  CAudioProcessBase::combineInputs(&out, {&pool, 3, false, a, nullptr, nullptr, 1, true}, 1.0);
  EXPECT_EQ(CAudioBufferPool::getRefCount(a), 1u) << "a released";
  for (f64* buffer : {a, b, c, out})
    CAudioBufferPool::release(buffer);
}

} // namespace
} // namespace kel

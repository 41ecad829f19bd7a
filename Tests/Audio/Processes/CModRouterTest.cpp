// The router: routes between host and internal channels, group identities,
// published channel counts, sharing without copies, and stored values
// outside the ranges it can use, and counts published while their scope is
// held elsewhere.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/CModRouter.h"
#include "CModTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::modtest {
namespace {

using graphtest::rampSignal;

// Drives a router through a test driver and checks what its consumers receive: slots, group
// numbers, samples and the per-group channel counts written to a second parameter. The fixture
// declares that parameter, builds the router and feeds it; a test then links captures, sets
// routing and grouping, runs blocks and reads back. Routing entries are 1-based channel numbers,
// with 0 as off. An input router averages the host channels that name the same internal channel,
// while in an output router each place names the channel it takes. Values are set ahead of the
// block that has to pick them up.
class CModRouterTest : public CModuleTest {
protected:
  // A router "plugin.router" fed channels host channels, its output captured.
  CModRouter* makeRouter(bool output, u32 channels, const char* grouping = "0,0,1,1,2,2,3,3",
                         CAudioBufferPool* pool = nullptr) {
    counts_ = collectortest::makeInfo({"plugin.channel-counts", "shared::audio.cvt", 0.0, 256.0, "2"});
    // The counts parameter is declared before the router is made, since the router's declaration
    // refers to it by name. counts_ is a member so that the info passed here by reference outlives
    // this call.
    t_.instance.declare("plugin.channel-counts", *counts_);
    Attrs attrs = {{"is-output", output ? "true" : "false"}, {"channel-counts-param", "plugin.channel-counts"}};
    auto* decl = declare("audio:modRouter", "router", {{"routing", 0, "1,2,0,0,0,0,0,0", "16"}, {"grouping", 1, grouping, "7"}},
                         attrs);
    auto* router = dynamic_cast<CModRouter*>(make(decl, "plugin.router", 0, pool));
    EXPECT_NE(router, nullptr);
    t_.driver.feed(router, channels);
    return router;
  }
  // First value of each of the eight count groups. A group without elements gives -1, so it can't
  // pass for a count of 0.
  std::vector<f64> counts() {
    std::vector<f64> out;
    const CAudioParamStorage& v = param("plugin.channel-counts")->getValues();
    for (i32 g = 0; g < 8; ++g)
      out.push_back(v.getElementCount(g) > 0 ? v.getGroupValues(g)[0] : -1.0);
    return out;
  }

  std::unique_ptr<CAudioParamInfo> counts_;
};

struct COutput {
  i32 slot;
  // For an input router this is the grouping element of the internal channel, not of the host
  // channel.
  u32 group;
  std::vector<u32> sources; // host channels averaged; none: exact zeros
};

struct CRouterCase {
  const char* name;
  bool output;
  u32 channels;
  // One entry per host channel for an input router, one per output place for an output router. A
  // channel without an entry is off: no_element has three channels and the single value 2, so only
  // host channel 0 arrives, in slot 1.
  std::vector<f64> routing;
  std::vector<f64> grouping;
  std::vector<COutput> outputs; // in slot order
  std::vector<f64> counts;
};

class CModRouterCaseTest : public CModRouterTest, public testing::WithParamInterface<CRouterCase> {};

TEST_P(CModRouterCaseTest, RoutesFollowRoutingAndGrouping) {
  const CRouterCase& c = GetParam();
  CModRouter* router = makeRouter(c.output, c.channels);
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  router->addOutputLink(capture, 0, 0);
  set("plugin.router.routing", c.routing);
  set("plugin.router.grouping", c.grouping);
  t_.driver.runBlocks(16, 2);
  const CAudioProcessPort* port = capture->getMainPort();
  // Has to stop the test on a mismatch, because the loop reads one slot for each expected output.
  ASSERT_EQ(port->getSlotCount(), c.outputs.size());
  for (u32 i = 0; i < c.outputs.size(); ++i) {
    const COutput& expected = c.outputs[i];
    SCOPED_TRACE(expected.slot);
    EXPECT_EQ(port->getSlot(i).channel, expected.slot);
    EXPECT_EQ(port->getSlot(i).group, expected.group);
    const std::vector<f64>& got = capture->samples(expected.slot);
    ASSERT_EQ(got.size(), 32u);
    for (u64 t = 0; t < got.size(); ++t) {
      f64 sum = 0.0;
      for (u32 source : expected.sources)
        sum += rampSignal(source, t);
      const f64 want = expected.sources.empty() ? 0.0 : sum / static_cast<f64>(expected.sources.size());
      // One or two sources compare exactly, since halving a sum adds no rounding error. From three
      // sources on, the order of the additions and the way of dividing can change the last bits,
      // so a relative error of 1e-15 is allowed.
      if (expected.sources.size() <= 2)
        ASSERT_EQ(got[t], want) << t;
      else
        ASSERT_NEAR(got[t], want, want * 1e-15) << t;
    }
  }
  EXPECT_EQ(counts(), c.counts);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

const std::vector<f64> kPairs = {0, 0, 1, 1, 2, 2, 3, 3};

// In groups, routing {3, 1, 3, 3} sends host channels 0, 2 and 3 to slot 2 and channel 1 to slot
// 0; grouping {2, 0, 5, 1} then puts slot 0 in group 2 and slot 2 in group 5, each counted once.
// With no route at all, one slot of zeros remains and counts as a channel of group 0. In absent,
// the second place asks for internal channel 2 where only 0 and 1 exist, so it gets no slot and no
// count.
INSTANTIATE_TEST_SUITE_P(
    Cases, CModRouterCaseTest,
    testing::Values(
        CRouterCase{"stereo", false, 2, {1, 2, 0, 0, 0, 0, 0, 0}, kPairs, {{0, 0, {0}}, {1, 0, {1}}}, {2, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"both_on_0", false, 2, {1, 1}, kPairs, {{0, 0, {0, 1}}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"no_route", false, 2, {0, 0, 0, 0, 0, 0, 0, 0}, kPairs, {{0, 0, {}}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"six_averaged", false, 6, {1, 1, 1, 1, 1, 1}, kPairs, {{0, 0, {0, 1, 2, 3, 4, 5}}},
                    {1, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"groups", false, 4, {3, 1, 3, 3}, {2, 0, 5, 1}, {{0, 2, {1}}, {2, 5, {0, 2, 3}}},
                    {0, 0, 1, 0, 0, 1, 0, 0}},
        CRouterCase{"no_element", false, 3, {2}, kPairs, {{1, 0, {0}}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"swapped", true, 2, {2, 1}, {0}, {{0, 0, {1}}, {1, 0, {0}}}, {2, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"shared", true, 2, {1, 1}, {0}, {{0, 0, {0}}, {1, 0, {0}}}, {2, 0, 0, 0, 0, 0, 0, 0}},
        CRouterCase{"absent", true, 2, {1, 3}, {0}, {{0, 0, {0}}}, {1, 0, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<CRouterCase>& c) { return std::string(c.param.name); });

TEST_F(CModRouterTest, ChangingOnlyGroupingRepublishesOnlyTheChangedCounts) {
  CModRouter* router = makeRouter(false, 2, "0,0,1,1,2,2,3,3");
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  router->addOutputLink(capture, 0, 0);
  t_.driver.runBlock(8);
  EXPECT_EQ(counts(), (std::vector<f64>{2, 0, 0, 0, 0, 0, 0, 0}));
  // Marks in every group show which counts are written again.
  CAudioParam* published = param("plugin.channel-counts");
  // The router has to compare with the counts it last sent, not with what the parameter holds:
  // measured against -9, all eight groups would look changed and be rewritten.
  for (i32 g = 0; g < 8; ++g)
    published->setValue(g, nullptr, nullptr, -9.0);
  set("plugin.router.grouping", {0, 3});
  t_.driver.runBlock(8);
  // Channel 1 moves from group 0 to group 3, so group 0 falls from 2 to 1 and group 3 rises from 0
  // to 1. The other counts stay 0 and keep their marks.
  EXPECT_EQ(counts(), (std::vector<f64>{1, -9, -9, 1, -9, -9, -9, -9}));
  EXPECT_EQ(capture->getMainPort()->getSlot(1).group, 3u);
  // Shared outputs: both output places carry internal channel 0.
  set("plugin.router.grouping", {0, 0});
  t_.driver.runBlock(8);
  // With both channels in group 0 again, group 3 falls back to 0. That zero must be written too,
  // or a reader would go on seeing a channel there.
  EXPECT_EQ(counts(), (std::vector<f64>{2, -9, -9, 0, -9, -9, -9, -9}));
}

TEST_F(CModRouterTest, RouteBuildingAndSingleSourcesTakeNoBufferAndNoSystemMemory) {
  // The router hands out buffers from a pool of its own: one it never made
  // proves it never took (nor copied into) a buffer.
  CAudioBufferPool routerPool;
  CModRouter* router = makeRouter(false, 2, "0,0,1,1,2,2,3,3", &routerPool);
  auto* capture = t_.driver.add(new CBufferCapture, "capture");
  router->addOutputLink(capture, 0, 0);
  auto* second = t_.driver.add(new CBufferCapture, "second");
  router->addOutputLink(second, 0, 0);
  set("plugin.router.routing", {2, 1});
  t_.driver.runBlocks(32, 2);
  test::CRealtimeCounts total;
  // The routing before the loop is {2, 1} and the first pass sets {1, 2}, so every pass is a real
  // change and none can be skipped as equal.
  for (i32 i = 0; i < 20; ++i) {
    // Each change rebuilds the routes; the counts stay, so nothing is published.
    set("plugin.router.routing", i % 2 == 0 ? std::vector<f64>{1, 2} : std::vector<f64>{2, 1});
    // Counting starts after the parameter is set, so the cost of setting it from the test isn't
    // charged to the block.
    test::CRealtimeCounter::start();
    t_.driver.runBlocks(32, 2);
    const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
    total.allocations += counts.allocations;
    total.systemCalls += counts.systemCalls;
    total.mutexLocks += counts.mutexLocks;
  }
  EXPECT_EQ(routerPool.getBufferCount(), 0u);
  EXPECT_EQ(capture->last.at({0, 0}), second->last.at({0, 0}));
  // The last pass, i = 19, sets {2, 1}, which puts host channel 1 in slot 0. The 2 + 40 blocks of
  // 32 make 1344 samples, so the last one has index 20 * 64 + 63 = 1343.
  EXPECT_EQ(capture->last.at({0, 0})[31], rampSignal(1, 20 * 64 + 63)) << "swapped after an odd number of changes";
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(total.allocations, 0u);
    EXPECT_EQ(total.systemCalls, 0u);
    EXPECT_EQ(total.mutexLocks, 0u);
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

using CModRouterThreads = CModRouterTest;

// The counts are published from the processing thread: while another thread
// holds their parameter's scope the block goes on without waiting, and they
// follow at a later sub-block once the scope is free.
TEST_F(CModRouterThreads, CountsWaitForTheirScopeWithoutHoldingUpTheBlock) {
  CModRouter* router = makeRouter(false, 2);
  auto* capture = t_.driver.add(new CBufferCapture, "capture");
  router->addOutputLink(capture, 0, 0);
  t_.driver.runBlock(8);
  const std::vector<f64> before = counts();
  EXPECT_EQ(before, (std::vector<f64>{2, 0, 0, 0, 0, 0, 0, 0}));
  CAudioParam* published = param("plugin.channel-counts");

  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool blockDone = false;
  std::thread holder([&] {
    // Declared before the lock, so it is released after it: holding turns false while the scope is
    // still held. The wait below gives up the mutex but not the scope, which lets the test thread
    // go on and run its block.
    CAudioParamScope scope(published, nullptr);
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    // Bounded, so a block that waits for the scope fails instead of hanging:
    // the holder lets go only after it says so.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return blockDone; });
    holding = false;
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The block may start only once the scope is taken; otherwise it could publish at once and the
    // test would show nothing.
    changed.wait(lock, [&] { return holding; });
  }
  set("plugin.router.grouping", {0, 3});
  test::CRealtimeCounts blockCounts;
  {
    CAudioParamRealtimeScope realtime;
    test::CRealtimeCounter::start();
    t_.driver.runBlock(8);
    blockCounts = test::CRealtimeCounter::stop();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A block that waited for the scope would get it only after the holder's time limit, and by
    // then holding is false.
    EXPECT_TRUE(holding) << "the block ended only after the holder let go";
  }
  // The new grouping already applies to the audio, while the counts still show the old state and
  // wait as a deferred write.
  EXPECT_EQ(capture->getMainPort()->getSlot(1).group, 3u);
  EXPECT_EQ(counts(), before);
  EXPECT_GT(published->getDeferredCount(), 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    blockDone = true;
  }
  changed.notify_all();
  holder.join();

  {
    CAudioParamRealtimeScope realtime;
    // The holder has been joined, so the scope is free and processing the queue can carry out the
    // deferred write.
    t_.instance.collector().processQueue();
  }
  EXPECT_EQ(counts(), (std::vector<f64>{1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(published->getDeferredCount(), 0);
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(blockCounts.allocations, 0u) << blockCounts.firstCalls;
    EXPECT_EQ(blockCounts.mutexLocks, 0u) << blockCounts.firstCalls;
    EXPECT_EQ(blockCounts.systemCalls, 0u) << blockCounts.firstCalls;
  }
}

TEST_F(CModRouterTest, StoredValuesOutsideTheUsableRangesAreClampedWhileBlocksRun) {
  CModRouter* input = makeRouter(false, 4);
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  input->addOutputLink(capture, 0, 0);
  t_.driver.runBlock(8);
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  // 99 and 1e300 are used as 16 (internal channel 15), -3 and NaN as off;
  // group 12 as 7.
  set("plugin.router.routing", {99, -3, nan, 1e300});
  // The group is looked up under internal channel 15, so the list needs all sixteen elements.
  std::vector<f64> grouping(16, 0.0);
  grouping[15] = 12;
  set("plugin.router.grouping", grouping);
  t_.driver.runBlock(8);
  ASSERT_EQ(capture->getMainPort()->getSlotCount(), 1u);
  EXPECT_EQ(capture->getMainPort()->getSlot(0).channel, 15);
  EXPECT_EQ(capture->getMainPort()->getSlot(0).group, 7u);
  // Host channels 0 and 3 both end up on internal channel 15 and are averaged. Two blocks of 8 put
  // the last sample at index 15.
  EXPECT_EQ(capture->samples(15).back(), (rampSignal(0, 15) + rampSignal(3, 15)) / 2);
  EXPECT_EQ(counts(), (std::vector<f64>{0, 0, 0, 0, 0, 0, 0, 1}));
  set("plugin.router.grouping", {-5, nan});
  set("plugin.router.routing", {1, 2});
  t_.driver.runBlock(8);
  // Both -5 and NaN act as group 0, so the two channels are counted together.
  EXPECT_EQ(counts(), (std::vector<f64>{2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModRouterTest, AnOutputRouterUsesAtMostSixteenElements) {
  CModRouter* output = makeRouter(true, 2, "0");
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  output->addOutputLink(capture, 0, 0);
  set("plugin.router.routing", std::vector<f64>(40, 1.0));
  t_.driver.runBlocks(8, 2);
  // Forty elements are stored, but the last 24 make no route. The first 16 all name internal
  // channel 0, so each slot must carry the same samples.
  ASSERT_EQ(output->getRouteCount(), 16);
  ASSERT_EQ(capture->getMainPort()->getSlotCount(), 16u);
  for (i32 slot = 0; slot < 16; ++slot)
    EXPECT_EQ(capture->samples(slot).back(), rampSignal(0, 15)) << slot;
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel::modtest

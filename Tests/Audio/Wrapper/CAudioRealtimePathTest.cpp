// The road host automation takes on the audio thread, measured with the
// counting harness while the main thread runs its loop and applies presets.

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Support/CAudioParamRegistryTestSupport.h"
#include "Core/System/CMainLoop.h"
#include "Core/CMemPool.h"
#include "Platform/CPollMainLoop.h"
#include "Platform/CSpinLock.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kel::registrytest {
namespace {

using CAudioRealtimeThreads = CRegistryTest;

constexpr int kAutomationValues = 10000;
constexpr int kValuesPerSubBlock = 16;
// Automation values are exact binary fractions, so each one can be told
// apart after its way through the converter and back.
constexpr f64 kValueStep = 1.0 / 16384.0;

TEST_F(CAudioRealtimeThreads, AutomationAndDispatchMakeNoSystemCallNorAllocationAndReachTheHostInOrder) {
  build();
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  // The host processes while its audio thread runs.
  {
    CSpinLockGuard guard(collector_->getEnv()->getLock());
    collector_->getEnv()->setProcessing(true);
  }
  // Two host parameters on one parameter: the host automates the first, the
  // second hears every value (the host is never told of its own edits).
  auto makeExt = [&](const char* name) {
    auto* ext = collectortest::addChild<CAudioExtParam>(root_, "audio:ext-param", name);
    EXPECT_EQ(collectortest::initWith(ext, {{"param-collector", "^param-collector"},
                                            {"param-name", "plugin.modMain.persist"},
                                            {"ext-name", name}}),
              "");
    return ext;
  };
  CAudioExtParam* automated = makeExt("Auto");
  CAudioExtParam* watching = makeExt("Watch");
  collectortest::CRecordingBridge bridge;
  automated->setHostBridge(&bridge, 1);
  watching->setHostBridge(&bridge, 2);

  // What set-up does: the classes of the audio thread's records are filled,
  // so steady-state processing never refills them. This burst makes values
  // far faster than a host does: a preset activation holding the parameter's
  // scope may see every one of them deferred, each waiting as a record.
  for (const std::size_t size : {sizeof(CAudioParamChangeList), sizeof(CAudioParamCollector::CPendingNotifications)})
    memPoolReserve(size, 4096);
  memPoolReserve(sizeof(CAudioParamQueuedChange), 2 * kAutomationValues + 4096);

  CAudioPreset presets[2];
  fillPreset(presets[0], "TRMB:A", {{"gain", "audio.modMain.gain", {{2.0}}}, {"freq", "audio.modMain.freq", {{200.0}, {2000.0}}}});
  fillPreset(presets[1], "TRMB:B", {{"gain", "audio.modMain.gain", {{-6.53}}}});

  std::atomic<bool> done{false};
  test::CRealtimeCounts counts;
  std::thread audio([&] {
    // The wrapper's block loop marks its thread so.
    CAudioParamRealtimeScope realtime;
    // Warm-up: the thread's first calls resolve what they call once.
    automated->setNormalized(0.0);
    collector_->processQueue();
    test::CRealtimeCounter::start();
    for (int i = 1; i <= kAutomationValues; ++i) {
      automated->setNormalized(i * kValueStep);
      if (i % kValuesPerSubBlock == 0)
        collector_->processQueue();
    }
    collector_->processQueue();
    counts = test::CRealtimeCounter::stop();
    done = true;
  });
  const CByteBuffer presetRecords[2] = {presetBytes(presets[0]), presetBytes(presets[1])};
  for (int i = 0; !done.load(); ++i) {
    CMemoryReader reader(presetRecords[i % 2].data(), static_cast<i32>(presetRecords[i % 2].size()));
    EXPECT_EQ(master_->activatePreset(reader, 0, -1), nullptr);
    loop.runOnce(1);
  }
  audio.join();
  // The next sub-block applies what was deferred last.
  collector_->processQueue();
  for (int i = 0; i < 10; ++i)
    loop.runUntilIdle();
  CMainLoop::setMain(nullptr);

  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    // The parameter's scope is only tried, and the listeners hear the values
    // on the main thread: the preset activations never made the thread wait.
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
  }

  // The values reached the host bridge on the main thread, in order, ending
  // on the last (values the main thread fell behind on are heard as the
  // state they left); the automated parameter itself was never echoed.
  std::vector<int> heard;
  for (const auto& call : bridge.calls) {
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.hostIndex, 2u);
    heard.push_back(static_cast<int>(std::lround(call.value / kValueStep)));
  }
  ASSERT_FALSE(heard.empty());
  for (size_t i = 1; i < heard.size(); ++i)
    ASSERT_LT(heard[i - 1], heard[i]) << i;
  EXPECT_EQ(heard.back(), kAutomationValues);

  // And the audio side ends on the parameter's values.
  collector_->processQueue();
  for (const char* name : {"persist", "gain", "freq"}) {
    SCOPED_TRACE(name);
    CAudioParam* p = param(name);
    for (i32 g = 0; g < p->getValues().getGroupCount(); ++g) {
      const std::vector<f64> main(p->getValues().getGroupValues(g),
                                  p->getValues().getGroupValues(g) + p->getValues().getElementCount(g));
      const std::vector<f64> side(p->getProcessValues().getGroupValues(g),
                                  p->getProcessValues().getGroupValues(g) + p->getProcessValues().getElementCount(g));
      EXPECT_EQ(main, side) << "group " << g;
    }
  }
}

} // namespace
} // namespace kel::registrytest

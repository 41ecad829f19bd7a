// The visualisation collector: listener counts and enable parameters at the
// block start, the per-name queue and its cap, the "viz-data" payload.

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CAudioVizTestSupport.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include "Support/CRealtimeExpect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kel {
namespace {

using viztest::CVizInstance;
using viztest::countedMeter;
using viztest::CountedMeter;

f64 enableOf(CVizInstance& t, const char* name) {
  std::string full = std::string(name) + "-enable";
  CAudioParam* p = t.instance.collector().getParam(CString(full.c_str()));
  const f64* v = p->getValues().getGroupValues(0);
  return v != nullptr ? v[0] : -1.0;
}

TEST(CAudioVizCollectorTest, ListenersSwitchTheEnableParameterAtTheBlockStart) {
  CVizInstance t;
  CAudioVizCollector& viz = *t.viz;
  auto* a = viz.acquireVizEntry(CString("plugin.modMeterIn"));
  EXPECT_EQ(viz.acquireVizEntry(CString("plugin.modMeterIn")), a);
  EXPECT_EQ(*a->name, CString("plugin.modMeterIn"));

  viz.listenEntry(a);
  EXPECT_EQ(a->listeners.load(), 0); // not before the block starts
  viz.applyListenChanges();
  EXPECT_EQ(a->listeners.load(), 1);
  EXPECT_EQ(enableOf(t, "plugin.modMeterIn"), 1.0);
  EXPECT_NE(t.instance.collector().getParam(CString("plugin.modMeterIn-enable"))->getInfo(), nullptr);

  // A second listener switches nothing; a listen and an unlisten within one
  // block cancel out.
  viz.listenEntry(a);
  viz.applyListenChanges();
  auto* b = viz.acquireVizEntry(CString("plugin.modMeterOut"));
  viz.listenEntry(b);
  viz.unlistenEntry(b);
  viz.unlistenEntry(a);
  viz.applyListenChanges();
  EXPECT_EQ(a->listeners.load(), 1);
  EXPECT_EQ(enableOf(t, "plugin.modMeterIn"), 1.0);
  EXPECT_EQ(b->listeners.load(), 0);

  // The last leaving drops the queued records and switches off; an
  // unbalanced leave never goes below 0.
  CountedMeter::alive = 0;
  viz.postVizData(a, countedMeter(0.5));
  EXPECT_EQ(CountedMeter::alive, 1);
  viz.unlistenEntry(a);
  viz.unlistenEntry(a);
  viz.applyListenChanges();
  EXPECT_EQ(CountedMeter::alive, 0);
  EXPECT_EQ(a->listeners.load(), 0);
  EXPECT_EQ(enableOf(t, "plugin.modMeterIn"), 0.0);
}

TEST(CAudioVizCollectorTest, VizDataCarriesTheLast1024RecordsOfANameInPostingOrder) {
  CVizInstance t;
  CAudioVizCollector& viz = *t.viz;
  auto* a = viz.acquireVizEntry(CString("m"));
  auto* silent = viz.acquireVizEntry(CString("nobody"));
  viz.listenEntry(a);
  viz.applyListenChanges();
  {
    CSpinLockGuard guard(t.instance.env().getLock());
    t.instance.env().setUpdateTimeSeconds(2.5);
  }
  CountedMeter::alive = 0;
  for (int i = 0; i < 1030; ++i)
    viz.postVizData(a, countedMeter(i));
  viz.postVizData(silent, countedMeter(-1.0)); // nobody listens: destroyed at once
  EXPECT_EQ(CountedMeter::alive, 1024);

  viztest::CPayload payload = viztest::requestVizData(viz, 40.0);
  EXPECT_EQ(CountedMeter::alive, 0);
  EXPECT_EQ(payload.time, 2.5);
  ASSERT_EQ(payload.groups.size(), 1u);
  EXPECT_EQ(payload.groups[0].name, "m");
  ASSERT_EQ(payload.groups[0].levels.size(), 1024u);
  for (std::size_t i = 0; i < 1024; ++i)
    ASSERT_EQ(payload.groups[0].levels[i], static_cast<f64>(i + 6));
  {
    CSpinLockGuard guard(t.instance.env().getLock());
    EXPECT_EQ(t.instance.env().getRequestedDisplayRate(), 40.0);
  }
  // Nothing queued since: the time and the terminator.
  EXPECT_EQ(viztest::requestVizData(viz, 40.0).size, 12u);

  viz.postVizData(a, countedMeter(1.0));
  viz.discardPendingData();
  EXPECT_EQ(CountedMeter::alive, 0);
  EXPECT_EQ(viztest::requestVizData(viz, 40.0).size, 12u);
}

// Processing stops while a reader holds what it took: the discard leaves
// the reader its records and drops everything still queued, of every name,
// so no later request carries a record posted before the stop.
TEST(CAudioVizCollectorTest, ADiscardDropsWhatIsQueuedAndLeavesAReaderWhatItTook) {
  CVizInstance t;
  CAudioVizCollector& viz = *t.viz;
  auto* a = viz.acquireVizEntry(CString("a"));
  auto* b = viz.acquireVizEntry(CString("b"));
  viz.listenEntry(a);
  viz.listenEntry(b);
  viz.applyListenChanges();
  CountedMeter::alive = 0;
  viz.postVizData(a, countedMeter(1.0));
  viz.postVizData(a, countedMeter(2.0));
  CPtrArray<CAudioVizData> taken;
  viz.detachPending(a, taken);
  viz.postVizData(a, countedMeter(3.0));
  viz.postVizData(b, countedMeter(4.0));
  viz.postVizData(b, countedMeter(5.0));
  test::expectRealtimeSafe([&] { viz.discardPendingData(); });
  EXPECT_EQ(CountedMeter::alive, 2);
  ASSERT_EQ(taken.count(), 2);
  EXPECT_EQ(static_cast<CountedMeter*>(taken[0])->level, 1.0);
  EXPECT_EQ(viztest::requestVizData(viz, 40.0).size, 12u);
  for (CAudioVizData* record : taken)
    record->release();
  EXPECT_EQ(CountedMeter::alive, 0);
  // Records posted after the discard are delivered.
  viz.postVizData(b, countedMeter(6.0));
  const viztest::CPayload payload = viztest::requestVizData(viz, 40.0);
  ASSERT_EQ(payload.groups.size(), 1u);
  EXPECT_EQ(payload.groups[0].name, "b");
  EXPECT_EQ(payload.groups[0].levels, std::vector<f64>{6.0});
}

// A meter record whose count of live records other threads may read.
class CSharedCountedMeter : public CAudioVizDataMeter {
public:
  static inline std::atomic<int> alive{0};
  CSharedCountedMeter() noexcept { alive.fetch_add(1); }

protected:
  ~CSharedCountedMeter() override { alive.fetch_sub(1); }
};

// The editor's reader serialises on its own thread while the audio side
// posts and stops processing again and again: the discards never wait for
// the reader, and every record is released once, by whichever side had it.
TEST(CAudioVizCollectorThreads, DiscardsWhileAReaderSerialisesReleaseEveryRecordOnce) {
  CVizInstance t;
  CAudioVizCollector& viz = *t.viz;
  CAudioVizCollector::CVizEntry* entries[] = {viz.acquireVizEntry(CString("a")),
                                              viz.acquireVizEntry(CString("b"))};
  for (auto* entry : entries)
    viz.listenEntry(entry);
  viz.applyListenChanges();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      CWriteSeqBuffer out;
      EXPECT_EQ(viz.writeVizData(out, 40.0), nullptr);
    }
  });
  for (i32 round = 0; round < 300; ++round) {
    for (i32 i = 0; i < 40; ++i)
      for (auto* entry : entries)
        viz.postVizData(entry, new CSharedCountedMeter);
    test::expectRealtimeSafe([&] { viz.discardPendingData(); });
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(CSharedCountedMeter::alive.load(), 0);
}

TEST(CAudioVizCollectorTest, InitNeedsTheEnableDeclarationTheEnvironmentAndTheParameterCollector) {
  CVizInstance t;
  for (const auto& attrs : std::vector<std::vector<std::pair<const char*, const char*>>>{
           {{"param-collector", "^param-collector"}}, {{"env", "^audio-env"}}}) {
    auto* viz = collectortest::addChild<CAudioVizCollector>(t.instance.root(), "audio:viz-collector", "other");
    EXPECT_NE(collectortest::initWith(viz, attrs), "");
    viz->releaseObject();
  }
}

} // namespace
} // namespace kel

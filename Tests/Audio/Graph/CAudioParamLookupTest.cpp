// The graph's record of parameters it looked up: a second look-up takes no
// collector lock, and a remap entered or removed later is followed.

#include "Audio/Graph/CAudioParamLookup.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "../Params/CAudioParamCollectorTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using collectortest::CTestInstance;

TEST(CAudioParamLookupTest, AKnownNameTakesNoCollectorLockAndRemapsAreFollowed) {
  CTestInstance instance;
  CAudioParamCollector& collector = instance.collector();
  CAudioParamLookup lookup;
  const CString a("p.a"), b("p.b"), c("p.c"), w("p.w");

  CAudioParam* first = lookup.find(collector, a);
  EXPECT_EQ(first, collector.getParam(a));
  test::CRealtimeCounter::start();
  CAudioParam* again = lookup.find(collector, a);
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  EXPECT_EQ(again, first);
  EXPECT_EQ(counts.mutexLocks, 0u);
  EXPECT_EQ(counts.allocations, 0u);

  // w stands for a; then a comes to stand for b: both entries are stale.
  collector.addRemap(w, a);
  lookup.forget(w);
  EXPECT_EQ(lookup.find(collector, w), first);
  collector.addRemap(a, b);
  lookup.forget(a);
  EXPECT_EQ(lookup.find(collector, a), collector.getParam(b));
  EXPECT_EQ(lookup.find(collector, w), collector.getParam(b));
  // Unrelated entries stay.
  CAudioParam* other = lookup.find(collector, c);
  const i32 before = lookup.count();
  lookup.forget(CString("p.none"));
  EXPECT_EQ(lookup.count(), before);
  EXPECT_EQ(lookup.find(collector, c), other);
  // The remap going away brings a's own parameter back.
  collector.removeRemap(a);
  lookup.forget(a);
  EXPECT_EQ(lookup.find(collector, a), first);
}

} // namespace
} // namespace kel

// The graph's record of parameters it looked up: a second look-up takes no
// collector lock, and remaps entered or removed later are followed.

#include "Audio/Graph/CAudioParamLookup.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using collectortest::CTestInstance;

TEST(CAudioParamLookupTest, AKnownNameTakesNoCollectorLockAndRemapsAreFollowed) {
  CTestInstance instance;
  CAudioParamCollector& collector = instance.collector();
  CAudioParamLookup lookup;
  const CString a("p.a"), b("p.b"), w("p.w"), x("p.x");

  CAudioParam* pa = lookup.find(collector, a);
  EXPECT_EQ(pa, collector.getParam(a));
  CAudioParam* pb = lookup.find(collector, b);
  // w leads to a, then a to b: a name never asked for lands on a known entry.
  collector.addRemap(w, a);
  collector.addRemap(x, w);
  test::CRealtimeCounter::start();
  CAudioParam* again = lookup.find(collector, a);
  CAudioParam* viaChain = lookup.find(collector, x);
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  EXPECT_EQ(again, pa);
  EXPECT_EQ(viaChain, pa);
  EXPECT_EQ(counts.mutexLocks, 0u);
  EXPECT_EQ(counts.allocations, 0u);
  collector.addRemap(a, b);
  EXPECT_EQ(lookup.find(collector, x), pb);
  EXPECT_EQ(lookup.find(collector, a), pb);
  // The pair going away brings a's own parameter back.
  collector.removeRemap(a);
  EXPECT_EQ(lookup.find(collector, a), pa);
  EXPECT_EQ(lookup.count(), 2);
}

} // namespace
} // namespace kel

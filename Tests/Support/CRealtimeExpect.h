#pragma once
// expectRealtimeSafe: runs work on the calling thread under CRealtimeCounter
// and expects that it took no system allocation, no mutex lock and made no
// system call (checked only where counting is available).
//
//   expectRealtimeSafe([&] { driver.runBlocks(64, 100); });

#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

namespace kel::test {

template <class F> void expectRealtimeSafe(F&& work) {
  CRealtimeCounter::start();
  work();
  const CRealtimeCounts counts = CRealtimeCounter::stop();
  if (!CRealtimeCounter::isAvailable())
    return;
  EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
}

} // namespace kel::test

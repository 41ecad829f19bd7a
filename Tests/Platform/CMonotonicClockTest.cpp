/*
 * Checks the nanosecond clock against a direct read of CLOCK_MONOTONIC_RAW and against its own
 * earlier readings.
 */
#include "Platform/CMonotonicClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace kel {
namespace {

u64 rawClockNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec);
}

TEST(CMonotonicClock, ReadsTheRawClockInNanoseconds) {
  // The direct read falls between two calls, so its value must lie between theirs; no tolerance is
  // needed, and equal readings pass.
  const u64 before = monotonicRawNanoseconds();
  const u64 direct = rawClockNow();
  const u64 after = monotonicRawNanoseconds();
  EXPECT_LE(before, direct);
  EXPECT_LE(direct, after);
}

TEST(CMonotonicClock, NeverGoesBackwards) {
  u64 previous = monotonicRawNanoseconds();
  for (int i = 0; i < 10000; ++i) {
    const u64 now = monotonicRawNanoseconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

} // namespace
} // namespace kel

#include "Platform/CMonotonicClock.h"

#include <ctime>

namespace kel {

u64 monotonicRawNanoseconds() noexcept {
  timespec now{};
  // CLOCK_MONOTONIC_RAW cannot fail on any Linux this runs on; should it, the
  // zeroed value reads as the clock's origin rather than garbage.
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec);
}

} // namespace kel

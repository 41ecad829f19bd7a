#pragma once
// A clock the test moves by hand, for the interval timers: a test sets gNow,
// hands &handClock to CIntervalTimer::setClock, and steps gNow forward
// instead of sleeping; it sets the clock back to nullptr when done.

#include "Core/KelTypes.h"

namespace kel::test {

// Nanoseconds the hand clock shows.
inline u64 gNow = 0;

inline u64 handClock() noexcept {
  return gNow;
}

} // namespace kel::test

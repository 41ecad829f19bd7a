#pragma once
// CIntervalTimer (creator tag "ui:interval-timer"): sends "tick" (empty
// record) at most once per "interval" seconds of real time, and only in the
// frames its window renders.
//
// It owns no timer: initChilds subscribes its "update-timer" to the "render"
// event of the window of its nearest view ancestor, and each frame compares
// the raw monotonic clock with the last tick. The first tick comes no earlier
// than one interval after construction; a surplus is not carried over. A
// timer whose nearest view has no window logs "No parent CView for the
// interval timer!" once and never ticks; one without a view ancestor is
// silent. "interval" that is not a number counts as 0 (every frame).
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"

namespace kel {

class CIntervalTimer : public CObject {
public:
  // Nanoseconds of a monotonic clock.
  using ClockProc = u64 (*)() noexcept;

  CIntervalTimer();
  ~CIntervalTimer() override;

  // CObject's registration, then "interval" and the event "update-timer".
  static void registerClassInfo(CObjectClassInfo* info);
  // The clock every interval timer reads (the raw monotonic clock unless
  // replaced; null restores it). Only for tests that drive time by hand.
  static void setClock(ClockProc clock) noexcept;
  // That clock's time now, nanoseconds.
  static i64 readClock() noexcept;

  f64 getInterval() const noexcept { return interval_; }
  i64 getLastTickTime() const noexcept { return lastTickTime_; }

  //==== overrides
  [[nodiscard]] CError* initChilds() override;

  //==== handlers
  [[nodiscard]] virtual CError* attrInterval(CAttrValue& value);
  [[nodiscard]] virtual CError* onUpdateTimer();

private:
  f64 interval_ = 0.0;
  i64 lastTickTime_ = 0;
};

} // namespace kel

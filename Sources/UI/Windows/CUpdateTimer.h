#pragma once
// CUpdateTimer (creator tag "ui:update-timer"): a source of "tick" (empty
// record) for objects that need periodic work on the user-interface thread.
//
// The timer owns no system timer: it joins the timer group of its period,
// kept by the window shared data ("ui.window-shared-data"), and the group's
// one main-loop timer fires every member in ascending "order-asc".
//
// Attributes: "fps" (ticks per second, clamped to 0.001 ... 1000; not a
// number counts as 0), "interval" (seconds), "order-asc" (rank inside the
// group, read once by init: lower ranks fire first), "is-resting" (read once
// by init: true makes a timer that rests from the start, ticking at whatever
// period its group has, for a listener that only drains what others wake
// the group for). A period is whole milliseconds, at least 1; the same
// period again moves nothing.
//
// Call sequence: made from the document; init reads the rank, then the
// first "fps" or "interval" registers it with its group; release takes it
// out (the group goes with its last timer). Until then it never ticks.
//
// Resting: a member with nothing to do says so (setResting, or noteWork
// after each tick), and once every member of its group rests the group ticks
// only every CUpdateTimerGroup::kRestIntervalMs, so an editor with nothing
// changing costs next to nothing; the first member to wake brings the
// group's own period back. A timer resting with wakeOnLayoutWork wakes when
// any view of the process queues layout or redraw work (an invalidation from
// a host's call, a posted call or input), so the first frame after a change
// comes at the group's own period, not the resting one. Timers tick
// (slowly) while they rest: whatever looks for work on ticks still sees it.
//
// Ownership: the group belongs to the shared data; neither owns the other.
// Threads: user-interface thread only; no lock.

#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

class CUpdateTimer : public CObject {
public:
  static constexpr i32 kUnregistered = -1;
  static constexpr f64 kMinFps = 0.001;
  static constexpr f64 kMaxFps = 1000.0;

  CUpdateTimer() = default;
  ~CUpdateTimer() override;

  // CObject's registration, then "fps" and "interval".
  static void registerClassInfo(CObjectClassInfo* info);

  i32 getIntervalMs() const noexcept { return intervalMs_; }
  i32 getOrder() const noexcept { return order_; }

  // Moves the timer to the group of ms (below 2: 1 ms).
  [[nodiscard]] CError* setInterval(i32 ms);
  // Sends "tick" to the listeners, directly.
  [[nodiscard]] CError* fireTick();

  //==== resting
  // Ticks without work before noteWork lets the timer rest (a second at 40
  // frames a second).
  static constexpr i32 kQuietTicksBeforeRest = 40;
  bool isResting() const noexcept { return resting_; }
  // Rests or wakes the timer and tells its group.
  void setResting(bool resting, bool wakeOnLayoutWork = false);
  // After a tick: work wakes the timer, kQuietTicksBeforeRest ticks in a row
  // without any let it rest (until work, or layout work when
  // wakeOnLayoutWork).
  void noteWork(bool worked, bool wakeOnLayoutWork = false);
  // Wakes every timer resting with wakeOnLayoutWork (the layout's hook).
  static void wakeOnLayoutWork() noexcept;

  //==== overrides
  [[nodiscard]] CError* init() override;
  // Leaves its group, then CObject::onRelease.
  void onRelease() override;

  //==== attribute handlers
  [[nodiscard]] virtual CError* attrFps(CAttrValue& value);
  [[nodiscard]] virtual CError* attrInterval(CAttrValue& value);

private:
  void tellGroup();
  // Takes the timer out of the list of timers woken by layout work.
  void leaveLayoutWake() noexcept;

  i32 intervalMs_ = kUnregistered;
  i32 order_ = 0;
  i32 quietTicks_ = 0;
  bool resting_ = false;
  bool inLayoutWake_ = false;
};

// The creator row of "ui:update-timer", ended by the null row.
extern const CCreatorEntry kUpdateTimerCreatorTable[];

} // namespace kel

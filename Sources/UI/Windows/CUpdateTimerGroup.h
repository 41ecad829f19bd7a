#pragma once
// CUpdateTimerGroup (creator tag "ui:update-timer-group"): the update timers
// of one period, fired one after another from one main-loop timer.
//
// Attributes read by init: "interval" (the period, integer milliseconds) and
// "timer-tag" (creator tag of the system timer; "core:timer" when empty).
// init makes the child "system-timer" of that tag and listens to its "tick".
//
// Members are kept from the highest rank to the lowest; a tick works through
// a copy from its end, so ranks fire ascending and equal ranks in joining
// order. A member removed during a tick does not fire later in that tick; one
// added fires from the next tick. The first failing member ends the tick.
//
// While every member rests (CUpdateTimer::isResting) the system timer ticks
// every kRestIntervalMs instead of the group's period; updateRest, called
// when a member rests, wakes, joins or leaves, switches between the two.
//
// Ownership: the group owns its system timer, not its members. It is a child
// of the window shared data, which releases it with its last member.
// Threads: user-interface thread only; no lock.

#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/Tree/CTarget.h"

namespace kel {

class CUpdateTimer;

class CUpdateTimerGroup : public CObject {
public:
  using TimerList = CSmallArray<CUpdateTimer*, 8 * sizeof(CUpdateTimer*)>; // 8 entries inline
  // The period of a group whose members all rest.
  static constexpr i32 kRestIntervalMs = 250;

  CUpdateTimerGroup() = default;
  ~CUpdateTimerGroup() override;

  // CObject's registration, then the event "system-timer-tick".
  static void registerClassInfo(CObjectClassInfo* info);

  // Inserts timer before the first member of lower or equal rank. Never fails.
  [[nodiscard]] CError* addTimer(CUpdateTimer* timer);
  // Takes timer out of the members and out of a tick in progress.
  void removeTimer(CUpdateTimer* timer);
  i32 count() const noexcept { return timers_.count(); }
  CUpdateTimer* getTimer(i32 index) const noexcept { return timers_[index]; }
  // Whether the system timer ticks at the resting period now.
  bool isResting() const noexcept { return resting_; }
  // Rests the system timer when every member rests, else gives it the
  // group's period (the next tick one period from now).
  [[nodiscard]] CError* updateRest();

  //==== overrides
  [[nodiscard]] CError* init() override;

  //==== event handlers
  [[nodiscard]] virtual CError* onSystemTimerTick();

private:
  CTarget<CObject*> systemTimer_;
  TimerList timers_;
  TimerList* firingCopy_ = nullptr; // not owned: the local copy of a tick in progress
  i32 intervalMs_ = 0;
  bool resting_ = false;
};

} // namespace kel

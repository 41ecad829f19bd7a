/*
 * Drives many update timers from one system timer. init makes that timer as a child and routes its
 * "tick" to onSystemTimerTick, which fires the members from a local copy. firingCopy_ exposes that
 * copy to removeTimer, so listeners may remove members during a tick. Joining, leaving and changes
 * of rest all pass through updateRest, which sets the system timer's pace.
 */
#include "UI/Windows/CUpdateTimerGroup.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Windows/CUpdateTimer.h"

#include <algorithm>

namespace kel {

namespace {

void removeFrom(CUpdateTimerGroup::TimerList& list, CUpdateTimer* timer) {
  for (i32 i = 0; i < list.count(); ++i) {
    if (list[i] == timer) {
      list.removeAt(i);
      return;
    }
  }
}

} // namespace

CUpdateTimerGroup::~CUpdateTimerGroup() = default;

void CUpdateTimerGroup::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CUpdateTimerGroup::onSystemTimerTick>(info, "system-timer-tick");
}

CError* CUpdateTimerGroup::init() {
  KEL_TRY(CObject::init());
  const i32 ms = getAttrInt("interval");
  intervalMs_ = ms;
  CAttrMap attrs;
  // The system timer takes seconds, so a period of 40 ms is passed as 0.04.
  attrs.findOrInsert(CString("interval"))->value.setDouble(ms * 0.001);
  CString tag(getAttrString("timer-tag"));
  if (tag.isEmpty())
    tag = CString("core:timer");
  CObject* timer = nullptr;
  KEL_TRY(createChild(timer, tag, CString("system-timer"), hasRuntimeTemplate(tag), nullptr, &attrs));
  systemTimer_.bind(this, CString(".system-timer"), CString(), nullptr, CString());
  systemTimer_.listen(CString("tick"), CString("system-timer-tick"));
  return nullptr;
}

CError* CUpdateTimerGroup::addTimer(CUpdateTimer* timer) {
  i32 at = 0;
  // Stops before equal ranks. With A of rank 5 and B of rank 3 in the list, C of rank 3 gives A,
  // C, B, which fires from the end as B, C, A.
  while (at < timers_.count() && timers_[at]->getOrder() > timer->getOrder())
    ++at;
  timers_.insertAt(at, timer);
  KEL_TRY(updateRest());
  return nullptr;
}

void CUpdateTimerGroup::removeTimer(CUpdateTimer* timer) {
  removeFrom(timers_, timer);
  if (firingCopy_ != nullptr) {
    removeFrom(*firingCopy_, timer);
    // A null pointer is what ends the firing loop, so it is cleared as soon as nothing is left to
    // fire.
    if (firingCopy_->count() == 0)
      firingCopy_ = nullptr;
  }
  logAndDestroyError(updateRest());
}

CError* CUpdateTimerGroup::updateRest() {
  // A group without members does not count as resting.
  bool rest = timers_.count() > 0;
  for (i32 i = 0; rest && i < timers_.count(); ++i)
    rest = timers_[i]->isResting();
  if (rest == resting_)
    return nullptr;
  resting_ = rest;
  CObject* timer = systemTimer_.resolve();
  if (timer == nullptr)
    return nullptr;
  // Resting never speeds a group up: a period of 16 ms becomes 250, but one of 1000 stays 1000.
  const i32 ms = rest ? std::max(kRestIntervalMs, intervalMs_) : intervalMs_;
  KEL_TRY(timer->setAttrDouble(CString("interval"), ms * 0.001));
  return nullptr;
}

CError* CUpdateTimerGroup::onSystemTimerTick() {
  if (timers_.count() == 0)
    return nullptr;
  TimerList copy(timers_);
  firingCopy_ = &copy;
  while (firingCopy_ != nullptr && copy.count() > 0) {
    CUpdateTimer* timer = copy[copy.count() - 1];
    // Taken out before it fires, so a timer that removes itself in its own tick is no longer in
    // the copy.
    copy.removeAt(copy.count() - 1);
    if (copy.count() == 0)
      firingCopy_ = nullptr;
    if (CError* error = timer->fireTick()) {
      // The copy lives on this stack frame, so the pointer to it must be cleared before returning.
      firingCopy_ = nullptr;
      return KEL_TRACE(error);
    }
  }
  firingCopy_ = nullptr;
  return nullptr;
}

} // namespace kel

/*
 * Feeds periodic ticks to listeners through groups shared by timers of equal period. The "fps" and
 * "interval" attributes both end in setInterval, which moves the timer between groups by way of
 * the window shared data. Resting is a second path: noteWork counts idle ticks, setResting changes
 * the state, and tellGroup has the group choose its pace again. A process-wide list holds the
 * timers that layout work must wake, and the layout hook is set while that list has entries.
 */
#include "UI/Windows/CUpdateTimer.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CTarget.h"
#include "UI/Layout/CLayoutWork.h"
#include "UI/Windows/CUpdateTimerGroup.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel {

namespace {

// Whole milliseconds, half away from zero, kept inside i32.
i32 roundMs(f64 ms) {
  // Written as a negated comparison so that NaN takes this branch too. Both limits of
  // 2,000,000,000 lie inside the i32 range, so the cast below cannot overflow.
  if (!(ms > -2.0e9))
    return -2000000000;
  return static_cast<i32>(std::round(std::min(ms, 2.0e9)));
}

CWindowSharedData* findSharedData(CObject* owner) {
  CTarget<CWindowSharedData*> shared;
  shared.bind(owner, CString("ui.window-shared-data"), CString(), nullptr, CString());
  return shared.resolve();
}

// The timers resting until layout work (user-interface thread only).
std::vector<CUpdateTimer*>& layoutWakeList() {
  static std::vector<CUpdateTimer*> list;
  return list;
}

} // namespace

const CCreatorEntry kUpdateTimerCreatorTable[] = {
    {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::registerClassInfo},
    {"", nullptr, nullptr},
};

CUpdateTimer::~CUpdateTimer() {
  leaveLayoutWake();
}

void CUpdateTimer::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("fps"), &callMemberAttr<&CUpdateTimer::attrFps>);
  info->addAttrHandler(CString("interval"), &callMemberAttr<&CUpdateTimer::attrInterval>);
}

CError* CUpdateTimer::init() {
  KEL_TRY(CObject::init());
  order_ = getAttrInt("order-asc");
  // An owner may have had it rest before (its own child stage).
  if (getAttrBool("is-resting"))
    resting_ = true;
  return nullptr;
}

void CUpdateTimer::onRelease() {
  // The list holds raw pointers, so the timer must be out of it before it goes away. The resting
  // flag is then cleared directly, not through setResting, which would also tell the group.
  leaveLayoutWake();
  resting_ = false;
  if (intervalMs_ != kUnregistered) {
    if (CWindowSharedData* shared = findSharedData(this))
      shared->removeUpdateTimer(this);
    intervalMs_ = kUnregistered;
  }
  CObject::onRelease();
}

CError* CUpdateTimer::attrFps(CAttrValue& value) {
  f64 fps = value.getDouble();
  fps = fps >= kMinFps ? std::min(fps, kMaxFps) : kMinFps; // NaN too
  // 60 ticks a second give 16.67 ms, rounded to 17; the lowest rate, 0.001, gives 1,000,000 ms.
  KEL_TRY(setInterval(roundMs(1000.0 / fps)));
  return nullptr;
}

CError* CUpdateTimer::attrInterval(CAttrValue& value) {
  KEL_TRY(setInterval(roundMs(value.getDouble() * 1000.0)));
  return nullptr;
}

CError* CUpdateTimer::setInterval(i32 ms) {
  // Zero and negative periods become 1 too, so a caller's -1 can never be stored as kUnregistered.
  if (ms < 2)
    ms = 1;
  if (ms == intervalMs_)
    return nullptr;
  CWindowSharedData* shared = findSharedData(this);
  // The timer leaves while getIntervalMs still gives the old period and joins once it gives the
  // new one, so the shared data sees the matching period at both steps.
  if (shared != nullptr)
    shared->removeUpdateTimer(this);
  intervalMs_ = ms;
  if (shared != nullptr)
    KEL_TRY(shared->addUpdateTimer(this));
  return nullptr;
}

CError* CUpdateTimer::fireTick() {
  KEL_TRY(notifyListeners(CString("tick"), kNotifyDirect));
  return nullptr;
}

//==== resting

void CUpdateTimer::setResting(bool resting, bool wakeOnLayoutWork) {
  if (!resting)
    quietTicks_ = 0;
  // Comes before the test for an unchanged state, so a timer that already rests can still be added
  // to the wake list. The inLayoutWake_ flag keeps it from being added twice.
  if (resting && wakeOnLayoutWork && !inLayoutWake_) {
    // The hook goes in with the first entry, so emptiness has to be tested before the push.
    if (layoutWakeList().empty())
      setLayoutWorkHook(&CUpdateTimer::wakeOnLayoutWork);
    layoutWakeList().push_back(this);
    inLayoutWake_ = true;
  } else if (!resting) {
    leaveLayoutWake();
  }
  if (resting == resting_)
    return;
  resting_ = resting;
  tellGroup();
}

void CUpdateTimer::noteWork(bool worked, bool wakeOnLayoutWork) {
  if (worked) {
    // Also sets the idle count back to zero: 39 idle ticks, one with work and 39 more idle ones do
    // not let the timer rest, but the 40th in a row does.
    setResting(false);
  } else if (!resting_ && ++quietTicks_ >= kQuietTicksBeforeRest) {
    setResting(true, wakeOnLayoutWork);
  }
}

void CUpdateTimer::wakeOnLayoutWork() noexcept {
  // Waking takes each timer out of the list (and may release the hook).
  std::vector<CUpdateTimer*>& list = layoutWakeList();
  // The loop ends because setResting(false) takes the last entry out through leaveLayoutWake. That
  // needs inLayoutWake_ to be true for each listed timer; iterating over the list instead would
  // break as it shrinks.
  while (!list.empty())
    list.back()->setResting(false);
}

void CUpdateTimer::leaveLayoutWake() noexcept {
  if (!inLayoutWake_)
    return;
  inLayoutWake_ = false;
  std::vector<CUpdateTimer*>& list = layoutWakeList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (list.empty())
    setLayoutWorkHook(nullptr);
}

void CUpdateTimer::tellGroup() {
  // A timer without a period has no group yet; its resting flag is read when it joins one.
  if (intervalMs_ == kUnregistered)
    return;
  CWindowSharedData* shared = findSharedData(this);
  if (CUpdateTimerGroup* group = shared != nullptr ? shared->findTimerGroup(intervalMs_) : nullptr)
    logAndDestroyError(group->updateRest());
}

} // namespace kel

/*
 * Turns a window's "render" events into "tick" notifications spaced by at least the wanted
 * interval. initChilds climbs from the owner to the nearest view, from there to the window, and
 * subscribes; after that each rendered frame runs onUpdateTimer, which either returns quietly or
 * stores the time and notifies. All timers share one clock pointer, so setClock also affects those
 * already built, whose last tick time came from the earlier clock.
 */
#include "UI/Windows/CIntervalTimer.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Platform/CMonotonicClock.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include <cstdio>

namespace kel {

namespace {

constinit CIntervalTimer::ClockProc gTimerClock = &monotonicRawNanoseconds;

i64 now() noexcept {
  return static_cast<i64>(gTimerClock());
}

bool isView(CObject* object) {
  return dynamic_cast<CViewAreaUpdateHandler*>(object) != nullptr;
}

// The window of a view: the object named by its root view's "window"
// attribute, found from the view.
CObject* findWindowOf(CObject* view) {
  CObject* root = view;
  // Stops at the first owner that is not a view, so root ends as the top of an unbroken run of
  // views, or stays the view itself.
  for (CObject* owner = view->getOwner(); owner != nullptr && isView(owner); owner = owner->getOwner())
    root = owner;
  const CString path(root->getAttrString("window"));
  return path.isEmpty() ? nullptr : view->findObject(path);
}

} // namespace

CIntervalTimer::CIntervalTimer() : lastTickTime_(now()) {}

CIntervalTimer::~CIntervalTimer() = default;

void CIntervalTimer::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("interval"), &callMemberAttr<&CIntervalTimer::attrInterval>);
  addMemberEvent<&CIntervalTimer::onUpdateTimer>(info, "update-timer");
}

void CIntervalTimer::setClock(ClockProc clock) noexcept {
  gTimerClock = clock != nullptr ? clock : &monotonicRawNanoseconds;
}

i64 CIntervalTimer::readClock() noexcept {
  return now();
}

CError* CIntervalTimer::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  CObject* view = getOwner();
  while (view != nullptr && !isView(view))
    view = view->getOwner();
  // Having no view ancestor is no error: the timer stays unsubscribed and initialisation goes on.
  if (view == nullptr)
    return nullptr;
  if (CObject* window = findWindowOf(view)) {
    listenObject(window->getFullName(), CString("render"), CString("update-timer"));
    return nullptr;
  }
  const CString& name = getFullName();
  if (name.isEmpty()) {
    logMessage("No parent CView for the interval timer!", true);
  } else {
    char line[1024];
    std::snprintf(line, sizeof line, "%s // %s", "No parent CView for the interval timer!",
                  reinterpret_cast<const char*>(CString::narrowCopy(name).chars8()));
    logMessage(line, true);
  }
  return nullptr;
}

CError* CIntervalTimer::attrInterval(CAttrValue& value) {
  const f64 seconds = value.getDouble();
  interval_ = seconds == seconds ? seconds : 0.0; // not a number: every frame
  return nullptr;
}

CError* CIntervalTimer::onUpdateTimer() {
  const i64 time = now();
  // Nanoseconds become seconds here. With an interval of 0.5, a difference of 400,000,000 gives
  // 0.4 and returns, while 520,000,000 gives 0.52 and ticks. An interval of 0 lets each frame
  // through.
  if (static_cast<f64>(time - lastTickTime_) * 1e-9 < interval_)
    return nullptr;
  // Stored before the listeners run, so the next interval is measured from this frame even if a
  // listener is slow or fails.
  lastTickTime_ = time;
  if (CError* error = notifyListeners(CString("tick"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

#include "Core/System/CTimerQueued.h"

#include "Core/Tree/CMemberHandlers.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Relative tolerance under which two intervals count as the same.
constexpr f64 kSameIntervalTolerance = 2.2204461e-16;

} // namespace

CObject* CTimerQueued::create() {
  return new CTimerQueued();
}

void CTimerQueued::registerHandlers(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("fps"), &callMemberAttr<&CTimerQueued::setFps>);
  info->addAttrHandler(CString("interval"), &callMemberAttr<&CTimerQueued::setInterval>);
  info->addAttrHandler(CString("is-high-precision"), &callMemberAttr<&CTimerQueued::setHighPrecision>);
}

//==== attribute handlers

CError* CTimerQueued::setFps(CAttrValue& value) {
  const f64 fps = value.getDouble();
  // Written so that NaN, like 0, negative and empty values, idles the timer.
  const f64 interval = fps >= kMinFps ? 1.0 / std::min(fps, kMaxFps) : kIdleIntervalSeconds;
  return changeInterval(interval);
}

CError* CTimerQueued::setInterval(CAttrValue& value) {
  const f64 seconds = value.getDouble();
  const f64 interval = seconds >= kMinIntervalSeconds ? seconds : kMinIntervalSeconds; // NaN too
  return changeInterval(interval);
}

CError* CTimerQueued::setHighPrecision(CAttrValue&) {
  return nullptr;
}

CError* CTimerQueued::changeInterval(f64 interval) {
  if (std::fabs(interval - interval_) <= (std::fabs(interval_) + std::fabs(interval)) * kSameIntervalTolerance)
    return nullptr; // the running timer keeps its phase
  interval_ = interval;
  if (CError* error = initTimer())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== the loop timer

CError* CTimerQueued::initTimer() {
  removeTimer();
  if (!(interval_ > 0.0))
    return nullptr;
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CTimerQueued_initTimer_NoMainLoop No main loop to run the timer.");
  timerProc_ = &CTimerQueued::onTimer;
  // A huge interval ("interval" = 1e12) would be refused by the loop; a timer
  // at the loop's longest interval never ticks in practice either.
  const f64 seconds = std::min(interval_, CMainLoop::kMaxTimerIntervalSeconds);
  u32 timerId = CMainLoop::kNoTimer;
  if (CError* error = loop->addTimer(seconds, timerProc_, this, timerId))
    return KEL_TRACE_CTX(error, getFullName());
  loop_ = loop;
  timerId_ = timerId;
  installed_ = 1;
  return nullptr;
}

void CTimerQueued::removeTimer() {
  if (installed_ == 0)
    return;
  loop_->removeTimer(timerId_);
  loop_ = nullptr;
  timerId_ = CMainLoop::kNoTimer;
  installed_ = 0;
}

void CTimerQueued::onTimer(void* object) {
  auto* timer = static_cast<CTimerQueued*>(object);
  static const CString kTick("tick");
  if (CError* error = timer->notifyListeners(kTick, kNotifyThroughBridge)) {
    error = KEL_TRACE_CTX(error, timer->getFullName());
    logAndDestroyError(error);
  }
}

void CTimerQueued::onRelease() {
  removeTimer();
  CObject::onRelease();
}

} // namespace kel

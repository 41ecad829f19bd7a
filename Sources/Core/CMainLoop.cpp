/*
 * Checks arguments and turns the errno values of the platform hooks into error objects. post and
 * addTimer hand their work to virtual functions, where 0 means success, and only a failure builds
 * an error.
 */
#include "Core/CMainLoop.h"

#include "Core/CError.h"
#include "Core/CString.h"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace kel {

namespace {

CString secondsText(f64 seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%g", seconds);
  return CString(text);
}

CString systemErrorText(int errorNumber) {
  return CString::fromInt(errorNumber);
}

} // namespace

CError* CMainLoop::post(CallProc proc, void* context) {
  assert(proc != nullptr);
  if (const int errorNumber = postCall(proc, context))
    return KEL_ERROR("@kelstr_CMainLoop_post_Failed Posting a call to the main thread failed (error %1).",
                     systemErrorText(errorNumber));
  return nullptr;
}

CError* CMainLoop::addTimer(f64 intervalSeconds, CallProc proc, void* context, u32& timerId) {
  assert(proc != nullptr);
  assert(isMainThread());
  timerId = kNoTimer;
  // Written so that NaN fails too.
  if (!(intervalSeconds > 0.0 && intervalSeconds <= kMaxTimerIntervalSeconds))
    return KEL_ERROR("@kelstr_CMainLoop_addTimer_BadInterval Timer interval %1 s is not a number of seconds above 0 "
                     "and at most %2.",
                     secondsText(intervalSeconds), secondsText(kMaxTimerIntervalSeconds));
  // Timers run on whole nanoseconds: 0.0000000015 s or so rounds to 1 or 2, and the longest
  // interval gives 1.0e18, which fits in 64 bits.
  const f64 nanoseconds = std::round(intervalSeconds * 1.0e9);
  // An interval such as 0.3 ns rounds to 0 and is raised to 1, so no timer gets a zero interval.
  const u64 intervalNs = nanoseconds < 1.0 ? 1 : static_cast<u64>(nanoseconds);
  if (const int errorNumber = addRepeatingTimer(intervalNs, proc, context, timerId)) {
    // The hook may have written an identifier before it failed.
    timerId = kNoTimer;
    return KEL_ERROR("@kelstr_CMainLoop_addTimer_createTimer Timer creation error %1.", systemErrorText(errorNumber));
  }
  return nullptr;
}

void CMainLoop::removeTimer(u32 timerId) {
  assert(isMainThread());
  if (timerId != kNoTimer)
    removeRepeatingTimer(timerId);
}

} // namespace kel

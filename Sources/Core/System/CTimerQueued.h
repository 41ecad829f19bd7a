#pragma once
// CTimerQueued (tag "core:timer"): a repeating main-loop timer that sends the
// named event "tick" (empty record) to the object's listeners.
//
// Attributes: "fps" (ticks per second; below 0.001, empty or not a number:
// one tick per 1000 s; above 1000: 1000) and "interval" (seconds between
// ticks, at least 0.001). Whichever was applied last decides. A value that
// gives the interval already in use leaves the running timer alone, its phase
// kept; a different one replaces the timer, whose first tick then comes one
// full interval later. "is-high-precision" is accepted and does nothing.
//
// Ticks reach every listener through its event bridge (notify flag 1), even
// on the bridge's own thread, so a tick handler always runs in a later
// main-loop step than the timer, never inside it. Listener errors are logged
// and dropped; the timer keeps running.
//
// Call sequence: made by addChild("core:timer", ...); its attribute handlers
// (run while the tree is built) install the timer on CMainLoop::getMain();
// listeners subscribe with listenObject(fullName, "tick", handler); release
// removes the timer before anything else, so no tick follows the release.
//
// Ownership: the timer belongs to the loop it was installed on, which must
// outlive the object or have it released first. Threads: main thread only
// (the loop's timers run there, and the attributes that install them are
// applied there); no lock of its own.

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/System/CMainLoop.h"
#include "Core/Tree/CObject.h"
#include "Core/KelTypes.h"

namespace kel {

class CTimerQueued : public CObject {
public:
  // Longest interval; also what an fps below kMinFps gives.
  static constexpr f64 kIdleIntervalSeconds = 1000.0;
  static constexpr f64 kMinFps = 0.001;
  static constexpr f64 kMaxFps = 1000.0;
  static constexpr f64 kMinIntervalSeconds = 0.001;

  CTimerQueued() = default;

  static CObject* create();
  // CObject's registration, then "fps", "interval", "is-high-precision".
  static void registerHandlers(CObjectClassInfo* info);

  // Seconds between ticks; 0 until "fps" or "interval" was applied.
  f64 getInterval() const noexcept { return interval_; }
  bool isInstalled() const noexcept { return installed_ != 0; }

  // (Re)installs the loop timer for the current interval; nothing at an
  // interval of 0. On failure no timer runs and the interval stays stored.
  [[nodiscard]] CError* initTimer();
  // Removes the loop timer when one is installed.
  void removeTimer();

  //==== overrides
  // Removes the timer, then CObject::onRelease.
  void onRelease() override;

  //==== attribute handlers
  [[nodiscard]] virtual CError* setFps(CAttrValue& value);
  [[nodiscard]] virtual CError* setInterval(CAttrValue& value);
  [[nodiscard]] virtual CError* setHighPrecision(CAttrValue& value);

private:
  // The loop's callback: context is the object.
  static void onTimer(void* object);
  // Stores interval and reinstalls the timer unless it equals the one in use.
  [[nodiscard]] CError* changeInterval(f64 interval);

  f64 interval_ = 0.0;
  u8 installed_ = 0;
  CMainLoop::CallProc timerProc_ = nullptr;
  CMainLoop* loop_ = nullptr; // the loop the timer is installed on
  u32 timerId_ = CMainLoop::kNoTimer;
};

} // namespace kel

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
// group, read once by init: lower ranks fire first). A period is whole
// milliseconds, at least 1; the same period again moves nothing.
//
// Call sequence: made from the document; init reads the rank, then the
// first "fps" or "interval" registers it with its group; release takes it
// out (the group goes with its last timer). Until then it never ticks.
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

  //==== overrides
  [[nodiscard]] CError* init() override;
  // Leaves its group, then CObject::onRelease.
  void onRelease() override;

  //==== attribute handlers
  [[nodiscard]] virtual CError* attrFps(CAttrValue& value);
  [[nodiscard]] virtual CError* attrInterval(CAttrValue& value);

private:
  i32 intervalMs_ = kUnregistered;
  i32 order_ = 0;
};

// The creator row of "ui:update-timer", ended by the null row.
extern const CCreatorEntry kUpdateTimerCreatorTable[];

} // namespace kel

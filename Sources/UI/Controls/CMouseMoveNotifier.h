#pragma once
// CMouseMoveNotifier (creator tag "ui:mouse-move-notifier"): an invisible
// view that relays the fifteen mouse events it receives. With
// "is-send-to-parent" every event goes on to the parent view unchanged (same
// name, same data); then, when "target-view" resolves and the attribute
// "<event>-event" names an event (for example "mouse-enter-event"
// "readout-enter"), that event runs on the target view, with the received
// data for the events that carry some. An error of the parent stops the
// relay before the target. The notifier runs none of the view's own
// handling of these events (commands, hover states).
//
// All settings are read once, in init. Ownership: nothing owned.
// Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

namespace kel {

class CMouseMoveNotifier : public CView {
public:
  static constexpr i32 kEventCount = 15;

  CMouseMoveNotifier() = default;
  ~CMouseMoveNotifier() override;

  [[nodiscard]] CError* init() override;

  [[nodiscard]] CError* onMouseCancel() override;
  [[nodiscard]] CError* onMouseCancelR() override;
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseEnterTop() override;
  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseExitTop() override;
  [[nodiscard]] CError* onMouseTopExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePressR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseXbuttonPress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseXbuttonRelease(CAttrMap* data) override;

private:
  // Slots in the alphabetical order of the attributes.
  enum Slot : i32 {
    kCancel,
    kCancelR,
    kEnter,
    kEnterTop,
    kExit,
    kExitTop,
    kMove,
    kPress,
    kPressR,
    kRelease,
    kReleaseR,
    kTopExit,
    kWheel,
    kXbuttonPress,
    kXbuttonRelease
  };
  [[nodiscard]] CError* relay(Slot slot, CAttrMap* data);

  CString eventNames_[kEventCount];
  CView* parent_ = nullptr;
  CTarget<CView*> targetView_;
};

} // namespace kel

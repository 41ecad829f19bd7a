#pragma once
// CWinDrag (creator tag "ui:window-drag"): the frame that is the root view of
// the main window and of most window templates. When its "is-window-draggable"
// is set, pressing the left button on it and moving the mouse moves the
// window: the window's "x" and "y" follow the pointer by the distance it has
// moved since the press, counted from the window's screen position
// ("actual-x", "actual-y") at the press, in screen points. The release ends
// the move. Its bound commands run as for any view, before the move.
//
// The window is found through the view's own "window" attribute anew on
// every use; without a window or input-device state nothing moves.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace kel {

class CWinDrag : public CFrame {
public:
  CWinDrag() = default;
  ~CWinDrag() override;

  // The frame's registration; nothing of its own.
  static void registerClassInfo(CObjectClassInfo* info) { CFrame::registerClassInfo(info); }

  bool isMovingWindow() const noexcept { return isMovingWindow_; }

  //==== overrides
  // The frame's, then binds the window reference to "window".
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;

private:
  CTarget<CObject*> window_;
  bool isMovingWindow_ = false;
  f64 pressX_ = 0.0;
  f64 pressY_ = 0.0;
  f64 windowX_ = 0.0;
  f64 windowY_ = 0.0;
};

} // namespace kel

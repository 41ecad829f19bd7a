#pragma once
// CWinDrag (creator tag "ui:window-drag"): the frame that is the root view of
// the main window and of most popup windows. When the root view's
// "is-window-draggable" is set (read once, in init), pressing the left
// button on it and moving the mouse moves the window: the window's "x" and
// "y" follow the pointer by the distance it has moved since the press,
// counted from the window's screen position ("actual-x", "actual-y") at the
// press. The release ends the move and has the window correct its position
// ("constrain-window"). Press and release run their bound commands first, as
// any view does; "mouse-move" runs its commands only while a move is under
// way, so a frame that is not being dragged sees no moves at all.
//
// The window is the object named by the root view's "window" attribute,
// found anew on every use; without a window or input-device state nothing
// moves.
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

  bool isMovingWindow() const noexcept { return isDragging_; }
  bool isDragEnabled() const noexcept { return isDragEnabled_; }

  //==== overrides
  // The frame's, then binds the window reference to the root view's "window".
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;

private:
  f64 pressX_ = 0.0;
  f64 pressY_ = 0.0;
  bool isDragEnabled_ = false;
  bool isDragging_ = false;
  CTarget<CObject*> window_;
  f64 windowX_ = 0.0;
  f64 windowY_ = 0.0;
};

} // namespace kel

#pragma once
// CX11Cursor: the X11 pointer of one window as a CCursorDevice.
//
// Reads position, buttons and modifiers with XQueryPointer on the root window
// ("ctrl" is the Control key, "alt" Mod1); hides the cursor by defining a
// blank 1x1 cursor on the window; moves the pointer with XWarpPointer on the
// root window. The server reports the warp as an ordinary MotionNotify, so
// the window's event handling asks isWarpMotion for each motion and drops
// the one at the warp's target. The screen area is the whole X screen
// (points are pixels).
//
// Ownership: the display and window belong to the caller and must outlive
// the object; the blank cursor is the object's and freed with it.
// Threads: the thread that owns the display connection.

#include "Platform/CCursorDevice.h"

// Xlib's own declarations, so that including this header brings in none of
// Xlib's macros.
struct _XDisplay;

namespace kel {

class CX11Cursor final : public CCursorDevice {
public:
  using XDisplay = ::_XDisplay;
  using XId = unsigned long; // Window and Cursor

  CX11Cursor(XDisplay* display, XId window) noexcept : display_(display), window_(window) {}
  ~CX11Cursor() override;
  CX11Cursor(const CX11Cursor&) = delete;
  CX11Cursor& operator=(const CX11Cursor&) = delete;

  bool queryPointer(CPointerState& state) override;
  void setCursorHidden(bool hidden) override;
  void warpPointer(f64 x, f64 y) override;
  bool getScreenArea(f64 x, f64 y, CScreenArea& area) override;

  // Modifiers and buttons from an X event's or XQueryPointer's state mask.
  static void readStateMask(CPointerState& state, unsigned int mask) noexcept;

  // true (once) for the motion a warp caused: its root position is the
  // warp's target. A later warp replaces the target.
  bool isWarpMotion(int rootX, int rootY) noexcept;

private:
  XDisplay* display_;
  XId window_;
  XId blank_ = 0; // None
  bool warpPending_ = false;
  int warpX_ = 0;
  int warpY_ = 0;
};

} // namespace kel

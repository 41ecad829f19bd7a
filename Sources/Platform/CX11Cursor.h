#pragma once
// CX11Cursor: the X11 pointer of one window as the UI's CUIPlatformCursor.
//
// Reads position, buttons and modifiers with XQueryPointer on the root window
// ("ctrl" is the Control key, "alt" Mod1); hides the cursor by defining a
// blank 1x1 cursor on the window; moves the pointer with XWarpPointer on the
// root window. The server reports the warp as an ordinary MotionNotify, so
// the window's event handling asks isWarpMotion for each motion and drops
// the one at the warp's target. Points are pixels.
//
// shiftPointer moves the pointer relative to where it is, not to a point: an
// endless drag wraps it while the user goes on moving, and the server may
// already hold motions from before the shift. Each event carries the serial
// of the last request the server had handled when it made the event, so a
// motion with a serial below the shift's request was made before the shift;
// shiftMotion moves such a motion by the shifts it predates. The motion the
// shift itself causes then lands where the moved ones lead and needs no
// dropping.
//
// XQueryPointer waits for the server's reply, and Xlib queues the events
// that arrive meanwhile where a watch on the connection no longer sees them
// (on XCB a flush reads them in too); so the platform the cursor belongs to
// (when there is one) is told to pump them soon, and flushes go through it.
//
// Ownership: the display, window and platform belong to the caller and must
// outlive the object; the blank cursor is the object's and freed with it.
// Threads: the thread that owns the display connection.

#include "UI/PlatformInterface/CUIPlatform.h"

// Xlib's own declarations, so that including this header brings in none of
// Xlib's macros.
struct _XDisplay;

namespace kel {

class CX11UIPlatform;

class CX11Cursor final : public CUIPlatformCursor {
public:
  using XDisplay = ::_XDisplay;
  using XId = unsigned long; // Window and Cursor

  CX11Cursor(XDisplay* display, XId window, CX11UIPlatform* platform = nullptr) noexcept
      : display_(display), window_(window), platform_(platform) {}
  ~CX11Cursor() override;
  CX11Cursor(const CX11Cursor&) = delete;
  CX11Cursor& operator=(const CX11Cursor&) = delete;

  bool queryPointer(CPointerState& state) override;
  void setCursorHidden(bool hidden) override;
  void warpPointer(f64 x, f64 y) override;
  void shiftPointer(f64 fromX, f64 fromY, f64 toX, f64 toY) override;

  // Modifiers and buttons from an X event's or XQueryPointer's state mask.
  static void readStateMask(CPointerState& state, unsigned int mask) noexcept;

  // true (once) for the motion a warp caused: its root position is the
  // warp's target. A later warp replaces the target.
  bool isWarpMotion(int rootX, int rootY) noexcept;

  // Adds to (x, y) the shifts made after the server made the event of
  // serial: to its root and its window position alike.
  void shiftMotion(unsigned long serial, int& x, int& y) const noexcept;

private:
  // Through the platform when there is one.
  void flush();

  XDisplay* display_;
  XId window_;
  CX11UIPlatform* platform_;
  XId blank_ = 0; // None
  bool warpPending_ = false;
  int warpX_ = 0;
  int warpY_ = 0;
  // The latest shifts, oldest first: request serial and offset. Events come
  // in serial order, so only the few since the last handled one matter.
  struct SShift {
    unsigned long serial = 0;
    int dx = 0;
    int dy = 0;
  };
  static constexpr int kShifts = 8;
  SShift shifts_[kShifts];
  int shiftCount_ = 0;
};

} // namespace kel

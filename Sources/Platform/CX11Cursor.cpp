/*
 * Asks for, hides and moves the X11 pointer, and lets event handling make sense of the motions
 * around such moves. An absolute warp leaves a target that isWarpMotion uses up, while a relative
 * shift leaves a record that shiftMotion applies to older motions.
 */
#include "Platform/CX11Cursor.h"

#include "Platform/CX11UIPlatform.h"

#include <X11/Xlib.h>

#include <cmath>

namespace kel {

CX11Cursor::~CX11Cursor() {
  if (blank_ != None && display_ != nullptr)
    XFreeCursor(display_, blank_);
}

bool CX11Cursor::queryPointer(CPointerState& state) {
  if (display_ == nullptr)
    return false;
  Window root = None;
  Window child = None;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  const bool onScreen = XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY,
                                      &windowX, &windowY, &mask) != 0;
  // Comes before the onScreen test because the round trip may have queued events whatever its
  // answer was.
  if (platform_ != nullptr)
    platform_->pumpSoon();
  if (!onScreen)
    return false; // the pointer is on another screen
  state.x = rootX;
  state.y = rootY;
  readStateMask(state, mask);
  return true;
}

void CX11Cursor::readStateMask(CPointerState& state, unsigned int mask) noexcept {
  state.isShift = (mask & ShiftMask) != 0;
  state.isCtrl = (mask & ControlMask) != 0;
  state.isAlt = (mask & Mod1Mask) != 0;
  state.isButtonL = (mask & Button1Mask) != 0;
  state.isButtonR = (mask & Button3Mask) != 0;
}

void CX11Cursor::setCursorHidden(bool hidden) {
  if (display_ == nullptr || window_ == None)
    return;
  if (!hidden) {
    XUndefineCursor(display_, window_);
    flush();
    return;
  }
  // Made on the first hide and kept for later ones.
  if (blank_ == None) {
    static const char kEmpty[1] = {0};
    // The one zero bit also serves as the mask, so no pixel is drawn.
    const Pixmap pixmap = XCreateBitmapFromData(display_, window_, kEmpty, 1, 1);
    XColor black{};
    blank_ = XCreatePixmapCursor(display_, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(display_, pixmap);
  }
  XDefineCursor(display_, window_, blank_);
  flush();
}

void CX11Cursor::warpPointer(f64 x, f64 y) {
  if (display_ == nullptr)
    return;
  // Stored as rounded integers because isWarpMotion compares for exact equality.
  warpX_ = static_cast<int>(std::lround(x));
  warpY_ = static_cast<int>(std::lround(y));
  warpPending_ = true;
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, warpX_, warpY_);
  flush();
}

void CX11Cursor::shiftPointer(f64 fromX, f64 fromY, f64 toX, f64 toY) {
  if (display_ == nullptr)
    return;
  // Rounds the difference, not each end: 1919.6 to 0.2 gives -1919, not -1920.
  const int dx = static_cast<int>(std::lround(toX - fromX));
  const int dy = static_cast<int>(std::lround(toY - fromY));
  if (shiftCount_ == kShifts) {
    // The oldest is long past: its motions were handled many shifts ago.
    for (int i = 1; i < kShifts; ++i)
      shifts_[i - 1] = shifts_[i];
    --shiftCount_;
  }
  // NextRequest must be read before XWarpPointer, whose serial it gives.
  shifts_[shiftCount_++] = {NextRequest(display_), dx, dy};
  // Without a source or destination window the warp is relative to the
  // pointer's position.
  XWarpPointer(display_, None, None, 0, 0, 0, 0, dx, dy);
  flush();
}

void CX11Cursor::shiftMotion(unsigned long serial, int& x, int& y) const noexcept {
  for (int i = 0; i < shiftCount_; ++i) {
    // With shifts at serials 100 and 120, a motion of serial 110 gets only the second, one of 90
    // gets both.
    if (serial < shifts_[i].serial) {
      x += shifts_[i].dx;
      y += shifts_[i].dy;
    }
  }
}

void CX11Cursor::flush() {
  if (platform_ != nullptr)
    platform_->flush();
  else
    XFlush(display_);
}

bool CX11Cursor::isWarpMotion(int rootX, int rootY) noexcept {
  // Other motions leave the warp pending, so those still queued ahead of it pass through.
  if (!warpPending_ || rootX != warpX_ || rootY != warpY_)
    return false;
  warpPending_ = false;
  return true;
}

} // namespace kel

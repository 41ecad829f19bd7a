#pragma once
// CCursorDevice: the system pointer as the windows see it: where it is, the
// modifier keys and buttons, hiding it and moving it by program.
//
// Positions are screen points, origin at the top left of the screen. The
// X11 form is CX11Cursor; tests may give their own.
//
// Threads: the user-interface thread only.

#include "Core/KelTypes.h"

namespace kel {

struct CPointerState {
  f64 x = 0.0;
  f64 y = 0.0;
  bool isAlt = false;
  bool isCtrl = false;
  bool isShift = false;
  bool isButtonL = false;
  bool isButtonR = false;
};

// A screen rectangle in points.
struct CScreenArea {
  f64 x = 0.0;
  f64 y = 0.0;
  f64 width = 0.0;
  f64 height = 0.0;
};

class CCursorDevice {
public:
  virtual ~CCursorDevice() = default;
  // false (state untouched) when the pointer cannot be read.
  virtual bool queryPointer(CPointerState& state) = 0;
  // Shows the blank cursor (hidden) or the normal one.
  virtual void setCursorHidden(bool hidden) = 0;
  // Moves the pointer; the motion this causes is not reported as movement.
  virtual void warpPointer(f64 x, f64 y) = 0;
  // The screen area containing the point; false when there is none.
  virtual bool getScreenArea(f64 x, f64 y, CScreenArea& area) = 0;
};

} // namespace kel

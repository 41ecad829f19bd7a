#pragma once
// CHIDInfo: the input-device state of one window tree: last mouse position
// (screen points), buttons, modifier keys, the point drags measure from, and
// the drags to tell when the program moves the cursor.
//
// The window shared data holds one; the window's input handlers refresh it
// from each mouse, key and drop event, and from the system (through the
// window's platform cursor) when the host delivers a wheel event. Every
// update sets dragX, dragY to x, y. "is-ctrl" is the Control key.
//
// Ownership: the handlers are not owned; each removes itself when its drag
// stops. Threads: user-interface thread only; no lock.

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CSmallArray.h"

namespace kel {

class CUIPlatformCursor;

// Told that the program moved the cursor, so that the warp is no movement.
class CHIDInfoUpdateHandler : public CCheckedObject {
public:
  ~CHIDInfoUpdateHandler() override = default;
  virtual void handleHIDInfoUpdate() = 0;
};

struct CHIDInfo {
  i32 hideCount = 0;
  bool isAlt = false;
  bool isCtrl = false;
  bool isCursorHidden = false;
  bool isButtonL = false;
  bool isButtonR = false;
  bool isShift = false;
  f64 x = 0.0;
  f64 y = 0.0;
  f64 dragX = 0.0;
  f64 dragY = 0.0;
  CSmallArray<CHIDInfoUpdateHandler*, 8 * sizeof(void*)> handlers;

  // Modifiers and buttons from the device; with readPosition the pointer too,
  // and with alsoDragPosition the drag point follows it. Nothing without a device.
  void readSystemState(CUIPlatformCursor* device, bool readPosition, bool alsoDragPosition);
  // "x", "y" (0 where missing), and unless positionOnly "is-button-l",
  // "is-button-r" and the modifiers; then the drag point follows.
  void readEventState(const CAttrMap& data, bool positionOnly);
  // "is-alt", "is-ctrl", "is-shift" (false where missing).
  void readEventModifiers(const CAttrMap& data);
  // Appends handler unless it is listed; removes its first occurrence.
  void addHandler(CHIDInfoUpdateHandler* handler);
  void removeHandler(CHIDInfoUpdateHandler* handler);
  // Sets x, y and the drag point, then tells every handler in order.
  void cursorMovedTo(f64 newX, f64 newY);
};

} // namespace kel

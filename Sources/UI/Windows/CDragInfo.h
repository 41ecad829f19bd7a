#pragma once
// CDragInfo: one mouse drag of a control. The control starts it on a press,
// feeds it every move and stops it on release; the drag turns cursor
// movement into per-item deltas (dx, dy) and accumulated values with
// precision, limits and axis locks, and hides, warps back and wraps the
// cursor around the screen edge (never in tablet mode).
//
// Positions are device pixels of the window: (drag point of the window's
// CHIDInfo − the window's screen origin) × pixel density. While active the
// drag is registered with that CHIDInfo, so a cursor warp made by the program
// moves its last position with the cursor and counts as no movement.
//
// The control's side of a drag is a CDragHost (the view that owns it). The
// settings ("ui.global-settings", found from the host's object) give the
// Shift precision and the tablet switch; without them the precision is 1.0
// and tablet mode off.
//
// Range mode (setRange): limits apply to the raw movement and cut the
// deltas, so after overshooting a limit a movement back counts at once.
// Otherwise the limits only clamp the values.
//
// Ownership: items are owned; the host is not. Threads: user-interface thread.

#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/Tree/CTarget.h"
#include "UI/Windows/CHIDInfo.h"

namespace kel {

class CGlobalSettings;

// What a drag needs of the view that owns it.
class CDragHost {
public:
  virtual ~CDragHost() = default;
  // The object the settings are looked up from.
  virtual CObject* getDragObject() = 0;
  // The window tree's input-device state (null without one).
  virtual CHIDInfo* getCursorState() = 0;
  // The window's screen origin in points; pixel density (pixels per point).
  virtual void getWindowScreenOrigin(f64& x, f64& y) = 0;
  virtual f64 getPixelDensity() = 0;
  // The window's system scale (1.0 on this platform).
  virtual f64 getWindowScale() = 0;
  // One counted hide (false) or show (true) of the cursor.
  virtual void setCursorShown(bool shown) = 0;
  // Moves the cursor to a point in window pixels, or relative to the view's area.
  virtual void moveMouseCursor(f64 x, f64 y) = 0;
  virtual void moveMouseCursorInView(f64 x, f64 y) = 0;
  // Runs the window's "wrap-around-mouse-cursor"; nothing without a window.
  [[nodiscard]] virtual CError* wrapAroundMouseCursor() = 0;
};

struct CDragItem : public CKelMemAllocator {
  f64 dx = 0.0, dy = 0.0;
  f64 factorX = 1.0, factorY = 1.0;
  f64 valueX = 0.0, valueY = 0.0;
  f64 rawX = 0.0, rawY = 0.0;
  f64 sumX = 0.0, sumY = 0.0;
  f64 lockValueX = 0.0, lockValueY = 0.0;
  f64 lockSumX = 0.0, lockSumY = 0.0;
};

class CDragInfo : public CHIDInfoUpdateHandler {
public:
  CDragInfo();
  ~CDragInfo() override;
  CDragInfo(const CDragInfo&) = delete;
  CDragInfo& operator=(const CDragInfo&) = delete;

  [[nodiscard]] CError* startDrag(CDragHost* host, CDragInfo* master, bool isVertical, bool isHideCursor,
                                  bool isRestoreCursor);
  // isPrecise: the Shift precision; isScaleByWindow: times the window scale.
  void processMouseMove(bool isPrecise, bool isScaleByWindow);
  void stopDrag();
  void setRange(f64 min, f64 max);
  void setOneSidedLimit();
  // bound and rect: x, y, width, height.
  void setLimitsFromRects(const f64 bound[4], const f64 rect[4]);
  void keepCursorAtStart();
  void moveCursorToRectCenter(const f64 rect[4]);
  void wrapAroundCursor();
  f64 getDragDistance();
  void getMousePos(f64& x, f64& y);
  void handleHIDInfoUpdate() override;

  CDragItem* addItem();
  void clearItems();
  CDragItem* item(i32 index) const noexcept { return items[index]; }

  f64 valueFactor = 0.0;
  bool hasMinX = false, hasMinY = false, hasMaxX = false, hasMaxY = false;
  f64 minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  CPtrArray<CDragItem> items;
  CTarget<CGlobalSettings*> settings;
  bool isRangeMode = false;
  bool isLockX = false, isLockY = false;
  bool isCursorHidden = false;
  bool isRestoreCursor = false;
  bool isActive = false;
  bool isVertical = false;
  f64 lastX = 0.0, lastY = 0.0;
  CDragInfo* master = nullptr;
  bool isHideCursor = false;
  f64 startX = 0.0, startY = 0.0;
  CDragHost* host = nullptr;

private:
  // P(host): the drag point in device pixels.
  void currentPosition(f64& x, f64& y);
  bool isTabletMode();
  void itemStep(CDragItem& item);
  void hideCursorOnce();
};

} // namespace kel

/*
 * Turns cursor positions into drag deltas and accumulated values. startDrag resets limits, locks
 * and items and registers with the input state; processMouseMove measures each step from the last
 * position and passes every item through itemStep; stopDrag unregisters and undoes the cursor
 * hide. Limits, locks and item factors therefore have to be set after startDrag.
 */
#include "UI/Windows/CDragInfo.h"

#include "UI/Windows/CGlobalSettings.h"

#include <algorithm>
#include <cmath>

namespace kel {

CDragInfo::CDragInfo() {
  addItem();
}

CDragInfo::~CDragInfo() {
  // An active drag still calls its host here, so the host must outlive the drag or the drag be
  // stopped first.
  stopDrag();
  settings.unbind();
  clearItems();
}

CDragItem* CDragInfo::addItem() {
  // The array owns the item; the returned pointer is good until clearItems, which both startDrag
  // and stopDrag call.
  auto* made = new CDragItem();
  items.add(made);
  return made;
}

void CDragInfo::clearItems() {
  // Leaves no item at all. processMouseMove and setOneSidedLimit read items[0], so a caller must
  // add one before either runs.
  for (CDragItem* made : items)
    delete made;
  items = CPtrArray<CDragItem>();
}

void CDragInfo::currentPosition(f64& x, f64& y) {
  x = 0.0;
  y = 0.0;
  CHIDInfo* state = host != nullptr ? host->getCursorState() : nullptr;
  if (state == nullptr)
    return;
  f64 originX = 0.0;
  f64 originY = 0.0;
  host->getWindowScreenOrigin(originX, originY);
  const f64 density = host->getPixelDensity();
  // With the drag point at 150, the origin at 100 and density 2, x is 100 pixels. Without a host
  // or input state the position stays 0, 0.
  x = (state->dragX - originX) * density;
  y = (state->dragY - originY) * density;
}

bool CDragInfo::isTabletMode() {
  // Without the settings object the drag still works: no tablet mode.
  CGlobalSettings* found = settings.resolve();
  return found != nullptr && found->tabletMode;
}

void CDragInfo::hideCursorOnce() {
  // The flag lets one hide through per drag, which stopDrag answers with one show; the host counts
  // these calls.
  if (host != nullptr && isHideCursor && !isCursorHidden && !isTabletMode()) {
    host->setCursorShown(false);
    isCursorHidden = true;
  }
}

CError* CDragInfo::startDrag(CDragHost* dragHost, CDragInfo* dragMaster, bool vertical, bool hideCursor,
                             bool restoreCursor) {
  hasMinX = hasMinY = hasMaxX = hasMaxY = false;
  minX = minY = maxX = maxY = 0.0;
  host = dragHost;
  valueFactor = 1.0;
  isRangeMode = isLockX = isLockY = isCursorHidden = false;
  isRestoreCursor = restoreCursor;
  isVertical = vertical;
  master = dragMaster;
  isHideCursor = hideCursor;
  clearItems();
  addItem();
  if (CObject* owner = host != nullptr ? host->getDragObject() : nullptr) {
    settings.bind(owner, CString("ui.global-settings"), CString(), nullptr, CString());
    settings.setRequired(true);
  } else {
    settings.unbind();
  }
  // A follower takes over the master's start point, so getDragDistance measures both from the same
  // place.
  if (master != nullptr) {
    startX = master->startX;
    startY = master->startY;
  } else {
    currentPosition(startX, startY);
  }
  if (CHIDInfo* state = host != nullptr ? host->getCursorState() : nullptr)
    state->addHandler(this);
  lastX = startX;
  lastY = startY;
  isActive = true;
  return nullptr;
}

void CDragInfo::processMouseMove(bool isPrecise, bool isScaleByWindow) {
  if (!isActive)
    return;
  if (master != nullptr) {
    // The master's deltas are copied after its itemStep has cut or zeroed them, so the master must
    // process a move before its followers do.
    items[0]->dx = master->items[0]->dx;
    items[0]->dy = master->items[0]->dy;
    lastX = master->lastX;
    lastY = master->lastY;
  } else {
    f64 precision = 1.0;
    if (isPrecise) {
      CGlobalSettings* found = settings.resolve();
      precision = found != nullptr ? found->shiftKeyPrecision : 1.0;
    }
    if (isScaleByWindow && host != nullptr)
      precision *= host->getWindowScale();
    f64 x = 0.0;
    f64 y = 0.0;
    currentPosition(x, y);
    // Precision scales only this step, and the last position is stored unscaled, so switching
    // precision during a drag causes no jump.
    const f64 dx = (x - lastX) * precision;
    const f64 dy = (y - lastY) * precision;
    for (CDragItem* each : items) {
      each->dx = each->factorX * dx;
      each->dy = each->factorY * dy;
    }
    lastX = x;
    lastY = y;
  }
  for (CDragItem* each : items)
    itemStep(*each);
  hideCursorOnce();
}

void CDragInfo::itemStep(CDragItem& it) {
  it.rawX += it.dx;
  it.rawY += it.dy;
  it.sumX += it.dx;
  it.sumY += it.dy;
  bool limitedX = false;
  bool limitedY = false;
  // In range mode the raw position decides and the delta is cut to what is left. With maximum 10,
  // raw and value 8 and a step of 5, raw becomes 13, dx 2 and the value 10; a further outward step
  // gives dx 0.
  if (isRangeMode) {
    if (hasMaxX && it.rawX > maxX) {
      it.dx = std::max(0.0, maxX - it.valueX);
      it.valueX = maxX;
      limitedX = true;
    }
    if (hasMaxY && it.rawY > maxY) {
      it.dy = std::max(0.0, maxY - it.valueY);
      it.valueY = maxY;
      limitedY = true;
    }
    if (hasMinX && minX > it.rawX) {
      it.dx = std::min(0.0, minX - it.valueX);
      it.valueX = minX;
      limitedX = true;
    }
    if (hasMinY && minY > it.rawY) {
      it.dy = std::min(0.0, minY - it.valueY);
      it.valueY = minY;
      limitedY = true;
    }
  }
  // A lock overrides the limit result: value and sum return to their stored lock values, and the
  // zero delta added below changes nothing.
  if (isLockX) {
    it.dx = 0.0;
    it.valueX = it.lockValueX;
    it.sumX = it.lockSumX;
    limitedX = false;
  }
  if (isLockY) {
    it.dy = 0.0;
    it.valueY = it.lockValueY;
    it.sumY = it.lockSumY;
    limitedY = false;
  }
  if (!limitedX)
    it.valueX += it.dx;
  if (!limitedY)
    it.valueY += it.dy;
  // Here only the value is clamped and the delta stays whole: with maximum 10, value 8 and dx 5
  // the value ends at 10, and a following step of -3 gives 7.
  if (!isRangeMode) {
    if (hasMinX && minX > it.valueX)
      it.valueX = minX;
    if (hasMinY && minY > it.valueY)
      it.valueY = minY;
    if (hasMaxX && it.valueX > maxX)
      it.valueX = maxX;
    if (hasMaxY && it.valueY > maxY)
      it.valueY = maxY;
  }
}

void CDragInfo::stopDrag() {
  if (!isActive)
    return;
  // Unregistering comes before the cursor is moved back, so that move no longer reaches this
  // drag's handler.
  if (CHIDInfo* state = host != nullptr ? host->getCursorState() : nullptr)
    state->removeHandler(this);
  master = nullptr;
  clearItems();
  addItem();
  if (host != nullptr && isRestoreCursor && !isTabletMode()) {
    hideCursorOnce();
    host->moveMouseCursor(startX, startY);
  }
  if (isCursorHidden && host != nullptr) {
    host->setCursorShown(true);
    isCursorHidden = false;
  }
  isActive = false;
}

void CDragInfo::setRange(f64 min, f64 max) {
  // Limits only the drag's own axis and clears the other, so isVertical must already be set by
  // startDrag.
  isRangeMode = true;
  hasMinX = hasMinY = hasMaxX = hasMaxY = false;
  if (isVertical) {
    hasMinY = hasMaxY = true;
    minY = min;
    maxY = max;
  } else {
    hasMinX = hasMaxX = true;
    minX = min;
    maxX = max;
  }
}

void CDragInfo::setOneSidedLimit() {
  // Makes the first item's present value the limit on its side of zero: 5 becomes the maximum, -3
  // the minimum, and 0 a minimum of 0.
  const f64 v = isVertical ? items[0]->valueY : items[0]->valueX;
  isRangeMode = false;
  hasMinX = hasMinY = hasMaxX = hasMaxY = false;
  bool& hasMax = isVertical ? hasMaxY : hasMaxX;
  bool& hasMin = isVertical ? hasMinY : hasMinX;
  if (v > 0.0) {
    hasMax = true;
    (isVertical ? maxY : maxX) = v;
  } else {
    hasMin = true;
    (isVertical ? minY : minX) = v;
  }
}

void CDragInfo::setLimitsFromRects(const f64 bound[4], const f64 rect[4]) {
  isRangeMode = false;
  hasMinX = hasMinY = hasMaxX = hasMaxY = true;
  // The limits are offsets that let the rectangle move until it just touches the bound from
  // outside. A bound at x 0, width 100, and a rectangle at x 20, width 10, give -30 to 80.
  minX = bound[0] - rect[0] - rect[2];
  minY = bound[1] - rect[1] - rect[3];
  maxX = bound[0] + bound[2] - rect[0];
  maxY = bound[1] + bound[3] - rect[1];
}

void CDragInfo::keepCursorAtStart() {
  if (!isActive || host == nullptr || isTabletMode())
    return;
  hideCursorOnce();
  host->moveMouseCursor(startX, startY);
}

void CDragInfo::moveCursorToRectCenter(const f64 rect[4]) {
  if (host == nullptr || isTabletMode())
    return;
  host->moveMouseCursorInView(rect[0] + 0.5 * rect[2], rect[1] + 0.5 * rect[3]);
  // The start is read again, so the distance and a later cursor restore refer to the new place.
  currentPosition(startX, startY);
}

void CDragInfo::wrapAroundCursor() {
  if (!isActive || host == nullptr || isTabletMode())
    return;
  if (CError* error = host->wrapAroundMouseCursor())
    logAndDestroyError(error); // the drag goes on without the wrap
  // Without this the next move would count the jump across the screen as dragging.
  currentPosition(lastX, lastY);
}

f64 CDragInfo::getDragDistance() {
  if (host == nullptr)
    return 0.0;
  f64 x = 0.0;
  f64 y = 0.0;
  currentPosition(x, y);
  return std::hypot(x - startX, y - startY);
}

void CDragInfo::getMousePos(f64& x, f64& y) {
  currentPosition(x, y);
}

void CDragInfo::handleHIDInfoUpdate() {
  // Takes the new position as the last one: after a warp from 500 to 100 the next step starts at
  // 100 instead of yielding -400.
  currentPosition(lastX, lastY);
}

} // namespace kel

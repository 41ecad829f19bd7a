/*
 * Keeps pointer, button and modifier state current from two sources, a device query and event
 * data, and moves the drag point along with the position. When the program itself moves the
 * cursor, cursorMovedTo updates both points before it calls the handlers, so they already see the
 * new values.
 */
#include "UI/Windows/CHIDInfo.h"

#include "UI/PlatformInterface/CUIPlatform.h"

namespace kel {

void CHIDInfo::readSystemState(CUIPlatformCursor* device, bool readPosition, bool alsoDragPosition) {
  CPointerState state;
  // A missing device or a failed query leaves every field as it was.
  if (device == nullptr || !device->queryPointer(state))
    return;
  if (readPosition) {
    x = state.x;
    y = state.y;
  }
  isAlt = state.isAlt;
  isCtrl = state.isCtrl;
  isShift = state.isShift;
  isButtonL = state.isButtonL;
  isButtonR = state.isButtonR;
  if (readPosition && alsoDragPosition) {
    dragX = x;
    dragY = y;
  }
}

void CHIDInfo::readEventState(const CAttrMap& data, bool positionOnly) {
  x = getAttrDouble(data, CString("x"));
  y = getAttrDouble(data, CString("y"));
  if (!positionOnly) {
    isButtonL = getAttrBool(data, CString("is-button-l"));
    isButtonR = getAttrBool(data, CString("is-button-r"));
    readEventModifiers(data);
  }
  // Done for positionOnly as well; only buttons and modifiers are skipped then.
  dragX = x;
  dragY = y;
}

void CHIDInfo::readEventModifiers(const CAttrMap& data) {
  isAlt = getAttrBool(data, CString("is-alt"));
  isCtrl = getAttrBool(data, CString("is-ctrl"));
  isShift = getAttrBool(data, CString("is-shift"));
}

void CHIDInfo::addHandler(CHIDInfoUpdateHandler* handler) {
  for (CHIDInfoUpdateHandler* listed : handlers) {
    if (listed == handler)
      return;
  }
  handlers.add(handler);
}

void CHIDInfo::removeHandler(CHIDInfoUpdateHandler* handler) {
  for (i32 i = 0; i < handlers.count(); ++i) {
    if (handlers[i] == handler) {
      handlers.removeAt(i);
      return;
    }
  }
}

void CHIDInfo::cursorMovedTo(f64 newX, f64 newY) {
  x = newX;
  y = newY;
  dragX = newX;
  dragY = newY;
  // A handler may stop its drag and leave the list while it is told.
  for (i32 i = 0; i < handlers.count(); ++i) {
    CHIDInfoUpdateHandler* handler = handlers[i];
    handler->handleHIDInfoUpdate();
    // If another handler now sits in slot i, the one just called has left, so the index steps
    // back: with A and B listed, A leaves, B moves to slot 0 and is still told.
    if (i < handlers.count() && handlers[i] != handler)
      --i;
  }
}

} // namespace kel

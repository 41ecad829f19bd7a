/*
 * Builds a confirmation window's root on top of the draggable frame. init sets the attributes that
 * let it take keys and close with its opener; initChilds then asks the window to move the key
 * focus here. From then on Escape arrives in onKeyPress and becomes a "close-window" event.
 */
#include "UI/Windows/CWinConfirmation.h"

#include "Core/Tree/CObjectClassInfo.h"
#include "UI/Windows/CWindowRenderer.h"

namespace kel {

namespace {

// The window layer's code for Escape.
constexpr i32 kKeyCancel = 0xE001;

} // namespace

CWinConfirmation::~CWinConfirmation() = default;

void CWinConfirmation::registerClassInfo(CObjectClassInfo* info) { CWinDrag::registerClassInfo(info); }

CError* CWinConfirmation::init() {
  if (CError* error = CWinDrag::init())
    return KEL_TRACE_CTX(error, getFullName());
  // Keys go only to a focusable view.
  if (CError* error = setAttrInt(CString("is-focusable"), 1))
    return KEL_TRACE_CTX(error, getFullName());
  // The question goes with the window it was asked for.
  if (CError* error = setAttrInt(CString("is-closed-with-opener"), 1))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CWinConfirmation::initChilds() {
  if (CError* error = CWinDrag::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = attachToWindow())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CWinConfirmation::attachToWindow() {
  CObject* window = getWindowObject();
  // Without a window there is no focus to take, and this counts as success.
  if (window == nullptr)
    return nullptr;
  CAttrMap data;
  // The window receives the view by its full name, not as a pointer.
  data.findOrInsert(CString("key-focus-view"))->value.setText(getFullName());
  data.findOrInsert(CString("is-tab"))->value.setInt(0);
  KEL_TRY(window->runEvent(CString("change-key-focus"), &data));
  return nullptr;
}

CError* CWinConfirmation::onKeyPress(CAttrMap* data) {
  // The frame handles each key first, and if it fails the window is not closed.
  if (CError* error = CWinDrag::onKeyPress(data))
    return KEL_TRACE_CTX(error, getFullName());
  // The qualifier is needed because the member getAttrInt, which reads this object's own
  // attributes, hides the free function that reads a record.
  if (data == nullptr || kel::getAttrInt(*data, CString("keycode")) != kKeyCancel)
    return nullptr;
  if (CError* error = runEvent(CString("close-window")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

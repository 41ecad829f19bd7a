/*
 * Flips the frame's "placement" between "bottom" and "top" on each mouse entry, after the base
 * class has handled the event without an error.
 */
#include "UI/Controls/CStatusLineController.h"

namespace kel {

CStatusLineController::~CStatusLineController() = default;

CError* CStatusLineController::onMouseEnter() {
  if (CError* error = CFrame::onMouseEnter())
    return KEL_TRACE_CTX(error, getFullName());
  const bool atBottom = getAttrString("placement") == CString("bottom");
  if (CError* error = setAttrText(CString("placement"), CString(atBottom ? "top" : "bottom")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

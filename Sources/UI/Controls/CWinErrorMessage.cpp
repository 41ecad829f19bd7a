/*
 * Extends the draggable frame with one attribute and one event: initChilds sets the attribute
 * after the base class has finished its own step, and the event handler works without further
 * state.
 */
#include "UI/Controls/CWinErrorMessage.h"

#include "Core/System/CClipboard.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

CWinErrorMessage::~CWinErrorMessage() = default;

void CWinErrorMessage::registerClassInfo(CObjectClassInfo* info) {
  CWinDrag::registerClassInfo(info);
  addMemberEvent<&CWinErrorMessage::onCopyToClipboard>(info, "copy-to-clipboard");
}

CError* CWinErrorMessage::initChilds() {
  if (CError* error = CWinDrag::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // The message goes with the window it was shown for.
  if (CError* error = setAttrInt(CString("is-closed-with-opener"), 1))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CWinErrorMessage::onCopyToClipboard() {
  // Read when the event runs, so the text current at that moment is copied.
  CClipboard::setText(getAttrString("title-message"));
  return nullptr;
}

} // namespace kel

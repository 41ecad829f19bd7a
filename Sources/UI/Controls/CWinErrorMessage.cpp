#include "UI/Controls/CWinErrorMessage.h"

#include "Core/System/CClipboard.h"
#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

namespace {

CError* forwardCopy(CObject* object) {
  if (CError* error = static_cast<CWinErrorMessage*>(object)->onCopyToClipboard())
    return KEL_TRACE(error);
  return nullptr;
}

} // namespace

CWinErrorMessage::~CWinErrorMessage() = default;

void CWinErrorMessage::registerClassInfo(CObjectClassInfo* info) {
  CWinDrag::registerClassInfo(info);
  CEventHandler entry;
  entry.kind = 0;
  entry.handler = &forwardCopy;
  info->addEventHandler(CString("copy-to-clipboard"), entry);
}

CError* CWinErrorMessage::onCopyToClipboard() {
  CClipboard::setText(getAttrString("title-message"));
  return nullptr;
}

} // namespace kel

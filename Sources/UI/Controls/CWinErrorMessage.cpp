#include "UI/Controls/CWinErrorMessage.h"

#include "Core/System/CClipboard.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

namespace {

} // namespace

CWinErrorMessage::~CWinErrorMessage() = default;

void CWinErrorMessage::registerClassInfo(CObjectClassInfo* info) {
  CWinDrag::registerClassInfo(info);
  addMemberEvent<&CWinErrorMessage::onCopyToClipboard>(info, "copy-to-clipboard");
}

CError* CWinErrorMessage::onCopyToClipboard() {
  CClipboard::setText(getAttrString("title-message"));
  return nullptr;
}

} // namespace kel

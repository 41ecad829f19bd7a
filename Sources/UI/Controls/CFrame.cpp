#include "UI/Controls/CFrame.h"

namespace kel {

namespace {

CError* forwardCaptionChanged(CObject* object, CAttrMap* data) {
  if (CError* error = static_cast<CFrame*>(object)->onCaptionChanged(data))
    return KEL_TRACE_CTX(error, object->getFullName());
  return nullptr;
}

} // namespace

CFrame::~CFrame() = default;

void CFrame::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  CEventHandler caption;
  caption.handlerWithData = &forwardCaptionChanged;
  caption.kind = 1;
  info->addEventHandler(CString("caption-changed"), caption);
}

CError* CFrame::onCaptionChanged(CAttrMap* data) {
  KEL_TRY(runCommand(CString("caption-changed"), data));
  return nullptr;
}

} // namespace kel

// CView's window and popup events and the primitives its window link uses.

#include "UI/Views/CView.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

namespace {

template <CError* (CView::*Handler)()>
CError* forwardEvent(CObject* object) {
  if (CError* error = (static_cast<CView*>(object)->*Handler)())
    return KEL_TRACE_CTX(error, object->getFullName());
  return nullptr;
}

template <CError* (CView::*Handler)(CAttrMap*)>
CError* forwardEventWithData(CObject* object, CAttrMap* data) {
  if (CError* error = (static_cast<CView*>(object)->*Handler)(data))
    return KEL_TRACE_CTX(error, object->getFullName());
  return nullptr;
}

template <CError* (CView::*Handler)()>
void addEvent(CObjectClassInfo* info, const char* name) {
  CEventHandler entry;
  entry.handler = &forwardEvent<Handler>;
  entry.kind = 0;
  info->addEventHandler(CString(name), entry);
}

template <CError* (CView::*Handler)(CAttrMap*)>
void addEventWithData(CObjectClassInfo* info, const char* name) {
  CEventHandler entry;
  entry.handlerWithData = &forwardEventWithData<Handler>;
  entry.kind = 1;
  info->addEventHandler(CString(name), entry);
}

void copyRect(const f64* from, f64 to[4]) {
  for (int i = 0; i < 4; ++i)
    to[i] = from != nullptr ? from[i] : 0.0;
}

} // namespace

void CView::registerWindowEvents(CObjectClassInfo* info) {
  addEvent<&CView::onCloseWindow>(info, "close-window");
  addEventWithData<&CView::onDropFiles>(info, "drop-files");
  addEvent<&CView::onMinimizeWindow>(info, "minimize-window");
  addEvent<&CView::onPopupClosed>(info, "popup-closed");
  addEventWithData<&CView::onPopupCreated>(info, "popup-created");
  addEventWithData<&CView::onPopupResult>(info, "popup-result");
  addEventWithData<&CView::onPopupToggle>(info, "popup-toggle");
  addEventWithData<&CView::onPreCloseWindow>(info, "pre-close-window");
}

CWindowRenderer* CView::getWindow() {
  return dynamic_cast<CWindowRenderer*>(getWindowObject());
}

void CView::getViewArea(f64 area[4]) {
  copyRect(getArea() != nullptr ? getArea()->totalArea() : nullptr, area);
}

void CView::getViewClipArea(f64 area[4]) {
  copyRect(getArea() != nullptr ? getArea()->clipArea() : nullptr, area);
}

f64 CView::getUIScale() {
  CView* root = rootView_ != nullptr ? rootView_ : this;
  const CLayoutScale* scale = root->getArea() != nullptr ? root->getArea()->scale() : nullptr;
  return scale != nullptr ? scale->uiScale : 1.0;
}

f64 CView::getPixelDensity() {
  CView* root = rootView_ != nullptr ? rootView_ : this;
  const CLayoutScale* scale = root->getArea() != nullptr ? root->getArea()->scale() : nullptr;
  return scale != nullptr ? scale->pixelDensity : 1.0;
}

void CSectorViewAccess<CView>::prepareImages(CView* v, i32 helpers) {
  if (CWindowSharedData* shared = v->getWindowSharedData())
    shared->prepareImages(helpers);
}

} // namespace kel

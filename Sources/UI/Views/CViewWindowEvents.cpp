// CView's window and popup events and the primitives its window link uses.

#include "Core/Tree/CMemberHandlers.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

namespace {

void copyRect(const f64* from, f64 to[4]) {
  for (int i = 0; i < 4; ++i)
    to[i] = from != nullptr ? from[i] : 0.0;
}

} // namespace

// Maps event names to CView's handlers. Callers reach them by string, as popupResult does when it
// runs "popup-result" on its target, so a name changed here must change there too.
void CView::registerWindowEvents(CObjectClassInfo* info) {
  addNamedMemberEvent<&CView::onCloseWindow>(info, "close-window");
  addNamedMemberEvent<&CView::onDropFiles>(info, "drop-files");
  addNamedMemberEvent<&CView::onMinimizeWindow>(info, "minimize-window");
  addNamedMemberEvent<&CView::onPopupClosed>(info, "popup-closed");
  addNamedMemberEvent<&CView::onPopupCreated>(info, "popup-created");
  addNamedMemberEvent<&CView::onPopupResult>(info, "popup-result");
  addNamedMemberEvent<&CView::onPopupToggle>(info, "popup-toggle");
  addNamedMemberEvent<&CView::onPreCloseWindow>(info, "pre-close-window");
}

// Null when the window object is missing or is not a CWindowRenderer; the window link takes either
// as having no window.
CWindowRenderer* CView::getWindow() {
  return dynamic_cast<CWindowRenderer*>(getWindowObject());
}

// A view without an area reports four zeros, so callers never read an unset array.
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

// Same lookup as getUIScale; with the fallback of 1.0, pixels and points coincide.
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

#include "UI/Windows/CWindowRenderer.h"

#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowSharedData.h"

#include <mutex>

namespace kel {

namespace {

// The window that receives the keyboard, one per process.
struct CKeyFocusRecord {
  std::recursive_mutex mutex;
  CWindowRenderer* keyFocusWindow = nullptr;
};

CKeyFocusRecord& keyFocus() {
  static CKeyFocusRecord record;
  return record;
}

template <CError* (CWindowRenderer::*Handler)(CAttrValue&)>
CError* forwardAttr(CObject* object, CAttrValue& value) {
  if (CError* error = (static_cast<CWindowRenderer*>(object)->*Handler)(value))
    return KEL_TRACE(error);
  return nullptr;
}

template <CError* (CWindowRenderer::*Handler)()>
CError* forwardEvent(CObject* object) {
  if (CError* error = (static_cast<CWindowRenderer*>(object)->*Handler)())
    return KEL_TRACE(error);
  return nullptr;
}

template <CError* (CWindowRenderer::*Handler)(CAttrMap*)>
CError* forwardEventWithData(CObject* object, CAttrMap* data) {
  if (CError* error = (static_cast<CWindowRenderer*>(object)->*Handler)(data))
    return KEL_TRACE(error);
  return nullptr;
}

template <CError* (CWindowRenderer::*Handler)()>
void addEvent(CObjectClassInfo* info, const char* name) {
  CEventHandler entry;
  entry.handler = &forwardEvent<Handler>;
  entry.kind = 0;
  info->addEventHandler(CString(name), entry);
}

template <CError* (CWindowRenderer::*Handler)(CAttrMap*)>
void addEventWithData(CObjectClassInfo* info, const char* name) {
  CEventHandler entry;
  entry.handlerWithData = &forwardEventWithData<Handler>;
  entry.kind = 1;
  info->addEventHandler(CString(name), entry);
}

} // namespace

CWindowRenderer::~CWindowRenderer() = default;

void CWindowRenderer::registerClassInfo(CObjectClassInfo* info) {
  using W = CWindowRenderer;
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("is-retina-mode"), &forwardAttr<&W::attrIsRetinaMode>);
  info->addAttrHandler(CString("x"), &forwardAttr<&W::attrXY>);
  info->addAttrHandler(CString("y"), &forwardAttr<&W::attrXY>);
  addEvent<&W::onActivateWindow>(info, "activate-window");
  addEvent<&W::onAutoClickTimer>(info, "auto-click-timer");
  addEventWithData<&W::onChangeKeyFocus>(info, "change-key-focus");
  addEvent<&W::onCloseApp>(info, "close-app");
  addEvent<&W::onCloseWindow>(info, "close-window");
  addEvent<&W::onConstrainWindow>(info, "constrain-window");
  addEvent<&W::onContentReady>(info, "content-ready");
  addEvent<&W::onDeactivateTimer>(info, "deactivate-timer");
  addEvent<&W::onDeactivateWindow>(info, "deactivate-window");
  addEventWithData<&W::onDropFiles>(info, "drop-files");
  addEvent<&W::onFocusLost>(info, "focus-lost");
  addEventWithData<&W::onKeyPress>(info, "key-press");
  addEventWithData<&W::onKeyRelease>(info, "key-release");
  addEvent<&W::onMinimizeWindow>(info, "minimize-window");
  addEventWithData<&W::onMouseButton>(info, "mouse-button");
  addEvent<&W::onMouseExit>(info, "mouse-exit");
  addEventWithData<&W::onMouseMove>(info, "mouse-move");
  addEventWithData<&W::onMouseWheel>(info, "mouse-wheel");
  addEventWithData<&W::onMouseXbutton>(info, "mouse-xbutton");
  addEventWithData<&W::onMoveMouseCursor>(info, "move-mouse-cursor");
  addEventWithData<&W::onPaint>(info, "paint");
  addEvent<&W::onPerformCloseWindow>(info, "perform-close-window");
  addEventWithData<&W::onPopupChanged>(info, "popup-changed");
  addEvent<&W::onPopupClose>(info, "popup-close");
  addEvent<&W::onPopupPositionTimer>(info, "popup-position-timer");
  addEvent<&W::onRenderTimer>(info, "render-timer");
  addEvent<&W::onResetAutoClick>(info, "reset-auto-click");
  addEvent<&W::onUpdateActualPosTimer>(info, "update-actual-pos-timer");
  addEvent<&W::onUpdatePixelSize>(info, "update-pixel-size");
  addEventWithData<&W::onUpdateWindowBounds>(info, "update-window-bounds");
  addEvent<&W::onUpdateWindowOrigin>(info, "update-window-origin");
  addEventWithData<&W::onUpdateWindowScale>(info, "update-window-scale");
  addEvent<&W::onWrapAroundMouseCursor>(info, "wrap-around-mouse-cursor");
}

//==== keyboard focus

void CWindowRenderer::setKeyFocusWindow(CWindowRenderer* window) {
  CKeyFocusRecord& record = keyFocus();
  std::lock_guard<std::recursive_mutex> lock(record.mutex);
  if (record.keyFocusWindow == window)
    return;
  record.keyFocusWindow = window;
  if (window != nullptr)
    window->takeKeyboard();
}

void CWindowRenderer::releaseKeyFocusWindow(CWindowRenderer* window) {
  CKeyFocusRecord& record = keyFocus();
  std::lock_guard<std::recursive_mutex> lock(record.mutex);
  if (record.keyFocusWindow == window)
    record.keyFocusWindow = nullptr;
}

CWindowRenderer* CWindowRenderer::getKeyFocusWindow() {
  CKeyFocusRecord& record = keyFocus();
  std::lock_guard<std::recursive_mutex> lock(record.mutex);
  return record.keyFocusWindow;
}

//==== life

CError* CWindowRenderer::init() {
  KEL_TRY(CObject::init());
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  uniqueName_ = getAttrString("unique-name");
  windowSharedData_.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
  return nullptr;
}

CWindowSharedData* CWindowRenderer::sharedData() {
  return windowSharedData_.resolve();
}

void CWindowRenderer::markOpen() {
  isOpen_ = true;
  if (CWindowSharedData* shared = sharedData())
    shared->addOpenWindow(getFullName());
}

void CWindowRenderer::onRelease() {
  releaseKeyFocusWindow(this);
  if (isOpen_) {
    isOpen_ = false;
    if (CWindowSharedData* shared = sharedData())
      shared->removeOpenWindow(getFullName());
  }
  CObject::onRelease();
}

//==== handlers with behaviour

CError* CWindowRenderer::attrXY(CAttrValue&) {
  ++positionUpdates_; // the native window follows once it exists
  return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CAttrMap*) {
  setKeyFocusWindow(this);
  return nullptr;
}

CError* CWindowRenderer::onFocusLost() {
  releaseKeyFocusWindow(this);
  return nullptr;
}

CError* CWindowRenderer::onCloseWindow() {
  if (CWindowSharedData* shared = sharedData())
    KEL_TRY(shared->requestCloseWindow(this));
  return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow() {
  releaseKeyFocusWindow(this);
  if (isOpen_) {
    isOpen_ = false;
    if (CWindowSharedData* shared = sharedData())
      shared->removeOpenWindow(getFullName());
  }
  return nullptr;
}

CError* CWindowRenderer::onDropFiles(CAttrMap* data) {
  if (CWindowSharedData* shared = sharedData())
    shared->getHIDInfo().readEventState(*data, true);
  return nullptr;
}

CError* CWindowRenderer::onKeyPress(CAttrMap* data) {
  if (CWindowSharedData* shared = sharedData())
    shared->getHIDInfo().readEventModifiers(*data);
  return nullptr;
}

CError* CWindowRenderer::onKeyRelease(CAttrMap* data) {
  return onKeyPress(data);
}

CError* CWindowRenderer::onMouseButton(CAttrMap* data) {
  if (CWindowSharedData* shared = sharedData())
    shared->getHIDInfo().readEventState(*data, false);
  return nullptr;
}

CError* CWindowRenderer::onMouseMove(CAttrMap* data) {
  isMouseInside_ = true;
  return onMouseButton(data);
}

CError* CWindowRenderer::onMouseExit() {
  isMouseInside_ = false;
  return nullptr;
}

void CWindowRenderer::getScreenOrigin(f64& x, f64& y) const {
  x = getAttrDouble("actual-x");
  y = getAttrDouble("actual-y");
}

CError* CWindowRenderer::onMouseWheel(CAttrMap*) {
  if (CWindowSharedData* shared = sharedData())
    shared->getHIDInfo().readSystemState(shared->getCursorDevice(), false, false);
  return nullptr;
}

CError* CWindowRenderer::onMoveMouseCursor(CAttrMap* data) {
  if (CWindowSharedData* shared = sharedData())
    shared->moveMouseCursor(kel::getAttrDouble(*data, CString("x")), kel::getAttrDouble(*data, CString("y")));
  return nullptr;
}

CError* CWindowRenderer::onWrapAroundMouseCursor() {
  if (CWindowSharedData* shared = sharedData())
    shared->wrapAroundMouseCursor();
  return nullptr;
}

CError* CWindowRenderer::onRenderTimer() {
  KEL_TRY(notifyListeners(CString("render"), kNotifyDirect));
  return nullptr;
}

CError* CWindowRenderer::onUpdatePixelSize() {
  isPixelSizeDirty_ = true;
  return nullptr;
}

//==== the native window's events: the window layer gives them their work

CError* CWindowRenderer::attrIsRetinaMode(CAttrValue&) { return nullptr; }
CError* CWindowRenderer::onActivateWindow() { return nullptr; }
CError* CWindowRenderer::onAutoClickTimer() { return nullptr; }
CError* CWindowRenderer::onCloseApp() { return nullptr; }
CError* CWindowRenderer::onConstrainWindow() { return nullptr; }
CError* CWindowRenderer::onContentReady() { return nullptr; }
CError* CWindowRenderer::onDeactivateTimer() { return nullptr; }
CError* CWindowRenderer::onDeactivateWindow() { return nullptr; }
CError* CWindowRenderer::onMinimizeWindow() { return nullptr; }
CError* CWindowRenderer::onMouseXbutton(CAttrMap*) { return nullptr; }
CError* CWindowRenderer::onPaint(CAttrMap*) { return nullptr; }
CError* CWindowRenderer::onPopupChanged(CAttrMap*) { return nullptr; }
CError* CWindowRenderer::onPopupClose() { return nullptr; }
CError* CWindowRenderer::onPopupPositionTimer() { return nullptr; }
CError* CWindowRenderer::onResetAutoClick() { return nullptr; }
CError* CWindowRenderer::onUpdateActualPosTimer() { return nullptr; }
CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap*) { return nullptr; }
CError* CWindowRenderer::onUpdateWindowOrigin() { return nullptr; }
CError* CWindowRenderer::onUpdateWindowScale(CAttrMap*) { return nullptr; }

} // namespace kel

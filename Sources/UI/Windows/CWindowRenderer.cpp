#include "UI/Windows/CWindowRenderer.h"

#include "Core/CLog.h"
#include "Core/NumberText.h"
#include "Core/System/CAppData.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CParamInterface.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "Platform/CPosixThread.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Drawing/CSectorPainter.h"
#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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

} // namespace

CWindowRenderer::CWindowRenderer() = default;
CWindowRenderer::~CWindowRenderer() {
  ownNative_.reset();
}

void CWindowRenderer::registerClassInfo(CObjectClassInfo* info) {
  using W = CWindowRenderer;
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("is-retina-mode"), &callMemberAttr<&W::attrIsRetinaMode>);
  info->addAttrHandler(CString("x"), &callMemberAttr<&W::attrXY>);
  info->addAttrHandler(CString("y"), &callMemberAttr<&W::attrXY>);
  addMemberEvent<&W::onActivateWindow>(info, "activate-window");
  addMemberEvent<&W::onAutoClickTimer>(info, "auto-click-timer");
  addMemberEvent<&W::onChangeKeyFocus>(info, "change-key-focus");
  addMemberEvent<&W::onCloseApp>(info, "close-app");
  addMemberEvent<&W::onCloseWindow>(info, "close-window");
  addMemberEvent<&W::onConstrainWindow>(info, "constrain-window");
  addMemberEvent<&W::onContentReady>(info, "content-ready");
  addMemberEvent<&W::onDeactivateTimer>(info, "deactivate-timer");
  addMemberEvent<&W::onDeactivateWindow>(info, "deactivate-window");
  addMemberEvent<&W::onDropFiles>(info, "drop-files");
  addMemberEvent<&W::onFocusLost>(info, "focus-lost");
  addMemberEvent<&W::onKeyPress>(info, "key-press");
  addMemberEvent<&W::onKeyRelease>(info, "key-release");
  addMemberEvent<&W::onMinimizeWindow>(info, "minimize-window");
  addMemberEvent<&W::onMouseButton>(info, "mouse-button");
  addMemberEvent<&W::onMouseExit>(info, "mouse-exit");
  addMemberEvent<&W::onMouseMove>(info, "mouse-move");
  addMemberEvent<&W::onMouseWheel>(info, "mouse-wheel");
  addMemberEvent<&W::onMouseXbutton>(info, "mouse-xbutton");
  addMemberEvent<&W::onMoveMouseCursor>(info, "move-mouse-cursor");
  addMemberEvent<&W::onPaint>(info, "paint");
  addMemberEvent<&W::onPerformCloseWindow>(info, "perform-close-window");
  addMemberEvent<&W::onPopupChanged>(info, "popup-changed");
  addMemberEvent<&W::onPopupClose>(info, "popup-close");
  addMemberEvent<&W::onPopupPositionTimer>(info, "popup-position-timer");
  addMemberEvent<&W::onRenderTimer>(info, "render-timer");
  addMemberEvent<&W::onResetAutoClick>(info, "reset-auto-click");
  addMemberEvent<&W::onUpdateActualPosTimer>(info, "update-actual-pos-timer");
  addMemberEvent<&W::onUpdatePixelSize>(info, "update-pixel-size");
  addMemberEvent<&W::onUpdateWindowBounds>(info, "update-window-bounds");
  addMemberEvent<&W::onUpdateWindowOrigin>(info, "update-window-origin");
  addMemberEvent<&W::onUpdateWindowScale>(info, "update-window-scale");
  addMemberEvent<&W::onWrapAroundMouseCursor>(info, "wrap-around-mouse-cursor");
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
  {
    char line[64];
    std::snprintf(line, sizeof(line), "Open window on: %.4f s", getSecondsSinceLoad());
    const CString name = getFullName();
    const std::string text = name.isEmpty() ? std::string(line) : std::string(line) + " // " + name.toStdString();
    logMessage(text.c_str(), true);
  }
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  windowSharedData_.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
  CWindowSharedData* shared = sharedData();
  creationTime_ = shared != nullptr ? shared->frameTime : 0.0;
  isPluginVst_ = getAttrBool("is-plugin-vst");
  isMainWindow_ = getAttrBool("is-main-window");
  // Every view finds its window through its root view, so a renderer whose
  // owner is no view would draw nothing and hear no input.
  CView* root = getRootViewOfWindow();
  if (root == nullptr)
    return KEL_ERROR("@kelstr_CWindow_init_NoRootView Unable to find root view.");
  KEL_TRY(root->setAttrText(CString("window"), getFullName()));
  KEL_TRY(updateScale(true));
  // Only a root view's layout holds a sector map (others answer their root's).
  if (!root->isRootView() || root->getSectorMap() == nullptr)
    return KEL_ERROR("@kelstr_CWindow_init_NoSectorMap Unable to find sector map.");
  uniqueName_ = root->getAttrString("unique-name");
  if (uniqueName_.isEmpty())
    uniqueName_ = getAttrString("unique-name");
  if (shared != nullptr) {
    isListed_ = true;
    KEL_TRY(shared->addWindow(this));
  }
  // Closing and releasing go through the bridge; one of another thread would
  // run them beside the user-interface thread.
  u64 bridgeThread = 0;
  CObjectEventBridge* bridge = nullptr;
  if (findEventBridge(bridgeThread, bridge) == nullptr || bridge == nullptr ||
      bridgeThread != CPosixThread::currentHandle())
    return KEL_ERROR("@kelstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
  baseX_ = root->getAttrInt("window-x");
  baseY_ = root->getAttrInt("window-y");
  KEL_TRY(setAttrDouble(CString("x"), baseX_));
  KEL_TRY(setAttrDouble(CString("y"), baseY_));
  isHelperWindow_ = root->getAttrBool("is-helper-window");
  isPopupWindow_ = root->getAttrBool("is-popup-window");
  isLocalPopup_ = root->getAttrBool("is-local-popup");
  if (isPopupWindow_ && shared != nullptr) {
    const CString openerPath = root->getAttrString("opener");
    shared->setPopup(openerPath.isEmpty() ? nullptr : findObject(openerPath), this);
  }
  isPositionStored_ = root->getAttrBool("is-window-position-stored");
  isPositionStoredGlobally_ = root->getAttrBool("is-window-position-stored-globally");
  // The views show current values before the first frame.
  if (isMainWindow_) {
    auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString("ui.interface-client")));
    if (CParamInterfaceClientConnector* connector = client != nullptr ? client->getConnector() : nullptr)
      KEL_TRY(connector->receive());
  }
  // A root view laid out before its window: the sector map takes its size now.
  KEL_TRY(onUpdateWindowBounds(nullptr));
  return nullptr;
}

CError* CWindowRenderer::initAttrs() {
  KEL_TRY(CObject::initAttrs());
  if (isMainWindow_)
    if (CWindowSharedData* shared = sharedData())
      shared->setMainWindow(this);
  return nullptr;
}

CError* CWindowRenderer::initChilds() {
  KEL_TRY(CObject::initChilds());
  CObject* root = getOwner();
  if (root != nullptr && root->getAttrDouble("auto-click-timeout") > 0.0)
    KEL_TRY(findObjectChecked(autoClickTimer_, CString(".auto-click-timer")));
  if (isPopupWindow_)
    KEL_TRY(findObjectChecked(deactivateTimer_, CString(".deactivate-timer")));
  KEL_TRY(findObjectChecked(renderTimer_, CString(".render-timer")));
  KEL_TRY(findObjectChecked(positionTimer_, CString(".update-actual-pos-timer")));
  return nullptr;
}

CView* CWindowRenderer::getRootViewOfWindow() const noexcept {
  return dynamic_cast<CView*>(getOwner());
}

//==== scale

f64 CWindowRenderer::readVisualScale() const {
  const CObject* top = getTreeRoot();
  f64 scale = top != nullptr ? top->getAttrDouble("VisualScale") : 0.0;
  if (!(std::fabs(scale) > std::fabs(scale) * 2.22e-16)) {
    CString text;
    CAppData::readString(text, CAppData::getLocal(), CString("ui-scale"), CString("1.0"));
    bool ok = false;
    scale = parseDoubleText(text, &ok);
    if (!ok)
      scale = 1.0;
  }
  if (!std::isfinite(scale))
    scale = 1.0;
  return std::clamp(scale, kMinVisualScale, kMaxVisualScale);
}

CError* CWindowRenderer::updateScale(bool initial) {
  const f64 visual = readVisualScale();
  f64 backing = 1.0;
  if (!initial) {
    const CWinNativeWindow* native = CWinNativeWindow::findFor(this);
    if (const CUIPlatformWindow* window = native != nullptr ? native->getNativeWindow() : nullptr) {
      backing = window->getBackingScale();
      if (!(backing > 0.01))
        backing = 1.0;
    }
  }
  CWindowSharedData* shared = sharedData();
  CWindowRenderer* source = shared != nullptr ? shared->getMainWindow() : nullptr;
  if (source == nullptr && isMainWindow_)
    source = this;
  if (source != nullptr && source->getAttrBool("is-retina-mode"))
    backing = 2.0;
  const f64 ui = visual * backing;
  CView* root = getRootViewOfWindow();
  CViewArea* area = root != nullptr ? root->getArea() : nullptr;
  CLayoutScale* record = area != nullptr ? area->scale() : nullptr;
  if (record == nullptr)
    return nullptr;
  if (!initial && record->pixelDensity == backing && record->uiScale == ui)
    return nullptr;
  *record = {backing, 1.0 / backing, ui, 1.0 / ui};
  area->setUIScale(ui, backing);
  if (initial)
    return nullptr;
  ++scaleChanges_;
  KEL_TRY(root->performLayout());
  root->invalidate();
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

void CWindowRenderer::leaveOpenWindows() {
  const bool listed = isOpen_ || isListed_;
  isOpen_ = false;
  isListed_ = false;
  if (!listed)
    return;
  if (CWindowSharedData* shared = sharedData())
    logAndDestroyError(shared->removeWindow(this));
}

void CWindowRenderer::onRelease() {
  logAndDestroyError(storeWindowPosition());
  ownNative_.reset();
  releaseKeyFocusWindow(this);
  leaveOpenWindows();
  CObject::onRelease();
}

//==== handlers with behaviour

CError* CWindowRenderer::attrXY(CAttrValue&) {
  if (isPlacing_)
    return nullptr; // a placement stores "x" and "y" without their handler
  ++positionUpdates_; // the native window follows once it exists
  return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CAttrMap* data) {
  setKeyFocusWindow(this);
  CWindowSharedData* shared = sharedData();
  if (shared == nullptr || data == nullptr)
    return nullptr;
  // The path is read from the window object; an empty one or one that names no view leaves no focus.
  const CString& path = kel::getAttrString(*data, CString("key-focus-view"));
  auto* view = path.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(path));
  KEL_TRY(shared->setKeyFocusView(view, kel::getAttrBool(*data, CString("is-tab"))));
  return nullptr;
}


namespace {

// The windows of the tree all stand beside each other, so nothing of root's
// own closing reaches the windows opened from a view of it: the local popups
// (a list's next level, an on-screen keyboard) and the windows that must not
// outlive their opener's ("is-closed-with-opener": a message, a
// confirmation) are asked to close too, and close theirs in turn.
CError* closePopupsOpenedFrom(CWindowSharedData& shared, CObject* root) {
  const CString rootPath = root->getFullName();
  std::vector<CString> closing;
  for (const CString* name : shared.getOpenWindows()) {
    CObject* open = shared.findObject(*name);
    CObject* view = open != nullptr ? open->getOwner() : nullptr;
    if (view == nullptr || view == root || view->isDescendantOf(rootPath) ||
        !(view->getAttrBool("is-local-popup") || view->getAttrBool("is-closed-with-opener")))
      continue;
    const CString& openerPath = view->getAttrString("opener");
    CObject* opener = openerPath.isEmpty() ? nullptr : shared.findObject(openerPath);
    if (opener != nullptr && (opener == root || opener->isDescendantOf(rootPath)))
      closing.push_back(view->getFullName());
  }
  for (const CString& name : closing)
    if (CObject* view = shared.findObject(name))
      KEL_TRY(view->runEvent(CString("close-window")));
  return nullptr;
}

} // namespace

CError* CWindowRenderer::onCloseWindow() {
  if (CWindowSharedData* shared = sharedData())
    KEL_TRY(shared->requestCloseWindow(this));
  return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow() {
  CWindowSharedData* shared = sharedData();
  // The window object can outlive its closing (a popup's tree goes with the
  // editor): the place the user left it is kept now, while the native window
  // still tells where it is, and only once, so that a window closed long ago
  // cannot overwrite where a later one was left.
  if (!isClosing_) {
    logAndDestroyError(storeWindowPosition());
    isMouseMoved_ = false;
  }
  CWinNativeWindow* native = CWinNativeWindow::findFor(this);
  if (native != nullptr && native->getNativeWindow() != nullptr && native->getNativeWindow()->isPopup())
    native->getNativeWindow()->setVisible(false);
  // Inside a nested event loop the close waits until the loop has returned;
  // the loop counts this window as closed meanwhile.
  if (shared != nullptr && shared->isEventLoopRunning()) {
    isClosing_ = true;
    postBridgedEvent(getFullName(), CString("perform-close-window"), nullptr);
    return nullptr;
  }
  isClosing_ = false;
  if (shared != nullptr && getOwner() != nullptr)
    logAndDestroyError(closePopupsOpenedFrom(*shared, getOwner()));
  if (isPopupWindow_ && shared != nullptr) {
    if (CObject* opener = shared->getPopupOpener())
      KEL_TRY(opener->runEvent(CString("popup-closed")));
    shared->setPopup(nullptr, nullptr);
  }
  if (shared != nullptr)
    shared->showCursorForced();
  if (!isHelperWindow_)
    releaseKeyFocusWindow(this);
  for (CUpdateTimer** timer : {&autoClickTimer_, &deactivateTimer_, &renderTimer_}) {
    if (*timer != nullptr)
      unlistenObject((*timer)->getFullName(), CString("tick"));
    *timer = nullptr;
  }
  if (positionTimer_ != nullptr)
    unlistenObject(positionTimer_->getFullName(), CString("tick"));
  paintCount_ = 0;
  hasOpenerPosition_ = false;
  leaveOpenWindows();
  // The native window itself closes after the event that led here
  // (CWinNativeWindow follows the renderer), never inside its own delivery.
  return nullptr;
}






void CWindowRenderer::getScreenOrigin(f64& x, f64& y) const {
  x = getAttrDouble("actual-x");
  y = getAttrDouble("actual-y");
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


CError* CWindowRenderer::onUpdatePixelSize() {
  isPixelSizeDirty_ = true;
  KEL_TRY(updateScale(false));
  return nullptr;
}

CError* CWindowRenderer::onUpdateWindowScale(CAttrMap* data) {
  const i32 mode = data != nullptr ? kel::getAttrInt(*data, CString("mode")) : 0;
  switch (mode) {
  case 1: // the position before the change is remembered by the window layer
    return nullptr;
  case 2:
    KEL_TRY(updateScale(false));
    return nullptr;
  default:
    return KEL_ERROR("@kelstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.");
  }
}

CError* CWindowRenderer::onResetAutoClick() {
  CWindowSharedData* shared = sharedData();
  const CObject* root = getOwner();
  autoClickDeadline_ = (shared != nullptr ? shared->frameTime : 0.0) +
                       (root != nullptr ? root->getAttrDouble("auto-click-timeout") : 0.0);
  return nullptr;
}


//==== the native window's events: the window layer gives them their work

CError* CWindowRenderer::attrIsRetinaMode(CAttrValue&) { return nullptr; }
CError* CWindowRenderer::onCloseApp() { return nullptr; }
CError* CWindowRenderer::onConstrainWindow() { return nullptr; }
CError* CWindowRenderer::onContentReady() {
  return openNativeWindow();
}
CError* CWindowRenderer::onMinimizeWindow() { return nullptr; }
// A popup or helper window checks its opener's window on its own position
// timer, which ticks only while it is open: an editor without one is not
// woken for the check.
CError* CWindowRenderer::onUpdateActualPosTimer() {
  if (isPopupWindow_ || isHelperWindow_)
    KEL_TRY(onPopupPositionTimer());
  return nullptr;
}

} // namespace kel

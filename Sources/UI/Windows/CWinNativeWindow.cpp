/*
 * Connects a platform window to its CWindowRenderer in both directions. Native events enter
 * through handleNativeEvent, and deliver turns them into attribute records and renderer events.
 * After each event, follow runs on the registered windows and brings the native side into line
 * with what the renderers now say: closed, moved, or taking or giving up the keyboard. A
 * process-wide registry links the windows, so that keys can reach the focused one and a closing
 * window can pass on the shared cursor.
 */
#include "UI/Windows/CWinNativeWindow.h"

#include "UI/Support/AttrMapFields.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>
#include <vector>

namespace kel {

namespace {

// Every native window of the process (the user-interface thread only).
std::vector<CWinNativeWindow*>& registry() {
  static std::vector<CWinNativeWindow*> windows;
  return windows;
}

// Position and modifier keys, which every input record carries.
CAttrMap inputRecord(const CNativeEvent& event) {
  CAttrMap data;
  putDouble(data, "x", event.pointer.x);
  putDouble(data, "y", event.pointer.y);
  putBool(data, "is-alt", event.pointer.isAlt);
  putBool(data, "is-ctrl", event.pointer.isCtrl);
  putBool(data, "is-shift", event.pointer.isShift);
  return data;
}

} // namespace

CWinNativeWindow::CWinNativeWindow(CWindowRenderer* renderer)
    : renderer_(renderer), seenKeyboardTakes_(renderer->getKeyboardTakes()) {
  registry().push_back(this);
}

CWinNativeWindow::~CWinNativeWindow() {
  // Closing an open window looks up the shared data through renderer_, so the renderer must still
  // exist here.
  close();
  auto& windows = registry();
  std::erase(windows, this);
}

CWinNativeWindow* CWinNativeWindow::findFor(const CWindowRenderer* renderer) noexcept {
  for (CWinNativeWindow* window : registry()) {
    if (window->renderer_ == renderer)
      return window;
  }
  return nullptr;
}

CWindowSharedData* CWinNativeWindow::sharedData() const {
  return dynamic_cast<CWindowSharedData*>(renderer_->findObject(CString("ui.window-shared-data")));
}

bool CWinNativeWindow::open(u64 parent, i32 x, i32 y, i32 width, i32 height, const CNativeWindowRole& role) {
  CUIPlatform* platform = CUIPlatform::get();
  // A second open while a native window exists is refused and leaves that window as it is.
  if (native_ || platform == nullptr)
    return false;
  std::unique_ptr<CUIPlatformWindow> made = platform->makeWindow();
  // Creation works on a local pointer, so a failure leaves native_ null and open can be tried
  // again.
  if (!made || !made->create(parent, x, y, width, height, role))
    return false;
  native_ = std::move(made);
  native_->setSink(this);
  // Remembers the position asked for at opening, so follow moves a popup only after the attributes
  // change.
  movedX_ = renderer_->getAttrDouble("x");
  movedY_ = renderer_->getAttrDouble("y");
  width_ = width;
  height_ = height;
  f64 screenX = 0.0;
  f64 screenY = 0.0;
  if (native_->getScreenOrigin(screenX, screenY)) {
    logAndDestroyError(renderer_->setAttrDouble(CString("actual-x"), screenX));
    logAndDestroyError(renderer_->setAttrDouble(CString("actual-y"), screenY));
  }
  renderer_->markOpen();
  CWindowSharedData* shared = sharedData();
  // The first window to open supplies the cursor device; later ones leave it alone while one is
  // set.
  if (shared != nullptr && shared->getCursorDevice() == nullptr)
    shared->setCursorDevice(native_->getCursor());
  return true;
}

void CWinNativeWindow::close() {
  if (!native_)
    return;
  // The cursor goes with the native window: the shared data lets go of it first.
  CUIPlatformCursor* cursor = native_->getCursor();
  CWindowSharedData* shared = sharedData();
  const bool handOver = shared != nullptr && cursor != nullptr && shared->getCursorDevice() == cursor;
  // native_ is empty from here on, so a nested close returns at once. The local pointer keeps the
  // cursor alive until the shared data has been given another.
  std::unique_ptr<CUIPlatformWindow> closing = std::move(native_);
  if (handOver)
    handOverCursor();
  closing->destroy();
}

void CWinNativeWindow::handOverCursor() {
  CWindowSharedData* shared = sharedData();
  CUIPlatformCursor* next = nullptr;
  for (CWinNativeWindow* other : registry()) {
    // Looks for another open window with the same shared data; if there is none, next stays null
    // and the device is cleared.
    if (other != this && other->native_ && other->sharedData() == shared) {
      next = other->native_->getCursor();
      break;
    }
  }
  // shared is not tested because close calls this only after finding it.
  shared->setCursorDevice(next);
}

// The platform may deliver a key to a window other than the one holding the key focus. This gives
// the window the key belongs to, or null when no window has the focus or the focused renderer has
// no native window object.
CWinNativeWindow* CWinNativeWindow::findKeyTarget() const noexcept {
  CWindowRenderer* focus = CWindowRenderer::getKeyFocusWindow();
  if (focus == nullptr)
    return nullptr;
  if (focus == renderer_)
    return const_cast<CWinNativeWindow*>(this);
  return findFor(focus);
}

void CWinNativeWindow::runEvent(const char* name, CAttrMap* data) {
  // Native events have no caller that could take an error, so it is logged and destroyed here.
  CError* error =
      data != nullptr ? renderer_->runEvent(CString(name), data) : renderer_->runEvent(CString(name));
  logAndDestroyError(error);
}

void CWinNativeWindow::handleNativeEvent(CUIPlatformWindow&, const CNativeEvent& event) {
  deliver(event);
}

void CWinNativeWindow::deliver(const CNativeEvent& event) {
  using Kind = CNativeEvent::Kind;
  switch (event.kind) {
  case Kind::mouseButton:
  case Kind::mouseMove: {
    CAttrMap data = inputRecord(event);
    putBool(data, "is-button-l", event.pointer.isButtonL);
    putBool(data, "is-button-r", event.pointer.isButtonR);
    putBool(data, "is-double-click", event.isDoubleClick);
    if (event.kind == Kind::mouseButton) {
      putBool(data, "is-press", event.isPress);
      putBool(data, "is-button-down", event.isPress);
      // Buttons 1 and 3 are sent as the character codes of 'L' and 'R', 76 and 82; other buttons
      // keep their number, so button 2 stays 2.
      putInt(data, "button", event.button == 1 ? 'L' : event.button == 3 ? 'R' : event.button);
    }
    runEvent(event.kind == Kind::mouseButton ? "mouse-button" : "mouse-move", &data);
    break;
  }
  case Kind::mouseExit:
    runEvent("mouse-exit", nullptr);
    break;
  case Kind::mouseWheel: {
    CAttrMap data = inputRecord(event);
    putDouble(data, "delta-x", event.wheelX);
    putDouble(data, "delta-y", event.wheelY);
    // One step away from the user (up) is +1, towards the user -1.
    putInt(data, "delta", event.wheelY > 0.0 ? 1 : event.wheelY < 0.0 ? -1 : 0);
    runEvent("mouse-wheel", &data);
    break;
  }
  case Kind::mouseXbutton: {
    CAttrMap data = inputRecord(event);
    putInt(data, "xbutton", event.button);
    putInt(data, "button", event.button == 1 ? 4 : 3);
    putBool(data, "is-xbutton1", event.button == 1);
    putBool(data, "is-xbutton2", event.button == 2);
    putBool(data, "is-press", event.isPress);
    putBool(data, "is-button-down", event.isPress);
    runEvent("mouse-xbutton", &data);
    break;
  }
  case Kind::keyPress:
  case Kind::keyRelease: {
    CWinNativeWindow* target = findKeyTarget();
    // A key without a code (a dead key waiting for its letter, a modifier
    // alone) sends nothing: there is no character to act on yet.
    const i32 code = event.keyCode;
    if (target == nullptr || code == 0)
      break;
    CAttrMap data = inputRecord(event);
    putInt(data, "key-code", static_cast<i32>(event.keySym));
    putInt(data, "keycode", code);
    data.findOrInsert(CString("text"))->value.setText(CString(event.text));
    target->runEvent(event.kind == Kind::keyPress ? "key-press" : "key-release", &data);
    break;
  }
  case Kind::dropFiles: {
    // An empty drop sends no event.
    if (event.files == nullptr || event.files->empty())
      break;
    CAttrMap data = inputRecord(event);
    putInt(data, "count", static_cast<i32>(event.files->size()));
    // Each path is stored under its decimal index: two files give "count" 2 and the entries "0"
    // and "1".
    for (size_t i = 0; i < event.files->size(); ++i)
      data.findOrInsert(CString::fromInt(static_cast<i32>(i)))->value.setText(CString::fromUTF8((*event.files)[i]));
    runEvent("drop-files", &data);
    break;
  }
  case Kind::paint: {
    CAttrMap data;
    putInt(data, "x", event.areaX);
    putInt(data, "y", event.areaY);
    putInt(data, "width", event.areaWidth);
    putInt(data, "height", event.areaHeight);
    // The field is left out, not set to 0, for a paint that is no invalidation.
    if (event.isInvalidation)
      putInt(data, "is-invalidation", 1);
    runEvent("paint", &data);
    break;
  }
  case Kind::focusIn:
    runEvent("activate-window", nullptr);
    break;
  case Kind::focusOut:
    runEvent("deactivate-window", nullptr);
    break;
  case Kind::configure:
    logAndDestroyError(renderer_->setAttrDouble(CString("actual-x"), event.areaX));
    logAndDestroyError(renderer_->setAttrDouble(CString("actual-y"), event.areaY));
    // A plain move updates the position above but sends no size event. The new size is stored
    // before the event runs, so a repeated report of the same size sends nothing more.
    if (event.areaWidth != width_ || event.areaHeight != height_) {
      width_ = event.areaWidth;
      height_ = event.areaHeight;
      runEvent("update-pixel-size", nullptr);
    }
    break;
  case Kind::close:
    runEvent("close-window", nullptr);
    break;
  case Kind::viewability:
    // Goes straight to the renderer's method, not through a named event.
    logAndDestroyError(renderer_->onViewabilityChanged(event.isViewable));
    break;
  case Kind::none:
    break;
  }
  // A copy: following may close native windows, never remove their objects.
  const std::vector<CWinNativeWindow*> windows = registry();
  // The cases above leave the switch with break, not return, so this pass runs after ignored
  // events as well. It covers all windows because handling an event in one may close, move or
  // refocus another.
  for (CWinNativeWindow* window : windows)
    window->follow();
}

void CWinNativeWindow::follow() {
  if (!native_)
    return;
  // The renderer decides whether the window is open; when an event has closed it, the native
  // window is destroyed here, after the handler has returned.
  if (!renderer_->isOpen()) {
    close();
    return;
  }
  if (native_->isPopup()) {
    const f64 x = renderer_->getAttrDouble("x");
    const f64 y = renderer_->getAttrDouble("y");
    // Compares with the last position asked for, not the one on screen, so an unchanged request
    // causes no native move.
    if (x != movedX_ || y != movedY_) {
      movedX_ = x;
      movedY_ = y;
      // Rounds half away from zero: 10.5 moves to 11 and -10.5 to -11.
      native_->moveTo(static_cast<i32>(std::lround(x)), static_cast<i32>(std::lround(y)));
    }
  }
  const i32 takes = renderer_->getKeyboardTakes();
  const bool focused = CWindowRenderer::getKeyFocusWindow() == renderer_;
  if (takes != seenKeyboardTakes_) {
    // Recorded even without the focus, so a request made while another window had it is not
    // carried out later.
    seenKeyboardTakes_ = takes;
    if (focused) {
      native_->takeKeyboard();
      holdsKeyboard_ = true;
    }
  }
  // Applies only after takeKeyboard was called here, so a window that never took the keyboard
  // gives nothing back. Clearing the flag makes this happen once per take.
  if (holdsKeyboard_ && !focused) {
    // The edit ended: the window the keys came from before (the host's) has
    // them again, with its shortcuts.
    holdsKeyboard_ = false;
    native_->giveBackKeyboard();
  }
}

} // namespace kel

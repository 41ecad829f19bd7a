#pragma once
// CWindowRenderer (creator tag "ui:window-renderer"): the object of one
// editor window, declared as the child "window-renderer" of every window
// template; its owner is the window's root view.
//
// What it does so far: keeps the window's input-device state (mouse, key and
// drop events update the tree's CHIDInfo; a wheel event reads the system
// state), moves and wraps the cursor for drags ("move-mouse-cursor",
// "wrap-around-mouse-cursor"), starts the close negotiation ("close-window")
// and closes once it allows ("perform-close-window"), sends "render" to its
// listeners on each "render-timer", and takes and gives up the keyboard focus
// (one window of the process holds it: setKeyFocusWindow,
// releaseKeyFocusWindow). The native window, painting, layout and popups are
// the window layer's; their events are registered here and do nothing until
// it exists.
//
// Ownership: the key-focus record never owns a window; a window releases the
// focus when it goes. Threads: user-interface thread; the key-focus record is
// under a recursive mutex.

#include "Core/Tree/CObject.h"
#include "Core/Tree/CTarget.h"

namespace kel {

class CGlobalSettings;
class CWindowSharedData;

class CWindowRenderer : public CObject {
public:
  CWindowRenderer() = default;
  ~CWindowRenderer() override;

  // CObject's registration, then "x" and "y" (one handler), "is-retina-mode"
  // and the window's 33 events.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== keyboard focus (process-wide)
  // Makes window the key-focus window unless it is already; then it takes the
  // keyboard (takeKeyboard).
  static void setKeyFocusWindow(CWindowRenderer* window);
  // Clears the focus when window holds it.
  static void releaseKeyFocusWindow(CWindowRenderer* window);
  static CWindowRenderer* getKeyFocusWindow();
  // How often this window was given the keyboard.
  i32 getKeyboardTakes() const noexcept { return keyboardTakes_; }

  bool isOpen() const noexcept { return isOpen_; }
  // Marks the window open and lists it with the shared data.
  void markOpen();
  CObject* getRootView() const noexcept { return getOwner(); }
  bool isMouseInside() const noexcept { return isMouseInside_; }
  // The window's screen position in points ("actual-x", "actual-y").
  void getScreenOrigin(f64& x, f64& y) const;
  const CString& getUniqueName() const noexcept { return uniqueName_; }
  bool isPixelSizeDirty() const noexcept { return isPixelSizeDirty_; }
  i32 getPositionUpdates() const noexcept { return positionUpdates_; }

  //==== overrides
  [[nodiscard]] CError* init() override;
  // Gives up the keyboard and leaves the open windows, then CObject's.
  void onRelease() override;

  //==== handlers, in table order
  [[nodiscard]] virtual CError* attrIsRetinaMode(CAttrValue& value);
  [[nodiscard]] virtual CError* attrXY(CAttrValue& value);
  [[nodiscard]] virtual CError* onActivateWindow();
  [[nodiscard]] virtual CError* onAutoClickTimer();
  [[nodiscard]] virtual CError* onChangeKeyFocus(CAttrMap* data);
  [[nodiscard]] virtual CError* onCloseApp();
  [[nodiscard]] virtual CError* onCloseWindow();
  [[nodiscard]] virtual CError* onConstrainWindow();
  [[nodiscard]] virtual CError* onContentReady();
  [[nodiscard]] virtual CError* onDeactivateTimer();
  [[nodiscard]] virtual CError* onDeactivateWindow();
  [[nodiscard]] virtual CError* onDropFiles(CAttrMap* data);
  [[nodiscard]] virtual CError* onFocusLost();
  [[nodiscard]] virtual CError* onKeyPress(CAttrMap* data);
  [[nodiscard]] virtual CError* onKeyRelease(CAttrMap* data);
  [[nodiscard]] virtual CError* onMinimizeWindow();
  [[nodiscard]] virtual CError* onMouseButton(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseExit();
  [[nodiscard]] virtual CError* onMouseMove(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseWheel(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseXbutton(CAttrMap* data);
  [[nodiscard]] virtual CError* onMoveMouseCursor(CAttrMap* data);
  [[nodiscard]] virtual CError* onPaint(CAttrMap* data);
  [[nodiscard]] virtual CError* onPerformCloseWindow();
  [[nodiscard]] virtual CError* onPopupChanged(CAttrMap* data);
  [[nodiscard]] virtual CError* onPopupClose();
  [[nodiscard]] virtual CError* onPopupPositionTimer();
  [[nodiscard]] virtual CError* onRenderTimer();
  [[nodiscard]] virtual CError* onResetAutoClick();
  [[nodiscard]] virtual CError* onUpdateActualPosTimer();
  [[nodiscard]] virtual CError* onUpdatePixelSize();
  [[nodiscard]] virtual CError* onUpdateWindowBounds(CAttrMap* data);
  [[nodiscard]] virtual CError* onUpdateWindowOrigin();
  [[nodiscard]] virtual CError* onUpdateWindowScale(CAttrMap* data);
  [[nodiscard]] virtual CError* onWrapAroundMouseCursor();

protected:
  // Hands the keyboard to this window's native view (counted until one exists).
  virtual void takeKeyboard() { ++keyboardTakes_; }

private:
  CWindowSharedData* sharedData();

  bool isPixelSizeDirty_ = true;
  CTarget<CGlobalSettings*> globalSettings_;
  CString uniqueName_;
  CTarget<CWindowSharedData*> windowSharedData_;
  bool isOpen_ = false;
  i32 keyboardTakes_ = 0;
  i32 positionUpdates_ = 0;
  bool isMouseInside_ = false;
};

} // namespace kel

#pragma once
// CWinNativeWindow: joins one editor window's object (CWindowRenderer) to its
// native window, made by the installed platform (CUIPlatform), in both
// directions.
//
// Native events become the renderer's named events, with positions in screen
// points and the modifier flags "is-alt", "is-ctrl" (the Control key) and
// "is-shift":
//   mouse press/release   "mouse-button" {"x", "y", "is-button-l",
//                         "is-button-r", modifiers, "is-double-click",
//                         "is-button-down" (and "is-press"), "button"
//                         ('L', 'R', 2 for the middle one)}
//   motion                "mouse-move" (the same record)
//   leaving the window    "mouse-exit"
//   wheel                 "mouse-wheel" {"x", "y", modifiers, "delta" (+1
//                         up, -1 down), "delta-x", "delta-y"}
//   back/forward buttons  "mouse-xbutton" {the press record with "button"
//                         4 or 3, "xbutton" 1 (back) or 2 (forward),
//                         "is-xbutton1", "is-xbutton2"}
//   key press/release     "key-press"/"key-release" {modifiers, "keycode"
//                         (the event's keyCode), "key-code" (the
//                         platform's own code, an X11 keysym), "text"
//                         (UTF-8)}, routed below; a key whose keycode is 0
//                         (a dead key, a modifier alone) sends nothing
//   dropped files         "drop-files" {"x", "y", modifiers, "count", "0",
//                         "1", ... (the local paths)}
//   expose                "paint" {"x", "y", "width", "height"}
//   focus in/out          "activate-window"/"deactivate-window"
//   moved or resized      the renderer's "actual-x" and "actual-y"; a new
//                         size runs "update-pixel-size"
//   close asked by the    "close-window" (the close negotiation)
//   window manager
//   viewability change    CWindowRenderer::onViewabilityChanged (no named
//                         event: nothing in the tree answers it)
// An error of an event is logged and dropped: nothing waits for it.
//
// Keys go to the process's key-focus window (CWindowRenderer::
// getKeyFocusWindow): handled here when that is this window, passed on to
// that window's native window when it is another, and left to the platform
// (dropped: the host keeps its own keyboard handling) when there is none.
// When the renderer takes the keyboard (its count of takes grows), its native
// window takes the system's keyboard focus; every native window checks this after each
// event delivered, since an event of one window can move the focus to
// another. A renderer that is no longer open loses its native window, and a
// popup moves to the renderer's "x" and "y" (screen points) when they change.
//
// The first native window of a window tree gives the tree's shared data its
// cursor device (hiding, warping and wrapping the pointer); when it goes,
// another open native window of the tree takes over, or there is none.
//
// Ownership: the native window is the object's (made at open, destroyed at
// close); the renderer is not and must outlive the object (the window layer
// destroys this first), nor is the platform, which must outlive the native
// window. Threads: the user-interface thread.

#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Windows/CWindowRenderer.h"

#include <memory>

namespace kel {

class CWindowSharedData;

class CWinNativeWindow final : public CNativeEventSink {
public:
  explicit CWinNativeWindow(CWindowRenderer* renderer);
  ~CWinNativeWindow() override;
  CWinNativeWindow(const CWinNativeWindow&) = delete;
  CWinNativeWindow& operator=(const CWinNativeWindow&) = delete;

  // Makes the native window through the installed platform (embedded in the
  // native window parent, or a window of its own of that role when parent is
  // 0), lists the renderer as open and records its screen position. False
  // when it is open already, no platform is installed or the native window
  // cannot be made.
  bool open(u64 parent, i32 x, i32 y, i32 width, i32 height, const CNativeWindowRole& role = {});
  // Destroys the native window; the renderer stays as it is.
  void close();

  // The native window while open, else null.
  CUIPlatformWindow* getNativeWindow() const noexcept { return native_.get(); }
  CWindowRenderer* getRenderer() const noexcept { return renderer_; }
  // The native window of a renderer, or null.
  static CWinNativeWindow* findFor(const CWindowRenderer* renderer) noexcept;

  // Where a key event of this window goes: this, another native window, or
  // null (the platform's default handling).
  CWinNativeWindow* findKeyTarget() const noexcept;
  // Delivers one native event as the class comment says.
  void deliver(const CNativeEvent& event);
  void handleNativeEvent(CUIPlatformWindow& window, const CNativeEvent& event) override;

private:
  CWindowSharedData* sharedData() const;
  void runEvent(const char* name, CAttrMap* data);
  // Takes the keyboard focus when the renderer took the keyboard, and gives
  // it back once the renderer holds the key focus no longer; closes when the
  // renderer closed.
  void follow();
  void handOverCursor();

  CWindowRenderer* renderer_;
  std::unique_ptr<CUIPlatformWindow> native_;
  i32 seenKeyboardTakes_ = 0;
  bool holdsKeyboard_ = false;
  int width_ = 0;
  int height_ = 0;
  // The renderer's "x" and "y" the popup was last moved to.
  f64 movedX_ = 0.0;
  f64 movedY_ = 0.0;
};

} // namespace kel

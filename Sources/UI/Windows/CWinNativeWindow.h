#pragma once
// CWinNativeWindow: joins one editor window's object (CWindowRenderer) to its
// native X11 window (CX11Window), in both directions.
//
// Native events become the renderer's named events, with positions in screen
// points and the modifier flags "is-alt", "is-ctrl" (the Control key) and
// "is-shift":
//   mouse press/release   "mouse-button" {"x", "y", "is-button-l",
//                         "is-button-r", modifiers, "is-double-click",
//                         "is-press", "button"}
//   motion                "mouse-move" (the same record)
//   leaving the window    "mouse-exit"
//   wheel                 "mouse-wheel" {"x", "y", modifiers, "delta-x",
//                         "delta-y"}
//   back/forward buttons  "mouse-xbutton" {"x", "y", modifiers, "xbutton",
//                         "is-press"}
//   key press/release     "key-press"/"key-release" {modifiers, "key-code"
//                         (the keysym), "text" (UTF-8)}, routed below
//   expose                "paint" {"x", "y", "width", "height"}
//   focus in/out          "activate-window"/"deactivate-window"
//   moved or resized      the renderer's "actual-x" and "actual-y"; a new
//                         size runs "update-pixel-size"
//   close asked by the    "close-window" (the close negotiation)
//   window manager
// An error of an event is logged and dropped: nothing waits for it.
//
// Keys go to the process's key-focus window (CWindowRenderer::
// getKeyFocusWindow): handled here when that is this window, passed on to
// that window's native window when it is another, and left to the platform
// (dropped: the host keeps its own keyboard handling) when there is none.
// When the renderer takes the keyboard (its count of takes grows), its native
// window takes the X input focus; every native window checks this after each
// event delivered, since an event of one window can move the focus to
// another. A renderer that is no longer open loses its native window, and a
// popup moves to the renderer's "x" and "y" (screen points) when they change.
//
// The first native window of a window tree gives the tree's shared data its
// cursor device (hiding, warping and wrapping the pointer); when it goes,
// another open native window of the tree takes over, or there is none.
//
// Ownership: the native window is the object's; the renderer is not and must
// outlive the object (the window layer destroys this first). Threads: the
// user-interface thread, which owns the display.

#include "Platform/CX11Window.h"
#include "UI/Windows/CWindowRenderer.h"

namespace kel {

class CWindowSharedData;

class CWinNativeWindow final : public CNativeEventSink {
public:
  explicit CWinNativeWindow(CWindowRenderer* renderer);
  ~CWinNativeWindow() override;
  CWinNativeWindow(const CWinNativeWindow&) = delete;
  CWinNativeWindow& operator=(const CWinNativeWindow&) = delete;

  // Makes the native window (embedded in parent, or a popup when parent is
  // 0), lists the renderer as open and records its screen position. False
  // when the native window cannot be made.
  bool open(CX11Window::XDisplay* display, CX11Window::XId parent, int x, int y, int width, int height);
  // Destroys the native window; the renderer stays as it is.
  void close();

  CX11Window& getNativeWindow() noexcept { return native_; }
  CWindowRenderer* getRenderer() const noexcept { return renderer_; }
  // The native window of a renderer, or null.
  static CWinNativeWindow* findFor(const CWindowRenderer* renderer) noexcept;

  // Where a key event of this window goes: this, another native window, or
  // null (the platform's default handling).
  CWinNativeWindow* findKeyTarget() const noexcept;
  // Delivers one native event as the class comment says.
  void deliver(const CNativeEvent& event);
  void handleNativeEvent(CX11Window& window, const CNativeEvent& event) override;

private:
  CWindowSharedData* sharedData() const;
  void runEvent(const char* name, CAttrMap* data);
  // Takes the X focus when the renderer took the keyboard; closes when the
  // renderer closed.
  void follow();
  void handOverCursor();

  CWindowRenderer* renderer_;
  CX11Window native_;
  i32 seenKeyboardTakes_ = 0;
  int width_ = 0;
  int height_ = 0;
  // The renderer's "x" and "y" the popup was last moved to.
  f64 movedX_ = 0.0;
  f64 movedY_ = 0.0;
};

} // namespace kel

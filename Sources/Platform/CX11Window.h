#pragma once
// CX11Window: the native window of one editor window on X11, the surface its
// bitmaps are shown on and the source of its mouse, key and window events.
//
// A window is either embedded (a child of the window the host hands over,
// following its size) or a popup (a top-level window of its own, asking the
// window manager to tell it of a close instead of killing the client).
// Events are read for every window of a display by pumpEvents, which hands
// each to its window; the window turns it into a CNativeEvent for its sink:
//   ButtonPress/Release 1..3   mouseButton (positions in screen points; a
//                              second press of the same button within
//                              kDoubleClickMs and kDoubleClickDistance is a
//                              double click)
//   ButtonPress 4..7           mouseWheel (one step up, down, left, right)
//   ButtonPress/Release 8, 9   mouseXbutton (xbutton 1 back, 2 forward)
//   MotionNotify               mouseMove, except the motion a program warp of
//                              the window's cursor caused
//   LeaveNotify                mouseExit
//   KeyPress/Release           keyPress/keyRelease (keysym and UTF-8 text)
//   Expose                     paint (the exposed rectangle)
//   FocusIn/FocusOut           focusIn/focusOut
//   ConfigureNotify            configure (size and screen position)
//   WM_DELETE_WINDOW           close
// Modifiers and buttons are those of the event's state ("ctrl" is the
// Control key, "alt" Mod1), with the button of the event itself counted as
// down on a press and up on a release.
//
// takeKeyboard gives the window the X input focus, so that key events come to
// it (the editor decides which of its windows that is).
//
// Ownership: the display belongs to the caller and must outlive the window;
// the X window, its cursor object and its registration are the object's.
// Threads: the thread that owns the display connection.

#include "Platform/CX11Cursor.h"

#include <cstdint>

union _XEvent;

namespace kel {

struct CNativeEvent {
  enum class Kind {
    none,
    mouseButton,
    mouseMove,
    mouseExit,
    mouseWheel,
    mouseXbutton,
    keyPress,
    keyRelease,
    paint,
    focusIn,
    focusOut,
    configure,
    close
  };
  Kind kind = Kind::none;
  // Pointer position in screen points, modifiers and buttons; the position
  // within the window.
  CPointerState pointer;
  f64 windowX = 0.0;
  f64 windowY = 0.0;
  // mouseButton and mouseXbutton: pressed (else released); which button
  // (1 left, 2 middle, 3 right; xbutton 1 back, 2 forward).
  bool isPress = false;
  int button = 0;
  bool isDoubleClick = false;
  // mouseWheel: steps, positive up and right.
  f64 wheelX = 0.0;
  f64 wheelY = 0.0;
  // keyPress, keyRelease: the keysym and its UTF-8 text (may be empty).
  std::uint32_t keySym = 0;
  char text[16] = {};
  // paint: the exposed rectangle; configure: the window's area on the screen.
  int areaX = 0;
  int areaY = 0;
  int areaWidth = 0;
  int areaHeight = 0;
};

class CX11Window;

class CNativeEventSink {
public:
  virtual ~CNativeEventSink() = default;
  virtual void handleNativeEvent(CX11Window& window, const CNativeEvent& event) = 0;
};

class CX11Window {
public:
  using XDisplay = CX11Cursor::XDisplay;
  using XId = CX11Cursor::XId;

  static constexpr std::uint32_t kDoubleClickMs = 400;
  static constexpr int kDoubleClickDistance = 4;

  CX11Window() = default;
  ~CX11Window();
  CX11Window(const CX11Window&) = delete;
  CX11Window& operator=(const CX11Window&) = delete;

  // Makes the window: a child of parent at (x, y) when parent is not 0, else
  // a popup at that screen position; mapped at once. False when it exists
  // already or the server refuses.
  bool create(XDisplay* display, XId parent, int x, int y, int width, int height);
  // Unmaps and destroys the window; nothing when there is none.
  void destroy();
  bool isCreated() const noexcept { return window_ != 0; }
  bool isPopup() const noexcept { return isPopup_; }
  XDisplay* getDisplay() const noexcept { return display_; }
  XId getWindow() const noexcept { return window_; }
  CX11Cursor* getCursor() noexcept { return cursor_; }

  void setSink(CNativeEventSink* sink) noexcept { sink_ = sink; }
  void setTitle(const char* title);
  void moveTo(int x, int y);
  void resize(int width, int height);
  // The window's top-left corner in screen points; false without a window.
  bool getScreenOrigin(f64& x, f64& y);
  // Gives the window the keyboard (the X input focus).
  void takeKeyboard();

  // The event as this window reports it (kind none: not reported). Updates
  // the double-click memory and swallows warp motions.
  CNativeEvent translate(const _XEvent& event);
  // Reads every event waiting on the display and hands each to its window's
  // sink; events of other windows are dropped. Returns the events read.
  static int pumpEvents(XDisplay* display);
  // The window of that display and id, or null.
  static CX11Window* find(XDisplay* display, XId window) noexcept;

private:
  XDisplay* display_ = nullptr;
  XId window_ = 0;
  bool isPopup_ = false;
  CX11Cursor* cursor_ = nullptr;
  CNativeEventSink* sink_ = nullptr;
  unsigned long deleteAtom_ = 0;
  // The last press, for double clicks.
  int lastButton_ = 0;
  std::uint32_t lastPressTime_ = 0;
  int lastPressX_ = 0;
  int lastPressY_ = 0;
};

} // namespace kel

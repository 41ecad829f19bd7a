#pragma once
// CUIPlatform: the desktop as the user interface reaches it. The UI owns these
// interfaces and names nothing of a window system; the platform layer
// implements them (on Linux CX11UIPlatform in Platform, on X11) and tests may
// install a fake that records the calls.
//
// The family:
//   CUIPlatform           the installed platform: makes native windows, lists
//                         the screens, holds the clipboard text and watches
//                         file descriptors on the main loop
//   CUIPlatformWindow     one native window: embedded in a parent the host
//                         hands over (its id) or a window of its own with
//                         its role (CNativeWindowRole); moved,
//                         resized, shown, titled; reports its events to a
//                         CNativeEventSink as CNativeEvent records
//   CUIPlatformPresenter  shows a rectangle of a 32-bit linear bitmap (rows
//                         top down, bytes red, green, blue, unused; sRGB) in
//                         its window, scaled to the destination when the
//                         sizes differ
//   CUIPlatformCursor     the pointer as one window sees it: position,
//                         buttons and modifiers, hiding (the only shape the
//                         windows ask for besides the normal one) and a warp
//                         whose motion is not reported
// Besides, a window reports its backing scale (device pixels per point) and
// whether it can be seen at all (isViewable), takes requests to paint a
// rectangle again, and the platform pumps its own
// connection's events for a nested event loop (pumpEvents).
//
// Units: positions and sizes are screen points, origin top left; on X11 a
// point is a pixel. Presenter rectangles are bitmap pixels (source) and window
// points (destination).
//
// Installation: whoever assembles the program (the plug-in module, a test)
// installs one platform with install and uninstalls it (install(nullptr))
// before destroying it; the UI asks get() each time it needs the desktop and
// does without (no window, no screen, an empty clipboard) while none is
// installed.
//
// Failures are plain results (false, 0 or an errno value), so an
// implementation needs nothing of the framework's error objects; the UI makes
// the errors where a caller wants one.
//
// Ownership: the caller owns a window made by makeWindow and destroys it
// before the platform; a window owns its presenter and cursor. Sinks and
// watch contexts are not owned.
// Threads: the user-interface thread (the main thread), for every class here.

#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kel {

// A rectangle in whole points or pixels.
struct CUIPlatformRect {
  i32 x = 0;
  i32 y = 0;
  i32 width = 0;
  i32 height = 0;

  bool contains(f64 px, f64 py) const noexcept {
    return px >= x && py >= y && px < static_cast<f64>(x) + width && py < static_cast<f64>(y) + height;
  }
};

// One screen: its whole frame and the part windows may use (without panels
// and docks), both in screen points.
struct CUIPlatformScreen {
  CUIPlatformRect frame;
  CUIPlatformRect workArea;
};

// The pointer: position in screen points, modifier keys ("ctrl" the Control
// key) and the left and right buttons.
struct CPointerState {
  f64 x = 0.0;
  f64 y = 0.0;
  bool isAlt = false;
  bool isCtrl = false;
  bool isShift = false;
  bool isButtonL = false;
  bool isButtonR = false;
};

// One event of a native window, as the window layer turns it into the
// window's named events.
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
    close,
    dropFiles,
    viewability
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
  // keyPress, keyRelease: the platform's own code of the key (an X11
  // keysym), its UTF-8 text (may be empty), and the "keycode" the windows
  // act on, which the platform translates: the edit keys' command codes
  // (0xE001 cancel, 0xE003 delete, 0xE004 backspace, 0xE005 tab, 0xE006
  // enter, 0xE007 and 0xE008 line start and end, 0xE009 and 0xE00A page up
  // and down, 0xE00B to 0xE00E left, right, up, down), a Latin-1 key's
  // character (so that Control+Z is 'z', not the control character its text
  // holds), else the first UTF-16 unit of the text; 0 for none (a dead key,
  // a modifier alone, text that is not sound UTF-8).
  std::uint32_t keySym = 0;
  char text[16] = {};
  int keyCode = 0;
  // dropFiles: the dropped files' local paths (the window's, valid during
  // the call), with the pointer's screen position.
  const std::vector<std::string>* files = nullptr;
  // paint: the exposed rectangle; configure: the window's area on the screen.
  int areaX = 0;
  int areaY = 0;
  int areaWidth = 0;
  int areaHeight = 0;
  // paint: asked for by invalidate alone; the window still shows what it
  // was last given there.
  bool isInvalidation = false;
  // viewability: the window became viewable (else it stopped being so).
  bool isViewable = true;
};

// What a window of its own is for, so that the window manager treats it
// right: a main window is an ordinary window; a floating (tool) window and a
// modal window stay above the window they belong to; popups and helper
// windows (menus, lists, hints) are placed by the program alone and take the
// keyboard themselves when they appear.
struct CNativeWindowRole {
  enum class Kind { main, floating, modal, popup, helper };
  Kind kind = Kind::main;
  // The native window this one belongs to, 0 for none.
  u64 owner = 0;
};

class CUIPlatformWindow;

class CNativeEventSink {
public:
  virtual ~CNativeEventSink() = default;
  // The sink may destroy the window; the platform does not touch it afterwards.
  virtual void handleNativeEvent(CUIPlatformWindow& window, const CNativeEvent& event) = 0;
};

class CUIPlatformPresenter {
public:
  virtual ~CUIPlatformPresenter() = default;
  // Shows the source rectangle of pixels (rows stride bytes apart) in the
  // destination rectangle of the window, averaging the source pixels under
  // each destination pixel when the sizes differ. Empty rectangles show
  // nothing; the source must lie within the pixels.
  virtual void present(const u8* pixels, i32 stride, const CUIPlatformRect& source,
                       const CUIPlatformRect& destination) = 0;
  // Returns once the system has drawn everything presented so far, so that
  // a reader of the screen on another connection finds it there.
  virtual void finish() {}
  // Presents between beginBatch and endBatch may wait and go to the system
  // together at endBatch: a frame's rectangles cost one hand-over, not one
  // each. Batches do not nest.
  virtual void beginBatch() {}
  virtual void endBatch() {}
};

class CUIPlatformCursor {
public:
  virtual ~CUIPlatformCursor() = default;
  // false (state untouched) when the pointer cannot be read.
  virtual bool queryPointer(CPointerState& state) = 0;
  // Shows the blank cursor over the window (hidden) or the normal one.
  virtual void setCursorHidden(bool hidden) = 0;
  // Moves the pointer to screen points; the motion this causes is not
  // reported as movement.
  virtual void warpPointer(f64 x, f64 y) = 0;
  // Moves the pointer by (toX - fromX, toY - fromY) screen points, where
  // (fromX, fromY) is where the last reported event saw it. The system may
  // hold motions from before the move that are not reported yet; they come
  // moved by as much (so that none reads as a jump back), and movement made
  // meanwhile keeps its distance. By default a warp to (toX, toY).
  virtual void shiftPointer(f64 /*fromX*/, f64 /*fromY*/, f64 toX, f64 toY) { warpPointer(toX, toY); }
};

class CUIPlatformWindow {
public:
  virtual ~CUIPlatformWindow() = default;

  //==== life
  // Makes the window, shown at once: a child of the native window parent at
  // (x, y) when parent is not 0, else a window of its own (of that role) at
  // that screen position. False when it exists already, the size is empty or
  // the system refuses.
  virtual bool create(u64 parent, i32 x, i32 y, i32 width, i32 height, const CNativeWindowRole& role = {}) = 0;
  // Destroys the native window (its presenter and cursor with it); nothing
  // when there is none.
  virtual void destroy() = 0;
  virtual bool isCreated() const noexcept = 0;
  virtual bool isPopup() const noexcept = 0;
  // The system's id of the window (an X11 Window), 0 while there is none.
  virtual u64 getNativeId() const noexcept = 0;

  //==== events and appearance
  virtual void setSink(CNativeEventSink* sink) noexcept = 0;
  virtual void setTitle(const CString& title) = 0;
  virtual void moveTo(i32 x, i32 y) = 0;
  virtual void resize(i32 width, i32 height) = 0;
  virtual void setVisible(bool visible) = 0;
  // The window's top-left corner in screen points; false without a window.
  virtual bool getScreenOrigin(f64& x, f64& y) = 0;
  // Gives the window the keyboard, so that key events come to it.
  virtual void takeKeyboard() = 0;
  // Hands the keyboard back to the window that held it before takeKeyboard,
  // while this window still holds it (an embedded editor gives the host its
  // shortcuts back when an edit ends). Nothing where that window is unknown.
  virtual void giveBackKeyboard() {}
  // Device pixels per point: the content scale the host gave an embedded
  // window, else 1.0.
  virtual f64 getBackingScale() const noexcept { return 1.0; }
  // Asks for a paint event of the rectangle (window points) soon, marked as
  // an invalidation; nothing without a window or for an empty rectangle.
  virtual void invalidate(const CUIPlatformRect& area) = 0;
  // False while nothing of the window can be seen because it or a window
  // holding it is unmapped (a host that hides its plug-in window, an
  // iconified window); answered from what the window last heard, without
  // asking the system. A change is reported as a viewability event.
  virtual bool isViewable() const noexcept { return true; }

  //==== its devices (null while there is no window)
  virtual CUIPlatformPresenter* getPresenter() noexcept = 0;
  virtual CUIPlatformCursor* getCursor() noexcept = 0;
};

class CUIPlatform {
public:
  using WatchProc = void (*)(void* context);
  static constexpr u32 kNoWatch = 0;

  CUIPlatform() = default;
  virtual ~CUIPlatform() = default;
  CUIPlatform(const CUIPlatform&) = delete;
  CUIPlatform& operator=(const CUIPlatform&) = delete;

  //==== windows
  // A window object with no native window yet (create makes it).
  virtual std::unique_ptr<CUIPlatformWindow> makeWindow() = 0;

  //==== screens
  virtual i32 getScreenCount() = 0;
  // false (screen untouched) for an index outside 0 .. count - 1.
  virtual bool getScreen(i32 index, CUIPlatformScreen& screen) = 0;
  // The work area of the first screen whose frame holds the point; false
  // when none does.
  bool findWorkArea(f64 x, f64 y, CUIPlatformRect& area) {
    const i32 count = getScreenCount();
    for (i32 i = 0; i < count; ++i) {
      CUIPlatformScreen screen;
      if (getScreen(i, screen) && screen.frame.contains(x, y)) {
        area = screen.workArea;
        return true;
      }
    }
    return false;
  }

  //==== clipboard
  // Replaces text with the clipboard's text (empty when it holds none or
  // cannot be read).
  virtual void getClipboardText(CString& text) = 0;
  // Puts text on the clipboard; nothing is reported when it cannot be taken.
  virtual void setClipboardText(const CString& text) = 0;

  //==== file descriptors on the main loop
  // Runs proc(context) on the main thread whenever fd has input (or has hung
  // up); proc must read what waits, or it runs again at once. Returns 0 and
  // the watch's identifier (never kNoWatch), or an errno value.
  virtual int watchDescriptor(int fd, WatchProc proc, void* context, u32& watchId) = 0;
  // Ends a watch; proc does not run after this returns. kNoWatch and ended
  // watches are ignored.
  virtual void unwatchDescriptor(u32 watchId) = 0;

  //==== nested event loop
  // Hands up to count waiting events of the user interface's own connection
  // to their windows; with wait, first blocks until one arrives (nothing
  // waits while no window exists). Returns the events handed over.
  virtual i32 pumpEvents(bool wait, i32 count) = 0;

  //==== the installed platform
  static CUIPlatform* get() noexcept { return installed_.load(std::memory_order_acquire); }
  static void install(CUIPlatform* platform) noexcept {
    installed_.store(platform, std::memory_order_release);
  }

private:
  static inline std::atomic<CUIPlatform*> installed_{nullptr};
};

} // namespace kel

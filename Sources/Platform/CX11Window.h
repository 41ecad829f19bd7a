#pragma once
// CX11Window: the native window of one editor window on X11 (the UI's
// CUIPlatformWindow), the surface its bitmaps are shown on (its presenter)
// and the source of its mouse, key and window events.
//
// A window is either embedded (a child of the window the host hands over,
// following its size) or a popup (a top-level window of its own, asking the
// window manager to tell it of a close instead of killing the client).
// The window lives on the display of its platform (CX11UIPlatform), which
// keeps the connection open while any of its windows exists and watches it
// on the main loop. Events are read for every window of a display by
// pumpEvents, which hands each to its window; the window turns it into a
// CNativeEvent for its sink:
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
//   Map/Unmap/ReparentNotify   viewability, when whether the window can be
//   (its own and its           seen changed
//   ancestors')
//   WM_DELETE_WINDOW           close
//   XDND drops of text/uri-list dropFiles (the local paths; CX11DropTarget)
// Positions of pointer events the server made before a shift of the
// window's cursor (CX11Cursor::shiftPointer) come moved by that shift.
// Modifiers and buttons are those of the event's state ("ctrl" is the
// Control key, "alt" Mod1), with the button of the event itself counted as
// down on a press and up on a release.
//
// A window of its own tells the window manager its role (CNativeWindowRole)
// through EWMH: _NET_WM_WINDOW_TYPE NORMAL (main), UTILITY (floating),
// DIALOG (modal), POPUP_MENU (popup) or TOOLTIP (helper); all but the main
// window have _NET_WM_STATE_ABOVE (a modal one also _MODAL), no frame
// (_MOTIF_WM_HINTS) and WM_TRANSIENT_FOR the top-level window of their
// owner. Popups and helper windows are override-redirect: the window manager
// neither places nor focuses them, so they take the keyboard as they appear.
//
// Viewability: a window is viewable while it and every window holding it up
// to the root are mapped. A host may hide its plug-in window by unmapping
// one of its own windows above ours (a window manager iconifies so too),
// which tells our window nothing; so the window selects StructureNotify on
// each ancestor (adding to the connection's own mask there, never taking
// anything away that was selected before) and follows their Map and Unmap
// events. A reparenting of the window or of an ancestor walks the chain
// again. isViewable then costs no request; the walks (at creation and on a
// reparenting) ask the server and ignore the errors of windows destroyed
// meanwhile, and the selections are taken back when the window goes.
//
// takeKeyboard gives the window the X input focus, so that key events come to
// it (the editor decides which of its windows that is), and remembers the
// window that had it (or that the focus followed the pointer);
// giveBackKeyboard returns it there while this window still holds it and that
// window is still shown.
//
// Calls that wait for a reply of the server (the screen origin, the focus
// check, the presenter's set-up) tell the platform to pump soon, and the
// window's flushes (its cursor's and presenter's too) go through the
// platform, which does the same: Xlib queues the events that arrive
// meanwhile, on XCB also during a flush, where the connection's watch no
// longer sees them.
//
// Ownership: the platform belongs to the caller and must outlive the window;
// the X window, its presenter, cursor object and registration are the
// object's. Threads: the thread that owns the display connection.

#include "Platform/CX11BitmapPresenter.h"
#include "Platform/CX11Cursor.h"
#include "Platform/CX11DropTarget.h"
#include "UI/PlatformInterface/CUIPlatform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

union _XEvent;

namespace kel {

class CX11UIPlatform;

class CX11Window final : public CUIPlatformWindow {
public:
  using XDisplay = CX11Cursor::XDisplay;
  using XId = CX11Cursor::XId;

  static constexpr std::uint32_t kDoubleClickMs = 400;
  static constexpr int kDoubleClickDistance = 4;

  // A window of platform; without one (null) nothing can be created and only
  // translate works.
  explicit CX11Window(CX11UIPlatform* platform = nullptr) noexcept : platform_(platform) {}
  ~CX11Window() override;
  CX11Window(const CX11Window&) = delete;
  CX11Window& operator=(const CX11Window&) = delete;

  //==== overrides
  bool create(u64 parent, i32 x, i32 y, i32 width, i32 height, const CNativeWindowRole& role = {}) override;
  void destroy() override;
  bool isCreated() const noexcept override { return window_ != 0; }
  bool isPopup() const noexcept override { return isPopup_; }
  u64 getNativeId() const noexcept override { return window_; }
  void setSink(CNativeEventSink* sink) noexcept override { sink_ = sink; }
  // The title as UTF-8 (_NET_WM_NAME) and, for older window managers, as
  // Latin-1 (WM_NAME).
  void setTitle(const CString& title) override;
  void moveTo(i32 x, i32 y) override;
  void resize(i32 width, i32 height) override;
  void setVisible(bool visible) override;
  bool getScreenOrigin(f64& x, f64& y) override;
  void takeKeyboard() override;
  void giveBackKeyboard() override;
  f64 getBackingScale() const noexcept override { return backingScale_; }
  // Asks for a paint of the rectangle, the window's pixels left as they are:
  // the next pump of the display hands it to the sink as an invalidation,
  // joined with the others asked for since, after the events waiting then;
  // before the server's first Expose since the window became viewable, as
  // an Expose of our own through the server.
  void invalidate(const CUIPlatformRect& area) override;
  bool isViewable() const noexcept override { return window_ != 0 && isViewable_; }
  // Null also when the window's visual has no 32-bit TrueColor format.
  CUIPlatformPresenter* getPresenter() noexcept override {
    return presenter_.isAttached() ? &presenter_ : nullptr;
  }
  CUIPlatformCursor* getCursor() noexcept override { return cursor_.get(); }

  //==== X11
  // The content scale the host gives the editor; values not above 0.01 (and
  // not-a-number) count as 1.0.
  void setBackingScale(f64 scale) noexcept { backingScale_ = scale > 0.01 ? scale : 1.0; }
  XDisplay* getDisplay() const noexcept { return display_; }
  // Placed by the program alone (popups and helper windows), out of the
  // window manager's hands.
  bool isOverrideRedirect() const noexcept { return isOverrideRedirect_; }
  XId getWindow() const noexcept { return window_; }
  // The event as this window reports it (kind none: not reported). Updates
  // the double-click memory and swallows warp motions.
  CNativeEvent translate(const _XEvent& event);
  // Reads every event waiting on the display and hands each to its window's
  // sink, then the paints the display's windows asked for, at most maxEvents
  // of them all; events of other windows are dropped. Returns the events
  // handed over or dropped.
  static int pumpEvents(XDisplay* display, int maxEvents = 0x7FFFFFFF);
  // Whether a window of the display has a paint waiting for the next pump.
  static bool hasPendingPaint(XDisplay* display) noexcept;
  // The window of that display and id, or null.
  static CX11Window* find(XDisplay* display, XId window) noexcept;
  // The windows above this one whose mapping it follows, nearest first (the
  // root is never among them).
  std::vector<XId> getTrackedAncestors() const;

private:
  // The window manager's hints for a window of its own: its EWMH type, and
  // for all but the main window the state ABOVE (and MODAL), no frame and
  // WM_TRANSIENT_FOR the top-level window of its owner.
  void describeRole(const CNativeWindowRole& role);
  // The top-level window holding window (0 for none).
  XId topLevelOf(XId window);
  // Follows the mapping of the current chain of ancestors (untracking the
  // old one first).
  void trackAncestors();
  // Takes back the selections the tracking added.
  void untrackAncestors();
  bool tracksAncestor(XId window) const noexcept;
  // Hands a Map, Unmap, Reparent, Destroy or Configure event of a window
  // that is none of ours to the windows that track it as an ancestor.
  static void deliverAncestorEvent(XDisplay* display, const _XEvent& event);
  // Notes an event of a tracked ancestor; the viewability event when it
  // changed whether the window can be seen, the configure event (this
  // window's place on the screen) when an ancestor moved or changed size
  // (kind none otherwise).
  CNativeEvent translateAncestorEvent(const _XEvent& event);
  // A configure event with this window's place on the screen and its size.
  CNativeEvent configured(int width, int height);
  // The viewability event when isViewable_ no longer matches the mappings.
  CNativeEvent updateViewable();
  // Hands the waiting paint to the sink (nothing when none waits).
  void deliverPendingPaint();
  // Hands the display's waiting paints to their sinks, at most maxEvents.
  static int deliverPendingPaints(XDisplay* display, int maxEvents);

  struct CAncestor {
    XId window = 0;
    bool isMapped = false;
    // The tracking selected StructureNotify there (it was not before).
    bool isMaskAdded = false;
  };

  CX11UIPlatform* platform_ = nullptr;
  bool isOverrideRedirect_ = false;
  XDisplay* display_ = nullptr;
  XId window_ = 0;
  bool isPopup_ = false;
  // Where the keyboard goes back to: the window that had it when this one
  // took it, 1 (PointerRoot) for the pointer's, 0 for nowhere.
  XId keyboardOwner_ = 0;
  std::unique_ptr<CX11Cursor> cursor_;
  CX11BitmapPresenter presenter_;
  CNativeEventSink* sink_ = nullptr;
  f64 backingScale_ = 1.0;
  unsigned long deleteAtom_ = 0;
  CX11DropTarget dropTarget_;
  std::vector<std::string> droppedFiles_;
  std::vector<CAncestor> ancestors_;
  bool isMapped_ = false;
  bool isViewable_ = false;
  // The union of the rectangles invalidate asked for since the last pump
  // (width 0: none). An Expose sent to ourselves through the server brings
  // the same paint, at the cost of a write, a read and a wake-up for every
  // frame with drawing.
  CUIPlatformRect pendingPaint_{};
  // The server has exposed the window since it last became viewable.
  bool isExposed_ = false;
  // The last press, for double clicks.
  int lastButton_ = 0;
  std::uint32_t lastPressTime_ = 0;
  int lastPressX_ = 0;
  int lastPressY_ = 0;
};

} // namespace kel

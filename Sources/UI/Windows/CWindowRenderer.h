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
// releaseKeyFocusWindow). Popups and geometry: "popup-changed" and
// "popup-close" keep and close the tree's current popup, "popup-position-
// timer" closes a popup or helper window whose opener's window moved (such a
// window runs it when it opens and on each "update-actual-pos-timer"), bounds
// updates flip drop-down popups upwards near the screen's bottom and keep
// resized windows on their screen, "update-window-origin" reads the origin
// back.
//
// Native window: "content-ready" (sent by the root view once it is laid out)
// opens it (openNativeWindow): the main window inside the host's window when
// the tree root carries "ParentWindow" (the host's X window id as a pointer
// value), else a window of its own at "x", "y" (placed by createWindow, then
// a stored position restored) with its role for the window manager
// (getNativeRole); its size is the root view's in points. Opening also subscribes the timers' ticks to their events
// ("render-timer", "update-actual-pos-timer", "auto-click-timer",
// "deactivate-timer"); the native window goes when the renderer closes or is
// released.
//
// Initialisation: init finds the root view (the owner; a view's sector map
// is required), names itself in the root view's "window", works out the
// scales, lists itself with the shared data (which re-evaluates modal
// blocking), requires an event bridge of the calling thread among its
// owners, sets "x" and "y" to the root view's "window-x" and "window-y" and
// copies the root view's window flags; the main window then has the
// interface client's queued messages delivered, so that the views show
// current values before the first frame. initAttrs records the main window;
// initChilds requires the timer children ("render-timer" and
// "update-actual-pos-timer" always, "auto-click-timer" when the root view's
// "auto-click-timeout" is above 0, "deactivate-timer" for popups).
//
// Scales: the visual scale is the tree root's "VisualScale", else the stored
// "ui-scale" setting (1.0 when missing), held within kMinVisualScale ..
// kMaxVisualScale; the backing scale is the native window's (the host's
// content scale; 1.0 at init and without a window), 2.0 when the main
// window's "is-retina-mode" is true. The UI scale is their product. A
// change of either after init re-lays the root view and repaints it all.
//
// Input: "mouse-button" {"button" ('L', 'R', 2, ...), "is-button-down",
// "is-double-click", "xbutton", position and modifiers} goes to the view
// under the mouse, the capturing view or the pressed view as the press and
// release rules say (one button at a time; a release elsewhere cancels the
// press; a drop-down opener keeps its press for the popup's items); keys
// go to the key-focus view with "keycode" (translateKeyCode).
//
// Frames: each render tick (after the first paint) refreshes the shared
// clock, sends "render", lays out, moves the views' invalidations into the
// sector map and asks the native window to paint the dirty rectangle. A
// "paint" {"x", "y", "width", "height" in points} draws the dirty sectors
// with up to renderJobCount render jobs (the images they need prepared
// first) and shows the dirty rectangle and the painted one.
// While the native window cannot be seen (a host hid it, it is iconified)
// the render ticks only refresh the clock: no "render", no layout, nothing
// drawn or shown; the views keep taking their data and queue their
// redraws. When it can be seen again the whole window is redrawn in one
// frame at once, so that it shows the present state.
//
// Ownership: the key-focus record never owns a window; a window releases the
// focus when it goes. Threads: user-interface thread; the key-focus record is
// under a recursive mutex.

#include "Core/Tree/CObject.h"
#include "Core/Tree/CTarget.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Drawing/CSectorGrid.h"

#include <memory>
#include <vector>

namespace kel {

class CGlobalSettings;
class CUIPlatformWindow;
struct CNativeWindowRole;
class CIntervalTimer;
template <class View>
struct CSectorViewAccess;
template <class View, class Access>
class CSectorPainterOf;
class CUpdateTimer;
class CView;
class CWindowSharedData;
class CWinNativeWindow;

class CWindowRenderer : public CObject {
public:
  // Bounds of the visual scale: a stored or host value outside them would
  // make absurd (or absurdly large) windows and bitmaps.
  static constexpr f64 kMinVisualScale = 0.25;
  static constexpr f64 kMaxVisualScale = 4.0;

  CWindowRenderer();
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
  // The root view when it is a view, else null.
  CView* getRootViewOfWindow() const noexcept;
  bool isMainWindow() const noexcept { return isMainWindow_; }
  bool isPopupWindow() const noexcept { return isPopupWindow_; }
  bool isHelperWindow() const noexcept { return isHelperWindow_; }
  // A close waits for the nested event loop to return.
  bool isClosing() const noexcept { return isClosing_; }
  f64 getCreationTime() const noexcept { return creationTime_; }
  f64 getAutoClickDeadline() const noexcept { return autoClickDeadline_; }
  CUpdateTimer* getRenderTimer() const noexcept { return renderTimer_; }
  CUpdateTimer* getAutoClickTimer() const noexcept { return autoClickTimer_; }
  CUpdateTimer* getDeactivateTimer() const noexcept { return deactivateTimer_; }
  CIntervalTimer* getPositionTimer() const noexcept { return positionTimer_; }

  //==== scale
  // Works out the scales as the class comment says; initial (from init
  // only) takes the backing scale as 1.0 and neither lays out nor repaints.
  // Unchanged scales change nothing after init.
  [[nodiscard]] CError* updateScale(bool initial);
  // The window scale views report for a created window: 1.0 on X11.
  static f64 getSystemScale() noexcept { return 1.0; }
  // Times a scale change laid out and repainted the root view.
  i32 getScaleChanges() const noexcept { return scaleChanges_; }
  bool isMouseInside() const noexcept { return isMouseInside_; }
  // The window's screen position in points ("actual-x", "actual-y").
  void getScreenOrigin(f64& x, f64& y) const;
  const CString& getUniqueName() const noexcept { return uniqueName_; }
  bool isPixelSizeDirty() const noexcept { return isPixelSizeDirty_; }
  i32 getPositionUpdates() const noexcept { return positionUpdates_; }

  //==== popups and geometry
  // A rectangle in screen points, origin top left.
  struct CScreenRect {
    f64 x = 0.0;
    f64 y = 0.0;
    f64 width = 0.0;
    f64 height = 0.0;
  };
  // Where a window of content rectangle window must go to stay on screen
  // (the visible area of its screen): true with the new top-left corner when
  // it has mostly left it (more than two thirds of its width beyond the left
  // or right edge, of its height below the bottom edge, or its top above the
  // screen's); a window larger than 80 % of the screen either way, or
  // smaller than a point, never moves.
  static bool constrainedOrigin(const CScreenRect& screen, const CScreenRect& window, f64& x, f64& y) noexcept;
  // The visible area of the screen holding the window's top-left corner
  // (else the first screen) and the window's content rectangle ("actual-x",
  // "actual-y" and the layout size in points); false without a native window.
  bool getWindowGeometry(CScreenRect& screen, CScreenRect& content);
  // Pulls a window that has mostly left its screen back ("x" stored, "y"
  // with its handler); nothing for an embedded window or one not shown.
  [[nodiscard]] CError* constrainToScreen();
  // The upward flip of a popup aligned "bottom" or "bottom-local-center":
  // when it would end within 50 points of the bottom of the visible area
  // (or its opener sits in the lower half of its window), it opens upwards,
  // its bottom at its anchor ("is-manual-coords") or at the opener's top,
  // provided that leaves 50 points to the top; "y" is stored without its
  // handler.
  [[nodiscard]] CError* placePopupAbove();
  // Places the window by its root view's "window-alignment" from its base
  // position ("window-x", "window-y"): "bottom" there; "bottom-center",
  // "center", "bottom-local-center", "center-overlay", "left" and "right"
  // offset from it by the opener view's place in its window and this
  // window's size; "cursor" just below right of the mouse. Then the upward
  // flip; a main window of its own is centred on the main screen's visible
  // area. "x" and "y" are stored without their handler. Fails on any other
  // alignment; nothing while the root view has no size.
  [[nodiscard]] CError* createWindow();
  // The visible area of the main screen (all 0 without one).
  static CScreenRect getMainScreenVisibleRect();
  // The outermost window of a chain of popups (this one when its root view
  // is held by no view of another window).
  CWindowRenderer* getTopOpenerWindow();
  // Embedded in a host's window (a native child window).
  bool isEmbedded() const;
  // Opens the native window as the class comment says; nothing when it is
  // open already or no platform is installed. Fails when the platform makes
  // no native window.
  [[nodiscard]] CError* openNativeWindow();
  // What its own native window is for: the main window, a modal window
  // (the root view's "is-modal-window"), a popup, a helper window, else a
  // floating one; owned by its parent window's native window.
  CNativeWindowRole getNativeRole();

  //==== position memory
  // The window of the view that holds this window's root view, or null.
  CWindowRenderer* getParentWindow() const;
  // "winpos-<id>", or "winpos-<parent id>-<id>" with a parent window (ids:
  // the root views' "window-position-id").
  CString getPositionKey(const CWindowRenderer* parent) const;
  // Writes where the window is ("x y", whole points; with a parent window the
  // offset from it in the parent's layout units) into the local store, or the
  // global one with "is-window-position-stored-globally"; only for a window
  // whose root view has "is-window-position-stored" and that the mouse moved
  // over.
  [[nodiscard]] CError* storeWindowPosition();
  // Moves the window to its stored position, kept within the work area of
  // the screen that holds it; nothing without an entry, with a malformed one
  // or where no screen holds it. Needs the root view's
  // "is-window-position-storing-enabled"; fails when it has no
  // "window-position-id".
  [[nodiscard]] CError* restoreWindowPosition();
  bool isMouseMoved() const noexcept { return isMouseMoved_; }
  // The opener's window position the position check first saw.
  void getOpenerPosition(f64& x, f64& y) const noexcept {
    x = openerX_;
    y = openerY_;
  }

  //==== frames
  // The dirty area snapped outwards to whole steps of the backing scale and
  // clipped to the window's pixels; empty (all 0) when nothing is left.
  static CPixelRect snapDirtyRect(const CSectorRect& dirty, f64 step, const CPixelRect& window) noexcept;
  CPixelRect getDirtyRect();
  // Render jobs for a frame's estimated work (400 per view drawing plus the
  // pixels drawn): rounded(work / 600000), at most helpers.
  static i32 renderJobCount(i64 work, i32 helpers) noexcept;
  // The helping threads of a paint; below 0 (the default): the processor's.
  void setHelpingThreads(i32 count) noexcept { helpingThreads_ = count; }
  // Lays out the root view and moves the views' pending redraws into the
  // sector map.
  [[nodiscard]] CError* flushLayout();
  i32 getPaintCount() const noexcept { return paintCount_; }
  // Whether the native window can be seen (true without one: nothing then
  // says otherwise).
  bool isViewable() const;
  // The native window became viewable or stopped being so.
  [[nodiscard]] CError* onViewabilityChanged(bool viewable);
  // Paints that showed pixels in the native window, since the renderer was made.
  i64 getPresentedFrames() const noexcept { return presentedFrames_; }
  // Waits until the system has drawn every frame presented so far.
  void finishPresenting() const;
  // Render jobs of the last paint, and its estimated work.
  i32 getLastRenderJobs() const noexcept { return lastRenderJobs_; }
  i64 getLastFrameWork() const noexcept { return lastFrameWork_; }

  //==== input
  // Until this time (the shared clock) "focus-lost" leaves the keyboard
  // focus alone: a text view asking for the virtual keyboard sets it.
  f64 focusLostGuard = 0.0;
  // The code a key event delivers to the key-focus view: Control
  // combinations become the edit commands (Control+Tab and Control+Enter
  // stay as they are); 0 delivers nothing.
  static i32 translateKeyCode(i32 code, bool ctrl, bool shift) noexcept;

  //==== overrides
  [[nodiscard]] CError* init() override;
  // CObject's, then the main window tells the shared data it is.
  [[nodiscard]] CError* initAttrs() override;
  // CObject's, then finds the timer children.
  [[nodiscard]] CError* initChilds() override;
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
  f64 readVisualScale() const;
  CUIPlatformWindow* nativeWindow() const;
  // The host's window the main window is embedded in (its "ParentWindow"),
  // 0 for a window of its own.
  u64 getHostParentWindow() const;
  void invalidateViewRect(const CPixelRect& rect);
  [[nodiscard]] CError* dispatchButton(CAttrMap& data, i32 button, bool press);
  [[nodiscard]] CError* runKey(CAttrMap* data, const char* name);
  // Stores "x" and "y" (either may be skipped) without their handler.
  [[nodiscard]] CError* storePosition(const f64* x, const f64* y);
  // The layout size in points.
  void getSizeInPoints(f64& width, f64& height);
  // "actual-x" and "actual-y" from the native window, when there is one.
  void refreshActualPos();
  void leaveOpenWindows();

  bool isPixelSizeDirty_ = true;
  CTarget<CGlobalSettings*> globalSettings_;
  CString uniqueName_;
  CTarget<CWindowSharedData*> windowSharedData_;
  bool isOpen_ = false;
  i32 keyboardTakes_ = 0;
  i32 positionUpdates_ = 0;
  bool isMouseInside_ = false;
  bool isMouseMoved_ = false;
  bool isMainWindow_ = false;
  bool isPluginVst_ = false;
  bool isHelperWindow_ = false;
  bool isPopupWindow_ = false;
  bool isLocalPopup_ = false;
  bool isPositionStored_ = false;
  bool isPositionStoredGlobally_ = false;
  bool isClosing_ = false;
  bool isListed_ = false;
  bool isPlacing_ = false;
  // Where the opener's window was when the position check first looked; a
  // window at the screen's corner is at 0, 0, so a flag says whether it has.
  bool hasOpenerPosition_ = false;
  f64 openerX_ = 0.0;
  f64 openerY_ = 0.0;
  f64 creationTime_ = 0.0;
  f64 autoClickDeadline_ = 0.0;
  f64 baseX_ = 0.0;
  f64 baseY_ = 0.0;
  i32 scaleChanges_ = 0;
  CUpdateTimer* autoClickTimer_ = nullptr;
  CUpdateTimer* deactivateTimer_ = nullptr;
  CUpdateTimer* renderTimer_ = nullptr;
  CIntervalTimer* positionTimer_ = nullptr;
  i32 paintCount_ = 0;
  i64 presentedFrames_ = 0;
  i32 helpingThreads_ = -1;
  i32 lastRenderJobs_ = 0;
  i64 lastFrameWork_ = 0;
  std::unique_ptr<CSectorPainterOf<CView, CSectorViewAccess<CView>>> painter_;
  std::vector<CPixelRect> exposedParts_; // onPaint's, kept to reuse their blocks
  std::vector<CPixelRect> remainingParts_;
  // The native window this renderer opened itself (tests may join their own).
  std::unique_ptr<CWinNativeWindow> ownNative_;
};

// Appends the parts of a that b does not cover to out: a whole when they do
// not overlap, else up to four strips (left, right, top, bottom).
void subtractRect(const CPixelRect& a, const CPixelRect& b, std::vector<CPixelRect>& out);

} // namespace kel

#pragma once
// CWindowSharedData (creator tag "ui:window-shared-data"): what the windows
// of one editor share; declared once as "ui.window-shared-data".
//
// Holds the list of the open windows' object paths: a window adds its path
// when it opens and removes it when it closes; objects that change the look
// of every window (the style) walk the list to redraw each window.
//
// It also keeps the update-timer groups (children "group-timer", one per
// period in milliseconds, made from "update-timer-group-tag", default
// "ui:update-timer-group"), the input-device state of the tree with its
// counted cursor hiding, the popup counter, and references to its children
// "window-closer" and "window-opener" (bound by initChilds).
//
// Windows: the open windows in the order they initialised, the main window,
// modal blocking (every window's root view gets "is-blocked": 0 for the
// last modal window, the windows inside it and all windows while none is
// modal, else 1), the current popup, the keyboard focus ("blur" to the old
// view, "focus" {"is-tab"} to the new), the hover chain ("mouse-exit",
// "mouse-enter", "mouse-top-exit", "mouse-exit-top", "mouse-enter-top"; a
// change asked for during a dispatch follows it), the hint shown in a
// window's status object, and a nested event loop over the platform's own
// connection. Windows, views and the popup are kept by full name and looked
// up when used, so a deleted one is simply not found.
//
// Images: views request the image layers they draw while a frame is
// prepared (requestPreparedImage); a layer prepared at that UI scale before
// fills the record at once, any other waits. prepareImages, called after the
// frame's preparation and before its render jobs, rasterises the waiting
// layers once per scale, with image jobs on the worker pool when the work is
// large, and fills every waiting record; the renderings stay for the life of
// the shared data.
//
// Ownership: the paths are copies; the groups are children; the cursor
// device (a native window's platform cursor) is not owned (the window layer
// sets it and clears it before it goes). Threads: user-interface thread
// only, except that image jobs share the scale entries under the prepare
// lock while prepareImages runs.

#include "Core/Tree/CObject.h"
#include "Core/CStringList.h"
#include "Core/Tree/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/Windows/CHIDInfo.h"
#include "UI/Drawing/CPreparedImagePool.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"
#include "Platform/CSpinLock.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace kel {

class CColor;
class CImageLayer;
class CUIPlatformCursor;
class CUpdateTimer;
class CUpdateTimerGroup;
class CView;
class CWindowRenderer;

class CWindowSharedData : public CObject {
public:
  CWindowSharedData() = default;
  ~CWindowSharedData() override;

  // Adds path once; a path already listed stays where it is.
  void addOpenWindow(const CString& path);
  // Removes path when listed.
  void removeOpenWindow(const CString& path);
  const CStringList& getOpenWindows() const noexcept { return openWindows_; }

  // The character code of the mouse button held down ('L' or 'R'); '?' while none is.
  i32 heldMouseButton = '?';

  // Seconds of the monotonic clock since start-up, set by updateTime (the
  // window renderer calls it once per frame); the views' fades and the
  // windows' timeouts measure time with it.
  f64 frameTime = 0.0;
  void updateTime();

  //==== windows
  // Lists the window (once) and re-evaluates modal blocking.
  [[nodiscard]] CError* addWindow(CWindowRenderer* window);
  // Unlists it and re-evaluates modal blocking; the main window's path goes
  // with it. Terminating the program is not the plug-in's: nothing more.
  [[nodiscard]] CError* removeWindow(CWindowRenderer* window);
  void setMainWindow(CWindowRenderer* window);
  CWindowRenderer* getMainWindow();
  // "is-blocked" of every open window's root view, as the class comment says;
  // with a modal window the hint and the hover are cleared too. An open
  // window that cannot be found is an error.
  [[nodiscard]] CError* updateBlockedWindows();
  void setPopup(CObject* opener, CWindowRenderer* popup);
  CWindowRenderer* getPopupWindow();
  CObject* getPopupOpener();
  CView* getPopupRootView();

  //==== mouse routing
  // The view that received the last press, and the view that captured the
  // mouse with it ("is-intercepting"); null when none (or gone).
  CView* getPressedView();
  void setPressedView(CView* view);
  CView* getCaptureView();
  void setCaptureView(CView* view);
  bool isRightClickSimulated = false;
  // The top-most view under the mouse (input-device position): in the popup
  // window when the mouse is over it, else in window (none while it is
  // blocked), strictly inside the root view's inner borders; hint mode and
  // the skipping of click-through views as the sector map's findViewAt.
  CView* findViewUnderCursor(CWindowRenderer* window, bool hintMode, bool skipClickThrough);

  //==== keyboard focus, hover and hint
  // Moves the keyboard focus to view (null: nobody); a view that is not
  // "is-focusable" or is disabled (itself or a parent) takes none, but the
  // old one is blurred all the same.
  [[nodiscard]] CError* setKeyFocusView(CView* view, bool tab);
  CView* getKeyFocusView();
  [[nodiscard]] CError* setHoverView(CView* view);
  // Full names of the hovered view and its parents, innermost first.
  const CStringList& getHoverChain() const noexcept { return hoverChain_; }
  [[nodiscard]] CError* setHintSource(CView* view, CWindowRenderer* window);
  // Shows the first non-empty "hint" of the hint view and its parents in the
  // hint window's status object (at "." + the root view's
  // "window-status-path"), as its "title".
  [[nodiscard]] CError* setHintView();
  void setClickedHelperWindow(CWindowRenderer* window);
  const CString& getClickedHelperWindow() const noexcept { return clickedHelperWindow_; }

  //==== nested event loop
  // Dispatches up to count waiting events of the platform (with wait, blocks
  // for the first); answers true at once when called from an event it
  // dispatches. Answers whether an open window is not closing.
  bool pumpEvents(bool wait, i32 count);
  bool isEventLoopRunning() const noexcept { return isEventLoopRunning_; }

  //==== update timers
  // Enters timer in the group of its period, making the group when needed.
  [[nodiscard]] CError* addUpdateTimer(CUpdateTimer* timer);
  // Takes timer out of the group of its period; an emptied group is released.
  void removeUpdateTimer(CUpdateTimer* timer);
  // The group of a period, or null.
  CUpdateTimerGroup* findTimerGroup(i32 ms) const;
  i32 getTimerGroupCount() const noexcept { return groups_.count(); }

  //==== input devices and the cursor
  CHIDInfo& getHIDInfo() noexcept { return hidInfo_; }
  CUIPlatformCursor* getCursorDevice() const noexcept { return cursorDevice_; }
  void setCursorDevice(CUIPlatformCursor* device) noexcept { cursorDevice_ = device; }
  // One counted hide (show false) or show; the cursor is hidden while the
  // count is positive. More shows than hides are logged and drive the count
  // below 0, so that a later hide only evens it out.
  void showCursor(bool show);
  // Shows a hidden cursor at once (logged) and sets the count to 0.
  void showCursorForced();
  // Moves the cursor by program: the position and drag point become the
  // point, every registered drag is told, then the pointer is warped there
  // (its motion swallowed by the device).
  void moveMouseCursor(f64 x, f64 y);
  // Keeps an endless drag away from the screen edges: a position within 70
  // points of an edge of its screen's work area (the installed platform's
  // first screen holding it) jumps by the area's size less 140 to the other
  // side. Returns whether the cursor moved; nothing moves without such a
  // screen.
  bool wrapAroundMouseCursor();

  //==== popups and window negotiation
  // Hands a request to open a window from a template to the opener
  // (".window-opener"), which opens it at once or, while closingWindow (may
  // be empty) is still open, later.
  [[nodiscard]] CError* openWindow(const CString& opener, const CString& templateTag,
                                   const CString& windowName, const CAttrMap& parameters,
                                   const CString& closingWindow, bool showErrors);
  // The next popup number: 1 for the first popup of the tree.
  i32 takePopupNumber() noexcept { return ++popupCounter_; }
  // Asks the windows of window (its root view and every open window whose
  // root view lies within it: modal dialogs first, then the others, each in
  // reverse opening order) whether it may close; window gets
  // "perform-close-window" when all allow.
  [[nodiscard]] CError* requestCloseWindow(CObject* window);
  CWindowCloser* getWindowCloser() { return windowCloser_.resolve(); }
  CWindowOpener* getWindowOpener() { return windowOpener_.resolve(); }

  //==== prepared images
  // The records the views of the windows take for the layers they draw.
  CPreparedImagePool& getImagePool() noexcept { return imagePool_; }
  // Fills record with layer tinted by colour at opacity, as drawn at the
  // window's UI scale: an encoded layer as it is, a raw one through its
  // rendering at that scale (made once per scale and kept by the layer).
  // shade is the fill shade of the request; a layer's pixels choose their
  // shades themselves (one byte: shade 255; two bytes: their shade byte).
  void requestPreparedImage(CPreparedImage& record, CImageLayer* layer, const CColor& colour, i32 shade,
                            f64 opacity, f64 uiScale);
  // The rendering requestPreparedImage fills a record from for layer at
  // uiScale: an encoded layer itself, a raw layer's rendering once made;
  // null while it waits or for a null layer. A rendering stays as long as
  // the shared data, so its holder may keep it.
  const CImageLayer* findRendering(CImageLayer* layer, f64 uiScale) const;
  // Rasterises every waiting layer and fills its records, with up to
  // helpers image jobs beside the calling thread. A record requested before
  // the pool's current frame is left alone: the pool may have handed it to
  // another view since, and its colour may be gone.
  void prepareImages(i32 helpers);
  // Image jobs started by the last prepareImages, over all scales.
  i32 getLastImageJobCount() const noexcept { return lastImageJobCount_; }
  // Layers rasterised for the windows so far, over all scales.
  i32 getPreparedImageCount() const noexcept { return preparedImageCount_.load(); }
  // Scales images were requested at, in the order first requested.
  i32 getImageScaleCount() const noexcept { return static_cast<i32>(scales_.size()); }
  // How many image jobs a scale's waiting work gets: min(pending - 1,
  // round((pixels x 35 + resampled x 14) x 1.25e-6), helpers), at least 0.
  static i32 imageJobCount(i32 pending, i64 pixelWork, i64 resampleWork, i32 helpers) noexcept;

  //==== overrides
  // Binds the closer and opener references.
  [[nodiscard]] CError* initChilds() override;

private:
  struct CWaitingImage {
    CPreparedImage* record;
    const CColor* colour;
    f64 opacity;
    u64 frame; // the pool's frame at the request
  };
  struct CScaleEntry {
    f64 scale = 1.0;
    std::map<CImageLayer*, CImageLayer*> prepared;
    std::map<CImageLayer*, std::vector<CWaitingImage>> pending;
    i64 pixelWork = 0;
    i64 resampleWork = 0;
  };
  class CPrepareThread;

  // Rasterises one waiting layer of entry; answers whether another waits.
  bool prepareNextImage(CScaleEntry& entry);
  // The entry of uiScale; null before any request at that scale.
  CScaleEntry* findScaleEntry(f64 uiScale) const noexcept;
  CView* findView(const CString& path);
  CWindowRenderer* findWindow(const CString& path);
  static CString nameOf(const CObject* object);
  static bool isDisabledInTree(CView* view);
  [[nodiscard]] CError* runHoverChange(CView* view);

  CString pressedView_;
  CString captureView_;
  CString keyFocusView_;
  CString keyFocusWindow_;
  CString hintView_;
  CString hintWindow_;
  CStringList hoverChain_;
  bool isHoverBusy_ = false;
  bool isHoverPending_ = false;
  CString pendingHoverView_;
  bool isEventLoopRunning_ = false;
  CString mainWindow_;
  CString popupOpener_;
  CString popupWindow_;
  CString clickedHelperWindow_;
  CSpinLock prepareLock_;
  std::vector<std::unique_ptr<CScaleEntry>> scales_;
  i32 lastImageJobCount_ = 0;
  std::atomic<i32> preparedImageCount_{0};
  CPreparedImagePool imagePool_;
  CStringList openWindows_;
  CTreeMap<i32, CUpdateTimerGroup*> groups_;
  CHIDInfo hidInfo_;
  CUIPlatformCursor* cursorDevice_ = nullptr;
  i32 popupCounter_ = 0;
  CTarget<CWindowCloser*> windowCloser_;
  CTarget<CWindowOpener*> windowOpener_;
};

} // namespace kel

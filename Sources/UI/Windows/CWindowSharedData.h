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
// Ownership: the paths are copies; the groups are children; the cursor
// device (a native window's platform cursor) is not owned (the window layer
// sets it and clears it before it goes). Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CStringList.h"
#include "Core/Tree/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/Windows/CHIDInfo.h"
#include "UI/Drawing/CPreparedImagePool.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"

namespace kel {

class CColor;
class CImageLayer;
class CUIPlatformCursor;
class CUpdateTimer;
class CUpdateTimerGroup;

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

  // Seconds of the monotonic clock since start-up, set by the window renderer
  // once per frame; the views' fades measure time with it.
  f64 frameTime = 0.0;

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
  // count is positive.
  void showCursor(bool show);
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

  //==== overrides
  // Binds the closer and opener references.
  [[nodiscard]] CError* initChilds() override;

private:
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

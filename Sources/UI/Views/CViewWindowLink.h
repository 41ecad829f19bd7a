#pragma once
// CViewWindowLink: what every view does with the window that shows it: close
// or minimise it, answer the close negotiation, open, toggle and place
// popups, forward popup results, and move, hide and read the mouse cursor
// for controls (it is also the drag host of the view's drags).
//
// A view provides the primitives (its object, window, area, scale, popup
// state, bound commands); the operations here follow from them. The window
// is found anew on every use; without one the window events, popups and
// cursor helpers do nothing, without error.
//
// Popups: a request ("popup-toggle") closes the view's local popup or the
// popup registered under its tag in the outermost window of the popup chain,
// or opens a new window "popup-<n>" (n from the shared data's counter) from
// the tag's template through the shared data's opener, placed below the view
// (or at "shift-x", "shift-y" with "is-manual-coords"). "popup-created"
// registers the new window; "popup-result" runs the view's commands, passes
// the result on to "popup-result-target" and closes the popup.
//
// Errors: the operations return the errors of the events they run and of the
// objects they look up; the cursor helpers and the error popup log theirs.
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/CTreeMap.h"
#include "UI/Windows/CDragInfo.h"

namespace kel {

class CWindowRenderer;
class CWindowSharedData;

// The popup bookkeeping a view keeps.
struct CViewPopupState {
  CString localPopupName;
  bool isLocalPopupOpen = false;
  // Popup tag -> full name of the window opened for it.
  CTreeMap<CString, CString> windowTags;
};

class CViewWindowLink : public CDragHost {
public:
  ~CViewWindowLink() override = default;

  //==== primitives the view provides
  virtual CObject* getViewObject() = 0;
  // The window of the view, or null.
  virtual CWindowRenderer* getWindow() = 0;
  virtual CWindowSharedData* getViewSharedData() = 0;
  // x, y, width, height in window pixels.
  virtual void getViewArea(f64 area[4]) = 0;
  virtual void getViewClipArea(f64 area[4]) = 0;
  // The root layout's UI scale (design units to pixels).
  virtual f64 getUIScale() = 0;
  virtual CViewPopupState& getPopupState() = 0;
  // The view of the outermost window of the popup chain, or null.
  virtual CViewWindowLink* getTopWindowView() = 0;
  // Runs the view's commands bound to event.
  [[nodiscard]] virtual CError* runBoundCommands(const CString& event, CAttrMap* data) = 0;

  //==== events
  [[nodiscard]] CError* closeWindow();
  [[nodiscard]] CError* minimizeWindow();
  // Confirms at once to the closer named by "window-closer".
  [[nodiscard]] CError* preCloseWindow(CAttrMap* data);
  [[nodiscard]] CError* popupToggle(CAttrMap* data);
  [[nodiscard]] CError* popupCreated(CAttrMap* data);
  [[nodiscard]] CError* popupResult(CAttrMap* data);
  // The view's local popup has closed: unless the pointer is over this view
  // (a press on it closed the popup, and its release's toggle takes that as
  // its own), the popup is forgotten, so the next toggle opens a new one.
  [[nodiscard]] CError* popupClosed();

  //==== helpers
  // Opens (or reopens) the error popup of "win-error-message-tag"; errors are logged.
  void showErrorMessage(const CString& text, const CString& title, bool showCopyButton);
  // The mouse in window pixels, or relative to the view's (clip) area; see the class comment.
  bool getMousePosition(f64 out[2], bool useClipArea, bool relative);

  //==== CDragHost
  CObject* getDragObject() override { return getViewObject(); }
  CHIDInfo* getCursorState() override;
  void getWindowScreenOrigin(f64& x, f64& y) override;
  f64 getWindowScale() override { return 1.0; } // the system scale of X11 windows
  void setCursorShown(bool shown) override;
  void moveMouseCursor(f64 x, f64 y) override;
  void moveMouseCursorInView(f64 x, f64 y) override;
  [[nodiscard]] CError* wrapAroundMouseCursor() override;
};

} // namespace kel

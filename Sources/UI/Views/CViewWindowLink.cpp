/*
 * Serves a view's window, popup and cursor requests by finding the window on each call and running
 * events on it by name. A popup request goes through popupToggle; popupCreated then records the
 * new window's name, either in this view or in the top view's tag map, and later toggles look
 * there to decide between closing and opening. Positions are worked out in window pixels and
 * divided by the pixel density before they go to the window. A missing window is not an error.
 */
#include "UI/Views/CViewWindowLink.h"

#include "Core/CLog.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cstdio>

namespace kel {

namespace {

const char kSpectrumEditorTag[] = "ui:spectrum-editor";

// Creates the entry or overwrites it, so a value set after a copied record replaces the copied
// one.
void setText(CAttrMap& map, const char* name, const CString& value) {
  map.findOrInsert(CString(name))->value.setText(value);
}

bool readBool(const CAttrMap& map, const char* name) {
  return kel::getAttrBool(map, CString(name));
}

f64 readDouble(const CAttrMap& map, const char* name) {
  return kel::getAttrDouble(map, CString(name));
}

// Runs a window event whose error only goes to the log.
void runLogged(CObject* window, const char* event) {
  if (CError* error = window->runEvent(CString(event)))
    logAndDestroyError(error);
}

} // namespace

//==== window events

CError* CViewWindowLink::closeWindow() {
  if (CWindowRenderer* window = getWindow())
    KEL_TRY(window->runEvent(CString("close-window")));
  return nullptr;
}

CError* CViewWindowLink::minimizeWindow() {
  if (CWindowRenderer* window = getWindow())
    KEL_TRY(window->runEvent(CString("minimize-window")));
  return nullptr;
}

CError* CViewWindowLink::preCloseWindow(CAttrMap* data) {
  CObject* view = getViewObject();
  CObject* closer = nullptr;
  // A closer that cannot be found ends the call with an error here, before the pointer is used.
  KEL_TRY(view->findObjectChecked(closer, kel::getAttrString(*data, CString("window-closer"))));
  CAttrMap record;
  // The queue id goes back unchanged, together with this view's full name as the window being
  // confirmed.
  putInt(record, "queue-id", kel::getAttrInt(*data, CString("queue-id")));
  setText(record, "window", view->getFullName());
  KEL_TRY(closer->runEvent(CString("confirm-close-window"), &record));
  return nullptr;
}

//==== popups

CError* CViewWindowLink::popupToggle(CAttrMap* data) {
  // Looks for an open popup first in the view's local record, then under the tag in the top view.
  // One that is found gets closed, and the call ends there unless "is-popup-toggle-always-create"
  // is set; otherwise a request for a new window is built and handed to the shared data.
  CObject* view = getViewObject();
  CViewPopupState& state = getPopupState();
  const CString tag(kel::getAttrString(*data, CString("popup-tag")));
  const bool alwaysCreate = readBool(*data, "is-popup-toggle-always-create");
  CString closing;
  bool checkTags = true;
  if (!state.localPopupName.isEmpty()) {
    if (CObject* popup = view->findObject(state.localPopupName)) {
      // The name is taken before the close event runs, because openWindow later receives it as the
      // window being closed.
      closing = popup->getFullName();
      KEL_TRY(popup->runEvent(CString("close-window")));
      if (!alwaysCreate) {
        state.localPopupName = CString();
        state.isLocalPopupOpen = false;
        return nullptr; // the toggle closed the popup
      }
      // One popup has been closed already; checking the tag as well could close a second one and
      // overwrite its name in closing.
      checkTags = false;
    } else {
      // The recorded name no longer leads to an object, so the record is dropped and the tag gets
      // its turn.
      state.localPopupName = CString();
      state.isLocalPopupOpen = false;
    }
  }
  if (checkTags) {
    CViewWindowLink* top = getTopWindowView();
    // Tags are kept in the top window's view, so views that share this top view find each other's
    // popups.
    const CString* registered = top != nullptr ? top->getPopupState().windowTags.lookup(tag) : nullptr;
    CObject* popup = registered != nullptr ? view->findObject(*registered) : nullptr;
    // A window the user closed by its own means may linger as an object: the
    // toggle opens a new one rather than closing it a second time.
    auto* registeredWindow = dynamic_cast<CWindowRenderer*>(popup);
    if (registeredWindow != nullptr && registeredWindow->isOpen()) {
      closing = popup->getFullName();
      KEL_TRY(popup->runEvent(CString("close-window")));
      if (!alwaysCreate)
        return nullptr;
    }
  }
  CWindowRenderer* window = getWindow();
  CWindowSharedData* shared = getViewSharedData();
  // Only opening needs a tag: with an empty one, the code above can still close a local popup.
  if (tag.isEmpty() || window == nullptr || shared == nullptr)
    return nullptr;

  // The request is a new map, so the caller's data stays as it was. The names listed below are
  // left out of the copy; "is-manual-coords" comes back as 1 only when it was true.
  CAttrMap request;
  for (auto* n = data->first(); n != nullptr; n = CAttrMap::next(n)) {
    static const char* const kDropped[] = {"do-showerror", "is-manual-coords", "is-same-width", "shift-x",
                                           "shift-y",      "tag",              "width-modif"};
    bool dropped = false;
    for (const char* name : kDropped)
      dropped = dropped || CString::equals(n->key, CString(name));
    if (!dropped)
      request.findOrInsert(n->key)->value = n->value;
  }
  setText(request, "opener", view->getFullName());
  const f64 scale = getUIScale();
  f64 area[4];
  getViewArea(area);
  f64 x = 0.0;
  f64 y = 0.0;
  // Manual coordinates count from the window's origin; otherwise the shifts count from the view's
  // lower left corner. With a view at x 100, y 50 and height 30, zero shifts give the pixel
  // position 100, 80.
  if (readBool(*data, "is-manual-coords")) {
    x = readDouble(*data, "shift-x") * scale;
    y = readDouble(*data, "shift-y") * scale;
    putInt(request, "is-manual-coords", 1);
  } else {
    x = area[0] + readDouble(*data, "shift-x") * scale;
    y = area[1] + area[3] + readDouble(*data, "shift-y") * scale;
  }
  // The window's "actual-x" and "actual-y" are added after the division, so only the offset inside
  // the window is converted: at density 2, pixel 100, 80 adds 50, 40 to them.
  const f64 toPoints = 1.0 / getPixelDensity();
  putDouble(request, "window-x", x * toPoints + window->getAttrDouble("actual-x"));
  putDouble(request, "window-y", y * toPoints + window->getAttrDouble("actual-y"));
  // The view's width is in pixels and "width-modif" in design units; the result is in design
  // units. At scale 2, a 200 pixel view with a modifier of 10 gives (20 + 200) / 2 = 110.
  if (readBool(*data, "is-same-width"))
    putDouble(request, "popup-width", (readDouble(*data, "width-modif") * scale + area[2]) / scale);
  else
    setText(request, "popup-width", CString("compact"));
  setText(request, "window-tag", tag);
  char nameText[32];
  // The counter belongs to the shared data, so views using the same shared data draw their numbers
  // from one sequence.
  std::snprintf(nameText, sizeof nameText, "popup-%d", shared->takePopupNumber());
  const CString name(nameText);
  CObject* opener = view;
  // For this tag the top window's view becomes the opener in place of the view that was clicked;
  // without a top view the opener name is empty.
  if (CString::equals(tag, CString(kSpectrumEditorTag))) {
    CViewWindowLink* top = getTopWindowView();
    opener = top != nullptr ? top->getViewObject() : nullptr;
  }
  const CString openerName = opener != nullptr ? opener->getFullName() : CString();
  KEL_TRY(shared->openWindow(openerName, tag, name, request, closing, readBool(*data, "do-showerror")));
  return nullptr;
}

CError* CViewWindowLink::popupCreated(CAttrMap* data) {
  // A local popup is recorded in this view alone. Others go into the top view's map, where a new
  // window replaces an earlier one under the same tag.
  const CString window(kel::getAttrString(*data, CString("window")));
  if (readBool(*data, "is-local-popup")) {
    CViewPopupState& state = getPopupState();
    state.localPopupName = window;
    state.isLocalPopupOpen = true;
    return nullptr;
  }
  if (CViewWindowLink* top = getTopWindowView())
    top->getPopupState().windowTags.findOrInsert(kel::getAttrString(*data, CString("window-tag")))->value = window;
  return nullptr;
}

CError* CViewWindowLink::popupClosed() {
  CViewPopupState& state = getPopupState();
  if (state.localPopupName.isEmpty())
    return nullptr;
  // A popup closed by a click beside it (or by a choice in it) lingers as an
  // object until the window layer releases it; the opener's next click must
  // open a new one rather than close that one a second time.
  CWindowSharedData* shared = getViewSharedData();
  CWindowRenderer* window = getWindow();
  CObject* under = shared != nullptr && window != nullptr ? shared->findViewUnderCursor(window, false, true) : nullptr;
  CObject* view = getViewObject();
  // Climbs from the view under the cursor through its owners. Reaching this view means the pointer
  // is over it or one of its descendants, and the record stays; running out of owners means it is
  // elsewhere.
  while (under != nullptr && under != view)
    under = under->getOwner();
  if (under == nullptr) {
    state.localPopupName = CString();
    state.isLocalPopupOpen = false;
  }
  return nullptr;
}

CError* CViewWindowLink::popupResult(CAttrMap* data) {
  CObject* view = getViewObject();
  // The forwarding step below writes the sender's name into "source", so a view that is its own
  // target receives its own name here and stops.
  if (CString::equals(kel::getAttrString(*data, CString("source")), view->getFullName())) {
    char line[1280];
    std::snprintf(line, sizeof line, "Infinite loop caused by popup-result-target // %s",
                  reinterpret_cast<const char*>(CString::narrowCopy(view->getFullName()).chars8()));
    logMessage(line, true);
    return nullptr;
  }
  KEL_TRY(runBoundCommands(CString("popup-result"), data));
  const CString targetPath(view->getAttrString("popup-result-target"));
  if (CObject* target = targetPath.isEmpty() ? nullptr : view->findObject(targetPath)) {
    // Forwards a copy, so that setting "source" does not alter the caller's record.
    CAttrMap copy;
    for (auto* n = data->first(); n != nullptr; n = CAttrMap::next(n))
      copy.findOrInsert(n->key)->value = n->value;
    setText(copy, "source", view->getFullName());
    KEL_TRY(target->runEvent(CString("popup-result"), &copy));
  }
  // Closing comes last: an error from a command or from the target returns earlier and the popup
  // is not told to close.
  if (CWindowRenderer* window = getWindow())
    KEL_TRY(window->runEvent(CString("popup-close")));
  return nullptr;
}

void CViewWindowLink::showErrorMessage(const CString& text, const CString& title, bool showCopyButton) {
  CObject* view = getViewObject();
  CAttrMap request;
  putInt(request, "do-showerror", 0);
  // With this set, a second error closes the popup already showing and opens a new one; a plain
  // toggle would only close it.
  putInt(request, "is-popup-toggle-always-create", 1);
  setText(request, "popup-tag", view->getAttrString("win-error-message-tag"));
  if (!title.isEmpty())
    setText(request, "title", title);
  putInt(request, "is-copy-to-clipboard-hidden", showCopyButton ? 0 : 1);
  setText(request, "title-message", text);
  CObject* root = view;
  // Names the top window's view as owner, or this view when there is no top view.
  if (CViewWindowLink* top = getTopWindowView())
    root = top->getViewObject();
  setText(request, "owner-window", root->getFullName());
  if (CError* error = popupToggle(&request))
    logAndDestroyError(error);
}

//==== the cursor

bool CViewWindowLink::getMousePosition(f64 out[2], bool useClipArea, bool relative) {
  CWindowRenderer* window = getWindow();
  CWindowSharedData* shared = getViewSharedData();
  // Without an open window the position is -1, -1 and the result false, so callers need to check
  // the result before using the numbers.
  if (window == nullptr || shared == nullptr || !window->isOpen()) {
    out[0] = out[1] = -1.0;
    return false;
  }
  // The origin is refreshed first because the window may have moved. A failure is only logged, and
  // the origin is then read as it stands.
  runLogged(window, "update-window-origin");
  f64 originX = 0.0;
  f64 originY = 0.0;
  window->getScreenOrigin(originX, originY);
  const CHIDInfo& state = shared->getHIDInfo();
  const f64 density = getPixelDensity();
  out[0] = density * (state.x - originX);
  out[1] = density * (state.y - originY);
  // In window pixels the window itself decides whether the mouse is inside; the relative form
  // tests the chosen area instead.
  if (!relative)
    return window->isMouseInside();
  f64 area[4];
  if (useClipArea)
    getViewClipArea(area);
  else
    getViewArea(area);
  out[0] -= area[0];
  out[1] -= area[1];
  // Widens the area a little on all four sides, so a position that rounding puts just past an edge
  // still counts as inside.
  constexpr f64 kMargin = 0.01;
  return out[0] > -kMargin && out[1] > -kMargin && out[0] < area[2] + kMargin && out[1] < area[3] + kMargin;
}

CHIDInfo* CViewWindowLink::getCursorState() {
  CWindowSharedData* shared = getViewSharedData();
  return shared != nullptr ? &shared->getHIDInfo() : nullptr;
}

void CViewWindowLink::getWindowScreenOrigin(f64& x, f64& y) {
  // Cleared first, so the caller gets 0, 0 when there is no open window.
  x = y = 0.0;
  CWindowRenderer* window = getWindow();
  if (window == nullptr || !window->isOpen())
    return;
  runLogged(window, "update-window-origin");
  window->getScreenOrigin(x, y);
}

void CViewWindowLink::setCursorShown(bool shown) {
  if (CWindowSharedData* shared = getViewSharedData())
    shared->showCursor(shown);
}

void CViewWindowLink::moveMouseCursor(f64 x, f64 y) {
  CWindowRenderer* window = getWindow();
  if (window == nullptr)
    return;
  runLogged(window, "update-window-origin");
  // Turns window pixels into the window's coordinates: x 300 at density 2 with "actual-x" 40
  // becomes 190.
  const f64 toPoints = 1.0 / getPixelDensity();
  CAttrMap record;
  putDouble(record, "x", x * toPoints + window->getAttrDouble("actual-x"));
  putDouble(record, "y", y * toPoints + window->getAttrDouble("actual-y"));
  if (CError* error = window->runEvent(CString("move-mouse-cursor"), &record))
    logAndDestroyError(error);
}

void CViewWindowLink::moveMouseCursorInView(f64 x, f64 y) {
  // Adds the view's corner, so 0, 0 means the top left of the view rather than of the window.
  f64 area[4];
  getViewArea(area);
  moveMouseCursor(x + area[0], y + area[1]);
}

CError* CViewWindowLink::wrapAroundMouseCursor() {
  if (CWindowRenderer* window = getWindow())
    KEL_TRY(window->runEvent(CString("wrap-around-mouse-cursor")));
  return nullptr;
}

} // namespace kel

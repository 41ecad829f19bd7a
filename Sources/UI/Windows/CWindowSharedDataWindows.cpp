// CWindowSharedData: the open windows, modal blocking, the popup, keyboard
// focus, hover, hint, cursor hiding and the nested event loop.

#include "UI/Windows/CWindowSharedData.h"

#include "Core/CLog.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"

#include <string>

namespace kel {

namespace {

bool listHolds(const CStringList& list, const CString& name) {
  for (const CString* entry : list)
    if (CString::equals(*entry, name))
      return true;
  return false;
}

// Stops at the first match, because the removal shifts the entries behind it; a name that is not
// listed changes nothing.
void removeFirst(CStringList& list, const CString& name) {
  for (i32 i = 0; i < list.count(); ++i) {
    if (CString::equals(list[i], name)) {
      list.removeAt(i);
      return;
    }
  }
}

// A log line, followed by the object's full name when it has one.
void logWithName(const char* text, const CObject& object) {
  const CString name = object.getFullName();
  if (name.isEmpty()) {
    logMessage(text, true);
    return;
  }
  const std::string line = std::string(text) + " // " + name.toStdString();
  logMessage(line.c_str(), true);
}

} // namespace

void CWindowSharedData::updateTime() {
  frameTime = getSecondsSinceLoad();
}

CString CWindowSharedData::nameOf(const CObject* object) {
  return object != nullptr ? object->getFullName() : CString();
}

// An empty path gives null without a lookup, and the cast gives null when the object found is not
// a view, so callers have only null to test for.
CView* CWindowSharedData::findView(const CString& path) {
  return path.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(path));
}

CWindowRenderer* CWindowSharedData::findWindow(const CString& path) {
  return path.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(path));
}

// One disabled parent disables everything below it, so the walk goes up to the root view; null
// counts as not disabled.
bool CWindowSharedData::isDisabledInTree(CView* view) {
  for (CView* v = view; v != nullptr; v = v->getParentView())
    if (v->isDisabled())
      return true;
  return false;
}

//==== windows

CError* CWindowSharedData::addWindow(CWindowRenderer* window) {
  // The window must be listed before the re-evaluation, which reads only the list: a modal window
  // then blocks the others as soon as it is added.
  addOpenWindow(window->getFullName());
  KEL_TRY(updateBlockedWindows());
  return nullptr;
}

CError* CWindowSharedData::removeWindow(CWindowRenderer* window) {
  const CString name = window->getFullName();
  removeOpenWindow(name);
  if (CString::equals(mainWindow_, name))
    mainWindow_ = CString();
  // Runs after the name has left the list, so a modal window that closes no longer counts; an
  // earlier modal window still listed takes over, and with none left every window is freed.
  KEL_TRY(updateBlockedWindows());
  return nullptr;
}

void CWindowSharedData::setMainWindow(CWindowRenderer* window) {
  mainWindow_ = nameOf(window);
}

CWindowRenderer* CWindowSharedData::getMainWindow() {
  return findWindow(mainWindow_);
}

CError* CWindowSharedData::updateBlockedWindows() {
  CWindowRenderer* modal = nullptr;
  // First pass: find the modal window without changing anything, so a listed window that cannot be
  // found ends the call before any "is-blocked" is touched. Later matches overwrite earlier ones:
  // with modal windows A and then B open, B is chosen.
  for (const CString* name : openWindows_) {
    CWindowRenderer* window = nullptr;
    KEL_TRY(findObjectChecked(window, *name));
    CObject* root = window->getRootView();
    if (root != nullptr && root->getAttrBool("is-modal-window"))
      modal = window;
  }
  CObject* modalRoot = modal != nullptr ? modal->getRootView() : nullptr;
  const CString modalPath = nameOf(modalRoot);
  // Copied: a handler of "is-blocked" may open or close windows.
  const CStringList names(openWindows_);
  for (const CString* name : names) {
    // Found again by name and skipped when gone, unlike in the first pass, since the handlers run
    // by earlier turns may have removed it.
    CWindowRenderer* window = findWindow(*name);
    CObject* root = window != nullptr ? window->getRootView() : nullptr;
    if (root == nullptr)
      continue;
    // With modal B open over the main window and a list window inside B, the main window gets 1,
    // while B (root == modalRoot) and the list window (a descendant of modalPath) get 0. Without a
    // modal window the first test already gives 0 for all.
    const bool blocked = modalRoot != nullptr && root != modalRoot && !root->isDescendantOf(modalPath);
    KEL_TRY(root->setAttrInt(CString("is-blocked"), blocked ? 1 : 0));
  }
  if (modalRoot == nullptr)
    return nullptr;
  KEL_TRY(setHintSource(nullptr, nullptr));
  KEL_TRY(setHoverView(nullptr));
  return nullptr;
}

void CWindowSharedData::setPopup(CObject* opener, CWindowRenderer* popup) {
  popupOpener_ = nameOf(opener);
  popupWindow_ = nameOf(popup);
}

CWindowRenderer* CWindowSharedData::getPopupWindow() {
  return findWindow(popupWindow_);
}

CObject* CWindowSharedData::getPopupOpener() {
  return popupOpener_.isEmpty() ? nullptr : findObject(popupOpener_);
}

// Null when no popup is set, when its window is gone, or when its root is not a view.
CView* CWindowSharedData::getPopupRootView() {
  CWindowRenderer* popup = getPopupWindow();
  return popup != nullptr ? dynamic_cast<CView*>(popup->getRootView()) : nullptr;
}

void CWindowSharedData::setClickedHelperWindow(CWindowRenderer* window) {
  clickedHelperWindow_ = nameOf(window);
}

//==== mouse routing

CView* CWindowSharedData::getPressedView() { return findView(pressedView_); }
void CWindowSharedData::setPressedView(CView* view) { pressedView_ = nameOf(view); }
CView* CWindowSharedData::getCaptureView() { return findView(captureView_); }
void CWindowSharedData::setCaptureView(CView* view) { captureView_ = nameOf(view); }

CView* CWindowSharedData::findViewUnderCursor(CWindowRenderer* window, bool hintMode, bool skipClickThrough) {
  const f64 mx = hidInfo_.x;
  const f64 my = hidInfo_.y;
  // The window's rectangle in screen points, and its root view.
  struct CScreenFrame {
    CView* root = nullptr;
    f64 x = 0.0;
    f64 y = 0.0;
    f64 scale = 1.0;
    f64 area[4] = {};
  };
  // The mouse and the window's origin are in screen points, the view's area in its own pixels, so
  // the callers of this helper divide by scale: a width of 800 at density 2 covers 400 points. A
  // null root marks a frame that cannot be used.
  auto frameOf = [](CWindowRenderer* w) {
    CScreenFrame f;
    f.root = w != nullptr ? w->getRootViewOfWindow() : nullptr;
    if (f.root == nullptr)
      return f;
    w->getScreenOrigin(f.x, f.y);
    f.scale = f.root->getPixelDensity();
    f.root->getViewArea(f.area);
    return f;
  };
  CScreenFrame frame;
  if (CWindowRenderer* popup = getPopupWindow()) {
    const CScreenFrame p = frameOf(popup);
    // The left and top edges belong to the popup, the right and bottom edges do not: at x 100 and
    // 400 points wide it takes mx from 100 up to, but not including, 500.
    if (p.root != nullptr && mx >= p.x && my >= p.y && mx < p.x + p.area[2] / p.scale &&
        my < p.y + p.area[3] / p.scale)
      frame = p;
  }
  // Still null when there is no popup or the mouse is outside it; only then does window count, and
  // its blocked state is tested on this path alone.
  if (frame.root == nullptr) {
    if (window == nullptr || window->getRootView() == nullptr || window->getRootView()->getAttrBool("is-blocked"))
      return nullptr;
    frame = frameOf(window);
  }
  CViewArea* area = frame.root != nullptr ? frame.root->getArea() : nullptr;
  CViewSectorMap* map = frame.root != nullptr ? frame.root->getSectorMap() : nullptr;
  if (area == nullptr || map == nullptr)
    return nullptr;
  const f64 s = frame.scale;
  // The borders are in view pixels as well: with frame.x 100, a left border of 8 and density 2,
  // left is 104, and a mouse at exactly 104 finds nothing because the test below is strict.
  const f64 left = frame.x + area->value(CViewArea::kInnerBorderLeft) / s;
  const f64 top = frame.y + area->value(CViewArea::kInnerBorderTop) / s;
  const f64 right = frame.x + (frame.area[2] - area->value(CViewArea::kInnerBorderRight)) / s;
  const f64 bottom = frame.y + (frame.area[3] - area->value(CViewArea::kInnerBorderBottom)) / s;
  if (!(mx > left && my > top && mx < right && my < bottom))
    return nullptr;
  // Converts back from screen points to the root view's pixels: with frame.x 100 and s 2, a mouse
  // at 150 asks the map for x 100.
  return map->findViewAt((mx - frame.x) * s, (my - frame.y) * s, hintMode, skipClickThrough);
}

//==== keyboard focus

CView* CWindowSharedData::getKeyFocusView() {
  return findView(keyFocusView_);
}

CError* CWindowSharedData::setKeyFocusView(CView* view, bool tab) {
  // A focused view that has been deleted is looked up as null, the same as nobody having the
  // focus, so a request for null then ends at the next test.
  CView* old = findView(keyFocusView_);
  if (old == view)
    return nullptr;
  CWindowRenderer* newWindow = view != nullptr ? view->getWindow() : nullptr;
  bool blurOld = false;
  // The window's name was stored with the focus, so the old view is blurred only while that window
  // is still listed. Whether to blur is settled here, but the event itself waits until the new
  // state is stored.
  if (old != nullptr && listHolds(openWindows_, keyFocusWindow_)) {
    blurOld = !isDisabledInTree(old);
    if (CWindowRenderer* oldWindow = old->getWindow())
      CWindowRenderer::releaseKeyFocusWindow(oldWindow);
  }
  const bool accept = view != nullptr && view->getAttrBool("is-focusable") && !isDisabledInTree(view);
  if (accept) {
    // Stored before "blur" and "focus" are sent, so a handler that calls getKeyFocusView already
    // gets the new view.
    keyFocusView_ = view->getFullName();
    if (newWindow != nullptr)
      CWindowRenderer::setKeyFocusWindow(newWindow);
  } else {
    keyFocusView_ = CString();
  }
  keyFocusWindow_ = nameOf(newWindow);
  if (blurOld)
    KEL_TRY(old->runEvent(CString("blur")));
  if (accept) {
    CAttrMap data;
    data.findOrInsert(CString("is-tab"))->value.setInt(tab ? 1 : 0);
    KEL_TRY(view->runEvent(CString("focus"), &data));
  }
  return nullptr;
}

//==== hover

CError* CWindowSharedData::setHoverView(CView* view) {
  // A request made by a handler of the running dispatch is only noted, as changing hoverChain_ now
  // would upset runHoverChange. A later request replaces an earlier one, so just the last is
  // carried out. The flag is needed because an empty name is a valid request: hover nothing.
  if (isHoverBusy_) {
    pendingHoverView_ = nameOf(view);
    isHoverPending_ = true;
    return nullptr;
  }
  if (view == nullptr && hoverChain_.count() == 0)
    return nullptr;
  if (view != nullptr && hoverChain_.count() > 0 && CString::equals(hoverChain_[0], view->getFullName()))
    return nullptr;
  isHoverBusy_ = true;
  CError* error = runHoverChange(view);
  // Reset before the error is looked at, otherwise one failing handler would leave every later
  // hover change waiting.
  isHoverBusy_ = false;
  if (error != nullptr)
    return KEL_TRACE(error);
  if (isHoverPending_) {
    // Cleared before the nested call, which would otherwise take this same request for a new one
    // made during its own dispatch.
    isHoverPending_ = false;
    KEL_TRY(setHoverView(findView(pendingHoverView_)));
  }
  return nullptr;
}

CError* CWindowSharedData::runHoverChange(CView* view) {
  // Copied first, because the loop below takes names out of hoverChain_.
  const CString oldInner = hoverChain_.count() > 0 ? CString(hoverChain_[0]) : CString();
  CStringList chain;
  std::vector<CView*> entered;
  // Names found in both chains are struck from hoverChain_, so what remains there has been left.
  // From button, panel, root to label, panel, root: button remains and gets "mouse-exit", label
  // gets "mouse-enter". A disabled view joins the chain but is not told that it was entered.
  for (CView* v = view; v != nullptr; v = v->getParentView()) {
    const CString name = v->getFullName();
    chain.add(name);
    if (listHolds(hoverChain_, name))
      removeFirst(hoverChain_, name);
    else if (!isDisabledInTree(v))
      entered.push_back(v);
  }
  // Names, not views: a handler may delete views of the lists.
  CStringList exited;
  for (const CString* name : hoverChain_)
    if (findView(*name) != nullptr)
      exited.add(*name);
  CStringList enteredNames;
  for (CView* v : entered)
    enteredNames.add(v->getFullName());
  // Replaced before the first event, so handlers that read getHoverChain see the new chain.
  hoverChain_ = chain;

  for (const CString* name : exited)
    if (CView* v = findView(*name))
      KEL_TRY(v->runEvent(CString("mouse-exit")));
  for (const CString* name : enteredNames)
    if (CView* v = findView(*name))
      KEL_TRY(v->runEvent(CString("mouse-enter")));
  // Starts at 1 to leave out the innermost view: its parents are told on each change that they are
  // not the top one, even those that were in the chain before.
  for (i32 i = 1; i < chain.count(); ++i)
    if (CView* v = findView(chain[i]))
      KEL_TRY(v->runEvent(CString("mouse-top-exit")));
  const CString newInner = chain.count() > 0 ? CString(chain[0]) : CString();
  if (!CString::equals(oldInner, newInner)) {
    if (CView* v = findView(oldInner))
      KEL_TRY(v->runEvent(CString("mouse-exit-top")));
    if (CView* v = findView(newInner))
      KEL_TRY(v->runEvent(CString("mouse-enter-top")));
  }
  return nullptr;
}

//==== hint

CError* CWindowSharedData::setHintSource(CView* view, CWindowRenderer* window) {
  if (findView(hintView_) == view)
    return nullptr;
  hintView_ = nameOf(view);
  // The window is chosen in this order: the one given, the view's own, the one that last showed a
  // hint. The last choice is what lets a call with two nulls, as from updateBlockedWindows, empty
  // the old title.
  CWindowRenderer* shown = window;
  if (shown == nullptr && view != nullptr)
    shown = view->getWindow();
  if (shown == nullptr)
    shown = findWindow(hintWindow_);
  if (shown == nullptr)
    return nullptr;
  hintWindow_ = shown->getFullName();
  KEL_TRY(setHintView());
  return nullptr;
}

CError* CWindowSharedData::setHintView() {
  CWindowRenderer* window = findWindow(hintWindow_);
  CObject* root = window != nullptr ? window->getRootView() : nullptr;
  // A window without a status line has nowhere to show a hint; a hint that
  // changes under it (a selector's, as the group changes) is no fault.
  if (root == nullptr || root->getAttrString("window-status-path").isEmpty())
    return nullptr;
  CString path(".");
  path.append(root->getAttrString("window-status-path"));
  CObject* status = root->findObject(path);
  // The root view is refused as its own status object, since the hint would then overwrite the
  // root's "title".
  if (status == nullptr || status == root)
    return KEL_ERROR("@kelstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
  // Stays empty when neither the view nor a parent has a hint, or when no view is set; writing it
  // then clears the previous hint.
  CString text;
  for (CView* v = findView(hintView_); v != nullptr; v = v->getParentView()) {
    const CString hint = v->getAttrString("hint");
    if (!hint.isEmpty()) {
      text = hint;
      break;
    }
  }
  KEL_TRY(status->setAttrText(CString("title"), text));
  return nullptr;
}

//==== cursor

void CWindowSharedData::showCursor(bool show) {
  if (show) {
    if (hidInfo_.hideCount < 1)
      logWithName("ERROR: Number of cursor hide/show calls mismatch", *this);
    --hidInfo_.hideCount;
  } else {
    ++hidInfo_.hideCount;
  }
  // The device is called only when the state flips. Two hides bring the count to 1 and 2 and hide
  // the cursor once; the first show leaves 1 and changes nothing, the second reaches 0 and shows
  // it. The flag is kept even without a device.
  if (hidInfo_.hideCount > 0 && !hidInfo_.isCursorHidden) {
    hidInfo_.isCursorHidden = true;
    if (cursorDevice_ != nullptr)
      cursorDevice_->setCursorHidden(true);
  } else if (hidInfo_.hideCount == 0 && hidInfo_.isCursorHidden) {
    hidInfo_.isCursorHidden = false;
    if (cursorDevice_ != nullptr)
      cursorDevice_->setCursorHidden(false);
  }
}

void CWindowSharedData::showCursorForced() {
  // A negative count is left as it is, so the hides it is owed are still evened out.
  if (hidInfo_.hideCount <= 0)
    return;
  logWithName("Cursor is hidden in showCursorForced()", *this);
  hidInfo_.hideCount = 0;
  hidInfo_.isCursorHidden = false;
  if (cursorDevice_ != nullptr)
    cursorDevice_->setCursorHidden(false);
}

//==== nested event loop

bool CWindowSharedData::pumpEvents(bool wait, i32 count) {
  // Prevents a second dispatch inside the first; true tells the inner caller to carry on.
  if (isEventLoopRunning_)
    return true;
  CUIPlatform* platform = CUIPlatform::get();
  if (count > 0 && platform != nullptr) {
    isEventLoopRunning_ = true;
    const i32 handed = platform->pumpEvents(wait, count);
    isEventLoopRunning_ = false;
    // A call that was allowed to wait and still handed out no event answers false even with
    // windows open. Without wait, no events is an ordinary result and the list below decides.
    if (wait && handed == 0)
      return false;
  }
  // Also reached without any dispatch, when count is 0 or no platform is installed. A listed
  // window that is no longer found does not count as open.
  for (const CString* name : openWindows_) {
    CWindowRenderer* window = findWindow(*name);
    if (window != nullptr && !window->isClosing())
      return true;
  }
  return false;
}

} // namespace kel

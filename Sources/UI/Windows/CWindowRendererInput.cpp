// CWindowRenderer: mouse buttons and keys routed to the views.

#include "UI/Windows/CWindowRenderer.h"

#include "UI/Views/CView.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

namespace {

// Input may start a drag, a hover fade or a hint's wait, which step on the
// render ticks before anything is redrawn: the frames wake at once.
void wakeFramesForInput(CUpdateTimer* renderTimer) {
  if (renderTimer != nullptr)
    renderTimer->setResting(false);
}

// The view a click or a wheel step under the pointer goes to: past the
// views that let the pointer through (a button's label) to the one under
// them; null when none takes it.
CView* pointerReceiver(CView* view) {
  while (view != nullptr && view->isClickThrough())
    view = view->getParentView();
  return view;
}

// A view counts as disabled as soon as one of its ancestors is. A null view gives false, so
// callers check for null themselves where it matters.
bool isDisabledInTree(CView* view) {
  for (CView* v = view; v != nullptr; v = v->getParentView())
    if (v->isDisabled())
      return true;
  return false;
}

// v is outer or lies inside it.
bool liesWithin(CView* v, CView* outer) {
  // Null on either side gives false, so callers can pass a missing opener or popup root unchecked.
  // The identity test comes first because the view itself counts as inside.
  return v != nullptr && outer != nullptr && (v == outer || v->isDescendantOf(outer->getFullName()));
}

// Whether the window of root belongs to the popup at outer: lies within it,
// or is a local popup (a list's next level) opened from a view that does,
// which stands beside the popup's window rather than inside it.
bool belongsToPopup(CView* root, CView* outer) {
  // Each pass climbs from a popup's window to the window of its opener. For a second-level list,
  // pass one fails on the list's own root, moves to the first level's root, and pass two matches
  // outer. The limit of 16 ends the walk even if openers lead back to each other.
  for (i32 depth = 0; root != nullptr && depth < 16; ++depth) {
    if (liesWithin(root, outer))
      return true;
    if (!root->getAttrBool("is-local-popup"))
      return false;
    const CString& openerPath = root->getAttrString("opener");
    // An empty path, or one that leads to no view, makes root null, which ends the loop with
    // false.
    auto* opener = openerPath.isEmpty() ? nullptr : dynamic_cast<CView*>(root->findObject(openerPath));
    root = opener != nullptr ? opener->getRootView() : nullptr;
  }
  return false;
}

// A window without a root view counts as not blocked.
bool isBlocked(CWindowRenderer* window) {
  return window->getRootView() != nullptr && window->getRootView()->getAttrBool("is-blocked");
}

void copyValue(const CAttrMap& from, CAttrMap& to, const char* name) {
  const CString key(name);
  // The key is created in the target map even when the source lacks it, so a handler finds the
  // entry either way, just without a copied value.
  CAttrValue& value = to.findOrInsert(key)->value;
  if (const auto* found = from.find(key))
    value = found->value;
}

// The pointer as "x" and "y" in the target view's pixels.
void putPointer(CAttrMap& out, CView* target, const CWindowRenderer* window, const CHIDInfo& state) {
  f64 area[4];
  target->getViewArea(area);
  f64 wx = 0.0;
  f64 wy = 0.0;
  window->getScreenOrigin(wx, wy);
  const f64 scale = target->getPixelDensity();
  // The window's origin is taken off in screen units, the rest is scaled to pixels, then the
  // view's own origin is taken off. With the pointer at 150, the window at 100, a density of 2 and
  // the view at 30, x is (150 - 100) * 2 - 30 = 70. Under a capture the result can be negative or
  // beyond the view's size.
  out.findOrInsert(CString("x"))->value.setDouble((state.x - wx) * scale - area[0]);
  out.findOrInsert(CString("y"))->value.setDouble((state.y - wy) * scale - area[1]);
}

} // namespace

// Turns a raw key into the code the views get; 0 means no view gets it, and runKey drops it.
// Control is resolved first and Shift is then tested on the result, so Ctrl+Shift+Z goes from 'Z'
// to 0xE018 to 0xE019, the same as Ctrl+Y.
i32 CWindowRenderer::translateKeyCode(i32 code, bool ctrl, bool shift) noexcept {
  if (ctrl) {
    switch (code) {
    case 'A': case 'a': code = 0xE014; break;
    case 'C': case 'c': code = 0xE016; break;
    case 'V': case 'v': code = 0xE017; break;
    case 'X': case 'x': code = 0xE015; break;
    case 'Y': case 'y': code = 0xE019; break;
    case 'Z': case 'z': code = 0xE018; break;
    // Editing keys, and Tab and Enter, which the text fields' edit model
    // takes with Control too.
    case 0xE003: case 0xE004: case 0xE005: case 0xE006: case 0xE007: case 0xE008: case 0xE00B: case 0xE00C:
      break;
    // This runs before the Shift test for 0xE002 below, so with both modifiers held the result
    // stays 0xE016.
    case 0xE002: code = 0xE016; break;
    // Other keys held with Control are dropped, so a shortcut unknown here does not reach a text
    // field as a plain character.
    default: code = 0; break;
    }
  }
  if (code == 0 || code == 0xE00F || code == 0xE010)
    return 0;
  if (shift && code == 0xE018)
    return 0xE019;
  if (shift && code == 0xE002)
    return 0xE017;
  return code;
}

// Common path of key press and release; name is the event the focus view receives. The view gets a
// fresh map with the translated code, while data goes back to the sender with its mark.
CError* CWindowRenderer::runKey(CAttrMap* data, const char* name) {
  CWindowSharedData* shared = sharedData();
  if (shared == nullptr || data == nullptr)
    return nullptr;
  // Stored ahead of the checks below, so the shared modifier state follows the keyboard even when
  // the window is blocked or no view has the focus.
  shared->getHIDInfo().readEventModifiers(*data);
  if (isBlocked(this))
    return nullptr;
  const bool ctrl = kel::getAttrBool(*data, CString("is-ctrl"));
  const bool shift = kel::getAttrBool(*data, CString("is-shift"));
  const i32 code = translateKeyCode(kel::getAttrInt(*data, CString("keycode")), ctrl, shift);
  CView* focus = shared->getKeyFocusView();
  if (code == 0 || focus == nullptr || isDisabledInTree(focus))
    return nullptr;
  CAttrMap out;
  out.findOrInsert(CString("is-alt"))->value.setInt(kel::getAttrBool(*data, CString("is-alt")) ? 1 : 0);
  out.findOrInsert(CString("is-ctrl"))->value.setInt(ctrl ? 1 : 0);
  out.findOrInsert(CString("is-shift"))->value.setInt(shift ? 1 : 0);
  out.findOrInsert(CString("keycode"))->value.setInt(code);
  // Whoever sent the key learns that a view took it (a host passes on the rest).
  data->findOrInsert(CString("is-key-taken"))->value.setInt(1);
  // The mark is already set here, so the sender sees the key as taken even if the handler returns
  // an error.
  KEL_TRY(focus->runEvent(CString(name), &out));
  return nullptr;
}

CError* CWindowRenderer::onKeyPress(CAttrMap* data) {
  wakeFramesForInput(renderTimer_);
  KEL_TRY(runKey(data, "key-press"));
  return nullptr;
}

CError* CWindowRenderer::onKeyRelease(CAttrMap* data) {
  wakeFramesForInput(renderTimer_);
  KEL_TRY(runKey(data, "key-release"));
  return nullptr;
}

// Extra buttons share the held-button bookkeeping; dispatchButton tells them apart by the
// "xbutton" value and picks other event names.
CError* CWindowRenderer::onMouseXbutton(CAttrMap* data) {
  KEL_TRY(onMouseButton(data));
  return nullptr;
}

// Lets one button at a time through to dispatchButton; heldMouseButton is '?' while none is held.
// With L held, a press of R is ignored and so is its release, because it does not match L; the
// release of L then goes through.
CError* CWindowRenderer::onMouseButton(CAttrMap* data) {
  wakeFramesForInput(renderTimer_);
  CWindowSharedData* shared = sharedData();
  if (shared == nullptr || data == nullptr)
    return nullptr;
  shared->getHIDInfo().readEventState(*data, false);
  i32 button = kel::getAttrInt(*data, CString("button"));
  const bool press = kel::getAttrBool(*data, CString("is-button-down"));
  if (press) {
    shared->isRightClickSimulated = kel::getAttrBool(*data, CString("is-right-click-simulated"));
    // A second press of the held button means its release did not arrive here. Forgetting the old
    // press lets this one count as new instead of being dropped below.
    if (shared->heldMouseButton == button)
      shared->heldMouseButton = '?';
    if (shared->heldMouseButton != '?')
      return nullptr; // another button is held
    shared->heldMouseButton = button;
  } else {
    // The release of a simulated right click arrives as 'L'. It has to become 'R' to match the
    // button stored at the press, or it would be discarded by the next test.
    if (button == 'L' && shared->isRightClickSimulated)
      button = 'R';
    if (shared->heldMouseButton != button) {
      // A release with nothing held also drops the capture, so no view goes on intercepting the
      // mouse without a button down.
      if (shared->heldMouseButton == '?')
        shared->setCaptureView(nullptr);
      return nullptr;
    }
    // Cleared before the dispatch, so handlers that run during the release already see no button
    // held.
    shared->heldMouseButton = '?';
  }
  KEL_TRY(dispatchButton(*data, button, press));
  return nullptr;
}

// Finds the view a button event belongs to, settles the pressed view and an open popup, sends the
// event, then refreshes hover and hint. A capturing view comes before the view under the pointer.
// The order matters: the pressed view is cleared on release before the early returns, so none of
// them leaves it behind.
CError* CWindowRenderer::dispatchButton(CAttrMap& data, i32 button, bool press) {
  CWindowSharedData* shared = sharedData();
  // The shared state is read into locals before any event runs, because the steps below change it.
  // The release tests still need the view that was pressed after setPressedView(nullptr) has
  // cleared it.
  CView* hit = shared->findViewUnderCursor(this, false, true);
  CView* capture = shared->getCaptureView();
  CView* pressed = shared->getPressedView();
  auto* opener = dynamic_cast<CView*>(shared->getPopupOpener());
  const bool isPopupOpen = shared->getPopupWindow() != nullptr;
  CView* popupRoot = shared->getPopupRootView();
  const bool left = button == 'L';

  CView* target = nullptr;
  if (capture != nullptr) {
    target = capture;
    // A capturing view that allows its children gives way to a child under the pointer, still
    // takes hits elsewhere in the window, and takes nothing where there is no view at all.
    if (capture->getAttrBool("is-intercepting-allow-childs")) {
      if (hit == nullptr)
        target = nullptr;
      else if (liesWithin(hit, capture))
        target = hit;
    }
    if (!press)
      shared->setCaptureView(nullptr);
  } else {
    if (press && kel::getAttrBool(data, CString("is-double-click"))) {
      CView* hover = shared->findViewUnderCursor(this, false, false);
      // Without a hover view the path is empty, which also keeps hover from being used in the
      // lookup below. The double click still goes on to its normal target afterwards.
      const CString path = hover != nullptr ? hover->getAttrString("is-screenshot-on-double-click") : CString();
      if (CObject* shooter = path.isEmpty() ? nullptr : hover->findObject(path))
        KEL_TRY(shooter->runEvent(CString("take-screenshot")));
    }
    target = pointerReceiver(hit);
    // A press on no view closes the popup and ends here. A press on a view outside the popup
    // closes it further down and still reaches that view.
    if (target == nullptr && press && isPopupOpen && popupRoot != nullptr) {
      KEL_TRY(popupRoot->runEvent(CString("close-window")));
      return nullptr;
    }
  }

  if (!press) {
    // Releasing away from the pressed view cancels it. The exception is a press on the opener
    // dragged into its popup and released there, which counts as a choice in the popup.
    if (pressed != nullptr && pressed != target &&
        !(opener != nullptr && pressed == opener && liesWithin(target, popupRoot)) && !isDisabledInTree(pressed))
      KEL_TRY(pressed->runEvent(CString(left ? "mouse-cancel" : "mouse-cancel-r")));
    shared->setPressedView(nullptr);
    // A drop-down's opener keeps the popup open over itself.
    if (isPopupOpen && opener != nullptr && target == opener && !opener->getAttrBool("is-drop-down-behavior-disabled"))
      return nullptr;
  }
  if (target == nullptr)
    return nullptr;
  if (!press && !isPopupOpen && pressed != nullptr && pressed != target &&
      target->isDescendantOf(pressed->getFullName()) &&
      CString::equals(target->getAttrString("window"), pressed->getAttrString("window")))
    target = pressed; // a release over a child of the pressed view is the pressed view's
  if (press && isPopupOpen && opener != nullptr && popupRoot != nullptr &&
      !belongsToPopup(target->getRootView(), popupRoot))
    KEL_TRY(popupRoot->runEvent(CString("close-window")));
  // A release needs a matching press: on the same view, or begun in the opener and ended in its
  // popup. Press A, slide to an unrelated B and let go: A gets its cancel and B gets nothing.
  if (!press && !(pressed == target || (isPopupOpen && liesWithin(pressed, opener) && liesWithin(target, popupRoot))))
    return nullptr;

  // The target may belong to another window than this one, for instance under a capture, so
  // blocking and the pointer's position go by the target's window.
  CWindowRenderer* window = target->getWindow();
  if (window == nullptr || isBlocked(window))
    return nullptr;
  CAttrMap out;
  putPointer(out, target, window, shared->getHIDInfo());
  for (const char* name : {"is-alt", "is-ctrl", "is-shift"})
    copyValue(data, out, name);
  const char* name = nullptr;
  if (press) {
    shared->setPressedView(target);
    if (button == 'L' || button == 'R') {
      // A click in a helper window is noted but leaves the key focus where it was, so typing
      // continues in the view that had it.
      if (window->isHelperWindow())
        shared->setClickedHelperWindow(window);
      else
        KEL_TRY(shared->setKeyFocusView(target, false));
    }
    // From here on moves and the release go to this view wherever the pointer is, until the
    // release takes the capture away.
    if (target->getAttrBool("is-intercepting"))
      shared->setCaptureView(target);
    copyValue(data, out, "is-double-click");
    name = left ? "mouse-press" : "mouse-press-r";
  } else {
    name = left ? "mouse-release" : "mouse-release-r";
  }
  const i32 xbutton = kel::getAttrInt(data, CString("xbutton"));
  if (xbutton > 0) {
    out.findOrInsert(CString("xbutton"))->value.setInt(xbutton);
    copyValue(data, out, "is-xbutton1");
    copyValue(data, out, "is-xbutton2");
    name = press ? "mouse-xbutton-press" : "mouse-xbutton-release";
  }
  // Tested after the press bookkeeping, so a press on a disabled view still replaces the pressed
  // view; the event itself is held back.
  if (isDisabledInTree(target))
    return nullptr;
  KEL_TRY(target->runEvent(CString(name), &out));
  // The handler may have changed the layout, and the two lookups below need the views' new places.
  KEL_TRY(target->performLayout());
  CView* hover = shared->findViewUnderCursor(this, false, false);
  if (hover != target)
    KEL_TRY(shared->setHoverView(hover));
  CView* hint = shared->findViewUnderCursor(this, true, false);
  if (hint != target) {
    KEL_TRY(shared->setHintSource(hint, nullptr));
    // With the flag cleared, onMouseExit does nothing for that window until the next move sets it
    // again.
    window->isMouseInside_ = false;
  }
  return nullptr;
}

//==== moves, the wheel and leaving

CError* CWindowRenderer::onMouseWheel(CAttrMap* data) {
  // A wheel step is a move with a non-zero "delta"; onMouseMove tells the two apart.
  KEL_TRY(onMouseMove(data));
  return nullptr;
}

CError* CWindowRenderer::onMouseExit() {
  wakeFramesForInput(renderTimer_);
  CWindowSharedData* shared = sharedData();
  // An exit counts once per entry, and not during a capture: a drag that leaves the window keeps
  // its hover and hint.
  if (!isMouseInside_ || isBlocked(this) || shared == nullptr || shared->getCaptureView() != nullptr)
    return nullptr;
  isMouseInside_ = false;
  KEL_TRY(shared->setHoverView(nullptr));
  KEL_TRY(shared->setHintSource(nullptr, this));
  return nullptr;
}

// Serves moves and wheel steps. The capturing view or else the view under the pointer becomes the
// target, decorative views hand over to their parents, and hover and hint are updated after the
// event has run.
CError* CWindowRenderer::onMouseMove(CAttrMap* data) {
  wakeFramesForInput(renderTimer_);
  CWindowSharedData* shared = sharedData();
  if (shared == nullptr || data == nullptr)
    return nullptr;
  isMouseMoved_ = true; // the user has had this window under the mouse
  shared->getHIDInfo().readEventState(*data, false);
  CView* capture = shared->getCaptureView();
  CView* hover = shared->findViewUnderCursor(this, false, false);
  CView* hint = shared->findViewUnderCursor(this, true, false);
  CView* other = nullptr;
  CView* target = nullptr;
  if (capture != nullptr) {
    // The view under the pointer then gets the moves as well, next to the one holding the capture.
    if (capture->getAttrBool("is-intercepting-hover-other")) {
      other = hover;
      while (other != nullptr && other->isDecorative())
        other = other->getParentView();
    }
    if (capture->getAttrBool("is-intercepting-allow-childs")) {
      if (hover == nullptr) {
        // onMouseExit declines while a capture is held, so hover and hint stay as they are.
        KEL_TRY(onMouseExit());
        return nullptr;
      }
      target = liesWithin(hover, capture) ? hover : capture;
    } else {
      target = capture;
      if (shared->getHIDInfo().isCursorHidden)
        hint = capture; // a drag shows the dragged view's hint
    }
  } else {
    if (hover == nullptr) {
      KEL_TRY(onMouseExit());
      return nullptr;
    }
    target = hover;
  }
  while (target != nullptr && target->isDecorative())
    target = target->getParentView();
  if (target == nullptr)
    return nullptr;
  CWindowRenderer* window = target->getWindow();
  if (window == nullptr || isBlocked(window))
    return nullptr;
  CWindowRenderer* popup = shared->getPopupWindow();
  auto* opener = dynamic_cast<CView*>(shared->getPopupOpener());
  // Outside the popup and its opener, hover is updated here even during a capture, which the last
  // step of this method would leave alone.
  if (popup != nullptr && window != popup && !liesWithin(target, opener)) {
    KEL_TRY(shared->setHoverView(other != nullptr ? other : target));
    KEL_TRY(shared->setHintSource(hint, nullptr));
  }
  window->isMouseInside_ = true;
  const i32 delta = kel::getAttrInt(*data, CString("delta"));
  // A wheel step goes where a click would: past the views that let the
  // pointer through (a button's label) to the view under them.
  CView* receiver = delta != 0 ? pointerReceiver(target) : target;
  // A disabled view gets no event, but hover and hint are still updated below.
  if (receiver != nullptr && !isDisabledInTree(receiver)) {
    CAttrMap out;
    putPointer(out, receiver, window, shared->getHIDInfo());
    out.findOrInsert(CString("button"))->value.setInt(shared->heldMouseButton);
    for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
      copyValue(*data, out, name);
    if (delta != 0) {
      // Only the direction is passed on: a delta of -240 becomes -1 and one of 120 becomes 1, so
      // each call is a single step.
      out.findOrInsert(CString("delta"))->value.setInt(delta < 0 ? -1 : 1);
      KEL_TRY(receiver->runEvent(CString("mouse-wheel"), &out));
    } else {
      KEL_TRY(target->runEvent(CString("mouse-move"), &out));
      if (other != nullptr && other != target)
        KEL_TRY(other->runEvent(CString("mouse-move"), &out));
    }
  }
  if (capture == nullptr)
    KEL_TRY(shared->setHoverView(target));
  KEL_TRY(shared->setHintSource(hint, nullptr));
  return nullptr;
}

//==== auto-click

namespace {

// Views that take auto-clicks say so by handling "auto-click" (the text
// views); the window need not know their class.
bool takesAutoClick(const CView* view) {
  const CTreeMap<CString, CEventHandler>* handlers = view->getClassEventHandlers();
  return handlers != nullptr && handlers->find(CString("auto-click")) != nullptr;
}

} // namespace

CError* CWindowRenderer::onAutoClickTimer() {
  CWindowSharedData* shared = sharedData();
  const CObject* root = getOwner();
  if (shared == nullptr || root == nullptr)
    return nullptr;
  const f64 now = shared->frameTime;
  const f64 timeout = root->getAttrDouble("auto-click-timeout");
  if (autoClickDeadline_ < 1.0) {
    autoClickDeadline_ = now + timeout; // the mouse has to rest a whole timeout first
    return nullptr;
  }
  if (now < autoClickDeadline_)
    return nullptr;
  // Moved on before the checks, so a blocked window or an unsuitable view also waits a whole
  // timeout before the next try.
  autoClickDeadline_ = now + timeout;
  if (isBlocked(this))
    return nullptr;
  CView* target = pointerReceiver(shared->findViewUnderCursor(this, false, false));
  if (target == nullptr || !takesAutoClick(target) || isDisabledInTree(target) || target->getWindow() != this)
    return nullptr;
  CAttrMap out;
  putPointer(out, target, this, shared->getHIDInfo());
  KEL_TRY(target->runEvent(CString("auto-click"), &out));
  return nullptr;
}

//==== focus, popups and dropped files

CError* CWindowRenderer::onFocusLost() {
  releaseKeyFocusWindow(this);
  CWindowSharedData* shared = sharedData();
  // Until the guard time has passed, losing the window's focus leaves the key focus view in place.
  if (shared != nullptr && shared->frameTime > focusLostGuard)
    KEL_TRY(shared->setKeyFocusView(nullptr, false));
  return nullptr;
}

// The popup is just marked here; onDeactivateTimer closes it on a later tick. In between,
// onActivateWindow can take the mark back, so moving to a next-level list does not shut the popup
// it came from.
CError* CWindowRenderer::onDeactivateWindow() {
  CWindowSharedData* shared = sharedData();
  if (shared != nullptr && shared->getPopupWindow() == this)
    KEL_TRY(setAttrInt(CString("popup-deactivated"), 1));
  return nullptr;
}

CError* CWindowRenderer::onActivateWindow() {
  CWindowSharedData* shared = sharedData();
  CWindowRenderer* popup = shared != nullptr ? shared->getPopupWindow() : nullptr;
  CView* popupRoot = shared != nullptr ? shared->getPopupRootView() : nullptr;
  if (popup != nullptr && belongsToPopup(getRootViewOfWindow(), popupRoot))
    KEL_TRY(popup->setAttrInt(CString("popup-deactivated"), 0));
  return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer() {
  if (getAttrBool("popup-deactivated"))
    KEL_TRY(runEvent(CString("close-window")));
  return nullptr;
}

CError* CWindowRenderer::onDropFiles(CAttrMap* data) {
  CWindowSharedData* shared = sharedData();
  if (shared == nullptr || data == nullptr)
    return nullptr;
  shared->getHIDInfo().readEventState(*data, true);
  CView* accepting = shared->findViewUnderCursor(this, false, false);
  // The nearest ancestor that accepts files gets the drop; without one it is ignored. The event's
  // data is passed on as it came, not converted to the view's pixels as for buttons and moves.
  while (accepting != nullptr && !accepting->getAttrBool("is-drop-files-enabled"))
    accepting = accepting->getParentView();
  if (accepting != nullptr)
    KEL_TRY(accepting->runEvent(CString("drop-files"), data));
  return nullptr;
}

} // namespace kel

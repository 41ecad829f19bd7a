/*
 * Connects the input events of a view to its handlers and keeps the flags that describe how the
 * view takes part in mouse handling. Class registration ties each event name to a member function,
 * so an event arriving by name ends in one of the handlers below. Most mouse handlers pass the
 * event on to the command bound under the same name, through one shared helper that adds the
 * view's full name to an error. Entering and leaving with the mouse also switch the "hover" state,
 * while focus, keyboard and wheel events do nothing at this level.
 */
#include "UI/Views/CViewBaseCtlEvents.h"

#include "Core/Tree/CMemberHandlers.h"

namespace kel {

CViewBaseCtlEvents::~CViewBaseCtlEvents() = default;

void CViewBaseCtlEvents::registerClassInfo(CObjectClassInfo* info) {
  using C = CViewBaseCtlEvents;
  CViewBaseState::registerClassInfo(info);
  // Keeps isClickThrough_ in step when the attribute is set after init.
  info->addAttrHandler(CString("is-click-through"), &callMemberAttr<&CViewBaseCtlEvents::attrIsClickThrough>);
  addMemberEvent<&C::onBlur>(info, "blur");
  addMemberEvent<&C::onFocus>(info, "focus");
  addMemberEvent<&C::onKeyPress>(info, "key-press");
  addMemberEvent<&C::onKeyRelease>(info, "key-release");
  addMemberEvent<&C::onMouseCancel>(info, "mouse-cancel");
  addMemberEvent<&C::onMouseCancelR>(info, "mouse-cancel-r");
  addMemberEvent<&C::onMouseEnter>(info, "mouse-enter");
  addMemberEvent<&C::onMouseEnterTop>(info, "mouse-enter-top");
  addMemberEvent<&C::onMouseExit>(info, "mouse-exit");
  addMemberEvent<&C::onMouseExitTop>(info, "mouse-exit-top");
  // A separate event from "mouse-exit-top" above, with its own handler; the two names are not
  // interchangeable.
  addMemberEvent<&C::onMouseTopExit>(info, "mouse-top-exit");
  addMemberEvent<&C::onMouseMove>(info, "mouse-move");
  addMemberEvent<&C::onMousePress>(info, "mouse-press");
  addMemberEvent<&C::onMousePressR>(info, "mouse-press-r");
  addMemberEvent<&C::onMouseRelease>(info, "mouse-release");
  addMemberEvent<&C::onMouseReleaseR>(info, "mouse-release-r");
  addMemberEvent<&C::onMouseWheel>(info, "mouse-wheel");
  addMemberEvent<&C::onMouseXbuttonPress>(info, "mouse-xbutton-press");
  addMemberEvent<&C::onMouseXbuttonRelease>(info, "mouse-xbutton-release");
}

CError* CViewBaseCtlEvents::init() {
  if (CError* error = CViewBaseState::init())
    return KEL_TRACE_CTX(error, getFullName());
  // The flags are copies taken once, after the base's init has succeeded. Of the five, this class
  // registers a handler for "is-click-through" alone, so a later change to another attribute does
  // not reach its copy through this class.
  isClickThrough_ = getAttrBool("is-click-through");
  isFocusable_ = getAttrBool("is-focusable");
  isIntercepting_ = getAttrBool("is-intercepting");
  isInterceptingAllowChilds_ = getAttrBool("is-intercepting-allow-childs");
  isInterceptingHoverOther_ = getAttrBool("is-intercepting-hover-other");
  return nullptr;
}

// Changes nothing in the view itself: it finds the object named by the root's "window" attribute
// and sends it "focus-lost". Having no root, an empty path or no object at that path counts as
// success, so callers need not check first.
CError* CViewBaseCtlEvents::releaseFocus() {
  CViewBasePlacement* root = getRootPlacement();
  if (root == nullptr)
    return nullptr;
  const CString path(root->getAttrString("window"));
  CObject* window = path.isEmpty() ? nullptr : findObject(path);
  if (window == nullptr)
    return nullptr;
  if (CError* error = window->runEvent(CString("focus-lost")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseCtlEvents::runBound(const char* event, CAttrMap* data) {
  if (CError* error = runCommand(CString(event), data))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue& value) {
  isClickThrough_ = value.getBool();
  return nullptr;
}

// These handlers report success without running a bound command, unlike the group after them.
CError* CViewBaseCtlEvents::onBlur() { return nullptr; }
CError* CViewBaseCtlEvents::onFocus(CAttrMap*) { return nullptr; }
CError* CViewBaseCtlEvents::onKeyPress(CAttrMap*) { return nullptr; }
CError* CViewBaseCtlEvents::onKeyRelease(CAttrMap*) { return nullptr; }
CError* CViewBaseCtlEvents::onMouseEnterTop() { return nullptr; }
CError* CViewBaseCtlEvents::onMouseExitTop() { return nullptr; }
CError* CViewBaseCtlEvents::onMouseTopExit() { return nullptr; }
CError* CViewBaseCtlEvents::onMouseWheel(CAttrMap*) { return nullptr; }
CError* CViewBaseCtlEvents::onMouseXbuttonPress(CAttrMap*) { return nullptr; }
CError* CViewBaseCtlEvents::onMouseXbuttonRelease(CAttrMap*) { return nullptr; }

CError* CViewBaseCtlEvents::onMouseCancel() { return runBound("mouse-cancel", nullptr); }
CError* CViewBaseCtlEvents::onMouseCancelR() { return runBound("mouse-cancel-r", nullptr); }
CError* CViewBaseCtlEvents::onMouseMove(CAttrMap* data) { return runBound("mouse-move", data); }
CError* CViewBaseCtlEvents::onMousePress(CAttrMap* data) { return runBound("mouse-press", data); }
CError* CViewBaseCtlEvents::onMousePressR(CAttrMap* data) { return runBound("mouse-press-r", data); }
CError* CViewBaseCtlEvents::onMouseRelease(CAttrMap* data) { return runBound("mouse-release", data); }
CError* CViewBaseCtlEvents::onMouseReleaseR(CAttrMap* data) { return runBound("mouse-release-r", data); }

// The bound command runs before "hover" is set, so it still meets the state from before the mouse
// entered.
CError* CViewBaseCtlEvents::onMouseEnter() {
  KEL_TRY(runBound("mouse-enter", nullptr));
  if (CError* error = setState(CString("hover"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Same order as entering: the command runs first, while "hover" has not yet been removed here.
CError* CViewBaseCtlEvents::onMouseExit() {
  KEL_TRY(runBound("mouse-exit", nullptr));
  if (CError* error = unsetState(CString("hover"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

#include "UI/Views/CViewBaseCtlEvents.h"

#include "Core/Tree/CMemberHandlers.h"

namespace kel {

namespace {

CError* forwardClickThrough(CObject* object, CAttrValue& value) {
  if (CError* error = static_cast<CViewBaseCtlEvents*>(object)->attrIsClickThrough(value))
    return KEL_TRACE(error);
  return nullptr;
}

void addEvent(CObjectClassInfo* info, const char* name, CError* (*handler)(CObject*)) {
  CEventHandler entry;
  entry.handler = handler;
  entry.kind = 0;
  info->addEventHandler(CString(name), entry);
}

void addEvent(CObjectClassInfo* info, const char* name, CError* (*handler)(CObject*, CAttrMap*)) {
  CEventHandler entry;
  entry.handlerWithData = handler;
  entry.kind = 1;
  info->addEventHandler(CString(name), entry);
}

} // namespace

CViewBaseCtlEvents::~CViewBaseCtlEvents() = default;

void CViewBaseCtlEvents::registerClassInfo(CObjectClassInfo* info) {
  using C = CViewBaseCtlEvents;
  CViewBaseState::registerClassInfo(info);
  info->addAttrHandler(CString("is-click-through"), &forwardClickThrough);
  addEvent(info, "blur", &callMemberEvent<&C::onBlur>);
  addEvent(info, "focus", &callMemberEventWithData<&C::onFocus>);
  addEvent(info, "key-press", &callMemberEventWithData<&C::onKeyPress>);
  addEvent(info, "key-release", &callMemberEventWithData<&C::onKeyRelease>);
  addEvent(info, "mouse-cancel", &callMemberEvent<&C::onMouseCancel>);
  addEvent(info, "mouse-cancel-r", &callMemberEvent<&C::onMouseCancelR>);
  addEvent(info, "mouse-enter", &callMemberEvent<&C::onMouseEnter>);
  addEvent(info, "mouse-enter-top", &callMemberEvent<&C::onMouseEnterTop>);
  addEvent(info, "mouse-exit", &callMemberEvent<&C::onMouseExit>);
  addEvent(info, "mouse-exit-top", &callMemberEvent<&C::onMouseExitTop>);
  addEvent(info, "mouse-top-exit", &callMemberEvent<&C::onMouseTopExit>);
  addEvent(info, "mouse-move", &callMemberEventWithData<&C::onMouseMove>);
  addEvent(info, "mouse-press", &callMemberEventWithData<&C::onMousePress>);
  addEvent(info, "mouse-press-r", &callMemberEventWithData<&C::onMousePressR>);
  addEvent(info, "mouse-release", &callMemberEventWithData<&C::onMouseRelease>);
  addEvent(info, "mouse-release-r", &callMemberEventWithData<&C::onMouseReleaseR>);
  addEvent(info, "mouse-wheel", &callMemberEventWithData<&C::onMouseWheel>);
  addEvent(info, "mouse-xbutton-press", &callMemberEventWithData<&C::onMouseXbuttonPress>);
  addEvent(info, "mouse-xbutton-release", &callMemberEventWithData<&C::onMouseXbuttonRelease>);
}

CError* CViewBaseCtlEvents::init() {
  if (CError* error = CViewBaseState::init())
    return KEL_TRACE_CTX(error, getFullName());
  isClickThrough_ = getAttrBool("is-click-through");
  isFocusable_ = getAttrBool("is-focusable");
  isIntercepting_ = getAttrBool("is-intercepting");
  isInterceptingAllowChilds_ = getAttrBool("is-intercepting-allow-childs");
  isInterceptingHoverOther_ = getAttrBool("is-intercepting-hover-other");
  return nullptr;
}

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

CError* CViewBaseCtlEvents::onMouseEnter() {
  KEL_TRY(runBound("mouse-enter", nullptr));
  if (CError* error = setState(CString("hover"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseCtlEvents::onMouseExit() {
  KEL_TRY(runBound("mouse-exit", nullptr));
  if (CError* error = unsetState(CString("hover"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

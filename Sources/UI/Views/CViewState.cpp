/*
 * Ties child objects to the view that owns them: a state registers under its "state-name", a
 * command under its "on-event", and each withdraws that registration in detachFromOwner. The
 * stored view pointer also records that there may be something to undo, so a repeated detach
 * leaves the view alone.
 */
#include "UI/Views/CViewState.h"

#include "UI/Views/CView.h"

namespace kel {

CViewState::~CViewState() = default;

CError* CViewState::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // The cast gives null for a missing owner as well as for one of another type, so both end in the
  // error below before anything is registered.
  view_ = dynamic_cast<CView*>(getOwner());
  if (view_ == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
  stateName_ = getAttrString("state-name");
  if (stateName_.isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CViewState_initChilds_NoStateName State name is empty.");
  if (CError* error = view_->registerViewState(stateName_, this))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CViewState::detachFromOwner() {
  if (view_ != nullptr) {
    // Uses the name read in initChilds, not the attribute's present value, so the key matches the
    // registered one.
    view_->unregisterViewState(stateName_);
    view_ = nullptr;
  }
  CObject::detachFromOwner();
}

CViewCommand::~CViewCommand() = default;

CError* CViewCommand::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  auto* view = dynamic_cast<CView*>(getOwner());
  if (view == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CViewCommand_init_InvalidParent Parent object is not a view.");
  view_ = view;
  // Kept: a later change of "on-event" must not leave this command bound
  // under a name it would no longer unregister.
  boundEvent_ = getAttrString("on-event");
  view_->registerViewCommand(boundEvent_, this);
  return nullptr;
}

void CViewCommand::detachFromOwner() {
  if (view_ != nullptr) {
    view_->unregisterViewCommand(boundEvent_, this);
    view_ = nullptr;
  }
  CObject::detachFromOwner();
}

} // namespace kel

#pragma once
// CViewState (creator tag "ui:view-state"): declares one state of its parent
// view: "state-name", "state-attrs" (the attribute names the state sets,
// blank-separated), "duration", "morph-duration", and each named attribute
// with its value in the state. Registers with the view in initChilds and
// unregisters when it leaves it.
//
// CViewCommand (creator tag "ui:view-command"): binds a command to the event
// named by its "on-event" at init and unbinds it from that same name when it
// leaves the view, whatever "on-event" says by then; every other attribute is
// read each time the command runs (CViewBaseState::runCommand).
//
// Ownership: both are children of their view, which only registers them.
// Threads: user-interface thread only.

#include "Core/Tree/CObject.h"

namespace kel {

class CView;

class CViewState : public CObject {
public:
  CViewState() = default;
  ~CViewState() override;

  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;

  const CString& getStateName() const noexcept { return stateName_; }

private:
  CString stateName_;
  CView* view_ = nullptr;
};

class CViewCommand : public CObject {
public:
  CViewCommand() = default;
  ~CViewCommand() override;

  [[nodiscard]] CError* init() override;
  void detachFromOwner() override;

  CView* getView() const noexcept { return view_; }

private:
  CView* view_ = nullptr;
  CString boundEvent_;
};

} // namespace kel

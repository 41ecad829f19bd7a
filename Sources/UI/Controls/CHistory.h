#pragma once
// CHistory (creator tag "ui:history"): the undo panel. It shows the copy of
// the audio side's undo history that the interface client "interface-client"
// keeps: the entry titles go into the value list ".history-list" (which the
// drop-down button ".button-select" lists, with "is-log-enabled"), the
// current position into that button's "selected-item", and the buttons
// ".button-undo" and ".button-redo" are disabled at the ends. "undo-clicked"
// and "redo-clicked" ask the audio side for the position one back or one on,
// "popup-result" {"index"} for that entry; the view changes nothing itself
// and waits for the history that comes back. The audio side ignores a
// position outside the history, so the buttons need not guard the ends.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Views/CView.h"

namespace kel {

class CValueList;

class CHistory : public CView {
public:
  CHistory() = default;
  ~CHistory() override;

  // CView's registration, then "history-change", "redo-clicked" and "undo-clicked".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* onPopupResult(CAttrMap* data) override;
  [[nodiscard]] virtual CError* onHistoryChange();
  [[nodiscard]] virtual CError* onRedoClicked();
  [[nodiscard]] virtual CError* onUndoClicked();

  [[nodiscard]] CError* updateButtons();

private:
  // The client's position; -1 without a client.
  i32 position();

  CObject* undoButton_ = nullptr;
  CObject* logButton_ = nullptr;
  CObject* redoButton_ = nullptr;
  CValueList* historyList_ = nullptr;
  CTarget<CAudioInterfaceClient*> interfaceClient_;
};

} // namespace kel

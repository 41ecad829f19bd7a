/*
 * Keeps child controls in step with the undo state held by the interface client. A change in the
 * client arrives as "history-change", which refills the list, sets the log button's selection and
 * then works out which buttons are disabled. Clicks and popup choices travel the other way, as a
 * position sent to the client, and the controls stay as they are until the next change event.
 */
#include "UI/Controls/CHistory.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Text/CValueList.h"

namespace kel {

CHistory::~CHistory() = default;

void CHistory::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addMemberEvent<&CHistory::onHistoryChange>(info, "history-change");
  addMemberEvent<&CHistory::onRedoClicked>(info, "redo-clicked");
  addMemberEvent<&CHistory::onUndoClicked>(info, "undo-clicked");
}

CError* CHistory::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = findObjectChecked(redoButton_, CString(".button-redo")))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = findObjectChecked(undoButton_, CString(".button-undo")))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = findObjectChecked(historyList_, CString(".history-list")))
    return KEL_TRACE_CTX(error, getFullName());
  // Without the attribute logButton_ stays null, and onHistoryChange skips it.
  if (getAttrBool("is-log-enabled")) {
    if (CError* error = findObjectChecked(logButton_, CString(".button-select")))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Both calls name the event that registerClassInfo ties to onHistoryChange, so the names must
  // stay the same.
  interfaceClient_.listen(CString("undo-history-changed"), CString("history-change"));
  interfaceClient_.bind(this, CString(), CString("history-change"), nullptr, CString("interface-client"));
  interfaceClient_.setRequired(true);
  return nullptr;
}

i32 CHistory::position() {
  CAudioInterfaceClient* client = interfaceClient_.resolve();
  return client != nullptr ? static_cast<i32>(client->getUndoPosition()) : -1;
}

CError* CHistory::onHistoryChange() {
  if (historyList_ == nullptr)
    return nullptr;
  CAudioInterfaceClient* client = interfaceClient_.resolve();
  // Without a client the list is emptied, so old titles don't linger. This must come before
  // updateButtons, which reads the count back from the list.
  if (CError* error = historyList_->setValues(client != nullptr ? client->getUndoTitles() : CStringList()))
    return KEL_TRACE_CTX(error, getFullName());
  if (logButton_ != nullptr) {
    if (CError* error = logButton_->setAttrInt(CString("selected-item"), position()))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (CError* error = updateButtons())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CHistory::updateButtons() {
  if (historyList_ == nullptr || redoButton_ == nullptr || undoButton_ == nullptr)
    return nullptr;
  const i32 n = historyList_->getValues().count();
  const i32 p = position();
  // With 5 entries, position 4 disables redo (4 == 5 - 1) and position 0 disables undo; a single
  // entry disables both.
  const bool none = n == 0 || p == -1;
  if (CError* error = redoButton_->setAttrInt(CString("is-disabled"), none || p == n - 1 ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = undoButton_->setAttrInt(CString("is-disabled"), none || p == 0 ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CHistory::onUndoClicked() {
  // At position 0 the cast turns -1 into 4294967295, which lies outside the history.
  if (CAudioInterfaceClient* client = interfaceClient_.resolve())
    client->setUndoHistoryPos(static_cast<u32>(position() - 1));
  return nullptr;
}

CError* CHistory::onRedoClicked() {
  if (CAudioInterfaceClient* client = interfaceClient_.resolve())
    client->setUndoHistoryPos(static_cast<u32>(position() + 1));
  return nullptr;
}

CError* CHistory::onPopupResult(CAttrMap* data) {
  i32 index = 0;
  if (data != nullptr) {
    // An "index" of another kind than integer is not converted; 0 is sent then, as it is without
    // data.
    if (CAttrValue* value = data->lookup(CString("index")); value != nullptr && value->kind() == CAttrValue::kKindInt)
      index = value->getInt();
  }
  if (CAudioInterfaceClient* client = interfaceClient_.resolve())
    client->setUndoHistoryPos(static_cast<u32>(index));
  return nullptr;
}

} // namespace kel

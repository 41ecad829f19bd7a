/*
 * Gathers the changes of several ui-params into one undo record held open through the client.
 * attach opens the first record and addParam points a bridge at it. commit, restart and cancel all
 * go through close, which submits or removes the record and lets the bridges go, and then through
 * openNext. Since close empties the list, ui-params must be added again for each new record.
 */
#include "UI/Binding/CUIParamUndoGroup.h"

#include "Core/CLog.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"

#include <string>

namespace kel {

void CUIParamUndoGroup::attach(CParamInterfaceClient* client) {
  client_ = client;
  openNext(false);
}

void CUIParamUndoGroup::openNext(bool merge) {
  // Cleared first, so a missing client or a failed create leaves kNoId; close then skips the
  // client but still releases the ui-params.
  undoId_ = kNoId;
  if (client_ == nullptr)
    return;
  u32 id = kNoId;
  if (CError* error = client_->createUndoData(CString(), merge, -1, id)) {
    logAndDestroyError(error);
    return;
  }
  undoId_ = id;
}

void CUIParamUndoGroup::addParam(CUIParam* uiParam) {
  if (uiParam == nullptr || uiParam->getBridge() == nullptr)
    return;
  for (i32 i = 0; i < uiParams_.count(); ++i)
    if (uiParams_[i] == uiParam)
      return;
  uiParams_.add(uiParam);
  CParamBridge* bridge = uiParam->getBridge();
  if (!bridge->isSingleGroup())
    isAllSingleGroup_ = false;
  bridge->attachUndo(undoId_);
  // close names only bridges whose modified flag is set, so a flag left from before joining must
  // not count.
  bridge->setModified(false);
}

void CUIParamUndoGroup::releaseParams() {
  for (i32 i = 0; i < uiParams_.count(); ++i)
    uiParams_[i]->getBridge()->attachUndo(kNoId);
  uiParams_.setCount(0);
  isAllSingleGroup_ = true;
}

void CUIParamUndoGroup::close(bool submit, const CString& title) {
  titles_.clear();
  if (undoId_ != kNoId && client_ != nullptr) {
    if (submit) {
      auto* groupClient = dynamic_cast<CAudioInterfaceClient*>(client_);
      for (i32 i = 0; i < uiParams_.count(); ++i) {
        CParamBridge* bridge = uiParams_[i]->getBridge();
        if (!bridge->isModified())
          continue;
        const i32 group = uiParams_[i]->getGroup();
        // Without a group client the number is shown counting from 1: group 0 becomes "1".
        const CString groupName =
            groupClient != nullptr ? groupClient->getGroupName(group) : CString::fromInt64(static_cast<i64>(group) + 1);
        CStringList& names = titles_.findOrInsert(groupName)->value;
        const CString name = bridge->getParamName();
        bool present = false;
        for (i32 k = 0; k < names.count() && !present; ++k)
          present = CString::equals(names[k], name);
        if (!present)
          names.add(name);
      }
    }
    // Empty both on cancel and when no bridge was modified, so either way the record is removed.
    if (titles_.isEmpty()) {
      client_->removeUndoData(undoId_);
    } else {
      // Only the first group's name count decides. With groups A {Cutoff} and B {Cutoff, Gain} and
      // the title "Move", the text is "Cutoff change (A) (B)".
      const auto* first = titles_.first();
      std::string text = (first->value.count() == 1 || title.isEmpty()) ? first->value[0].toStdString() + " change"
                                                                          : title.toStdString();
      if (!isAllSingleGroup_)
        for (auto* n = titles_.first(); n != nullptr; n = titles_.next(n))
          text += " (" + n->key.toStdString() + ")";
      client_->submitUndoData(undoId_, CString(text.c_str()));
    }
    undoId_ = kNoId;
  }
  // Must come after the title is built, because it resets isAllSingleGroup_.
  releaseParams();
}

void CUIParamUndoGroup::commit(const CString& title) {
  close(true, title);
  openNext(false);
}

void CUIParamUndoGroup::restart() {
  close(true, CString());
  openNext(true);
}

void CUIParamUndoGroup::cancel() {
  close(false, CString());
  openNext(false);
}

void CUIParamUndoGroup::detachAll() {
  releaseParams();
}

} // namespace kel

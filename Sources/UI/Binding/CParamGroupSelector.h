#pragma once
// CParamGroupSelector (creator tag "ui:param-group-selector"): the channel
// group the user interface shows and edits. Ui-params whose "group-selector"
// names it follow its "group-change" (int "index": the new group).
//
// The selection lives in the parameter behind the child ui-param
// ".ui-param-group" when that one is there and active (so it is saved with
// the instance); otherwise in "group-index". "active-groups-list" names a
// CValueList of the groups in use, each item ending in ";" and its group
// number counted from 1; while that list has items, only a group it names is
// ever reported, else its first group. "interface-client" and the list's
// "values-changed" trigger the check as the group count changes.
//
// Ownership: nothing owned; the list and client are tree objects, resolved
// anew on use. Threads: user-interface thread only.

#include "Core/CSmallArray.h"
#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

namespace kel {

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
  CParamGroupSelector() = default;
  ~CParamGroupSelector() override;

  // CObject's registration, then "group-index" and "update-group-count".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  [[nodiscard]] CError* attrGroupIndex(CAttrValue& value);
  [[nodiscard]] CError* onUpdateGroupCount();
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;
  [[nodiscard]] CError* handleUIParamActivity(bool active) override;

  i32 getSelectedGroup();
  [[nodiscard]] CError* setSelectedGroup(i32 group);
  // The distinct non-negative group indices the list names, in list order.
  void collectGroupIndices(CSmallArray<i32>& out);
  // The text after the last ';' as a number, minus 1 (-1 when not a number);
  // 0 without ';'.
  static i32 parseGroupIndex(const CString& name);

private:
  CUIParam* groupParam() const;
  [[nodiscard]] CError* checkChange();
  class CValueList* findList();

  i32 lastNotified_ = -1;
  i32 defaultGroup_ = 0;
  i32 registrationId_ = -1;
  bool started_ = false;
};

} // namespace kel

#pragma once
// CControlArray (creator tag "ui:control-array"): a view that makes one child
// per object of a list from the run-time template "object-tag" (children
// "object0", "object1", ...) and binds them, as a group, to one parameter:
// element i of the ui-param "ui-param-values" holds object i's choice, an
// item value counted from the parameter's minimum. The object count comes
// from the titles of "object-title-list", else the ui-param "ui-param-count",
// else "object-count". Value titles come from the dynamic list
// "object-value-list" (a value list gets a dynamic list over it).
//
// Each child is made with "object-index", "object-index-incr",
// "object-title", "object-value", "object-value-title" and
// "object-value-list". A value with no item shows "unknown-value-char" and
// puts the child's state target ("object-state-path", else the child) into
// the state "error". In attribute mode ("is-attr-mode") the single choice
// lives in the array's own "object-value".
//
// Events: "popup-result" (a child's popup chose "index"), "toggle-default-
// value" ("object-index": between the default and the value remembered),
// "set-object-value-by-string", "object-title-list-update",
// "object-value-list-update"; sends "control-array-ready".
//
// Ownership: the children belong to the tree; objects_ only lists them.
// Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUndoGroup.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"

#include <map>
#include <vector>

namespace kel {

class CAudioInterfaceClient;
class CDynListObject;
class CUIParam;
class CValueList;

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
  CControlArray() = default;
  ~CControlArray() override;

  // CView's registration, then "element", "object-title-list-update",
  // "object-value-list-update", "set-object-value-by-string" and
  // "toggle-default-value".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* setDisabled(bool disabled) override;
  [[nodiscard]] CError* onDisabledChanged() override;
  [[nodiscard]] CError* attrIsDisabled(CAttrValue& value) override;
  [[nodiscard]] CError* onPopupResult(CAttrMap* data) override;

  //==== ui-param reports
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  //==== handlers
  [[nodiscard]] CError* attrElement(CAttrValue& value);
  [[nodiscard]] CError* onObjectTitleListUpdate();
  [[nodiscard]] CError* onObjectValueListUpdate();
  [[nodiscard]] CError* onSetObjectValueByString(CAttrMap* data);
  [[nodiscard]] CError* onToggleDefaultValue(CAttrMap* data);

  //==== operations
  [[nodiscard]] CError* setObjectCount(i32 count);
  // The item index object i shows; -1 none.
  i32 getObjectValue(i32 index);
  [[nodiscard]] CError* updateValues();
  [[nodiscard]] CError* attachValueList();
  [[nodiscard]] CError* updateDisabledState(bool isDisabledAttr);

  i32 getObjectCount() const noexcept { return static_cast<i32>(objects_.size()); }
  CView* getObject(i32 index) const { return objects_[static_cast<std::size_t>(index)]; }
  CUIParamUndoGroup& getUndoGroup() noexcept { return undoGroup_; }

private:
  bool isAnyDisabled() const;
  CView* stateTarget(CView* child);
  // Items of list 0 of the value list, fetched afresh; false without one.
  bool fetchItems(CStringList& out, bool shortText);
  f64 roundedMinimum();

  i32 element_ = 0;
  CTarget<CAudioInterfaceClient*> interfaceClient_;
  bool isAttrMode_ = false;
  bool isCallPopupResult_ = false;
  bool isDisableValuesUpdate_ = false;
  bool isIgnoreInactiveValues_ = false;
  bool isUniqueValuesOnly_ = false;
  bool isBuilt_ = false;
  bool hasUndoClient_ = false;
  bool isAttaching_ = false;
  std::vector<CView*> objects_;
  CString objectTag_;
  CTarget<CValueList*> titleList_;
  CTarget<CDynListObject*> valueList_;
  CUIParamUndoGroup undoGroup_;
  std::map<i32, std::map<i32, f64>> rememberedValues_;
  CUIParam* countParam_ = nullptr;
  CUIParam* valuesParam_ = nullptr;
  CString unknownValueText_;
  CString valueSeparator_;
};

} // namespace kel

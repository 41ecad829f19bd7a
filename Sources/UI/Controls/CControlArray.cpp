/*
 * Builds a run of child views from one template tag and keeps their number, titles and values in
 * step with lists, ui-params or the array's own attributes. The number comes from the title list,
 * the count param or an attribute, and children are added and removed at the end, so a child's
 * index is its position in objects_. Values flow from the values param, or from the array's
 * attribute in attribute mode, through the value list to the text shown by a child. Popup choices
 * and default toggles travel the other way, into the values param. Value refreshes do nothing
 * until initChilds has built the first children.
 */
#include "UI/Controls/CControlArray.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CValueList.h"

#include <algorithm>
#include <cmath>

namespace kel {

CControlArray::~CControlArray() = default;

void CControlArray::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("element"), &callMemberAttr<&CControlArray::attrElement>);
  addMemberEvent<&CControlArray::onObjectTitleListUpdate>(info, "object-title-list-update");
  addMemberEvent<&CControlArray::onObjectValueListUpdate>(info, "object-value-list-update");
  addMemberEvent<&CControlArray::onSetObjectValueByString>(info, "set-object-value-by-string");
  addMemberEvent<&CControlArray::onToggleDefaultValue>(info, "toggle-default-value");
}

CError* CControlArray::init() {
  KEL_TRY(CView::init());
  element_ = getAttrInt("element");
  interfaceClient_.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  if (CAudioInterfaceClient* client = interfaceClient_.resolve()) {
    undoGroup_.attach(client);
    hasUndoClient_ = true;
  }
  isAttrMode_ = getAttrBool("is-attr-mode");
  isCallPopupResult_ = getAttrBool("is-call-popup-result");
  isDisableValuesUpdate_ = getAttrBool("is-disable-values-update");
  isIgnoreInactiveValues_ = getAttrBool("is-ignore-inactive-values");
  isUniqueValuesOnly_ = getAttrBool("is-unique-values-only");
  unknownValueText_ = getAttrString("unknown-value-char");
  valueSeparator_ = getAttrString("value-separator-char");
  objectTag_ = getAttrString("object-tag");
  // Children are created from this tag, so an array without one fails here and not at the first
  // growth.
  if (objectTag_.isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CControlArray_init_NoTag Object tag not defined.");
  return nullptr;
}

CError* CControlArray::initChilds() {
  KEL_TRY(CView::initChilds());
  titleList_.listen(CString("values-changed"), CString("object-title-list-update"));
  titleList_.bind(this, CString(), CString(), nullptr, CString("object-title-list"));
  // The title list decides the number first, even when it is empty. The attribute counts only
  // without a count param, with -1 meaning not set. If count stays -1, no children are made here,
  // and the count param can supply the number through handleSingleUIParam.
  i32 count = -1;
  if (CValueList* titles = titleList_.resolve())
    count = titles->getValues().count();
  else if (countParam_ == nullptr && getAttrInt("object-count") != -1)
    count = getAttrInt("object-count");
  if (count >= 0)
    KEL_TRY(setObjectCount(count));
  // Set after the first children exist: until then updateValues returns at once, and
  // setObjectCount gives new children their values itself. Listeners hear of the array after both
  // steps.
  isBuilt_ = true;
  KEL_TRY(notifyListeners(CString("control-array-ready"), kNotifyDirect));
  return nullptr;
}

//==== ui-params

void CControlArray::setSingleUIParam(CUIParam* uiParam) {
  // The two roles are recognised by name here; handleSingleUIParam later compares the stored
  // pointers. Other names are ignored.
  const CString name = uiParam->getName();
  if (name == CString("ui-param-count"))
    countParam_ = uiParam;
  else if (name == CString("ui-param-values"))
    valuesParam_ = uiParam;
}

void CControlArray::onUIParamActivated(CUIParam*) {
  logAndDestroyError(updateDisabledState(getAttrBool("is-disabled")));
}

void CControlArray::onUIParamDeactivated(CUIParam*) {
  logAndDestroyError(updateDisabledState(getAttrBool("is-disabled")));
}

// The count is rounded half away from zero, so 2.5 gives 3 children. A change of the values param
// refreshes the whole array, whichever index changed.
CError* CControlArray::handleSingleUIParam(CUIParam* uiParam, i32, i32) {
  if (uiParam == countParam_) {
    KEL_TRY(setObjectCount(roundHalfAwayToInt(uiParam->getPlainValue(0)[0])));
  } else if (uiParam == valuesParam_) {
    KEL_TRY(updateValues());
  }
  return nullptr;
}

// The array is disabled when the attribute says so or when a bound param is inactive. A param that
// is not bound has no say.
CError* CControlArray::updateDisabledState(bool isDisabledAttr) {
  bool disabled = isDisabledAttr;
  for (CUIParam* p : {countParam_, valuesParam_})
    if (!disabled && p != nullptr && !p->checkActivity())
      disabled = true;
  if (CError* error = setDisabled(disabled))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== disabled state

CError* CControlArray::setDisabled(bool disabled) {
  KEL_TRY(CView::setDisabled(disabled));
  // Titles are blank while the array is disabled, so they have to be rebuilt on each switch.
  KEL_TRY(updateValues());
  return nullptr;
}

CError* CControlArray::onDisabledChanged() {
  KEL_TRY(CView::onDisabledChanged());
  KEL_TRY(updateValues());
  return nullptr;
}

// The new value goes through updateDisabledState, so clearing the attribute does not enable an
// array whose param is inactive.
CError* CControlArray::attrIsDisabled(CAttrValue& value) {
  if (CError* error = updateDisabledState(value.getBool()))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// A disabled ancestor counts as much as the array itself, so the whole parent chain is walked.
bool CControlArray::isAnyDisabled() const {
  for (const CViewBasePlacement* view = this; view != nullptr; view = view->getParentPlacement())
    if (view->isDisabled())
      return true;
  return false;
}

// Finds the view that shows a child's error state: the child itself, or the view its path names
// relative to it. The result is null when the path leads to no view, so callers must check it.
CView* CControlArray::stateTarget(CView* child) {
  const CString path(child->getAttrString("object-state-path"));
  CView* target = path.isEmpty() ? child : dynamic_cast<CView*>(child->findObject(path));
  // The state is kept even where the template declares nothing for it, so
  // that it can be read back and cleared.
  if (target != nullptr)
    target->ensureStateData();
  return target;
}

//==== lists

CError* CControlArray::attachValueList() {
  // Binding runs "object-value-list-update", which refreshes the values and
  // would attach again while no list resolves.
  if (isAttaching_ || valueList_.resolve() != nullptr)
    return nullptr;
  isAttaching_ = true;
  CError* error = CDynListValueList::attachList(this, valueList_, CString("object-value-list"),
                                                CString("object-value-list-update"), false);
  // Cleared before the error is looked at, so a failed attempt does not block a later one.
  isAttaching_ = false;
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Without a list this returns false and leaves out untouched, so callers see the empty list they
// passed in. The cache is dropped first to get current items. The short text mode stays set on the
// list afterwards, which is why callers state the form they need.
bool CControlArray::fetchItems(CStringList& out, bool shortText) {
  CDynListObject* list = valueList_.resolve();
  if (list == nullptr)
    return false;
  list->clearCachedItems(0);
  list->setShortText(shortText);
  list->getItems(0, out);
  return true;
}

// Requires valuesParam_ to be set; there is no check here.
f64 CControlArray::roundedMinimum() {
  return static_cast<f64>(roundHalfAwayToInt(valuesParam_->getMinValue(0)));
}

//==== count and values

CError* CControlArray::setObjectCount(i32 count) {
  // A negative request is treated as zero. An unchanged count returns early, so existing children
  // are not refreshed by this method.
  count = std::max(count, 0);
  const i32 current = getObjectCount();
  if (count == current)
    return nullptr;
  if (count < current) {
    // All surplus children are hidden before the first is released, so an error in hiding leaves
    // objects_ complete.
    for (i32 i = count; i < current; ++i)
      if (CError* error = objects_[static_cast<std::size_t>(i)]->setAttrInt(CString("is-hidden"), 1))
        return KEL_TRACE_CTX(error, getFullName());
    // Walking backwards makes pop_back drop the same child whose release was just requested.
    for (i32 i = current - 1; i >= count; --i) {
      objects_[static_cast<std::size_t>(i)]->requestReleaseBridged();
      objects_.pop_back();
    }
  } else {
    CStringList titles;
    if (CValueList* list = titleList_.resolve())
      titles = list->getValues();
    // The list has to be attached before the loop, because getObjectValue uses it to turn a param
    // value into an item position.
    KEL_TRY(attachValueList());
    CStringList items;
    const bool hasList = fetchItems(items, true);
    const bool disabled = isAnyDisabled();
    // New children continue the numbering: going from 2 to 4 creates object2 and object3, with
    // "object-index-incr" 3 and 4. Their attributes are handed to createChild rather than set
    // afterwards.
    for (i32 i = current; i < count; ++i) {
      CAttrMap attrs;
      putInt(attrs, "object-index", i);
      putInt(attrs, "object-index-incr", i + 1);
      putText(attrs, "object-title", i < titles.count() ? titles[i] : unknownValueText_);
      const i32 value = getObjectValue(i);
      putInt(attrs, "object-value", value);
      bool fromItem = false;
      CString title;
      if (!disabled) {
        if (value >= 0 && value < items.count()) {
          title = items[value];
          fromItem = true;
        } else {
          title = unknownValueText_;
        }
      }
      putText(attrs, "object-value-title", title);
      if (hasList)
        putText(attrs, "object-value-list", valueList_.getStoredTarget()->getFullName());
      CString name("object");
      name.append(CString::fromInt(i));
      CView* child = nullptr;
      if (CError* error = createChild(child, objectTag_, name, hasRuntimeTemplate(objectTag_), &attrs, nullptr)) {
        // A child that was created but reported an error is still recorded, so that a later shrink
        // can release it.
        if (child != nullptr)
          objects_.push_back(child);
        return KEL_TRACE_CTX(error, getFullName());
      }
      objects_.push_back(child);
      // A child starts in the error state when no list item supplied its title, which includes
      // creation while disabled.
      if (!fromItem) {
        if (CView* target = stateTarget(child))
          if (CError* error = target->setState(CString("error"), true))
            return KEL_TRACE_CTX(error, getFullName());
      }
    }
  }
  if (CViewArea* area = getArea(); area != nullptr && area->solver() != nullptr) {
    area->setForceUpdate();
    area->solver()->queueUpdate(area);
  }
  return nullptr;
}

// Returns the item position to show for a child. In attribute mode the array's own attribute
// serves every index. Otherwise the param's value is counted from its minimum: 13 with a minimum
// of 10 gives 3, which the value list, if there is one, maps to a position. Without a values param
// the result is -1, which callers treat as unknown.
i32 CControlArray::getObjectValue(i32 index) {
  if (isAttrMode_)
    return getAttrInt("object-value");
  if (valuesParam_ == nullptr)
    return -1;
  const i32 value = roundHalfAwayToInt(valuesParam_->getPlainValue(index)[0]);
  const i32 v = value - roundHalfAwayToInt(valuesParam_->getMinValue(0));
  if (CDynListObject* list = valueList_.resolve())
    return list->findItemByValue(0, v);
  return v;
}

CError* CControlArray::updateValues() {
  if (!isBuilt_)
    return nullptr;
  KEL_TRY(attachValueList());
  // Returning here leaves the last values and titles on show while the param is inactive or
  // missing.
  if (isIgnoreInactiveValues_ && (valuesParam_ == nullptr || !valuesParam_->checkActivity()))
    return nullptr;
  if (objects_.empty())
    return nullptr;
  const bool disabled = isAnyDisabled();
  for (i32 i = 0; i < getObjectCount(); ++i) {
    CView* child = objects_[static_cast<std::size_t>(i)];
    const i32 value = getObjectValue(i);
    if (CError* error = child->setAttrInt(CString("object-value"), value))
      return KEL_TRACE_CTX(error, getFullName());
    CString title = unknownValueText_;
    CStringList items;
    if (fetchItems(items, true) && value >= 0 && value < items.count()) {
      title = items[value];
      // An item that is not selectable is shown without its first five characters.
      if (!isSelectableListItem(title))
        title = title.mid(5, title.length() - 5);
    }
    if (!valueSeparator_.isEmpty()) {
      // Cuts at the last separator: with "/" as separator, "A/B/C" is shown as "A/B". A separator
      // at position 0 leaves an empty title.
      const i32 at = findLast(title, valueSeparator_);
      if (at >= 0)
        title = title.mid(0, at);
    }
    CView* target = stateTarget(child);
    if (disabled) {
      title = CString();
    } else if (target != nullptr) {
      // The error state follows the text itself, so an item that reads the same as the unknown
      // text also counts as an error. While disabled, the state is left as it was and only the
      // title is blanked.
      CError* error = title == unknownValueText_ ? target->setState(CString("error"), false)
                                                 : target->unsetState(CString("error"), false);
      if (error != nullptr)
        return KEL_TRACE_CTX(error, getFullName());
    }
    if (CError* error = child->setAttrText(CString("object-value-title"), title))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== handlers

CError* CControlArray::attrElement(CAttrValue& value) {
  element_ = value.getInt();
  return nullptr;
}

CError* CControlArray::onObjectTitleListUpdate() {
  CValueList* list = titleList_.resolve();
  if (list == nullptr)
    return nullptr;
  const CStringList titles = list->getValues();
  KEL_TRY(setObjectCount(titles.count()));
  // setObjectCount titles new children alone, so the titles of the existing ones are set here too,
  // after the number is right.
  for (i32 i = 0; i < getObjectCount(); ++i) {
    const CString& title = i < titles.count() ? titles[i] : unknownValueText_;
    if (CError* error = objects_[static_cast<std::size_t>(i)]->setAttrText(CString("object-title"), title))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

// A new list changes what the same values look like. Attribute mode refreshes directly; otherwise
// the values param is handled as if it had just changed.
CError* CControlArray::onObjectValueListUpdate() {
  if (isAttrMode_)
    return updateValues();
  if (valuesParam_ != nullptr)
    return handleSingleUIParam(valuesParam_, 0, 0);
  return nullptr;
}

CError* CControlArray::onSetObjectValueByString(CAttrMap* data) {
  if (valueList_.resolve() == nullptr) {
    KEL_TRY(attachValueList());
    if (valueList_.resolve() == nullptr)
      return nullptr;
  }
  const CString text = data != nullptr ? kel::getAttrString(*data, CString("string")) : CString();
  CStringList items;
  // The full item texts are fetched, since the string is compared with the long form. The first
  // match wins, and without a match the attribute keeps its value.
  fetchItems(items, false);
  for (i32 i = 0; i < items.count(); ++i) {
    if (items[i] == text && items[i].length() == text.length()) {
      if (CError* error = setAttrInt(CString("object-value"), i))
        return KEL_TRACE_CTX(error, getFullName());
      break;
    }
  }
  return updateValues();
}

// Switches one value between its default and the last other value. With default 0 and current 7,
// the first call remembers 7 and writes 0, and the second writes 7 again. The memory is kept per
// element_, so changing the element does not mix up remembered values.
CError* CControlArray::onToggleDefaultValue(CAttrMap* data) {
  const i32 index = data != nullptr ? kel::getAttrInt(*data, CString("object-index")) : 0;
  if (valuesParam_ == nullptr)
    return nullptr;
  const f64 current = valuesParam_->getPlainValue(index)[0];
  std::map<i32, f64>& remembered = rememberedValues_[element_];
  // Fills the gaps up to index with defaults, so toggling a value that was never changed writes
  // its default back. Starting at size() works because the keys run from 0 without holes.
  for (i32 i = static_cast<i32>(remembered.size()); i <= index; ++i)
    remembered.emplace(i, valuesParam_->getDefaultPlainValue(i, 0));
  const f64 defaultValue = valuesParam_->getDefaultPlainValue(index, 0);
  if (nearlyEqual(current, defaultValue)) {
    valuesParam_->setPlainValue(index, -1, CUIParamValue(remembered[index]));
  } else {
    remembered[index] = current;
    valuesParam_->setPlainValue(index, -1, CUIParamValue(defaultValue));
  }
  return nullptr;
}

CError* CControlArray::onPopupResult(CAttrMap* data) {
  if (data == nullptr)
    return nullptr;
  const bool combine = kel::getAttrBool(*data, CString("combine-changes"));
  const CString source = kel::getAttrString(*data, CString("source"));
  CObject* opener = source.isEmpty() ? nullptr : findObject(source);
  // The child that opened the popup says which value to change; without a known opener it is the
  // first one. A negative index drops the result.
  const i32 objectIndex = opener != nullptr ? opener->getAttrInt("object-index") : 0;
  if (objectIndex < 0)
    return nullptr;
  const i32 index = kel::getAttrInt(*data, CString("index"));
  CDynListObject* list = valueList_.resolve();
  // Without a value list the chosen position is the value itself.
  i32 value = list != nullptr ? list->getItemValue(0, index) : -1;
  if (value == -1)
    value = index;

  if (isAttrMode_) {
    if (CError* error = setAttrInt(CString("object-value"), value))
      return KEL_TRACE_CTX(error, getFullName());
    KEL_TRY(updateValues());
    // The command receives the same map, so the chosen value and its text are added to it before
    // the command runs.
    putInt(*data, "object-value", value);
    putText(*data, "object-value-string", list != nullptr ? list->getItemText(0, value, false) : CString());
    if (CError* error = runCommand(CString("popup-result"), data))
      return KEL_TRACE_CTX(error, getFullName());
  }

  if (valuesParam_ != nullptr && !isDisableValuesUpdate_) {
    // The reverse of getObjectValue: an item value of 3 with a minimum of 10 is written as 13.
    const f64 plain = static_cast<f64>(static_cast<i32>(value + roundedMinimum()));
    // The undo group needs the client to open its records; without one the
    // change is recorded by the ui-param's own scope.
    const bool grouped = combine && hasUndoClient_;
    if (grouped) {
      undoGroup_.restart();
      undoGroup_.addParam(valuesParam_);
    } else {
      valuesParam_->beginChange(0, -1, nullptr, false);
    }
    valuesParam_->setPlainValue(objectIndex, -1, CUIParamValue(plain));
    // Other children holding the chosen value are set to plain 0, not to the param's minimum. If
    // child 2 takes 5 while child 0 has 5, child 0 goes to 0. This happens before the change is
    // closed, so both writes belong to it.
    if (isUniqueValuesOnly_) {
      for (i32 j = 0; j < getObjectCount(); ++j) {
        if (j == objectIndex)
          continue;
        if (nearlyEqual(valuesParam_->getPlainValue(j)[0], plain))
          valuesParam_->setPlainValue(j, -1, CUIParamValue(0.0));
      }
    }
    if (grouped)
      undoGroup_.commit(CString());
    else
      valuesParam_->endChange(false);
  }

  if (isCallPopupResult_)
    if (CError* error = runCommand(CString("popup-result"), data))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

// The button's item list: the empty and undefined marks, the popup on press
// for three items or more, the cycling release for one or two, and the
// stepping of the extra mouse buttons and the wheel. Every choice made here
// is delivered as the event "popup-result" run on the button, exactly as a
// choice in the popup.

#include "UI/Controls/CButton.h"

#include "Core/Tree/CAttrValue.h"
#include "UI/Text/CDynList.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CValueList.h"

namespace kel {

namespace {

// The items of list 0, fetched afresh.
i32 itemCount(CDynListObject* list) {
  CStringList items;
  list->getItems(0, items);
  return items.count();
}

} // namespace

CError* CButton::bindItemList() {
  if (CError* error = CDynListValueList::attachList(this, itemList_, CString("item-list"),
                                                    CString("item-list-updated"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Without a list the empty mark is 0 and the title alone decides the undefined mark. A list
// holding just "---" under the title "Gain" sets both marks; a list of two real items under the
// title "?" sets only the undefined one.
CError* CButton::updateItemListState() {
  bool empty = false;
  if (CDynListObject* list = itemList_.resolve()) {
    CStringList items;
    list->getItems(0, items);
    empty = items.count() == 0 || (items.count() == 1 && items[0] == CString("---"));
  }
  const CString& title = getAttrString("title");
  const bool undefined = title == CString("---") || title == CString("?");
  if (CError* error = setAttrInt(CString("is-value-undefined"), undefined || empty ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setAttrInt(CString("is-item-list-empty"), empty ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue&) {
  // A change that comes before init is done leaves the marks alone, so a later call has to set
  // them.
  if (!isInitDone_)
    return nullptr;
  if (CError* error = updateItemListState())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrTitle(CAttrValue&) {
  if (!isInitDone_)
    return nullptr;
  if (CError* error = updateItemListState())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::onItemListUpdated() {
  if (CError* error = updateItemListState())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::onPopupToggleCheckPress(CAttrMap* data) {
  // One or two items are left to onPopupToggleCheckRelease, which tests the same limit from the
  // other side, so a given count is served by one of the two. A button without a list still goes
  // on to the popup.
  if (CDynListObject* list = itemList_.resolve(); list != nullptr && itemCount(list) <= 2)
    return nullptr;
  if (isPopupOpen())
    return nullptr;
  CAttrMap empty;
  if (CError* error = runEvent(CString("popup-toggle"), data != nullptr ? data : &empty))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::onPopupToggleCheckRelease() {
  CDynListObject* list = itemList_.resolve();
  if (list == nullptr)
    return nullptr;
  const i32 count = itemCount(list);
  if (count > 2)
    return nullptr;
  // With two items and item 1 selected, next becomes 2 and wraps to 0. With a single item, next is
  // 0 again and the same item is delivered once more.
  i32 next = getAttrInt("selected-item") + 1;
  if (next >= count)
    next = 0;
  // An unselectable next item ends the release with no event; unlike selectNextItem, no further
  // item is tried.
  if (!isSelectableListItem(list->getItemText(0, next, false)))
    return nullptr;
  CAttrMap result;
  result.findOrInsert(CString("index"))->value.setInt(next);
  if (CError* error = runEvent(CString("popup-result"), &result))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::selectNextItem(i32 step, bool combineChanges) {
  CDynListObject* list = itemList_.resolve();
  if (list == nullptr)
    return nullptr;
  const i32 count = itemCount(list);
  const i32 start = getAttrInt("selected-item");
  i32 current = start;
  bool found = false;
  CString text;
  // At most count steps are made, so a list with nothing to choose ends the search, and an empty
  // list never enters it.
  for (i32 remaining = count; remaining >= 1; --remaining) {
    current += step;
    // Running past an end lands on the opposite end item whatever the step size: with five items,
    // 0 - 1 gives 4, and 3 + 3 gives 0, not 1.
    if (current < 0)
      current = count - 1;
    if (current >= count)
      current = 0;
    text = list->getItemText(0, current, false);
    if (!list->getItemFlag(0, current) && isSelectableListItem(text)) {
      found = true;
      break;
    }
  }
  // Being back at the start means that no other item on the way could be chosen, so no event
  // reports an unchanged selection.
  if (!found || current == start)
    return nullptr;
  CAttrMap result;
  result.findOrInsert(CString("combine-changes"))->value.setInt(combineChanges ? 1 : 0);
  result.findOrInsert(CString("index"))->value.setInt(current);
  result.findOrInsert(CString("text"))->value.setText(text);
  if (CError* error = runEvent(CString("popup-result"), &result))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

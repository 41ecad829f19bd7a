/*
 * Answers questions about a list's items on top of the one operation a source must supply,
 * getItems. Texts are produced anew for each request, while values and flags come from the
 * per-list cache that getItems fills as a side effect. An update notice drops that cache, and the
 * next lookup refills it.
 */
#include "UI/Text/CDynList.h"

namespace kel {

CDynList::~CDynList() = default;

i32 CDynList::getSelectedItem(i32) { return -1; }

CError* CDynList::getItemResult(i32, i32, CTreeMap<CString, CString>& out) {
  out.clear();
  return nullptr;
}

i32 CDynList::getSubListId(i32 listId, i32) { return listId == -1 ? 0 : -1; }

void CDynList::refreshItems(i32 listId) {
  // The texts are thrown away; the call is made for the cache entries getItems records.
  CStringList items;
  getItems(listId, items);
}

CString CDynList::getItemText(i32 listId, i32 item, bool shortText) {
  setShortText(shortText);
  CStringList items;
  getItems(listId, items);
  if (item < 0 || item >= items.count())
    return CString();
  return items[item];
}

const CDynListItemInfo* CDynList::cachedItem(i32 listId, i32 item) {
  if (!hasCachedList(listId))
    refreshItems(listId);
  // Looked up again after the refresh, since an overriding source might not have created the
  // entry. The returned pointer lasts only until the cache is cleared.
  const auto list = itemCache_.find(listId);
  if (list == itemCache_.end())
    return nullptr;
  const auto found = list->second.find(item);
  return found != list->second.end() ? &found->second : nullptr;
}

i32 CDynList::getItemValue(i32 listId, i32 item) {
  const CDynListItemInfo* info = cachedItem(listId, item);
  return info != nullptr ? info->value : -1;
}

i32 CDynList::findItemByValue(i32 listId, i32 value) {
  if (!hasCachedList(listId))
    refreshItems(listId);
  const auto list = itemCache_.find(listId);
  if (list == itemCache_.end())
    return -1;
  // The map is ordered by index, so the first match is the lowest.
  for (const auto& [index, info] : list->second)
    if (info.value == value)
      return index;
  return -1;
}

bool CDynList::getItemFlag(i32 listId, i32 item) {
  const CDynListItemInfo* info = cachedItem(listId, item);
  return info != nullptr && info->isUnavailable != 0;
}

CDynListObject::~CDynListObject() { clearItemCache(); }

CError* CDynListObject::notifyListUpdated() {
  // Cleared before the listeners run, so a listener that queries the list at once gets new values.
  clearItemCache();
  if (CError* error = notifyListeners(CString("dynamic-list-updated"), kNotifyDirect))
    return KEL_TRACE(error);
  return nullptr;
}

} // namespace kel

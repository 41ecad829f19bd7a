#pragma once
// CDynList: a source of mark-up item texts that views present (a text view's
// paragraphs, a button's or selector's menu). CDynListObject: the base of the
// sources that are tree objects; it tells its listeners "dynamic-list-updated"
// when its items changed.
//
// Items are computed on every getItems call and never cached; what is kept
// per list id is each produced item's value and availability (the item
// cache), filled by getItems and emptied only by notifyListUpdated. The root
// list is getSubListId(-1, ...); an item may open a sub-list, -1 = none.
//
// Ownership: sources own their cache. Threads: user-interface thread only.

#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/Tree/CObject.h"

#include <map>

namespace kel {

struct CDynListItemInfo {
  i32 value = -1;        // the number the item stands for; -1: never set
  u8 isUnavailable = 0;  // shown but cannot be chosen
};

class CDynList : public CCheckedObject {
public:
  CDynList() = default;
  ~CDynList() override;

  //==== operations a source may override
  // The item marked as the current one; -1 none.
  virtual i32 getSelectedItem(i32 listId);
  // Result parameters of choosing an item; the default empties the map.
  [[nodiscard]] virtual CError* getItemResult(i32 listId, i32 item, CTreeMap<CString, CString>& out);
  // 0 for the parent list -1, else -1: one level, no sub-lists.
  virtual i32 getSubListId(i32 listId, i32 item);
  // Appends the items of the list id in order and records their info.
  virtual void getItems(i32 listId, CStringList& out) = 0;
  // Runs getItems into a list of its own so the cache of the id fills.
  virtual void refreshItems(i32 listId);

  //==== lookups
  // Stores shortText, then the item's text; empty out of range.
  CString getItemText(i32 listId, i32 item, bool shortText);
  // The next four fill the cache of a list id first when it has none.
  i32 getItemValue(i32 listId, i32 item);
  i32 findItemByValue(i32 listId, i32 value);
  bool getItemFlag(i32 listId, i32 item);

  bool isShortText() const noexcept { return isShortText_ != 0; }
  void setShortText(bool on) noexcept { isShortText_ = on ? 1 : 0; }

  bool hasCachedList(i32 listId) const { return itemCache_.count(listId) != 0; }
  // Empties the cache of one list id (callers that fill a list again).
  void clearCachedItems(i32 listId) { itemCache_.erase(listId); }

protected:
  // The cache of a list id, made empty when missing; getItems calls this
  // first so that a list without items still counts as filled.
  std::map<i32, CDynListItemInfo>& cacheOf(i32 listId) { return itemCache_[listId]; }
  void clearItemCache() { itemCache_.clear(); }

private:
  const CDynListItemInfo* cachedItem(i32 listId, i32 item);

  u8 isShortText_ = 0;
  std::map<i32, std::map<i32, CDynListItemInfo>> itemCache_;
};

class CDynListObject : public CObject, public CDynList {
public:
  CDynListObject() = default;
  ~CDynListObject() override;

  // Empties the item cache, then tells the listeners "dynamic-list-updated".
  [[nodiscard]] CError* notifyListUpdated();
};

} // namespace kel

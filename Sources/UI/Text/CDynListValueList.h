#pragma once
// Dynamic lists over other objects of the tree:
//   CDynListValueList ("ui:dynlist-value-list"): the items of a value list
//     ("value-list"); an item's value is the integer after the list's last
//     separator, or its position.
//   CDynListColorSwatch ("ui:dynlist-color-swatch"): one swatch image per
//     colour of a colour swatch ("color-swatch"); the value is the colour index.
//   CDynListWhatsNew ("ui:dynlist-whats-new"): the version history declared
//     in the shared document as "whatsnew*" blocks.
// attachList lets a view name either a dynamic list or a value list in one
// attribute.
//
// Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Text/CDynList.h"

namespace kel {

class CColorSwatch;
class CValueList;

class CDynListValueList : public CDynListObject {
public:
  CDynListValueList() = default;
  ~CDynListValueList() override;

  static void registerClassInfo(CObjectClassInfo* info);
  [[nodiscard]] CError* init() override;

  void getItems(i32 listId, CStringList& out) override;

  // Binds target to the list named by the owner's attribute attrName. A value
  // list gets a child "dynlist-value-list" made from the owner's
  // "dynlist-value-list-tag" over it. With updateEvent, the owner runs it on
  // every "dynamic-list-updated" of the list.
  [[nodiscard]] static CError* attachList(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                                          const CString& updateEvent, bool required);

private:
  CTarget<CValueList*> valueList_;
};

class CDynListColorSwatch : public CDynListObject {
public:
  CDynListColorSwatch() = default;
  ~CDynListColorSwatch() override;

  [[nodiscard]] CError* init() override;
  void getItems(i32 listId, CStringList& out) override;

private:
  CTarget<CColorSwatch*> colorSwatch_;
};

class CDynListWhatsNew : public CDynListObject {
public:
  CDynListWhatsNew() = default;
  ~CDynListWhatsNew() override;

  void getItems(i32 listId, CStringList& out) override;
};

extern const CCreatorEntry kDynListCreatorTable[];

} // namespace kel

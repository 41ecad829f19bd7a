/*
 * Turns a child object's attributes into a slot name during init. The owner must be a view with a
 * colour table, and the name reaches the palette only at that table's next update.
 */
#include "UI/Views/CViewColorSlot.h"

#include "UI/Views/CView.h"
#include "UI/Views/CViewColorTable.h"

namespace kel {

CViewColorSlot::~CViewColorSlot() = default;

CError* CViewColorSlot::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  auto* view = dynamic_cast<CView*>(getOwner());
  if (view == nullptr || view->getColorTable() == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
  view_ = view;
  CString name;
  // The leading slash is what makes the table skip its prefix: "Text" becomes "/Text".
  if (getAttrBool("is-color-abs-path"))
    name.append("/");
  name.append(getAttrString("color"));
  const i32 slot = getAttrInt("slot-index");
  // A negative index lies before the table; it would grow nothing and write nowhere.
  if (slot < 0)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CViewColorSlot_init_NegativeIndex Invalid slot index %1.",
                         CString(getAttrString("slot-index")));
  view_->getColorTable()->setSlotName(slot, name);
  return nullptr;
}

} // namespace kel

/*
 * Resolves the generators named by child items and makes them available by slot or runs them in
 * sequence. Items find their generator in init; the parents collect the items in initChilds, and
 * later calls just read those arrays. The serial generator adjusts the setting values for one item
 * at a time and calls that item's generator with the same result list, so the filters follow child
 * order.
 */
#include "Audio/Filters/CAudioFilterGenArray.h"

#include "Core/Tree/CObjectLookup.h"

#include <cmath>

namespace kel {

CError* CAudioFilterGenArrayItem::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  if (dynamic_cast<CAudioFilterGenArray*>(getOwner()) == nullptr)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray "
                         "class parent expected.");
  if (CError* error = findObjectByAttr(gen_, CString("fltgen"), true))
    return KEL_TRACE_CTX(error, getFullName());
  index_ = getAttrInt("index");
  return nullptr;
}

CError* CAudioFilterGenArray::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  for (i32 i = 0; i < getChildCount(); ++i) {
    auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(getChild(i));
    if (item == nullptr || item->getIndex() < 0)
      continue;
    // The count is the highest index plus one, not the number of items: items at 0 and 3 give four
    // slots.
    if (item->getIndex() >= items_.count())
      items_.setCount(item->getIndex() + 1);
    items_[item->getIndex()] = item;
  }
  return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGen(i32 index) const noexcept {
  if (index < 0 || index >= items_.count() || items_[index] == nullptr)
    return nullptr;
  return items_[index]->getGen();
}

CError* CAudioFilterSerialGenItem::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = findObjectByAttr(gen_, CString("fltgen"), true))
    return KEL_TRACE_CTX(error, getFullName());
  adjust_.clear();
  adjustPow_.clear();
  parseNumberList(getAttrString("adjust"), 1.0, adjust_);
  parseNumberList(getAttrString("adjust-pow"), 1.0, adjustPow_);
  return nullptr;
}

CError* CAudioFilterSerialGen::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  items_.clear();
  for (i32 i = 0; i < getChildCount(); ++i)
    if (auto* item = dynamic_cast<CAudioFilterSerialGenItem*>(getChild(i)))
      items_.add(item);
  return nullptr;
}

void CAudioFilterSerialGen::addToChain(CAudioFilterGenResultList* list,
                                       const CAudioFilterGenSettings* settings, CTALVOContext* context,
                                       f64 sampleRate) {
  const i32 count = settings->values != nullptr ? settings->values->count() : 0;
  // One scratch array serves all items. It is refilled from the caller's values for each item, so
  // adjustments do not build up from one item to the next.
  CDoubleArray working;
  working.setCount(count);
  CAudioFilterGenSettings adjusted{settings->names, &working, settings->pointsData};
  for (CAudioFilterSerialGenItem* item : items_) {
    const CDoubleArray& adjust = item->getAdjust();
    const CDoubleArray& adjustPow = item->getAdjustPow();
    for (i32 j = 0; j < count; ++j) {
      const f64 m = j < adjust.count() ? adjust[j] : 1.0;
      const f64 p = j < adjustPow.count() ? adjustPow[j] : 1.0;
      // The power comes before the factor: a value of 9 with power 0.5 and factor 2 gives 3 x 2 =
      // 6.
      working[j] = std::pow((*settings->values)[j], p) * m;
    }
    item->getGen()->addToChain(list, &adjusted, context, sampleRate);
  }
}

} // namespace kel

/*
 * Gathers colour names from marked child objects into a map by index and looks them up there.
 */
#include "UI/Palette/CColorSwatch.h"

namespace kel {

CColorSwatch::~CColorSwatch() = default;

CError* CColorSwatch::initChilds() {
  KEL_TRY(CObject::initChilds());
  for (CObject* child : getChildren()) {
    if (!child->getAttrBool("is-color"))
      continue;
    colors_.findOrInsert(child->getAttrInt("index"))->value = child->getAttrString("color");
  }
  return nullptr;
}

const CString& CColorSwatch::getColorName(i32 index) const {
  // lookup adds no entry, so asking for an unknown index leaves the count unchanged.
  const CString* name = colors_.lookup(index);
  return name != nullptr ? *name : emptyString;
}

} // namespace kel

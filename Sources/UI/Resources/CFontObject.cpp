/*
 * Loads the fonts of one typeface into a fixed row of style slots and lists the creator tags
 * "font" and "imageset". initChilds matches the name of a style child to its slot and loads the
 * file there; the destructor frees what the slots hold.
 */
#include "UI/Resources/CFontObject.h"

#include "UI/Resources/CImageSetObject.h"

namespace kel {

const CCreatorEntry kUIResourceCreatorTable[] = {
    {"font", &createObjectOf<CFontObject>, &CObject::registerClassInfo},
    {"imageset", &createObjectOf<CImageSetObject>, &CImageSetObject::registerClassInfo},
    {"", nullptr, nullptr},
};

namespace {

// The style names by slot.
constexpr const char* kStyleNames[CFontObject::kStyleCount] = {"bold", "bold-italic", "italic", "regular",
                                                               "superscript"};

i32 styleSlot(const CString& name) {
  for (i32 i = 0; i < CFontObject::kStyleCount; ++i) {
    if (CString::equals(name, CString(kStyleNames[i])))
      return i;
  }
  return -1;
}

} // namespace

CFontObject::~CFontObject() {
  deleteFonts();
}

void CFontObject::deleteFonts() noexcept {
  for (i32 i = fonts_.count() - 1; i >= 0; --i)
    delete fonts_[i];
  fonts_.clear();
}

CError* CFontObject::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());

  // Fonts beyond the fixed slots are freed first, because their pointers are gone once the list is
  // cut.
  for (i32 i = fonts_.count() - 1; i >= kStyleCount; --i)
    delete fonts_[i];
  fonts_.setCount(kStyleCount);

  for (CObject* child : getChildren()) {
    if (!child->getAttrBool("is-font-style"))
      continue;
    const CString name = child->getName();
    const i32 slot = styleSlot(name);
    if (slot < 0)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CFontObject_initChilds_UnknownStyle Unknown font style '%1'.", name);
    // The new font enters its slot before it loads, so when loading fails the slot still owns it
    // and the destructor frees it.
    delete fonts_[slot];
    fonts_[slot] = new CFont();
    if (CError* error = fonts_[slot]->loadFromResource(child->getAttrString("file")))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

} // namespace kel

/*
 * Holds one loaded image set and finds images in it by path and range name. The "file" handler
 * fills the set while the tree is being built; findImage later looks the object up from the shared
 * root and reads that set.
 */
#include "UI/Resources/CImageSetObject.h"

#include "Core/Tree/CMemberHandlers.h"

namespace kel {

namespace {

} // namespace

CImageSetObject::~CImageSetObject() {
  delete imageSet_;
}

void CImageSetObject::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("file"), &callMemberAttr<&CImageSetObject::attrFile>);
}

CError* CImageSetObject::attrFile(CAttrValue& value) {
  // The program keeps plain pointers into the set once start-up is done.
  if (isReadOnly())
    return nullptr;
  const CString name(value.getText());
  if (name.isEmpty())
    return nullptr;
  // The file is loaded into a separate set and swapped in after success, so a failure frees the
  // new set alone and plain pointers into the current one stay good.
  CImageSet* set = new CImageSet();
  if (CError* error = set->loadFromResource(name)) {
    delete set;
    return KEL_TRACE_CTX(error, getFullName());
  }
  delete imageSet_;
  imageSet_ = set;
  return nullptr;
}

CImage* CImageSetObject::findImage(const CString& setPath, const CString& imageName, bool useFirstImage) {
  CObject* root = CObject::getSharedTreeRoot();
  auto* object = root != nullptr ? dynamic_cast<CImageSetObject*>(root->findObject(setPath)) : nullptr;
  if (object == nullptr || object->imageSet_ == nullptr)
    return nullptr;
  const CImageSet& set = *object->imageSet_;
  if (CImage* image = set.image(set.findRange(imageName)))
    return image;
  return useFirstImage && set.imageCount() > 0 ? set.image(0) : nullptr;
}

} // namespace kel

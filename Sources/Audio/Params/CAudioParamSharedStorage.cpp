#include "Audio/Params/CAudioParamSharedStorage.h"

namespace kel {

namespace {

// The tag of the groups a process declaration looks into for shared storages.
const CString& groupTag() {
  static const CString kTag("core:object");
  return kTag;
}

} // namespace

CString CAudioParamSharedStorage::getParamFullName(const CString& processPath,
                                                   const CObject* processDecl) const {
  CString name(processPath);
  name.append(".");
  const CObject* owner = getOwner();
  if (owner != nullptr && owner != processDecl && CString::equals(owner->getTag(), groupTag())) {
    name.append(owner->getName());
    name.append(".");
  }
  name.append(getParamName());
  return name;
}

CError* CAudioParamSharedStorage::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  paramName_ = &getAttrString("param");
  if (paramName_->isEmpty())
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamSharedStorage_init_InvalidParamName Invalid parameter name specified.");

  dataName_ = &getAttrString("data-name");
  if (dataName_->isEmpty())
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamSharedStorage_init_InvalidDataName Invalid shared data name specified.");

  // Exact comparison (case and length): a store picked by a near miss would
  // share the value with the wrong set of products.
  const CString& type = getAttrString("storage-type");
  if (CString::equals(type, CString("local")))
    store_ = &CAppData::getLocal();
  else if (CString::equals(type, CString("group")))
    store_ = &CAppData::getGroup();
  else if (CString::equals(type, CString("global")))
    store_ = &CAppData::getGlobal();
  else
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamSharedStorage_init_InvalidStorageType Invalid storage type \"%1\" "
        "specified.",
        type);
  return nullptr;
}

} // namespace kel

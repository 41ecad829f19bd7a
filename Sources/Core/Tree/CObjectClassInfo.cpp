#include "Core/Tree/CObjectClassInfo.h"

#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"

namespace kel {

namespace {

// Everything the registry owns. Built on first use, so a registration from
// another unit's static initialiser finds it ready; freed by destroy() or,
// failing that, by static destruction, in the order class infos, registry,
// base class info.
struct CRegistryState {
  CTreeMap<CString, CCreatorRecord> creators;
  CPtrArray<CObjectClassInfo> classInfos;
  CObjectClassInfo baseInfo;

  ~CRegistryState() { clear(); }

  void clear() {
    for (CObjectClassInfo* info : classInfos)
      delete info;
    classInfos = CPtrArray<CObjectClassInfo>();
    creators.clear();
    baseInfo.attrHandlers().clear();
    baseInfo.eventHandlers().clear();
  }
};

CRegistryState& state() {
  static CRegistryState registry;
  return registry;
}

} // namespace

const CCreatorRecord* CCreatorRegistry::find(const CString& tag) {
  return state().creators.lookup(tag);
}

bool CCreatorRegistry::insert(const CString& tag, CCreateFunction create, CObjectClassInfo* info) {
  bool inserted = false;
  auto* node = state().creators.findOrInsert(tag, &inserted);
  if (!inserted)
    return false;
  node->value.create = create;
  node->value.classInfo = info;
  return true;
}

CObjectClassInfo* CCreatorRegistry::newClassInfo() {
  auto* info = new CObjectClassInfo();
  state().classInfos.add(info);
  return info;
}

CObjectClassInfo& CCreatorRegistry::baseClassInfo() {
  return state().baseInfo;
}

i32 CCreatorRegistry::tagCount() {
  return state().creators.count();
}

i32 CCreatorRegistry::classInfoCount() {
  return state().classInfos.count();
}

void CCreatorRegistry::destroy() {
  state().clear();
}

CError* CObject::registerCreator(const CString& tag, CCreateFunction create, CObjectClassInfo* info) {
  if (!CCreatorRegistry::insert(tag, create, info))
    return KEL_ERROR("@kelstr_CObject_registerCreator Creator for '%1' has already been registered.", tag);
  return nullptr;
}

} // namespace kel

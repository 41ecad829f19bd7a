/*
 * Fans one attribute out to several objects: init resolves the space-separated "target" names
 * once, and each later write of "value" sets the attribute named by "attr" on the resolved
 * objects.
 */
#include "Core/Tree/CAttrDoubler.h"

#include "Core/CStringList.h"
#include "Core/Tree/CMemberHandlers.h"

namespace kel {

CObject* CAttrDoubler::create() {
  return new CAttrDoubler();
}

void CAttrDoubler::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("value"), &callMemberAttr<&CAttrDoubler::attrValue>);
}

CError* CAttrDoubler::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  CStringList paths;
  getAttrString("target").split(paths, ' ', true, true);
  if (paths.count() == 0)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAttrDoubler_init_NoTargets No target objects specified.");
  for (const CString* path : paths) {
    CObject* target = findObject(*path);
    if (target == nullptr)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.",
                           *path);
    targets_.add(target);
  }
  attrName_ = getAttrString("attr");
  return nullptr;
}

CError* CAttrDoubler::attrValue(CAttrValue& value) {
  // A "value" applied before init has found a target succeeds without effect, and init does not
  // forward it afterwards.
  if (targets_.count() == 0)
    return nullptr;
  // A copy: a target bound back to this doubler could store "value" again.
  const CString text(value.getText());
  // The first failing target ends the loop without undoing earlier ones: with targets a, b, c and
  // an error from b, a keeps the new text and c is not reached.
  for (CObject* target : targets_) {
    if (CError* error = target->setAttrText(attrName_, text, true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

} // namespace kel

/*
 * Copies the declaration's attributes into the fields the getters read, stopping at the first
 * failure so that later fields stay untouched.
 */
#include "Audio/Params/CAudioParamAllocDef.h"

namespace kel {

CError* CAudioParamAllocDef::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  // Only the address is kept, so the attribute's text must stay in place while getParamName is
  // used.
  paramName_ = &getAttrString("param-name");
  if (paramName_->isEmpty())
    return KEL_ERROR_CTX(
        getFullName(), "@kelstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");

  index_ = getAttrInt("index");
  // Slot 0 passes and -1 fails; the name, already checked, identifies the parameter in the
  // message.
  if (index_ < 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' "
                         "specified.",
                         *paramName_, CString::fromInt(index_));

  useAllGroups_ = getAttrBool("use-all-groups") ? 1 : 0;
  useAllElements_ = getAttrBool("use-all-elements") ? 1 : 0;
  smoothUpdate_ = getAttrBool("is-smooth-update") ? 1 : 0;
  return nullptr;
}

} // namespace kel

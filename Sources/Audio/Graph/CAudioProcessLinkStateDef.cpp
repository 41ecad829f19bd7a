/*
 * Looks up the parameter name of a link state and keeps a pointer to the attribute's string; an
 * empty one fails.
 */
#include "Audio/Graph/CAudioProcessLinkStateDef.h"

namespace kel {

CError* CAudioProcessLinkStateDef::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  paramName_ = &getAttrString("param");
  if (paramName_->isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcessLinkStateDef_init Invalid parameter name specified.");
  return nullptr;
}

} // namespace kel

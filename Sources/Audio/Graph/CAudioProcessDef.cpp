/*
 * Sorts the children of a container declaration by type into the lists its processes read later,
 * and makes those processes. initChilds runs the base class's pass first, then refills its own
 * lists from empty, so a repeated call doubles nothing.
 */
#include "Audio/Graph/CAudioProcessDef.h"

#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Graph/CAudioProcessLinkStateDef.h"

namespace kel {

CError* CAudioProcessDef::initChilds() {
  if (CError* error = CAudioProcessDefBase::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  autoLinks_ = getAttrBool("is-auto-links") ? 1 : 0;
  processes_.clear();
  linkGroups_.clear();
  linkStates_.clear();
  bypassStates_.clear();
  for (CObject* child : getChildren()) {
    // Tested by base type, so nested containers land here too. A child matching none of the four
    // types is passed over without an error.
    if (const auto* process = dynamic_cast<const CAudioProcessDefBase*>(child))
      processes_.add(process);
    else if (const auto* link = dynamic_cast<const CAudioProcessLinkDef*>(child))
      linkGroups_[link->getStateId()].add(link);
    else if (const auto* linkState = dynamic_cast<const CAudioProcessLinkStateDef*>(child))
      linkStates_.add(linkState);
    else if (const auto* bypassState = dynamic_cast<const CAudioProcessBypassStateDef*>(child))
      bypassStates_.add(bypassState);
  }
  return nullptr;
}

CAudioProcessBase* CAudioProcessDef::makeProcess(const CString&, const CAudioInstanceContext*, i32, i32,
                                                 CAudioBufferPool*, bool, bool) const {
  return new CAudioProcess;
}

} // namespace kel

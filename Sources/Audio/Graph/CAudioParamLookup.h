#pragma once
// CAudioParamLookup: the parameters an instance's graph has asked the
// collector for, by the name the collector's remaps lead to. The collector
// finds a name under its own lock, which the main thread takes too; a
// process made inside a block (a group or stage switched on, another
// oversampling factor) finds the parameters that processes of its kind
// bound before here, without that lock. The remaps are followed at every
// look-up (they change as processes come and go), the parameters a name
// leads to never change.
//
// Ownership: the entries point into the collector, which outlives the
// graph. Threads: the thread that builds the graph (the graph is built by
// one thread at a time: set-up, then the block loop); no locks.

#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"

namespace kel {

class CAudioParam;
class CAudioParamCollector;

class CAudioParamLookup {
public:
  CAudioParamLookup() = default;
  CAudioParamLookup(const CAudioParamLookup&) = delete;
  CAudioParamLookup& operator=(const CAudioParamLookup&) = delete;

  // The parameter name stands for after the collector's remaps.
  CAudioParam* find(CAudioParamCollector& collector, const CString& name);

  i32 count() const noexcept { return params_.count(); }

  // The names looked up so far (as the remaps led), added to names.
  void appendNames(CStringList& names) const;
  // Set-up, before the graph's blocks run: has the collector make (or find)
  // the parameter of each name, so a process made later in a block that
  // binds one of them finds it here.
  void bindNames(CAudioParamCollector& collector, const CStringList& names);

private:
  CTreeMap<CString, CAudioParam*> params_;
};

} // namespace kel

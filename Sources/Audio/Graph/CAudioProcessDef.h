#pragma once
// CAudioProcessDef ("audio:process-def"): the declaration of a container,
// a process whose children are processes of their own. Besides what every
// process declaration reads it sorts its children: child process
// declarations (containers and modules) in document order, links grouped by
// their state id, link states and bypass states; "is-auto-links" makes the
// container chain its children (input, each child in order, output).
//
// Call sequence: made by the document loader; init (the shared attributes),
// initChilds (the sorting); then, per instance, createProcess makes a
// CAudioProcess that reads these lists at every rebuild of its graph.
//
// Ownership: the lists point at children of the declaration and own none of
// them. Threads: built on the loading thread, read-only afterwards (the
// audio thread reads the lists while a container rebuilds).

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/CSmallArray.h"

#include <map>

namespace kel {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
class CAudioProcessLinkStateDef;

class CAudioProcessDef : public CAudioProcessDefBase {
public:
  using CLinkList = CPtrArray<const CAudioProcessLinkDef>;

  CAudioProcessDef() = default;
  ~CAudioProcessDef() override = default;

  bool isAutoLinks() const noexcept { return autoLinks_ != 0; }
  const CPtrArray<const CAudioProcessDefBase>& getProcessDefs() const noexcept { return processes_; }
  // Links by state id, ascending; each list in document order.
  const std::map<i32, CLinkList>& getLinkGroups() const noexcept { return linkGroups_; }
  const CPtrArray<const CAudioProcessLinkStateDef>& getLinkStates() const noexcept { return linkStates_; }
  const CPtrArray<const CAudioProcessBypassStateDef>& getBypassStates() const noexcept { return bypassStates_; }

  //==== overrides
  // The parameter-related children, "is-auto-links", then the sorting above.
  [[nodiscard]] CError* initChilds() override;
  // A new, empty CAudioProcess.
  [[nodiscard]] CAudioProcessBase* makeProcess(const CString& fullName, const CAudioInstanceContext* context,
                                               i32 group, i32 stackIndex, CAudioBufferPool* pool, bool stackChild,
                                               bool multibandChild) const override;

private:
  u8 autoLinks_ = 0;
  CPtrArray<const CAudioProcessDefBase> processes_;
  std::map<i32, CLinkList> linkGroups_;
  CPtrArray<const CAudioProcessLinkStateDef> linkStates_;
  CPtrArray<const CAudioProcessBypassStateDef> bypassStates_;
};

} // namespace kel

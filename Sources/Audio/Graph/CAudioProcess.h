#pragma once
// CAudioProcess: the process of a container declaration ("audio:process-def").
// It keeps one record per child declaration and, at every rebuild, works out
// which links between its children are wanted now, makes a child's process
// when the first wanted link touches it and deletes it with the last one,
// connects and disconnects the ports, and orders the children so every
// child runs after the children that feed it.
//
// Wanted links come from three sources, read again at each rebuild:
//   automatic chain  "is-auto-links": input -> each usable child in the order
//                    added (not "is-outoforder") -> output, all on port 0; a
//                    bypassed child is bridged over
//   declared links   those of the active state ids (-1 and the link states'
//                    values), unless one of their bypass states is active
//   nodes            children declared "audio:modNode" get no process: links
//                    out of a node come from the node's own sources (output
//                    port 0, or the container's input port 0)
// A record whose port-0 chain does not lead back to the container's input
// loses all its input links (prune). Children on a cycle, among processes or
// nodes, are left out: the log gets "process seq err // <container name>"
// and the rest of the graph runs; what reaches a left-out child is released
// every block, and a left-out output child stops being one until it runs
// again (its consumers would wait for buffers that never come).
//
// Block: gatherInputs (the rebuild runs in its prepare step when the inputs,
// a link state or a bypass state changed), the container's own buffers are
// released, then every ordered child runs its whole block, except children
// at rest that only hand their input on (CAudioProcessBase::
// tryLeaveOutAtRest; asked before the first child runs, whenever one may
// have come to rest).
//
// Ownership: the container owns its records and, through them, the child
// processes. Threads: init while the instance is built; rebuilds, blocks and
// child construction on the audio thread (records and link entries come from
// the memory pool).

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessRun.h"
#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

namespace kel {

class CAudioProcessDef;
class CAudioProcessDefBase;
class CAudioProcessLinkStateDef;

class CAudioProcess : public CAudioProcessBase {
public:
  struct CRecord;
  // A link into a record (or into the container's output): source none is
  // the container's input.
  struct CLinkEntry {
    CRecord* source = nullptr;
    u32 sourcePort = 0;
    u32 destinationPort = 0;
    u32 wanted = 0;
    u32 previous = 0;
  };
  using CLinkList = CSmallArray<CLinkEntry, 4 * sizeof(CLinkEntry)>;
  struct CRecord : public CKelMemAllocator {
    CString name;     // the child's own name
    CString fullName; // container name "." name; the child's process keeps a copy
    u8 active = 1;
    u8 node = 0;
    const CAudioProcessDefBase* declaration = nullptr;
    CAudioProcessBase* process = nullptr;
    CLinkList links;
    u32 liveCount = 0; // references of connected links; 0: no process
    i32 orderSlot = 0;
    u8 done = 0;
    u32 visit = 0; // walk stamp (cycle guard)
    u8 detached = 0; // an output child on a cycle, taken out while it cannot run
  };

  CAudioProcess();
  ~CAudioProcess() override;

  // A record for declaration under name; fails on a name already present.
  [[nodiscard]] CError* addProcess(const CAudioProcessDefBase* declaration, const CString& name);
  // Marks the record of that name for removal at the next rebuild.
  void removeProcess(const CString& name);
  void addLinkState(const CAudioProcessLinkStateDef* declaration);
  void addBypassState(const CAudioProcessBypassStateDef* declaration);

  //==== inspection
  i32 getRecordCount() const noexcept { return records_.count(); }
  // The record of that name, null when there is none.
  const CRecord* findRecord(const char* name) const noexcept;
  const CPtrArray<CAudioProcessBase>& getOrder() const noexcept { return order_; }
  const CLinkList& getOutputLinks() const noexcept { return outputLinks_; }

  //==== overrides
  // The records, link states and bypass states of the declaration.
  [[nodiscard]] CError* init() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool readsInputPlacesEachBlock() const noexcept override { return true; }
  void disconnect() override;

private:
  struct CLinkState : public CKelMemAllocator {
    const CAudioProcessLinkStateDef* declaration = nullptr;
    const CAudioParamStorage* values = nullptr;
    u32 mask = 0;
    i32 value = kNoValue;
  };
  struct CBypassState : public CKelMemAllocator {
    CAudioProcessBypassState state;
    u32 mask = 0;
    u32 andMask = 0;
  };
  static constexpr i32 kNoValue = -99999;

  //==== links
  bool updateLinkState(CLinkState& state) noexcept;
  void rebuild() noexcept;
  void collectLinks() noexcept;
  bool isUsable(const CRecord* record) const noexcept;
  bool isBypassActive(i32 id) const noexcept;
  CRecord* findNamed(const CString& name) const noexcept;
  static void want(CLinkList& list, CRecord* source, u32 sourcePort, u32 destinationPort) noexcept;
  // destination null: the container's output.
  void expandNode(CRecord* node, CRecord* destination, u32 port) noexcept;
  void prune() noexcept;
  void applyList(CRecord* destination) noexcept;
  void connectLink(CRecord* source, const CLinkEntry& entry, CRecord* destination) noexcept;
  void disconnectLink(CRecord* source, const CLinkEntry& entry, CRecord* destination) noexcept;
  void acquire(CRecord* record) noexcept;
  void release(CRecord* record) noexcept;
  void dropRemoved() noexcept;
  void computeOrder() noexcept;
  void detachStalledOutputs() noexcept;
  static void deleteRecord(CRecord* record) noexcept;

  CLinkList outputLinks_;
  CPtrArray<CRecord> byName_; // byte-wise name order
  CPtrArray<CRecord> records_; // order added
  CPtrArray<CLinkState> linkStates_;
  CPtrArray<CBypassState> bypassStates_;
  CPtrArray<CBypassState> bypassMap_; // one per id, ascending; a later id replaces
  i32 removalCount_ = 0;
  u8 rebuildWanted_ = 1;
  u32 outputLiveCount_ = 0;
  CPtrArray<CAudioProcessBase> order_;
  CPtrArray<CAudioProcessBase> stalled_; // live children left out of the order
  u32 visitStamp_ = 0;
  u8 cycleSeen_ = 0;
  // Set when a child may have come to rest: the next block asks the
  // children to leave themselves out.
  u8 restCheck_ = 1;
};

} // namespace kel

#pragma once
// CAudioVizCollector ("audio:viz-collector"): stands between the meter and
// spectrum modules, which post visualisation records on the audio thread, and
// the user interfaces that ask for them.
//
//   acquireVizEntry    the entry of a visualisation name (a module's full
//                      name, the spectrum's second one with "-sec"), made on
//                      first use; its address is the handle for the
//                      collector's lifetime
//   listenEntry /      record a listener arriving or leaving; the change
//   unlistenEntry      takes effect at the next block start
//   applyListenChanges the block loop applies the recorded changes at the
//                      first sub-block of a host block: the first
//                      listener of a name switches "<name>-enable" to 1.0,
//                      the last one leaving switches it to 0.0 and drops the
//                      name's queued records
//   postVizData        takes a record over: released at once when nobody
//                      listens, else queued, at most 1024 per name (the
//                      oldest dropped)
//   writeVizData       the "viz-data" payload: f64 block time, per name with
//                      queued records {u32 count, string name, envelopes},
//                      u32 0; also stores the display rate the user interface
//                      asked with
//   discardPendingData drops everything queued (processing stops; may run
//                      on the audio thread, so it takes no mutex a reader
//                      holds: a reader that had taken records before it
//                      keeps them, everything still queued goes)
//
// Attributes: "env" (CAudioEnv) and "param-collector" (CAudioParamCollector),
// both required; the shared declaration "audio.param-enable-viz" gives the
// enable parameters their layout.
//
// Export links: when "export-slot-param" names a parameter, each of the 8
// channel groups has a link to one of the process-wide export slots
// (CAudioVizSlotManager): the value of group i of that parameter is the slot
// number 1 to 48 (rounded half away from zero), 0 for none. The instance
// names every slot it wants after itself and the group
//   "<slot>: <instance> (<group name>)`opt1=<n>`opt2=<n>"
// from "plugin.modMain.instance-name" (else the host's track name, its
// backquotes made apostrophes), "plugin.modMain.io-params.group-names" and
// the parameters named by "export-opt-param1" and "export-opt-param2".
// A change of that parameter binds the links on the main side: a slot
// another instance owns leaves the link waiting until some slot is
// released. The audio thread follows the binding at its next block start,
// and posts the records of a group that export listeners want into the
// slot's ring (time 0.0, source slot = the slot; the ring's overwrite rule
// is in CAudioVizSlotManager). The listener counts user interfaces register
// with a slot reach the owner as listen changes of the link, applied at its
// block start like its own. Records of slots this instance's own user
// interfaces listen to follow its own groups in "viz-data", one per group,
// newest first, each delivered once to each listening instance.
//
// Threads: postVizData and applyListenChanges on the audio thread, and
// discardPendingData on whichever thread stops processing; the rest on
// user-interface or main threads. The entry map, each entry's queue and
// the recorded listener changes are guarded by spin locks held for an O(1)
// step on the audio thread (an append, a swap of the recorded changes; only
// the last listener leaving and a discard release a queue's records under
// its lock); the audio thread never waits for serialisation, which reads an
// entry's queue after swapping it with a spare made with the entry, and it
// takes no mutex and allocates nothing: slot ownership, names and listener
// counts are kept on the main side.

#include "Audio/Viz/CAudioVizSlotManager.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/Tree/CObject.h"
#include "Other/Link/CAudioVizData.h"
#include "Platform/CSpinLock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kel {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class COutputStream;
class CWriteSeqBuffer;

class CAudioVizCollector : public CObject, public CUpdateNotifier {
public:
  using CObject::operator new;
  using CObject::operator delete;

  static constexpr i32 kMaxQueued = 1024;
  static constexpr i32 kLinkCount = 8;

  struct CVizEntry {
    CAudioVizCollector* collector = nullptr;
    // Every listener: the instance's own and those through export slots.
    std::atomic<i32> listeners{0};
    std::atomic<i32> exportListeners{0};
    i32 linkListeners[kLinkCount] = {};
    const CString* name = nullptr;
    // Found when the entry is made, so that switching needs no look-up.
    std::atomic<CAudioParam*> enable{nullptr};
    // The name as records in export slots carry it.
    CByteBuffer storedName;
    // Records queued for the instance's own user interfaces, under the queue
    // lock: a ring of kMaxQueued, the oldest at queuedHead. A reader swaps it
    // with spare and reads spare outside the lock. Both are made with the
    // entry, so posting never allocates.
    CAudioVizData** queued = nullptr;
    CAudioVizData** spare = nullptr;
    i32 queuedHead = 0;
    i32 queuedCount = 0;
    // The entry made before this one; entries are never removed before the
    // collector goes, so the list is walked without a lock.
    CVizEntry* older = nullptr;
  };

  // A listener of entry arriving (+) or leaving (-), of the instance's own
  // (link -1) or through the export slot of a link.
  struct CListenChange {
    CVizEntry* entry;
    i32 change;
    i32 link;
  };
  using CListenChanges = CSmallArray<CListenChange, 4 * sizeof(CListenChange)>;

  CAudioVizCollector() = default;
  ~CAudioVizCollector() override;

  //==== overrides
  [[nodiscard]] CError* init() override;
  // Detaches the parameter listeners and releases the claimed slots.
  void onRelease() override;

  //==== entries and listeners
  CVizEntry* acquireVizEntry(const CString& name);
  void listenEntry(CVizEntry* entry);
  void unlistenEntry(CVizEntry* entry);
  // A change of the listeners of name through the export slot link is bound
  // to; the slot manager calls it under the slot's mutex.
  void queueLinkListen(const CString& name, i32 change, i32 link);
  // The block start's work (audio thread): the links' slots as the main
  // thread last bound them, the owner's clock in those slots, then every
  // recorded listener change in the order it came. Takes no lock another
  // thread holds for longer than a swap and allocates nothing. Most blocks
  // find nothing queued, no new binding and no bound link: the flags say
  // so without a call.
  void applyListenChanges() noexcept {
    if (changesQueued_.load(std::memory_order_relaxed) != 0 ||
        (slotManager_ != nullptr && (boundLinks_ > 0 || bindingChanged_.load(std::memory_order_relaxed))))
      applyListenChangesWork();
  }
  // Adds change to the entry's count (and link's, 0 to 7); switches the
  // entry's enable parameter on the first listener and off at the last.
  void changeListenCount(CVizEntry* entry, i32 change, i32 link);

  //==== export slots (an instance without export links has no slot manager)
  void listenExportSlot(u32 slot, const CString& name);
  void unlistenExportSlot(u32 slot, const CString& name);
  // The "export-slot-names" payload: u32 count, count x {u32 slot, string}.
  [[nodiscard]] CError* writeExportSlotNames(COutputStream& out);
  // One slot record as a group of its own: u32 1, name, envelope.
  [[nodiscard]] static CError* writeSlotRecord(COutputStream& out, const CString& name, const CAudioVizData& record,
                                               CWriteSeqBuffer& scratch);
  // Names every wanted slot (see the class comment) and notes the wanted slots.
  void updateSlotNames();
  // Binds each link to its wanted slot (main side); the audio thread
  // follows at its next block start.
  void rebindExportSlots();

  CAudioVizSlotManager* getSlotManager() const noexcept { return slotManager_; }
  u32 getInstanceNumber() const noexcept { return instanceNumber_; }
  // The slot link is bound to, -1 when unbound or waiting (audio thread).
  i32 getBoundSlot(i32 link) const noexcept { return slotRecord_[link] != nullptr ? exportSlot_[link] : -1; }

  //==== records
  // Takes record over (its one reference).
  void postVizData(CVizEntry* entry, CAudioVizData* record) noexcept;
  // The "viz-data" payload; everything detached is freed, also on error.
  [[nodiscard]] CError* writeVizData(COutputStream& out, f64 uiRate);
  // Takes no mutex and allocates nothing.
  void discardPendingData() noexcept;
  // Moves one entry's queued records to out (appended, oldest first); the
  // caller releases them.
  void detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out);

private:
  // Under queueReadMutex_: entry's queued records move to its spare, the
  // oldest at head.
  void takeQueued(CVizEntry* entry, i32& head, i32& count) noexcept;
  static CAudioVizData* spareAt(const CVizEntry* entry, i32 head, i32 i) noexcept {
    return entry->spare[(head + i) % kMaxQueued];
  }
  // Releases entry's queued records (its last listener left, or processing
  // stopped; audio thread).
  void dropQueued(CVizEntry* entry) noexcept;
  void allEntries(CPtrArray<CVizEntry>& out);
  void setEnable(CVizEntry* entry, bool on);

  // A change of one of the parameters the slot names are made of.
  class CNameParamListener : public COwnedUpdateListener<CAudioVizCollector> {
  public:
    using COwnedUpdateListener::COwnedUpdateListener;
    void update(const CUpdateRecord* record) override;
  };
  // A change of the export slot parameter: the links rebind at the next block.
  class CExportSlotParamListener : public CNameParamListener {
  public:
    using CNameParamListener::CNameParamListener;
    void update(const CUpdateRecord* record) override;
  };
  enum { kExportSlotParam, kGroupNamesParam, kInstanceNameParam, kTrackNameParam, kOptParam1, kOptParam2, kParamCount };

  CError* initExportLinks();
  f64 audioTime() noexcept;
  void writeSlotRecords(COutputStream& out);
  void releaseLinks();

  // applyListenChanges' work once a flag says there is some.
  void applyListenChangesWork() noexcept;

  CAudioEnv* env_ = nullptr;
  CAudioParamCollector* paramCollector_ = nullptr;
  CAudioParamDef* enableDef_ = nullptr;
  CSpinLock changesLock_;
  CListenChanges ownChanges_;
  // Set under changesLock_ when ownChanges_ gains an entry, cleared when the
  // audio thread takes the list.
  std::atomic<u8> changesQueued_{0};
  // The audio thread's side of ownChanges_: the two swap at the block start,
  // so neither side allocates while the other waits.
  CListenChanges applying_;
  CSpinLock entryLock_;
  CTreeMap<CString, CVizEntry> entries_;
  // The newest complete entry, the head of the list through CVizEntry::older.
  std::atomic<CVizEntry*> newestEntry_{nullptr};
  CSpinLock queueLock_;
  // Readers of the queued records take turns: each swaps an entry's ring
  // with its spare and reads the spare.
  std::mutex queueReadMutex_;
  // Listener changes through export slots made by user interfaces, by name.
  struct CSlotChange {
    u32 slot;
    i32 change;
    u64 next; // accumulated: the slot's first record not taken yet
  };
  using CSlotChanges = CSmallArray<CSlotChange, 4 * sizeof(CSlotChange)>;
  void changeExportListen(u32 slot, const CString& name, i32 change);
  void mergeExportListens(const CTreeMap<CString, CSlotChanges>& taken);
  CSpinLock exportListenLock_;
  CTreeMap<CString, CSlotChanges> pendingExportListens_;
  // Under mutex_ (writeVizData only).
  CTreeMap<CString, CSlotChanges> accumulatedExportListens_;

  // The export links; null manager: the instance has none.
  CAudioVizSlotManager* slotManager_ = nullptr;
  std::recursive_mutex mutex_;
  i64 seenNamesForRequests_ = -1;
  u32 instanceNumber_ = 0;
  // Wanted slot per link as the parameter listeners last read it.
  std::atomic<i32> wantedSlot_[kLinkCount];
  // Main side, under linkMutex_: the slot each link wants and the one it
  // holds.
  std::recursive_mutex linkMutex_;
  i32 claimedIndex_[kLinkCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  CAudioVizSlotManager::CSlot* claimed_[kLinkCount] = {};
  // Under the environment's spin lock: the main side's binding for the
  // audio thread to take at its next block start.
  i32 boundIndex_[kLinkCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  CAudioVizSlotManager::CSlot* boundSlot_[kLinkCount] = {};
  // Written under the lock; the audio thread reads it before taking the lock.
  std::atomic<bool> bindingChanged_{false};
  // Audio thread: the binding in force.
  i32 exportSlot_[kLinkCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  CAudioVizSlotManager::CSlot* slotRecord_[kLinkCount] = {};
  i32 boundLinks_ = 0;
  // Audio thread: where a record for a slot is put together.
  std::unique_ptr<u8[]> exportScratch_;
  CAudioParam* params_[kParamCount] = {};
  CNameParamListener* listeners_[kParamCount] = {};
};

} // namespace kel

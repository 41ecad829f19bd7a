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
//   takeOwnListenChanges / importExportSlots
//                      the block loop takes the recorded changes at the first
//                      sub-block of a host block and applies them: the first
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
//   discardPendingData drops everything queued (processing stops)
//
// Attributes: "env" (CAudioEnv) and "param-collector" (CAudioParamCollector),
// both required; the shared declaration "audio.param-enable-viz" gives the
// enable parameters their layout.
//
// Threads: postVizData and importExportSlots on the audio thread; the rest on
// the user-interface thread. The entry map, the queue and the recorded
// listener changes are guarded by spin locks held only for map and array
// operations: the audio thread never waits for serialisation, which works on
// a queue detached whole. Records are destroyed outside the locks.

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CSpinLock.h"

#include <atomic>

namespace kel {

class CAudioEnv;
class CAudioParamCollector;
class CAudioParamDef;
class COutputStream;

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
  };

  struct CListenChange {
    CVizEntry* entry;
    i32 change;
  };
  using CListenChanges = CSmallArray<CListenChange, 4 * sizeof(CListenChange)>;

  CAudioVizCollector() = default;
  ~CAudioVizCollector() override;

  //==== overrides
  [[nodiscard]] CError* init() override;

  //==== entries and listeners
  CVizEntry* acquireVizEntry(const CString& name);
  void listenEntry(CVizEntry* entry);
  void unlistenEntry(CVizEntry* entry);
  // Moves the recorded listener changes into out (empty when none).
  void takeOwnListenChanges(CListenChanges& out);
  // Applies changes (the own listeners, no export link).
  void importExportSlots(const CListenChanges& changes, bool exportParamChanged);
  // takeOwnListenChanges, then importExportSlots: the block start's work.
  void applyListenChanges();
  // Adds change to the entry's count (and link's, 0 to 7); switches the
  // entry's enable parameter on the first listener and off at the last.
  void changeListenCount(CVizEntry* entry, i32 change, i32 link);

  //==== export slots (an instance without export links has no slot manager)
  void listenExportSlot(u32 slot, const CString& name);
  void unlistenExportSlot(u32 slot, const CString& name);
  // The "export-slot-names" payload: u32 count, count x {u32 slot, string}.
  [[nodiscard]] CError* writeExportSlotNames(COutputStream& out);

  //==== records
  // Takes record over (its one reference).
  void postVizData(CVizEntry* entry, CAudioVizData* record) noexcept;
  // The "viz-data" payload; everything detached is freed, also on error.
  [[nodiscard]] CError* writeVizData(COutputStream& out, f64 uiRate);
  void discardPendingData();
  // Moves one entry's queued records to out (appended, oldest first); the
  // caller releases them.
  void detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out);

private:
  using CQueue = CTreeMap<CVizEntry*, CPtrArray<CAudioVizData>>;
  static void freeQueue(CQueue& queue) noexcept;
  void setEnable(CVizEntry* entry, bool on);

  CAudioEnv* env_ = nullptr;
  CAudioParamCollector* paramCollector_ = nullptr;
  CAudioParamDef* enableDef_ = nullptr;
  CSpinLock changesLock_;
  CListenChanges ownChanges_;
  CSpinLock entryLock_;
  CTreeMap<CString, CVizEntry> entries_;
  CSpinLock queueLock_;
  CQueue queue_;
  // Listener changes through export slots made by user interfaces, by name.
  struct CSlotChange {
    u32 slot;
    i32 change;
  };
  using CSlotChanges = CSmallArray<CSlotChange, 4 * sizeof(CSlotChange)>;
  void changeExportListen(u32 slot, const CString& name, i32 change);
  CSpinLock exportListenLock_;
  CTreeMap<CString, CSlotChanges> pendingExportListens_;
};

} // namespace kel

#pragma once
// CAudioVizCollector ("audio:viz-collector"): stands between the meter and
// spectrum modules, which post visualisation records on the audio thread, and
// the displays that read them.
//
//   acquireVizEntry  the entry of a visualisation name (a module's full name,
//                    the spectrum's second one with "-sec"), made on first
//                    use; its address is the module's handle for its lifetime
//   listenEntry /    count the receivers of an entry
//   unlistenEntry
//   postVizData      takes a record over: released at once when nobody
//                    listens, else queued, at most 1024 per entry (the
//                    oldest dropped)
//   detachPending    hands an entry's queued records to the reader, in
//                    posting order
//
// Ownership: entries live in the entry map until the collector is destroyed;
// queued records belong to the queue. Threads: postVizData on the audio
// thread, the rest on any thread; the entry map and the queue are guarded by
// spin locks held only for a lookup or an append; records are destroyed
// outside them.

#include "Audio/CAudioVizData.h"
#include "Core/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/CSpinLock.h"

#include <atomic>

namespace kel {

class CAudioVizCollector : public CObject, public CUpdateNotifier {
public:
  using CObject::operator new;
  using CObject::operator delete;

  static constexpr i32 kMaxQueued = 1024;

  struct CVizEntry {
    CAudioVizCollector* collector = nullptr;
    std::atomic<i32> listeners{0};
    const CString* name = nullptr;
    CPtrArray<CAudioVizData> pending;
  };

  CAudioVizCollector() = default;
  ~CAudioVizCollector() override;

  CVizEntry* acquireVizEntry(const CString& name);
  void listenEntry(CVizEntry* entry) noexcept;
  // The last listener leaving drops the entry's queued records.
  void unlistenEntry(CVizEntry* entry) noexcept;
  // Takes record over (its one reference).
  void postVizData(CVizEntry* entry, CAudioVizData* record) noexcept;
  // Moves the entry's queued records to out (appended, oldest first); the
  // caller releases them.
  void detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out);

private:
  CSpinLock entryLock_;
  CSpinLock queueLock_;
  CTreeMap<CString, CVizEntry> entries_;
};

} // namespace kel

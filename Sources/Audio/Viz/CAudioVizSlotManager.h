#pragma once
// CAudioVizSlotManager: the 48 process-wide visualisation export slots
// through which instances of the plug-in in one host process see each
// other's display data. An instance that exports a channel group claims a
// slot and becomes its owner, names it and posts records into it; instances
// whose user interfaces show a slot register listeners with it and take its
// records when they serve "viz-data".
//
//   claimSlot / releaseSlot   ownership (a second claim, even by the owner,
//                             fails); release drops the slot's data and the
//                             instance's name
//   postData / pruneData      items per visualisation name, oldest first;
//                             pruning drops items older than 0.75 s of the
//                             owner's audio time
//   addListener / removeListener
//                             net listener changes, taken by the owner at its
//                             block start
//   setSlotNames / writeSlotNames
//                             each instance's names per slot; the displayed
//                             name is the first; "export-slot-names" payload
//
// Locks: the manager's mutex guards the names and the names version; each
// slot's data mutex guards owner, data and the counts of the records it
// holds; its listener mutex guards the pending listener counts. No path
// holds a slot's data mutex together with the manager's mutex.

#include "Other/Link/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <mutex>

namespace kel {

class COutputStream;

class CAudioVizSlotManager {
public:
  static constexpr i32 kSlotCount = CAudioVizData::kSlotCount;
  static constexpr f64 kKeepSeconds = 0.75;

  struct CSlotItem : public CKelMemAllocator {
    f64 time = 0.0;
    CAudioVizData* record = nullptr;
    CSmallArray<u32, 16 * sizeof(u32)> delivered;
    u32 expected = 0;
    CSlotItem* next = nullptr;     // newer
    CSlotItem* previous = nullptr; // older
  };
  struct CItemList {
    CSlotItem* head = nullptr; // oldest
    CSlotItem* tail = nullptr; // newest
  };
  using CDataMap = CTreeMap<CString, CItemList>;
  struct CSlotName : public CKelMemAllocator {
    u32 instance = 0;
    CString text;
  };
  struct CSlot {
    std::recursive_mutex dataMutex;
    std::recursive_mutex listenerMutex;
    CTreeMap<CString, i32>* pendingListeners = nullptr;
    CTreeMap<CString, i32>* listeners = nullptr;
    i32 owner = -1;
    CPtrArray<CSlotName> names;
    CDataMap* data = nullptr;
  };

  CAudioVizSlotManager() = default;
  ~CAudioVizSlotManager();
  CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
  CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

  // The process's manager, made on first use under a process-wide mutex.
  static CAudioVizSlotManager& shared();

  u32 takeInstanceNumber();
  CSlot* claimSlot(i32 slot, u32 instance);
  void releaseSlot(i32 slot, u32 instance);
  // Takes the caller's reference to record.
  void postData(CSlot& slot, const CString& name, CAudioVizData* record, u32 expected, f64 time);
  void pruneData(CSlot& slot, f64 now);
  // Frees a detached data map (records released under dataMutex) and clears it.
  static void discardData(std::recursive_mutex& dataMutex, CDataMap*& data);
  // Drops every item of name (the owner's last export listener of it left).
  void discardName(CSlot& slot, const CString& name);
  // Takes the items of name that instance has not had yet, newest first,
  // stopping at the first it has had: each record is appended to out with a
  // reference of its own; an item every expected listener now had leaves
  // the slot, others remember instance.
  void collectUndelivered(CSlot& slot, const CString& name, u32 instance, CPtrArray<CAudioVizData>& out);
  // Drops the references collectUndelivered gave (records destroyed outside
  // the data mutex) and clears records.
  static void releaseCollected(CSlot& slot, CPtrArray<CAudioVizData>& records);
  void addListener(i32 slot, const CString& name);
  void removeListener(i32 slot, const CString& name);
  // Replaces every name instance has given with names (slot -> text).
  void setSlotNames(const CTreeMap<i32, CString>& names, u32 instance);
  [[nodiscard]] CError* writeSlotNames(COutputStream& out);

  CSlot& getSlot(i32 slot) noexcept { return slots_[slot]; }
  std::recursive_mutex& getMutex() noexcept { return mutex_; }
  // Under getMutex().
  u32 getNamesVersion() const noexcept { return namesVersion_; }

private:
  static void freeItem(CSlotItem* item) noexcept;
  static void unlink(CItemList& list, CSlotItem* item) noexcept;
  // Frees a chain of unlinked items (linked through next).
  static void freeChain(std::recursive_mutex& dataMutex, CSlotItem* chain);
  static void changeCount(CTreeMap<CString, i32>*& counts, const CString& name, i32 change);

  std::recursive_mutex mutex_;
  u32 namesVersion_ = 0;
  CSlot slots_[kSlotCount];
  u32 instanceCounter_ = 0;
};

} // namespace kel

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
//   offerReleasedSlots        instances waiting for a slot try again
//   postData / pruneData      the owner's audio thread: records into the
//                             slot's ring; the owner's clock, which ages them
//   collect                   a reader's records of one name it has not had
//                             yet, newest first
//   addListener / removeListener
//                             listener counts per name; the owner hears each
//                             change as a listen change of its export link
//   setSlotNames / writeSlotNames
//                             each instance's names per slot; the displayed
//                             name is the first; "export-slot-names" payload
//
// The ring: each slot keeps its newest kRingItems records, at most
// kRingBytes of them, as the bytes they are sent in. Posting overwrites the
// oldest; a record is lost to a reader that did not take it before it was
// overwritten, before it was 0.75 s older than the owner's clock, or before
// the owner discarded the slot's data. A record larger than kMaxItemBytes is
// not exported.
//
// Threads and locks: the owner's audio thread only writes the ring and the
// owner's clock, with atomics, never waiting and never allocating; readers
// copy a record out and keep it only when the owner did not overwrite it
// meanwhile. Everything else runs on user-interface or main threads: the
// manager's mutex guards the names, the names version and the waiting
// instances, each slot's mutex its owner, listener counts and ring set-up.
// Order: the manager's mutex, then a collector's link mutex, then a slot's.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/Link/CAudioVizData.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kel {

class CAudioVizCollector;
class COutputStream;

class CAudioVizSlotManager {
public:
  static constexpr i32 kSlotCount = CAudioVizData::kSlotCount;
  static constexpr f64 kKeepSeconds = 0.75;
  static constexpr u32 kRingItems = 256;
  static constexpr u32 kRingBytes = 1u << 20;
  static constexpr u32 kMaxItemBytes = kRingBytes / 4;

  // One posted record: its place in the ring's bytes ([u32 name size, name
  // UTF-8, envelope]) and the owner's time; seq is 2n + 1 while record n is
  // written and 2n + 2 once it is complete.
  struct CRingItem {
    std::atomic<u64> seq{0};
    std::atomic<f64> time{0.0};
    std::atomic<u64> start{0};
    std::atomic<u32> size{0};
  };
  struct CRing {
    CRingItem items[kRingItems];
    std::atomic<u64> words[kRingBytes / 8];
    // Records posted so far (the next one's number).
    std::atomic<u64> posted{0};
    // Bytes claimed so far; a reader's copy of [start, start + size) holds
    // when, after the copy, start + kRingBytes is not below it.
    std::atomic<u64> claimed{0};
    // Records with a number below this were discarded.
    std::atomic<u64> discardedBelow{0};
    std::atomic<f64> ownerTime{0.0};
  };
  struct CSlotName : public CKelMemAllocator {
    u32 instance = 0;
    CString text;
  };
  struct CSlot {
    std::recursive_mutex mutex;
    // Net listener counts per name; a count that reaches 0 is removed.
    CTreeMap<CString, i32>* listeners = nullptr;
    // Per name: records below this number are not delivered (the name's
    // last listener left, so nobody took them).
    CTreeMap<CString, u64>* droppedBelow = nullptr;
    i32 owner = -1;
    CAudioVizCollector* ownerCollector = nullptr;
    i32 ownerLink = -1;
    CPtrArray<CSlotName> names; // under the manager's mutex
    // Made by the first claim and kept while the manager lives.
    std::unique_ptr<CRing> ring;
  };

  CAudioVizSlotManager() = default;
  ~CAudioVizSlotManager();
  CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
  CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

  // The process's manager, made on first use under a process-wide mutex.
  static CAudioVizSlotManager& shared();

  u32 takeInstanceNumber();
  // Under the slot's mutex: a free slot gets the instance as owner, through
  // the collector's export link; the owner hears every listener count the
  // slot holds as a change of that link.
  CSlot* claimSlot(i32 slot, u32 instance, CAudioVizCollector* collector = nullptr, i32 link = -1);
  // The owner hears its link's counts go, and the slot's data is dropped.
  void releaseSlot(i32 slot, u32 instance);
  // The instances waiting for a slot try again; after releases, with no
  // collector's link mutex held.
  void offerReleasedSlots();
  // Audio thread of the owner: appends record (the caller keeps it) under
  // name (a stored string: u32 size, UTF-8) with source slot = the slot and
  // time 0.0 in its bytes; scratch holds kMaxItemBytes. Any number of
  // threads may post (the old and the new owner around a change of owner).
  void postData(CSlot& slot, const CByteBuffer& name, const CAudioVizData& record, f64 time,
                u8* scratch) noexcept;
  // Audio thread of the owner: its clock at the start of a block; records
  // older than 0.75 s of it are not delivered.
  static void pruneData(CSlot& slot, f64 now) noexcept;
  // Records posted so far are not delivered.
  static void discardData(CSlot& slot) noexcept;
  // Appends to out name's records numbered from first on, newest first, each
  // as the group of a slot record (u32 1, string name, envelope), and
  // returns the number the next record will take.
  u64 collect(CSlot& slot, const CString& name, u64 first, CByteBuffer& out);
  void addListener(i32 slot, const CString& name);
  void removeListener(i32 slot, const CString& name);
  // Replaces every name instance has given with names (slot -> text).
  void setSlotNames(const CTreeMap<i32, CString>& names, u32 instance);
  [[nodiscard]] CError* writeSlotNames(COutputStream& out);
  // A collector with a link waiting for a slot; released slots are offered
  // to it (under the manager's mutex, so it must leave before it dies).
  void addWaiting(CAudioVizCollector* collector);
  void removeWaiting(CAudioVizCollector* collector);

  CSlot& getSlot(i32 slot) noexcept { return slots_[slot]; }
  std::recursive_mutex& getMutex() noexcept { return mutex_; }
  u32 getNamesVersion() const noexcept { return namesVersion_.load(); }

private:
  void changeListener(i32 slot, const CString& name, i32 change);

  std::recursive_mutex mutex_;
  std::atomic<u32> namesVersion_{0};
  CSlot slots_[kSlotCount];
  u32 instanceCounter_ = 0;
  CPtrArray<CAudioVizCollector> waiting_;
};

// text as a stored string: u32 byte count, UTF-8.
CByteBuffer storedString(const CString& text);

} // namespace kel

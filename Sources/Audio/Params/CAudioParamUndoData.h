#pragma once
// CAudioParamUndoData: one undo record: a title and, for every parameter and
// group that one user action touched, the group's complete state before the
// action and after it.
//
// Call sequence: the action's owner makes the record (title, mergeable flag,
// merge key) and passes it in the change context of every change it makes;
// CAudioParam::applyChange calls recordBefore (the first before-state of a
// group stays) and recordAfter (the last after-state wins) around each stored
// change of a storable or persistent parameter. The closed record goes to
// the undo history, which may merge a newer record into it (merge) and
// applies it backwards (applyUndo) or forwards (applyRedo).
//
// String and raw values are ids of data items; a state never refers to the
// storage's items but copies each into its own table under a new id.
//
// Ownership: the record owns its entries, their group states and the copied
// items; the touched-elements maps point at parameters they do not own.
// Records live in pool blocks. Threads: no locking; the record's owner (the
// interface base, a registry, the history under its mutex) serialises use.

#include "Audio/Params/CAudioParamData.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamStorage;

// One group of one parameter: its layout when first saved, and the element
// counts and values before and after the action.
struct CAudioParamUndoGroupState : public CKelMemAllocator {
  i32 group = 0;
  i32 elementSize = 0;
  i32 dataType = kAudioParamFloat;
  u8 singleGroup = 0;
  u8 singleElement = 0;
  i32 beforeCount = 0;
  i32 afterCount = 0;
  CSmallArray<f64> beforeValues;
  CSmallArray<f64> afterValues;
  CAudioParamData dataItems;
};

// The states of one parameter, by name, in the order the groups were first seen.
class CAudioParamUndoEntry {
public:
  CAudioParamUndoEntry() = default;
  ~CAudioParamUndoEntry();
  CAudioParamUndoEntry(const CAudioParamUndoEntry&) = delete;
  CAudioParamUndoEntry& operator=(const CAudioParamUndoEntry&) = delete;

  i32 getGroupStateCount() const noexcept { return groupStates.count(); }
  CAudioParamUndoGroupState* getGroupState(i32 i) const noexcept { return groupStates[i]; }
  // The state of group, or null.
  CAudioParamUndoGroupState* findGroupState(i32 group) const noexcept;

  CString name;
  CPtrArray<CAudioParamUndoGroupState> groupStates; // owned
  // (element x 256) | group -> parameter: the elements whose host gesture the
  // interface base has begun; filled and read only by the interface base.
  CTreeMap<i32, CAudioParam*> touchedElements;
};

class CAudioParamUndoData : public CKelMemAllocator {
public:
  using EntryMap = CTreeMap<CString, CAudioParamUndoEntry>;
  using TouchedMap = CTreeMap<i32, CAudioParam*>;

  CAudioParamUndoData() = default;
  CAudioParamUndoData(const CString& recordTitle, bool mergeable, u32 key)
      : title(recordTitle), isMergeable(mergeable), mergeKey(key) {}
  ~CAudioParamUndoData() override = default;
  CAudioParamUndoData(const CAudioParamUndoData&) = delete;
  CAudioParamUndoData& operator=(const CAudioParamUndoData&) = delete;

  //==== filling (CAudioParam::applyChange)
  // Saves the group's state before a change once per record; absent saves it
  // as not existing whatever the storage holds.
  void recordBefore(const CString& name, i32 group, const CAudioParamStorage& storage, bool absent);
  // Replaces the group's after-state; nothing unless recordBefore saw the
  // group with the storage's present layout.
  void recordAfter(const CString& name, i32 group, const CAudioParamStorage& storage, bool absent);

  //==== entries
  // The entry of name, inserted empty when missing.
  CAudioParamUndoEntry& getParamEntry(const CString& name);
  // The entry of name, or null.
  CAudioParamUndoEntry* findParamEntry(const CString& name) const;
  const EntryMap& getEntries() const noexcept { return entries_; }
  u32 getEntryCount() const noexcept { return static_cast<u32>(entries_.count()); }
  // The touched-elements map of every entry, in name order.
  void getTouchedElements(CPtrArray<TouchedMap>& maps);
  // True when no entry holds a group state.
  bool isEmpty() const;

  //==== history
  // A deep copy: title, merge fields, every entry with its group states and
  // their own copies of the data items (same ids). Touched elements, which
  // only an open record has, are not copied.
  CAudioParamUndoData* clone() const;
  // Takes over newer's after-states when both records touched the same
  // parameters and groups with the same layouts and after counts; false (and
  // nothing changed) otherwise.
  bool merge(const CAudioParamUndoData& newer);
  // Applies every before-state (after-states) with resize, source this record,
  // no undo, and hands the changes to the collector in one piece.
  void applyUndo(CAudioParamCollector* collector);
  void applyRedo(CAudioParamCollector* collector);

  CString title;
  bool isMergeable = false;
  // The key of records that merge with nothing (made on the audio side, or
  // whole operations such as a preset activation).
  static constexpr u32 kNoMergeKey = 0xFFFFFFFFu;

  // Records made on the audio side carry all bits set and are not mergeable.
  u32 mergeKey = kNoMergeKey;

private:
  void apply(CAudioParamCollector* collector, bool redo);

  EntryMap entries_;
};

} // namespace kel

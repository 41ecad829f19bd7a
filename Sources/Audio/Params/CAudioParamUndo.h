#pragma once
// CAudioParamUndo: the undo history of one plug-in instance, the base of the
// instance's parameter interface base. CAudioParamUndoHistory: the movable
// part, the submitted records and the position.
//
// Call sequence: init reads "undo-count-max" (5 or more, else 4); the derived
// interface base sets the collector. Each closed undo record goes to
// addEntry, which drops an empty record, merges a mergeable one into the
// entry just below the position when their keys and touched groups match,
// and otherwise drops the redo tail and appends it (discarding the oldest
// entry at the limit). setPosition moves backwards applying before-states
// (newest first) or forwards applying after-states (oldest first).
// onHistoryChanged announces each change; it does nothing here.
//
// The registry keeps one history per program and one for its A/B shadow
// preset in slots of its own (a slot is a pointer to an owned history, or
// null): swapUndoHistory saves the installed history into one slot and
// installs another's, copyUndoHistory stores a deep copy in a slot,
// clearUndoHistory deletes the installed one. A history that is not
// installed is changed by nothing.
//
// Ownership: the history owns its records, this object owns the installed
// history. Threads: the host's main thread; every history operation runs
// under the recursive history mutex, held while undo and redo apply their
// changes and while onHistoryChanged runs.

#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"

#include <mutex>

namespace kel {

class CAudioParamCollector;

// Submitted records, oldest first; entries at index >= position are the redo tail.
class CAudioParamUndoHistory : public CKelMemAllocator {
public:
  CAudioParamUndoHistory() = default;
  ~CAudioParamUndoHistory() override;
  CAudioParamUndoHistory(const CAudioParamUndoHistory&) = delete;
  CAudioParamUndoHistory& operator=(const CAudioParamUndoHistory&) = delete;

  i32 getCount() const noexcept { return entries.count(); }
  CAudioParamUndoData* getEntry(i32 i) const noexcept { return entries[i]; }
  // Deletes the entries from the last down to index first.
  void deleteFrom(i32 first);
  // A deep copy of every record and the position.
  CAudioParamUndoHistory* clone() const;

  CPtrArray<CAudioParamUndoData> entries; // owned
  i32 position = 0;
};

class CAudioParamUndo : public CObject {
public:
  // The smallest history limit; smaller or missing "undo-count-max" values give it.
  static constexpr i32 kMinUndoCount = 4;

  CAudioParamUndo() = default;
  ~CAudioParamUndo() override;

  [[nodiscard]] CError* init() override;

  // Takes ownership of a closed record and enters it into the history.
  void addEntry(CAudioParamUndoData* record);
  // Undoes or redoes until position equals target; a target outside
  // 0 ... count, or without a history, is ignored.
  void setPosition(i32 target, bool notify);
  // "Undo history start", then the title of every entry, oldest first;
  // position is the number of entries applied (0 without a history).
  void getHistory(CStringList& titles, i32& position);

  // Announces a change of the history; the interface base sends it to its clients.
  virtual void onHistoryChanged();

  void setCollector(CAudioParamCollector* collector) noexcept { collector_ = collector; }
  CAudioParamCollector* getCollector() const noexcept { return collector_; }
  i32 getUndoCountMax() const noexcept { return undoCountMax_; }
  std::recursive_mutex& getHistoryMutex() noexcept { return historyMutex_; }
  // The installed history (null before the first submission). Read it under the mutex.
  const CAudioParamUndoHistory* getInstalledHistory() const noexcept { return history_; }

  //==== history slots (the registry's programs and shadow preset)
  // The installed history moves into saveSlot (deleting what it held); the
  // history in loadSlot (or none) is installed and loadSlot emptied; ends
  // with onHistoryChanged. The slots may not be the same one.
  void swapUndoHistory(CAudioParamUndoHistory*& saveSlot, CAudioParamUndoHistory*& loadSlot);
  // slot's history is deleted and replaced by a deep copy of the installed
  // one (null when none is installed); no notification.
  void copyUndoHistory(CAudioParamUndoHistory*& slot);
  // Deletes the installed history; ends with onHistoryChanged.
  void clearUndoHistory();

private:
  std::recursive_mutex historyMutex_;
  CAudioParamCollector* collector_ = nullptr;
  i32 undoCountMax_ = 0;
  CAudioParamUndoHistory* history_ = nullptr; // owned
};

} // namespace kel

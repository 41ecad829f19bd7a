/*
 * Keeps undo steps as a row of records with a cursor: entries below position are applied, those
 * from position on can be redone. addEntry cuts the row at the cursor and appends there, and
 * setPosition walks the cursor one record at a time, letting each record apply itself through the
 * collector. The slot methods exchange, copy or drop the whole row as one object under the same
 * mutex, so records and cursor stay together.
 */
#include "Audio/Params/CAudioParamUndo.h"

namespace kel {

//==== CAudioParamUndoHistory

CAudioParamUndoHistory::~CAudioParamUndoHistory() { deleteFrom(0); }

void CAudioParamUndoHistory::deleteFrom(i32 first) {
  if (first < 0)
    first = 0;
  // Runs from the back; a first at or beyond the count deletes nothing.
  for (i32 i = entries.count() - 1; i >= first; --i)
    delete entries[i];
  if (first < entries.count())
    entries.setCount(first);
  // Keeps position at or below the count: with 5 entries and position 5, deleteFrom(3) leaves 3
  // entries and position 3.
  if (position > entries.count())
    position = entries.count();
}

CAudioParamUndoHistory* CAudioParamUndoHistory::clone() const {
  auto* copy = new CAudioParamUndoHistory();
  copy->entries.setCapacity(static_cast<u32>(entries.count()));
  for (const CAudioParamUndoData* entry : entries)
    copy->entries.add(entry->clone());
  copy->position = position;
  return copy;
}

//==== CAudioParamUndo

CAudioParamUndo::~CAudioParamUndo() { delete history_; }

CError* CAudioParamUndo::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  const i32 requested = getAttrInt("undo-count-max");
  undoCountMax_ = requested >= 5 ? requested : kMinUndoCount;
  return nullptr;
}

void CAudioParamUndo::addEntry(CAudioParamUndoData* record) {
  if (record == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> guard(historyMutex_);
  if (record->isEmpty()) {
    delete record;
    return;
  }
  if (history_ == nullptr)
    history_ = new CAudioParamUndoHistory();
  CAudioParamUndoHistory& h = *history_;

  // A continuous action (the steps of a drag) folds into the entry it began.
  if (h.position >= 1 && record->isMergeable) {
    CAudioParamUndoData* previous = h.entries[h.position - 1];
    if (previous->isMergeable && previous->mergeKey == record->mergeKey && previous->merge(*record)) {
      delete record;
      return;
    }
  }

  // From here position equals the count, so the append lands right behind the last applied entry:
  // position 2 of 4 entries leaves 2, then 3 with position 3.
  h.deleteFrom(h.position);
  // A limit below the minimum (init not run) still keeps one entry.
  const i32 limit = undoCountMax_ > 0 ? undoCountMax_ : kMinUndoCount;
  if (h.entries.count() >= limit) {
    delete h.entries[0];
    h.entries.removeAt(0);
  }
  h.entries.add(record);
  h.position = h.entries.count();
  onHistoryChanged();
}

void CAudioParamUndo::setPosition(i32 target, bool notify) {
  std::lock_guard<std::recursive_mutex> guard(historyMutex_);
  if (target < 0 || history_ == nullptr)
    return;
  CAudioParamUndoHistory& h = *history_;
  if (target > h.entries.count() || target == h.position)
    return;
  // position names the next entry to redo and position - 1 the next to undo, hence the step after
  // applying here and before applying below. Going from 3 to 1 undoes entry 2, then entry 1.
  while (h.position < target) {
    h.entries[h.position]->applyRedo(collector_);
    ++h.position;
  }
  while (h.position > target) {
    --h.position;
    h.entries[h.position]->applyUndo(collector_);
  }
  if (notify)
    onHistoryChanged();
}

void CAudioParamUndo::getHistory(CStringList& titles, i32& position) {
  std::lock_guard<std::recursive_mutex> guard(historyMutex_);
  titles.clear();
  // This extra first title makes an index into titles equal a position: with 3 entries there are 4
  // titles, and position 3 is the last one.
  titles.add("Undo history start");
  position = 0;
  if (history_ == nullptr)
    return;
  for (CAudioParamUndoData* entry : history_->entries)
    titles.add(entry->title);
  position = history_->position;
}

void CAudioParamUndo::onHistoryChanged() {}

//==== history slots

void CAudioParamUndo::swapUndoHistory(CAudioParamUndoHistory*& saveSlot, CAudioParamUndoHistory*& loadSlot) {
  std::lock_guard<std::recursive_mutex> guard(historyMutex_);
  CAudioParamUndoHistory* incoming = loadSlot;
  loadSlot = nullptr;
  delete saveSlot;
  saveSlot = history_;
  history_ = incoming;
  onHistoryChanged();
}

void CAudioParamUndo::copyUndoHistory(CAudioParamUndoHistory*& slot) {
  std::lock_guard<std::recursive_mutex> guard(historyMutex_);
  delete slot;
  slot = history_ != nullptr ? history_->clone() : nullptr;
}

void CAudioParamUndo::clearUndoHistory() {
  std::lock_guard<std::recursive_mutex> guard(historyMutex_);
  delete history_;
  history_ = nullptr;
  onHistoryChanged();
}

} // namespace kel

/*
 * Holds whole-group snapshots from before and after an action and plays either side back as
 * parameter changes. recordBefore opens a group's state and fixes its layout; recordAfter and
 * merge then replace just the after side. Both sides of a state share one item table, so values of
 * string and raw data are ids that mean something only together with that state's table. Whoever
 * moves such values between tables has to copy the items and store the new ids, and whoever
 * replaces values has to remove their old items first.
 */
#include "Audio/Params/CAudioParamUndoData.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamStorage.h"

#include <cstring>

namespace kel {

namespace {

// The element count a state saves for group: 0 when absent, without layout,
// beyond the groups, or not positive.
i32 savedCount(i32 group, const CAudioParamStorage& storage, bool absent) {
  if (absent || !storage.hasLayout() || group < 0 || group >= storage.getGroupCount())
    return 0;
  const i32 n = storage.getElementCount(group);
  // A group without a value block counts as empty, so the saved count agrees with the number of
  // values saveValues stores.
  return n > 0 && storage.getGroupValues(group) != nullptr ? n : 0;
}

bool sameLayout(const CAudioParamUndoGroupState& state, const CAudioParamStorage& storage) {
  return state.elementSize == storage.getElementSize() && state.dataType == storage.getDataType() &&
         (state.singleGroup != 0) == storage.isSingleGroup() && (state.singleElement != 0) == storage.isSingleElement();
}

// Fills values with count elements of the storage's group; string and raw
// items are copied into items under new ids.
void saveValues(CSmallArray<f64>& values, CAudioParamData& items, i32 count, i32 group,
                const CAudioParamStorage& storage) {
  const i32 esize = storage.getElementSize();
  const bool itemType = storage.getDataType() != kAudioParamFloat;
  const f64* source = storage.getGroupValues(group);
  // Float data needs one double per component: 3 elements of size 2 give 6 doubles. Item data
  // needs one id per element.
  const i32 n = count > 0 && source != nullptr ? (itemType ? count : count * esize) : 0;
  values.setCount(n);
  if (n == 0)
    return;
  if (!itemType) {
    std::memcpy(values.data(), source, sizeof(f64) * static_cast<std::size_t>(n));
    return;
  }
  for (i32 e = 0; e < count; ++e) {
    const i32 id = CAudioParamStorage::valueToId(source[static_cast<std::size_t>(e) * static_cast<std::size_t>(esize)]);
    values[e] = static_cast<f64>(items.copyItem(id, storage.getDataItems()));
  }
}

// Removes the items but leaves the ids in values, so the caller has to overwrite values right
// afterwards. The other side's items stay, since each side was copied in under ids of its own.
void releaseItems(CAudioParamUndoGroupState& state, const CSmallArray<f64>& values) {
  if (state.dataType == kAudioParamFloat)
    return;
  for (f64 v : values)
    state.dataItems.remove(CAudioParamStorage::valueToId(v));
}

} // namespace

//==== CAudioParamUndoEntry

CAudioParamUndoEntry::~CAudioParamUndoEntry() {
  for (i32 i = groupStates.count() - 1; i >= 0; --i)
    delete groupStates[i];
}

CAudioParamUndoGroupState* CAudioParamUndoEntry::findGroupState(i32 group) const noexcept {
  for (CAudioParamUndoGroupState* state : groupStates) {
    if (state->group == group)
      return state;
  }
  return nullptr;
}

//==== filling

CAudioParamUndoEntry& CAudioParamUndoData::getParamEntry(const CString& name) {
  bool inserted = false;
  EntryMap::Node* node = entries_.findOrInsert(name, &inserted);
  // apply looks the parameter up by this name, so a new entry needs it set as well as its key.
  if (inserted)
    node->value.name = name;
  return node->value;
}

CAudioParamUndoEntry* CAudioParamUndoData::findParamEntry(const CString& name) const {
  return entries_.lookup(name);
}

void CAudioParamUndoData::recordBefore(const CString& name, i32 group, const CAudioParamStorage& storage,
                                       bool absent) {
  CAudioParamUndoEntry& entry = getParamEntry(name);
  // A drag that changes a group from 0.2 to 0.3 and then to 0.5 passes here twice; keeping the
  // first state lets undo return to 0.2.
  if (entry.findGroupState(group) != nullptr)
    return; // the first before-state of an action stays
  auto* state = new CAudioParamUndoGroupState;
  state->group = group;
  state->elementSize = storage.getElementSize();
  state->dataType = storage.getDataType();
  state->singleGroup = storage.isSingleGroup() ? 1 : 0;
  state->singleElement = storage.isSingleElement() ? 1 : 0;
  // The layout above is saved even for an absent group; the count of 0 is what marks it as having
  // no elements. The after side stays empty until recordAfter fills it.
  state->beforeCount = savedCount(group, storage, absent);
  state->afterCount = 0;
  saveValues(state->beforeValues, state->dataItems, state->beforeCount, group, storage);
  entry.groupStates.add(state);
}

void CAudioParamUndoData::recordAfter(const CString& name, i32 group, const CAudioParamStorage& storage,
                                      bool absent) {
  CAudioParamUndoEntry* entry = findParamEntry(name);
  if (entry == nullptr)
    return;
  CAudioParamUndoGroupState* state = entry->findGroupState(group);
  // Both sides share one set of layout fields, so values of another layout could not be described
  // by this state and are not taken.
  if (state == nullptr || !sameLayout(*state, storage))
    return;
  // The previous after-state's items go first; once afterValues is overwritten, their ids would be
  // lost and the items would stay in the table.
  releaseItems(*state, state->afterValues);
  state->afterCount = savedCount(group, storage, absent);
  saveValues(state->afterValues, state->dataItems, state->afterCount, group, storage);
}

void CAudioParamUndoData::getTouchedElements(CPtrArray<TouchedMap>& maps) {
  maps.clear();
  // The pointers lead into this record's own entries, so the list must not outlive the record.
  for (EntryMap::Node* node = entries_.first(); node != nullptr; node = EntryMap::next(node))
    maps.add(&node->value.touchedElements);
}

bool CAudioParamUndoData::isEmpty() const {
  for (EntryMap::Node* node = entries_.first(); node != nullptr; node = EntryMap::next(node)) {
    // An entry alone does not count: getParamEntry can insert one that has no group state, and
    // such a record has nothing to undo.
    if (node->value.groupStates.count() > 0)
      return false;
  }
  return true;
}

//==== history

CAudioParamUndoData* CAudioParamUndoData::clone() const {
  auto* copy = new CAudioParamUndoData(title, isMergeable, mergeKey);
  for (EntryMap::Node* node = entries_.first(); node != nullptr; node = EntryMap::next(node)) {
    CAudioParamUndoEntry& entry = copy->getParamEntry(node->key);
    for (const CAudioParamUndoGroupState* from : node->value.groupStates) {
      auto* state = new CAudioParamUndoGroupState();
      state->group = from->group;
      state->elementSize = from->elementSize;
      state->dataType = from->dataType;
      state->singleGroup = from->singleGroup;
      state->singleElement = from->singleElement;
      state->beforeCount = from->beforeCount;
      state->afterCount = from->afterCount;
      // Ids are copied as plain numbers here, which holds because the item table is assigned whole
      // below and keeps its ids.
      state->beforeValues = from->beforeValues;
      state->afterValues = from->afterValues;
      state->dataItems.assign(from->dataItems);
      entry.groupStates.add(state);
    }
  }
  return copy;
}

bool CAudioParamUndoData::merge(const CAudioParamUndoData& newer) {
  // Equal counts, together with finding each name of this record in newer, prove that both hold
  // the same parameters.
  if (newer.entries_.count() != entries_.count())
    return false;
  for (EntryMap::Node* node = entries_.first(); node != nullptr; node = EntryMap::next(node)) {
    const CAudioParamUndoEntry* other = newer.findParamEntry(node->key);
    if (other == nullptr || other->groupStates.count() != node->value.groupStates.count())
      return false;
    // States are compared place by place, so the groups must also have been first touched in the
    // same order: 0, 1 against 1, 0 does not merge. An after count of 3 against 4 is refused too,
    // which keeps a change of element count as a step of its own.
    for (i32 i = 0; i < node->value.groupStates.count(); ++i) {
      const CAudioParamUndoGroupState& a = *node->value.groupStates[i];
      const CAudioParamUndoGroupState& b = *other->groupStates[i];
      if (a.group != b.group || a.afterCount != b.afterCount || a.elementSize != b.elementSize ||
          a.dataType != b.dataType || a.singleGroup != b.singleGroup || a.singleElement != b.singleElement)
        return false;
    }
  }

  // Changes start only after the whole comparison has passed, so a refusal leaves this record
  // untouched. The before side is left alone: merging 0.2 to 0.3 with 0.3 to 0.5 gives one step
  // from 0.2 to 0.5. afterCount needs no update, as it was found equal.
  for (EntryMap::Node* node = entries_.first(); node != nullptr; node = EntryMap::next(node)) {
    const CAudioParamUndoEntry* other = newer.findParamEntry(node->key);
    for (i32 i = 0; i < node->value.groupStates.count(); ++i) {
      CAudioParamUndoGroupState& state = *node->value.groupStates[i];
      const CAudioParamUndoGroupState& from = *other->groupStates[i];
      releaseItems(state, state.afterValues);
      state.afterValues = from.afterValues;
      if (state.dataType != kAudioParamFloat) {
        // The ids just copied refer to newer's table. Each item is copied into this state's table
        // and its id replaced, so the record no longer depends on newer, which addEntry deletes
        // after a merge.
        for (f64& v : state.afterValues)
          v = static_cast<f64>(state.dataItems.copyItem(CAudioParamStorage::valueToId(v), from.dataItems));
      }
    }
  }
  return true;
}

void CAudioParamUndoData::applyUndo(CAudioParamCollector* collector) {
  apply(collector, false);
}

void CAudioParamUndoData::applyRedo(CAudioParamCollector* collector) {
  apply(collector, true);
}

void CAudioParamUndoData::apply(CAudioParamCollector* collector, bool redo) {
  // Without a collector nothing is applied, yet CAudioParamUndo::setPosition still moves its
  // position.
  if (collector == nullptr)
    return;
  // One private list, handed over in one piece: the audio side receives the
  // whole step in one sub-block. Changes are held meanwhile, so one made by
  // another thread after the step let go of its parameter stays behind the
  // step's change of it.
  collector->holdChanges();
  CAudioParamChangeList list;
  const CAudioParamChangeContext context{nullptr, &list, false};
  for (EntryMap::Node* node = entries_.first(); node != nullptr; node = EntryMap::next(node)) {
    CAudioParam* param = collector->getParam(node->value.name);
    for (const CAudioParamUndoGroupState* state : node->value.groupStates) {
      const i32 count = redo ? state->afterCount : state->beforeCount;
      const CSmallArray<f64>& values = redo ? state->afterValues : state->beforeValues;
      CAudioParamChange change;
      change.group = state->group;
      // The change starts at element 0, covers all saved elements and resizes, so it describes the
      // complete group and not a difference. Undoing a growth from 2 to 5 elements sends count 2;
      // a group saved as absent sends count 0 with null values.
      change.first = 0;
      change.count = count;
      change.resize = true;
      change.source = this;
      change.elementSize = state->elementSize;
      change.dataType = state->dataType;
      change.singleGroup = state->singleGroup != 0;
      change.singleElement = state->singleElement != 0;
      // Values and items are lent from the record, not copied here, so the record has to stay
      // alive and unchanged while the step is applied.
      change.values = count > 0 ? values.data() : nullptr;
      change.dataItems = &state->dataItems;
      param->applyChange(change, nullptr, context);
    }
  }
  // The list has to be merged before the hold ends; the other way round, held changes could get
  // ahead of the step.
  collector->mergeChanges(list);
  collector->releaseHeldChanges();
}

} // namespace kel

/*
 * Collects visualisation records per name and hands them to the user interface as one payload.
 * Listener changes are first only recorded, then applied together by applyListenChanges, which
 * adjusts the counts and switches the module's enable parameter. Posted records wait in a queue
 * keyed by entry until writeVizData, discardPendingData or the last listener's leaving takes them
 * out. Separate locks guard the entries, the recorded changes, the queue and the export changes.
 */
#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CObjectLookup.h"
#include "Core/COutputStream.h"
#include "Core/CWriteSeqBuffer.h"

#include <utility>

namespace kel {

CAudioVizCollector::~CAudioVizCollector() {
  freeQueue(queue_);
}

// Gives up the queue's reference to every record, then empties the map. Callers pass a detached
// queue, except the destructor, which passes the member itself.
void CAudioVizCollector::freeQueue(CQueue& queue) noexcept {
  for (auto* node = queue.first(); node != nullptr; node = CQueue::next(node))
    for (CAudioVizData* record : node->value)
      record->release();
  queue.clear();
}

// Stops at the first lookup that fails; pointers not yet looked up stay null, which setEnable and
// writeVizData test for.
CError* CAudioVizCollector::init() {
  KEL_TRY(CObject::init());
  CObject* shared = getSharedTreeRoot();
  if (shared == nullptr)
    return KEL_ERROR("Unable to find object '%1' ('%2') at %3.", "audio.param-enable-viz", "", getFullName());
  KEL_TRY(shared->findObjectChecked(enableDef_, CString("audio.param-enable-viz")));
  KEL_TRY(findObjectByAttr(env_, CString("env"), true));
  KEL_TRY(findObjectByAttr(paramCollector_, CString("param-collector"), true));
  return nullptr;
}

CAudioVizCollector::CVizEntry* CAudioVizCollector::acquireVizEntry(const CString& name) {
  CSpinLockGuard guard(entryLock_);
  auto* node = entries_.findOrInsert(name);
  // A null collector marks an entry just inserted. Its name points at the map's own key, so it is
  // valid only as long as the node stays in the map.
  if (node->value.collector == nullptr) {
    node->value.collector = this;
    node->value.name = &node->key;
  }
  return &node->value;
}

void CAudioVizCollector::listenEntry(CVizEntry* entry) {
  CSpinLockGuard guard(changesLock_);
  // Changes of one entry are summed: a listener that arrives and leaves before the next block nets
  // 0, which importExportSlots skips, so the module is not switched on and off.
  for (CListenChange& c : ownChanges_)
    if (c.entry == entry) {
      ++c.change;
      return;
    }
  ownChanges_.add(CListenChange{entry, 1});
}

void CAudioVizCollector::unlistenEntry(CVizEntry* entry) {
  CSpinLockGuard guard(changesLock_);
  for (CListenChange& c : ownChanges_)
    if (c.entry == entry) {
      --c.change;
      return;
    }
  ownChanges_.add(CListenChange{entry, -1});
}

void CAudioVizCollector::takeOwnListenChanges(CListenChanges& out) {
  out.clear();
  // Copying and clearing under one lock keeps a change recorded in between from being lost.
  CSpinLockGuard guard(changesLock_);
  for (const CListenChange& c : ownChanges_)
    out.add(c);
  ownChanges_.clear();
}

void CAudioVizCollector::importExportSlots(const CListenChanges& changes, bool /*exportParamChanged*/) {
  for (const CListenChange& c : changes)
    if (c.change != 0)
      changeListenCount(c.entry, c.change, -1);
}

void CAudioVizCollector::applyListenChanges() {
  CListenChanges changes;
  takeOwnListenChanges(changes);
  importExportSlots(changes, false);
}

void CAudioVizCollector::changeListenCount(CVizEntry* entry, i32 change, i32 link) {
  const i32 before = entry->listeners.load();
  i32 total = before + change;
  if (link >= 0 && link < kLinkCount) {
    entry->exportListeners.fetch_add(change);
    entry->linkListeners[link] += change;
  }
  if (total < 0)
    total = 0;
  entry->listeners.store(total);
  // Only crossing zero switches the module: 0 to 2 turns it on, 2 to 1 does nothing, 1 to 0 turns
  // it off.
  const bool on = change > 0 && before == 0;
  // An unbalanced leave (more leaving than were counted) still ends at 0 and
  // must switch the module off.
  const bool off = change < 0 && before > 0 && total == 0;
  if (!on && !off)
    return;
  if (off) {
    // The new count is already stored here, so later posts see it. Dropping the queue keeps old
    // records from reaching a listener that arrives afterwards.
    CPtrArray<CAudioVizData> dropped;
    detachPending(entry, dropped);
    for (CAudioVizData* record : dropped)
      record->release();
  }
  setEnable(entry, on);
}

void CAudioVizCollector::setEnable(CVizEntry* entry, bool on) {
  if (paramCollector_ == nullptr || entry->name == nullptr)
    return;
  // An entry named "eq" switches the parameter "eq-enable"; if there is none, the call does
  // nothing.
  CString name(*entry->name);
  name.append("-enable");
  CAudioParam* param = paramCollector_->getParam(name);
  if (param == nullptr)
    return;
  CAudioParamUpdateLock lock;
  CAudioParam::lockUpdate(&lock, param, nullptr);
  // A parameter without a layout gets the shared one before its value is set, both under the same
  // update lock.
  if (param->getInfo() == nullptr && enableDef_ != nullptr)
    param->setInfo(&enableDef_->getInfo(), &lock, CAudioParamChangeContext{});
  param->setValue(0, this, &lock, on ? 1.0 : 0.0);
  CAudioParam::unlockUpdate(&lock);
}

void CAudioVizCollector::listenExportSlot(u32 slot, const CString& name) {
  changeExportListen(slot, name, 1);
}

void CAudioVizCollector::unlistenExportSlot(u32 slot, const CString& name) {
  changeExportListen(slot, name, -1);
}

void CAudioVizCollector::changeExportListen(u32 slot, const CString& name, i32 change) {
  CSpinLockGuard guard(exportListenLock_);
  // Summed by name and slot: two arrivals and one departure on slot 3 leave {3, 1}.
  CSlotChanges& changes = pendingExportListens_.findOrInsert(name)->value;
  for (CSlotChange& c : changes)
    if (c.slot == slot) {
      c.change += change;
      return;
    }
  changes.add(CSlotChange{slot, change});
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& out) {
  KEL_TRY(out.writeLE(u32{0}));
  return nullptr;
}

void CAudioVizCollector::postVizData(CVizEntry* entry, CAudioVizData* record) noexcept {
  // The listener total includes those through export slots, so the difference is the instance's
  // own: 3 in total with 2 exported queues the record, 2 with 2 releases it.
  if (entry->listeners.load() - entry->exportListeners.load() <= 0) {
    record->release();
    return;
  }
  CAudioVizData* dropped = nullptr;
  {
    CSpinLockGuard guard(queueLock_);
    CPtrArray<CAudioVizData>& pending = queue_.findOrInsert(entry)->value;
    // At 1024 records the oldest goes before the new one is added, so the count stays at 1024.
    if (pending.count() >= kMaxQueued) {
      dropped = pending[0];
      pending.removeAt(0);
    }
    record->sourceSlot = -1;
    pending.add(record);
  }
  if (dropped != nullptr)
    dropped->release();
}

CError* CAudioVizCollector::writeVizData(COutputStream& out, f64 uiRate) {
  // Stays 0.0 when there is no environment.
  f64 time = 0.0;
  if (env_ != nullptr) {
    CSpinLockGuard guard(env_->getLock());
    time = env_->getUpdateTimeSeconds();
    env_->setRequestedDisplayRate(uiRate);
  }
  CQueue detached;
  {
    CSpinLockGuard guard(queueLock_);
    detached = std::move(queue_);
  }
  CError* error = out.writeLE(time);
  CWriteSeqBuffer scratch;
  for (auto* node = detached.first(); node != nullptr && error == nullptr; node = CQueue::next(node)) {
    // An empty list must be skipped, because a count of 0 is what ends the payload.
    if (node->value.count() == 0)
      continue;
    error = out.writeLE(static_cast<u32>(node->value.count()));
    if (error == nullptr)
      error = out.writeString(*node->key->name);
    for (i32 i = 0; i < node->value.count() && error == nullptr; ++i)
      error = writeVizEnvelope(out, *node->value[i], scratch);
  }
  if (error == nullptr)
    error = out.writeLE(u32{0});
  // Reached on success and failure alike, so records not written because of an error are dropped,
  // not queued again.
  freeQueue(detached);
  return error == nullptr ? nullptr : KEL_TRACE(error);
}

void CAudioVizCollector::discardPendingData() {
  CQueue detached;
  {
    CSpinLockGuard guard(queueLock_);
    detached = std::move(queue_);
  }
  freeQueue(detached);
}

void CAudioVizCollector::detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out) {
  CPtrArray<CAudioVizData> taken;
  {
    CSpinLockGuard guard(queueLock_);
    auto* node = queue_.find(entry);
    if (node == nullptr)
      return;
    // The list is moved out before its key is removed; appending to out then happens without the
    // lock.
    taken = std::move(node->value);
    queue_.remove(entry);
  }
  for (CAudioVizData* record : taken)
    out.add(record);
}

} // namespace kel

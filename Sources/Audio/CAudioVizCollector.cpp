#include "Audio/CAudioVizCollector.h"

namespace kel {

CAudioVizCollector::~CAudioVizCollector() {
  for (auto* node = entries_.first(); node != nullptr; node = entries_.next(node)) {
    for (CAudioVizData* record : node->value.pending)
      record->release();
    node->value.pending.clear();
  }
}

CAudioVizCollector::CVizEntry* CAudioVizCollector::acquireVizEntry(const CString& name) {
  CSpinLockGuard guard(entryLock_);
  auto* node = entries_.findOrInsert(name);
  if (node->value.collector == nullptr) {
    node->value.collector = this;
    node->value.name = &node->key;
  }
  return &node->value;
}

void CAudioVizCollector::listenEntry(CVizEntry* entry) noexcept {
  entry->listeners.fetch_add(1);
}

void CAudioVizCollector::unlistenEntry(CVizEntry* entry) noexcept {
  i32 count = entry->listeners.load();
  while (count > 0 && !entry->listeners.compare_exchange_weak(count, count - 1)) {
  }
  if (count != 1)
    return;
  CPtrArray<CAudioVizData> dropped;
  detachPending(entry, dropped);
  for (CAudioVizData* record : dropped)
    record->release();
}

void CAudioVizCollector::postVizData(CVizEntry* entry, CAudioVizData* record) noexcept {
  if (entry->listeners.load() <= 0) {
    record->release();
    return;
  }
  CAudioVizData* dropped = nullptr;
  {
    CSpinLockGuard guard(queueLock_);
    if (entry->pending.count() >= kMaxQueued) {
      dropped = entry->pending[0];
      entry->pending.removeAt(0);
    }
    record->sourceSlot = -1;
    entry->pending.add(record);
  }
  if (dropped != nullptr)
    dropped->release();
}

void CAudioVizCollector::detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out) {
  CSpinLockGuard guard(queueLock_);
  for (CAudioVizData* record : entry->pending)
    out.add(record);
  entry->pending.clear();
}

} // namespace kel

#include "Audio/Viz/CAudioVizSlotManager.h"

#include "Core/IO/COutputStream.h"

namespace kel {

CAudioVizSlotManager::~CAudioVizSlotManager() {
  for (CSlot& slot : slots_) {
    discardData(slot.dataMutex, slot.data);
    delete slot.pendingListeners;
    delete slot.listeners;
    for (CSlotName* name : slot.names)
      delete name;
  }
}

CAudioVizSlotManager& CAudioVizSlotManager::shared() {
  static CAudioVizSlotManager manager; // made once, thread-safe; freed at unload
  return manager;
}

u32 CAudioVizSlotManager::takeInstanceNumber() {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  return ++instanceCounter_;
}

CAudioVizSlotManager::CSlot* CAudioVizSlotManager::claimSlot(i32 index, u32 instance) {
  if (index < 0 || index >= kSlotCount)
    return nullptr;
  CSlot& slot = slots_[index];
  const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
  if (slot.owner != -1)
    return nullptr;
  slot.owner = static_cast<i32>(instance);
  return &slot;
}

void CAudioVizSlotManager::releaseSlot(i32 index, u32 instance) {
  if (index < 0 || index >= kSlotCount)
    return;
  CSlot& slot = slots_[index];
  CDataMap* detached = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
    if (slot.owner != static_cast<i32>(instance))
      return;
    slot.owner = -1;
    detached = slot.data;
    slot.data = nullptr;
  }
  discardData(slot.dataMutex, detached);
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (i32 i = 0; i < slot.names.count(); ++i)
    if (slot.names[i]->instance == instance) {
      delete slot.names[i];
      slot.names.removeAt(i);
      if (i == 0 || slot.names.count() == 0)
        ++namesVersion_;
      break;
    }
}

void CAudioVizSlotManager::postData(CSlot& slot, const CString& name, CAudioVizData* record, u32 expected,
                                    f64 time) {
  auto* item = new CSlotItem;
  item->time = time;
  item->record = record;
  item->expected = expected;
  const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
  if (slot.data == nullptr)
    slot.data = new CDataMap;
  CItemList& list = slot.data->findOrInsert(name)->value;
  item->previous = list.tail;
  if (list.tail != nullptr)
    list.tail->next = item;
  else
    list.head = item;
  list.tail = item;
}

void CAudioVizSlotManager::freeItem(CSlotItem* item) noexcept {
  item->record->release();
  delete item;
}

void CAudioVizSlotManager::unlink(CItemList& list, CSlotItem* item) noexcept {
  if (item->previous != nullptr)
    item->previous->next = item->next;
  else
    list.head = item->next;
  if (item->next != nullptr)
    item->next->previous = item->previous;
  else
    list.tail = item->previous;
  item->next = nullptr;
  item->previous = nullptr;
}

void CAudioVizSlotManager::discardName(CSlot& slot, const CString& name) {
  const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
  if (slot.data == nullptr)
    return;
  auto* node = slot.data->find(name);
  if (node == nullptr)
    return;
  for (CSlotItem* item = node->value.head; item != nullptr;) {
    CSlotItem* next = item->next;
    freeItem(item);
    item = next;
  }
  slot.data->remove(name);
}

void CAudioVizSlotManager::collectUndelivered(CSlot& slot, const CString& name, u32 instance,
                                              CPtrArray<CAudioVizData>& out) {
  CSlotItem* done = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
    auto* node = slot.data != nullptr ? slot.data->find(name) : nullptr;
    if (node == nullptr)
      return;
    CItemList& list = node->value;
    for (CSlotItem* item = list.tail; item != nullptr;) {
      CSlotItem* older = item->previous;
      bool had = false;
      for (u32 number : item->delivered)
        had = had || number == instance;
      if (had)
        break;
      item->record->addRef();
      out.add(item->record);
      if (static_cast<u32>(item->delivered.count()) + 1 >= item->expected) {
        unlink(list, item);
        item->next = done;
        done = item;
      } else {
        item->delivered.add(instance);
      }
      item = older;
    }
  }
  freeChain(slot.dataMutex, done);
}

void CAudioVizSlotManager::releaseCollected(CSlot& slot, CPtrArray<CAudioVizData>& records) {
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
    for (CAudioVizData*& record : records)
      if (record->refCount > 1) {
        record->release();
        record = nullptr;
      }
  }
  // The last references: destroyed without holding the slot.
  for (CAudioVizData* record : records)
    if (record != nullptr)
      record->release();
  records.clear();
}

void CAudioVizSlotManager::pruneData(CSlot& slot, f64 now) {
  CSlotItem* removed = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.dataMutex);
    if (slot.data == nullptr)
      return;
    for (auto* n = slot.data->first(); n != nullptr; n = CDataMap::next(n)) {
      CItemList& list = n->value;
      while (list.head != nullptr && list.head->time < now - kKeepSeconds) {
        CSlotItem* item = list.head;
        unlink(list, item);
        item->next = removed;
        removed = item;
      }
    }
  }
  freeChain(slot.dataMutex, removed);
}

void CAudioVizSlotManager::freeChain(std::recursive_mutex& dataMutex, CSlotItem* chain) {
  // Each record's count changes under the slot's mutex, taken item by item
  // so that readers of the slot are not held up by a long chain.
  while (chain != nullptr) {
    CSlotItem* next = chain->next;
    const std::lock_guard<std::recursive_mutex> guard(dataMutex);
    freeItem(chain);
    chain = next;
  }
}

void CAudioVizSlotManager::discardData(std::recursive_mutex& dataMutex, CDataMap*& data) {
  if (data == nullptr)
    return;
  for (auto* n = data->first(); n != nullptr; n = CDataMap::next(n)) {
    for (CSlotItem* item = n->value.head; item != nullptr;) {
      CSlotItem* next = item->next;
      const std::lock_guard<std::recursive_mutex> guard(dataMutex);
      freeItem(item);
      item = next;
    }
  }
  delete data;
  data = nullptr;
}

void CAudioVizSlotManager::changeCount(CTreeMap<CString, i32>*& counts, const CString& name, i32 change) {
  if (counts == nullptr)
    counts = new CTreeMap<CString, i32>;
  auto* node = counts->findOrInsert(name);
  node->value += change;
  if (node->value == 0)
    counts->remove(name);
}

void CAudioVizSlotManager::addListener(i32 index, const CString& name) {
  if (index < 0 || index >= kSlotCount)
    return;
  const std::lock_guard<std::recursive_mutex> guard(slots_[index].listenerMutex);
  changeCount(slots_[index].pendingListeners, name, 1);
}

void CAudioVizSlotManager::removeListener(i32 index, const CString& name) {
  if (index < 0 || index >= kSlotCount)
    return;
  const std::lock_guard<std::recursive_mutex> guard(slots_[index].listenerMutex);
  changeCount(slots_[index].pendingListeners, name, -1);
}

void CAudioVizSlotManager::setSlotNames(const CTreeMap<i32, CString>& names, u32 instance) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  bool changed = false;
  for (i32 s = 0; s < kSlotCount; ++s) {
    CPtrArray<CSlotName>& list = slots_[s].names;
    for (i32 i = 0; i < list.count(); ++i)
      if (list[i]->instance == instance && names.find(s) == nullptr) {
        delete list[i];
        list.removeAt(i);
        changed = changed || i == 0 || list.count() == 0;
        break;
      }
  }
  for (auto* n = names.first(); n != nullptr; n = CTreeMap<i32, CString>::next(n)) {
    if (n->key < 0 || n->key >= kSlotCount)
      continue;
    CPtrArray<CSlotName>& list = slots_[n->key].names;
    i32 at = -1;
    for (i32 i = 0; i < list.count(); ++i)
      if (list[i]->instance == instance)
        at = i;
    if (at >= 0) {
      if (!(list[at]->text == n->value)) {
        list[at]->text = n->value;
        changed = changed || at == 0;
      }
    } else {
      auto* entry = new CSlotName;
      entry->instance = instance;
      entry->text = n->value;
      list.add(entry);
      changed = changed || list.count() == 1;
    }
  }
  if (changed)
    ++namesVersion_;
}

CError* CAudioVizSlotManager::writeSlotNames(COutputStream& out) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  u32 count = 0;
  for (const CSlot& slot : slots_)
    if (slot.names.count() > 0)
      ++count;
  KEL_TRY(out.writeLE(count));
  for (i32 s = 0; s < kSlotCount; ++s)
    if (slots_[s].names.count() > 0) {
      KEL_TRY(out.writeLE(static_cast<u32>(s)));
      KEL_TRY(out.writeString(slots_[s].names[0]->text));
    }
  return nullptr;
}

} // namespace kel

#include "Core/Tree/CEventListenerRegistry.h"

#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectEventBridge.h"
#include "Platform/CPosixThread.h"

namespace kel {

namespace {

// The process-wide registry-id state: counter and id map, guarded by the
// recursive mutex. The map is made by the first registry and freed by
// destroyRegistryIdMap at unload, never by a static destructor: a library's
// static destructors may run before its unload handler, and a registry that
// outlives the unload (an instance its host never released) would then leave
// the handler walking freed nodes.
std::recursive_mutex& registryIdMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
u32 registryCounter = 0;
constinit CTreeMap<u32, CEventListenerRegistry*>* registryIdMap = nullptr;

// Changes whenever any registry makes or frees a sender entry (under that
// registry's mutex), so a sender's remembered lookup knows when to search
// again.
constinit std::atomic<u64> entriesGeneration{1};

void noteEntriesChanged() noexcept {
  entriesGeneration.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

CEventListenerRegistry::CEventListenerRegistry() {
  const std::lock_guard<std::recursive_mutex> lock(registryIdMutex());
  id_ = ++registryCounter;
  if (registryIdMap == nullptr)
    registryIdMap = new CTreeMap<u32, CEventListenerRegistry*>();
  registryIdMap->findOrInsert(id_)->value = this;
}

CEventListenerRegistry::~CEventListenerRegistry() {
  {
    const std::lock_guard<std::recursive_mutex> lock(registryIdMutex());
    auto* node = registryIdMap != nullptr ? registryIdMap->find(id_) : nullptr;
    if (node != nullptr && node->value == this)
      registryIdMap->remove(id_);
  }
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto* n = senders_.first(); n != nullptr; n = CTreeMap<CString, CSenderEntry*>::next(n))
    delete n->value;
  senders_.clear();
  noteEntriesChanged();
}

u32 CEventListenerRegistry::takeListenerId() noexcept {
  const CSpinLockGuard guard(idLock_);
  return nextListenerId_++;
}

//==== sender entries

CEventListenerRegistry::CSenderEntry* CEventListenerRegistry::acquireEntry(const CString& sender, bool create) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  CSenderEntry* entry = nullptr;
  if (create) {
    bool inserted = false;
    auto* node = senders_.findOrInsert(sender, &inserted);
    if (inserted) {
      node->value = new CSenderEntry();
      node->value->node = node;
      noteEntriesChanged();
    }
    entry = node->value;
  } else {
    CSenderEntry** found = senders_.lookup(sender);
    if (found == nullptr)
      return nullptr;
    entry = *found;
  }
  entry->useCount.fetch_add(1, std::memory_order_relaxed);
  return entry;
}

CEventListenerRegistry::CSenderEntry* CEventListenerRegistry::acquireEntry(const CString& sender,
                                                                           CSenderLookup& lookup) {
  using CSenders = CTreeMap<CString, CSenderEntry*>;
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const u64 entries = entriesGeneration.load(std::memory_order_relaxed);
  const u64 names = CObject::getNamesGeneration();
  auto* entry = static_cast<CSenderEntry*>(lookup.entry);
  // The entry's own name is compared too: a name stored without a rename
  // (no names generation) cannot pick up another sender's entry.
  const bool valid = lookup.entriesGeneration == entries && lookup.namesGeneration == names &&
                     (entry == nullptr || CString::equals(static_cast<CSenders::Node*>(entry->node)->key, sender));
  if (!valid) {
    CSenderEntry** found = senders_.lookup(sender);
    entry = found != nullptr ? *found : nullptr;
    lookup.entry = entry;
    lookup.entriesGeneration = entries;
    lookup.namesGeneration = names;
  }
  if (entry == nullptr)
    return nullptr;
  entry->useCount.fetch_add(1, std::memory_order_relaxed);
  return entry;
}

void CEventListenerRegistry::releaseEntry(CSenderEntry* entry) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (entry->useCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  using CSenders = CTreeMap<CString, CSenderEntry*>;
  auto* node = static_cast<CSenders::Node*>(entry->node);
  senders_.removeNode(node);
  CSenders::freeNode(node);
  senders_.adjustCount(-1);
  delete entry;
  noteEntriesChanged();
}

//==== listeners

void CEventListenerRegistry::addListener(CObject* listener, const CString& proc, const CString& sender,
                                         const CString& event, const CEventHandler& handler) {
  CSenderEntry* entry = acquireEntry(sender, true);
  {
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    CListenerMap& listeners = entry->events.findOrInsert(event)->value;
    bool inserted = false;
    CListenerRecord& record = listeners.findOrInsert(listener, &inserted)->value;
    if (inserted)
      entry->useCount.fetch_add(1, std::memory_order_relaxed);
    record.handler = handler;
    record.proc = proc;
  }
  releaseEntry(entry);
}

void CEventListenerRegistry::removeListener(CObject* listener, const CString& sender, const CString& event) {
  CSenderEntry* entry = acquireEntry(sender, false);
  if (entry == nullptr)
    return;
  CCallsInFlight::CWaiter waiter;
  bool mustWait = false;
  {
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    auto* eventNode = entry->events.find(event);
    if (eventNode != nullptr && eventNode->value.find(listener) != nullptr) {
      // A removed listener must not be called by a dispatch already under way.
      bool undoneLeft = false;
      for (i32 i = static_cast<i32>(entry->startIndex); i < entry->pending.count(); ++i) {
        CPendingCall& call = entry->pending[i];
        if (call.listener == listener)
          call.done = 1;
        if (call.done == 0)
          undoneLeft = true;
      }
      if (!undoneLeft) {
        entry->pending.clear();
        entry->startIndex = 0;
      }
      eventNode->value.remove(listener);
      if (eventNode->value.isEmpty())
        entry->events.remove(event);
      entry->useCount.fetch_sub(1, std::memory_order_relaxed); // our own use keeps it above 0
      // No dispatch takes a call of it any more; one already running elsewhere ends first.
      mustWait = entry->running.addWaiter(waiter, listener);
    }
  }
  // Our use keeps the entry, and with it the waiter's record, alive meanwhile.
  if (mustWait)
    CCallsInFlight::wait(waiter);
  releaseEntry(entry);
}

//==== notifying

// The record of one dispatch. A caller's record gets "sender" and
// "event-name" at once; without one, a record is made only when a listener
// takes it (a handler with data, a post to a bridge), so the handlers without
// data of a frame's notifications cost no record. Its fields then come from
// texts that live as long as the dispatch: the sender entry's own name (the
// same characters as the sender's) and a copy of the event's name.
class CEventListenerRegistry::CDispatchRecord {
public:
  CDispatchRecord(CAttrMap* given, const CString& sender, const CString& event)
      : record_(given), sender_(sender), event_(event) {
    if (record_ != nullptr)
      fill();
  }
  ~CDispatchRecord() { destroyEventRecord(own_); }
  CDispatchRecord(const CDispatchRecord&) = delete;
  CDispatchRecord& operator=(const CDispatchRecord&) = delete;

  CAttrMap* get() {
    if (record_ == nullptr) {
      record_ = own_ = newEventRecord();
      fill();
    }
    return record_;
  }

private:
  void fill() {
    // Made once: a dispatch runs for every timer tick and record.
    static const CString kSender("sender");
    static const CString kEventName("event-name");
    record_->findOrInsert(kSender)->value.setFromText(sender_);
    record_->findOrInsert(kEventName)->value.setFromText(event_);
  }

  CAttrMap* record_ = nullptr;
  CAttrMap* own_ = nullptr;
  const CString& sender_;
  const CString& event_;
};

CError* CEventListenerRegistry::dispatch(const CString& sender, const CString& event, CAttrMap* record,
                                         u32 flags, CSenderLookup* lookup) {
  CSenderEntry* entry = lookup != nullptr ? acquireEntry(sender, *lookup) : acquireEntry(sender, false);
  if (entry == nullptr)
    return nullptr;

  // A handler may free the caller's texts (a sender released by its own
  // event); the entry's name lives while the entry does, and is the
  // sender's when both are of 8-bit characters and the same length.
  using CSenders = CTreeMap<CString, CSenderEntry*>;
  const CString& entryName = static_cast<CSenders::Node*>(entry->node)->key;
  const bool sameName = !entryName.isWide() && !sender.isWide() && entryName.length() == sender.length();
  const CString eventName(event);
  CDispatchRecord fields(record, sameName ? entryName : sender, eventName);
  if (!sameName)
    fields.get();
  static const CString kListener("listener");
  static const CString kListenerId("listener-id");
  static const CString kListenerProc("listener-proc");

  const u64 thread = CPosixThread::currentHandle();
  CError* result = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    if (auto* eventNode = entry->events.find(event)) {
      for (auto* n = eventNode->value.first(); n != nullptr; n = CListenerMap::next(n)) {
        CObject* listener = n->key;
        u64 bridgeThread = 0;
        CObjectEventBridge* bridge = nullptr;
        if (listener->findEventBridge(bridgeThread, bridge) == nullptr || bridge == nullptr)
          continue;
        if (bridgeThread == thread && (flags & CObject::kNotifyThroughBridge) == 0) {
          CPendingCall call;
          call.listener = listener;
          call.handler = n->value.handler.handler;
          call.handlerWithData = n->value.handler.handlerWithData;
          call.kind = n->value.handler.kind;
          call.thread = thread;
          entry->pending.add(call);
          continue;
        }
        CAttrMap* posted = fields.get();
        posted->findOrInsert(kListener)->value.setFromText(listener->getFullName());
        posted->findOrInsert(kListenerId)->value.setInt(static_cast<i32>(listener->getListenerId()));
        posted->findOrInsert(kListenerProc)->value.setFromText(n->value.proc);
        if (CError* error = bridge->postEvent(*posted)) {
          result = KEL_TRACE(error);
          break;
        }
      }
    }
  }
  if (result == nullptr)
    result = runPendingCalls(entry, thread, fields);

  releaseEntry(entry);
  return result;
}

CError* CEventListenerRegistry::runPendingCalls(CSenderEntry* entry, u64 thread, CDispatchRecord& record) {
  for (;;) {
    CPendingCall call;
    CCallsInFlight::CCall running;
    {
      const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
      i32 found = -1;
      for (i32 i = static_cast<i32>(entry->startIndex); i < entry->pending.count(); ++i) {
        const CPendingCall& pending = entry->pending[i];
        if (pending.thread == thread && pending.done == 0) {
          found = i;
          break;
        }
      }
      if (found < 0)
        return nullptr;

      entry->pending[found].done = 1;
      // A copy: the list may grow, move or be emptied while the handler runs.
      call = entry->pending[found];
      while (static_cast<i32>(entry->startIndex) < entry->pending.count() &&
             entry->pending[static_cast<i32>(entry->startIndex)].done != 0)
        ++entry->startIndex;
      if (static_cast<i32>(entry->startIndex) >= entry->pending.count()) {
        entry->pending.clear();
        entry->startIndex = 0;
      }
      entry->running.begin(running, call.listener);
    }

    // No registry lock is held here: the handler's own locks never nest
    // inside the entry's mutex.
    CError* error = nullptr;
    if (call.kind == 1) {
      if (call.handlerWithData != nullptr)
        error = call.handlerWithData(call.listener, record.get());
    } else if (call.handler != nullptr) {
      error = call.handler(call.listener);
    }

    bool released = false;
    {
      const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
      released = entry->running.end(running);
    }
    if (released)
      CCallsInFlight::wakeWaiters();
    if (error != nullptr)
      return KEL_TRACE(error);
  }
}

CError* CEventListenerRegistry::dispatchById(u32 registryId, const CString& sender, const CString& event,
                                             CAttrMap* record, u32 flags) {
  const std::lock_guard<std::recursive_mutex> lock(registryIdMutex());
  CEventListenerRegistry** registry = registryIdMap != nullptr ? registryIdMap->lookup(registryId) : nullptr;
  if (registry == nullptr)
    return nullptr;
  if (CError* error = (*registry)->dispatch(sender, event, record, flags))
    return KEL_TRACE(error);
  return nullptr;
}

//==== inspection

i32 CEventListenerRegistry::getSenderCount() const {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return senders_.count();
}

// Both take the entry's mutex only after leaving the registry mutex, as every
// operation does, so they cannot deadlock against a handler that notifies.
i32 CEventListenerRegistry::getListenerCount(const CString& sender, const CString& event) const {
  auto* self = const_cast<CEventListenerRegistry*>(this);
  CSenderEntry* entry = self->acquireEntry(sender, false);
  if (entry == nullptr)
    return 0;
  i32 count = 0;
  {
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    const CListenerMap* listeners = entry->events.lookup(event);
    count = listeners != nullptr ? listeners->count() : 0;
  }
  self->releaseEntry(entry);
  return count;
}

i32 CEventListenerRegistry::getPendingCount(const CString& sender) const {
  auto* self = const_cast<CEventListenerRegistry*>(this);
  CSenderEntry* entry = self->acquireEntry(sender, false);
  if (entry == nullptr)
    return 0;
  i32 undone = 0;
  {
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    for (i32 i = static_cast<i32>(entry->startIndex); i < entry->pending.count(); ++i) {
      if (entry->pending[i].done == 0)
        ++undone;
    }
  }
  self->releaseEntry(entry);
  return undone;
}

i32 CEventListenerRegistry::getRegistryCount() {
  const std::lock_guard<std::recursive_mutex> lock(registryIdMutex());
  return registryIdMap != nullptr ? registryIdMap->count() : 0;
}

void CEventListenerRegistry::destroyRegistryIdMap() noexcept {
  const std::lock_guard<std::recursive_mutex> lock(registryIdMutex());
  delete registryIdMap;
  registryIdMap = nullptr;
}

} // namespace kel

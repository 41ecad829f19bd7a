// CObject: named events, listening, notifying and bridged posts, plus the
// node's links to its tree's listener registry. The registry itself is in
// CEventListenerRegistry.cpp, the bridges in CObjectEventBridge.cpp and
// CStdEventBridge.cpp.

#include "Core/Tree/CObject.h"

#include "Core/Tree/CAttrDoubler.h"
#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/CLog.h"
#include "Core/Tree/CObjectEventBridge.h"
#include "Core/Tree/CStdEventBridge.h"
#include "Core/System/CTimerQueued.h"

#include <cstdio>

namespace kel {

namespace {

// Calls one handler entry: with the record for kind 1, without it for kind 0.
CError* callHandler(const CEventHandler& entry, CObject* object, CAttrMap* record) {
  // An entry whose function pointer is null counts as success, so it can be registered without
  // doing anything.
  if (entry.kind == 1)
    return entry.handlerWithData != nullptr ? entry.handlerWithData(object, record) : nullptr;
  return entry.handler != nullptr ? entry.handler(object) : nullptr;
}

// Owns a record made here for a call that was given none.
class CScopedRecord {
public:
  CScopedRecord() : record_(newEventRecord()) {}
  ~CScopedRecord() { destroyEventRecord(record_); }
  // A second owner of the same pointer would free the record twice.
  CScopedRecord(const CScopedRecord&) = delete;
  CScopedRecord& operator=(const CScopedRecord&) = delete;
  CAttrMap* get() const noexcept { return record_; }

private:
  CAttrMap* record_ = nullptr;
};

} // namespace

const CCreatorEntry kEventCreatorTable[] = {
    {"core:attr-doubler", &CAttrDoubler::create, &CAttrDoubler::registerClassInfo},
    {"core:timer", &CTimerQueued::create, &CTimerQueued::registerHandlers},
    {"ui:ui-event-bridge", &createObjectOf<CStdEventBridge>, &CStdEventBridge::registerClassInfo},
    {"", nullptr, nullptr},
};

//==== running events

CError* CObject::runEvent(const CString& name) {
  // This lookup only decides whether a record is needed. An unknown name still goes to the
  // two-argument overload, which makes the error for both.
  const CEventHandler* entry = classEventHandlers_ != nullptr ? classEventHandlers_->lookup(name) : nullptr;
  if (entry == nullptr || entry->kind != 1)
    return runEvent(name, nullptr);
  const CScopedRecord record;
  if (CError* error = runEvent(name, record.get()))
    return KEL_TRACE(error);
  return nullptr;
}

CError* CObject::runEvent(const CString& name, CAttrMap* record) {
  const CEventHandler* entry = classEventHandlers_ != nullptr ? classEventHandlers_->lookup(name) : nullptr;
  if (entry == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", name);
  if (entry->kind == 1 && record == nullptr) {
    const CScopedRecord empty;
    if (CError* error = callHandler(*entry, this, empty.get()))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if (CError* error = callHandler(*entry, this, record))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== listening

void CObject::listenObject(const CString& sender, const CString& event, const CString& handler) {
  // The handler name is resolved once, when listening starts. An unknown name is logged and leaves
  // no subscription behind, and the caller is not told.
  const CEventHandler* entry = classEventHandlers_ != nullptr ? classEventHandlers_->lookup(handler) : nullptr;
  if (entry == nullptr) {
    char message[1024];
    std::snprintf(message, sizeof(message), "Event handler '%s' not found in listenObject().",
                  narrowChars(CString::narrowCopy(handler)));
    logWithFullName(message);
    return;
  }
  bool inserted = false;
  // The map goes from sender to event to handler. Listening to the same sender and event first
  // with h1 and then with h2 keeps h1, and the registry is not told a second time.
  auto* node = listenings_.findOrInsert(sender)->value.findOrInsert(event, &inserted);
  if (!inserted)
    return; // the first subscription keeps its handler
  const CEventHandler copy = *entry;
  node->value = copy;
  // Without a registry the subscription is still recorded in listenings_.
  if (listenerRegistry_ != nullptr)
    listenerRegistry_->addListener(this, handler, sender, event, copy);
}

void CObject::unlistenObject(const CString& sender, const CString& event) {
  auto* senderNode = listenings_.find(sender);
  if (senderNode == nullptr || !senderNode->value.remove(event))
    return;
  // A sender without events is not kept. senderNode is gone after this removal and must not be
  // used below it.
  if (senderNode->value.isEmpty())
    listenings_.remove(sender);
  if (listenerRegistry_ != nullptr)
    listenerRegistry_->removeListener(this, sender, event);
}

void CObject::dropListenings() {
  // The registry is told first, while the keys still exist, and the map is cleared last. The loops
  // walk the live maps, so nothing called from here may change listenings_.
  if (listenerRegistry_ != nullptr) {
    for (auto* s = listenings_.first(); s != nullptr; s = decltype(listenings_)::next(s)) {
      for (auto* e = s->value.first(); e != nullptr; e = CTreeMap<CString, CEventHandler>::next(e))
        listenerRegistry_->removeListener(this, s->key, e->key);
    }
  }
  listenings_.clear();
}

//==== notifying

CError* CObject::notifyListeners(const CString& event, CAttrMap* record, u32 flags) {
  // No registry means nobody to notify, which is success and not an error.
  if (listenerRegistry_ == nullptr)
    return nullptr;
  if (CError* error = listenerRegistry_->dispatch(getFullName(), event, record, flags, &senderLookup_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CObject::notifyListeners(const CString& event, u32 flags) {
  if (listenerRegistry_ == nullptr)
    return nullptr;
  // The registry makes the empty record, and only when a listener takes it.
  if (CError* error = notifyListeners(event, nullptr, flags))
    return KEL_TRACE(error);
  return nullptr;
}

//==== bridges

CObject* CObject::findEventBridge(u64& thread, CObjectEventBridge*& bridge) {
  CObject* object = this;
  // The walk starts at this object and stops at the first one that does not inherit its bridge,
  // even if that object has none. If it runs past the root, thread and bridge keep the values the
  // caller gave them.
  while (object != nullptr && object->inheritsBridge_ != 0)
    object = object->owner_;
  if (object == nullptr)
    return nullptr;
  thread = object->bridgeThread_;
  bridge = object->eventBridge_;
  return object;
}

void CObject::postBridgedEvent(const CString& senderText, const CString& event, CAttrMap* record) {
  u64 thread = 0;
  CObjectEventBridge* bridge = nullptr;
  // Both tests are needed, because the object found can have a null bridge. In either case the
  // post is dropped without a message.
  if (findEventBridge(thread, bridge) == nullptr || bridge == nullptr)
    return;
  const CScopedRecord empty;
  // A record passed in is written to directly: these four fields are added to it or replaced, and
  // the caller sees them afterwards.
  CAttrMap& fields = record != nullptr ? *record : *empty.get();
  fields.findOrInsert(CString("sender"))->value.setFromText(senderText);
  // The listener is this object, not the owner of the bridge, so the event runs here after
  // delivery.
  fields.findOrInsert(CString("listener"))->value.setFromText(getFullName());
  // The id is stored signed and deliverEvent casts it back to u32 before comparing. For example,
  // 4000000000 is stored as -294967296 and compares equal again.
  fields.findOrInsert(CString("listener-id"))->value.setInt(static_cast<i32>(listenerId_));
  fields.findOrInsert(CString("listener-proc"))->value.setFromText(event);
  if (CError* error = bridge->postEvent(fields)) {
    error = KEL_TRACE_CTX(error, getFullName());
    // There is no return value to carry the error, so it ends here.
    logAndDestroyError(error);
  }
}

void CObject::requestReleaseBridged() {
  // The post is made on the owner, so the event runs there with this object's full name as sender.
  // An object without an owner does nothing.
  if (owner_ == nullptr)
    return;
  const CScopedRecord record;
  owner_->postBridgedEvent(getFullName(), CString("release-child-bridged"), record.get());
}

//==== links to the listener registry

void CObject::destroyListenerRegistry() noexcept {
  delete listenerRegistry_;
  // The other methods test this pointer before using it, so clearing it turns their registry steps
  // off.
  listenerRegistry_ = nullptr;
}

u32 CObject::takeListenerId(CEventListenerRegistry* registry) {
  return registry == nullptr ? kNoListenerId : registry->takeListenerId();
}

u32 CObject::getListenerRegistryId() const {
  return listenerRegistry_ != nullptr ? listenerRegistry_->getId() : 0;
}

} // namespace kel

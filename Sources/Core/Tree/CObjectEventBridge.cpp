/*
 * Makes, copies and frees pool-allocated event records, and delivers one to its listener. Delivery
 * resolves the listener by name, through a one-entry cache, compares its id with the record's and
 * runs the event with that same record. The record stays the caller's on every path, since
 * deliverEvent does not free it.
 */
#include "Core/Tree/CObjectEventBridge.h"

#include <new>

namespace kel {

//==== event-data records

CAttrMap* newEventRecord() {
  return new (memPoolAlloc(sizeof(CAttrMap))) CAttrMap();
}

CAttrMap* copyEventRecord(const CAttrMap& source) {
  CAttrMap* copy = newEventRecord();
  for (auto* n = source.first(); n != nullptr; n = CAttrMap::next(n))
    copy->findOrInsert(n->key)->value.assignValue(n->value);
  return copy;
}

void destroyEventRecord(CAttrMap* record) noexcept {
  if (record == nullptr)
    return;
  // The record was built by placement new in a pool block, so its destructor has to run by hand
  // before the block goes back.
  record->~CAttrMap();
  memPoolFree(record);
}

//==== delivery

CError* CObjectEventBridgeHandler::deliverEvent(CAttrMap* record) {
  if (record == nullptr)
    return nullptr;
  static const CString kListener("listener");
  static const CString kListenerId("listener-id");
  static const CString kListenerProc("listener-proc");
  const CString& listenerName = kel::getAttrString(*record, kListener);
  const u64 generation = getNamesGeneration();
  CObject* listener = nullptr;
  if (generation == deliveredGeneration_ && listenerName.length() == deliveredName_.length() &&
      listenerName.isWide() == deliveredName_.isWide() && CString::equals(listenerName, deliveredName_)) {
    // This may be null: a failed lookup is kept too, and is repeated only once the name or the
    // generation changes.
    listener = deliveredListener_;
  } else {
    listener = findObject(listenerName);
    deliveredName_.assign(listenerName);
    deliveredGeneration_ = generation;
    deliveredListener_ = listener;
  }
  if (listener == nullptr)
    return nullptr;
  // The name may now belong to a newer object than the one the post was for.
  if (static_cast<u32>(kel::getAttrInt(*record, kListenerId)) != listener->getListenerId())
    return nullptr;
  // A copy: running the event may store the field again.
  const CString proc(kel::getAttrString(*record, kListenerProc));
  if (CError* error = listener->runEvent(proc, record))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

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
  record->~CAttrMap();
  memPoolFree(record);
}

//==== delivery

CError* CObjectEventBridgeHandler::deliverEvent(CAttrMap* record) {
  if (record == nullptr)
    return nullptr;
  // Copies: running the event may store these fields again.
  const CString listenerName(kel::getAttrString(*record, CString("listener")));
  CObject* listener = findObject(listenerName);
  if (listener == nullptr)
    return nullptr;
  // The name may now belong to a newer object than the one the post was for.
  if (static_cast<u32>(kel::getAttrInt(*record, CString("listener-id"))) != listener->getListenerId())
    return nullptr;
  const CString proc(kel::getAttrString(*record, CString("listener-proc")));
  if (CError* error = listener->runEvent(proc, record))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

#pragma once
// CObjectEventBridge and CObjectEventBridgeHandler: carrying named events from
// any thread to the thread of the object that owns the bridge.
//
// CObjectEventBridge is the interface of a bridge. postEvent takes a copy of
// the event-data record at once (the caller keeps its record) and delivers
// the copy later, on the bridge's thread, to CObjectEventBridgeHandler::
// deliverEvent of the object that owns the bridge. The records carry who is to
// run what: "listener" (full name), "listener-id" and "listener-proc" (the
// event to run). The one implementation is CUIEventBridge (Core/Tree/CStdEventBridge.h),
// whose thread is the main thread.
//
// CObjectEventBridgeHandler is a tree object that owns a bridge. deliverEvent
// finds the listener by full name from itself, checks that it is still the
// object the post was meant for (same listener id; a name can be taken by a
// newer object), and runs the event on it; a listener that is gone or was
// replaced is dropped silently.
//
// Call sequence: a derived class (CStdEventBridge) makes its bridge in its
// constructor and hands it to CObject::setOwnEventBridge; posts come from
// CEventListenerRegistry::dispatch and CObject::postBridgedEvent; the bridge
// calls deliverEvent on its thread.
// Ownership: the handler object owns its bridge. Threads: postEvent from any
// thread; deliverEvent on the bridge's thread only.

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/CoreFwd.h"

namespace kel {

class CObjectEventBridge : public CKelMemAllocator {
public:
  CObjectEventBridge() = default;
  ~CObjectEventBridge() override = default;
  CObjectEventBridge(const CObjectEventBridge&) = delete;
  CObjectEventBridge& operator=(const CObjectEventBridge&) = delete;

  // Copies record and delivers the copy later on the bridge's thread.
  [[nodiscard]] virtual CError* postEvent(const CAttrMap& record) = 0;
};

class CObjectEventBridgeHandler : public CObject {
public:
  CObjectEventBridgeHandler() = default;

  // Runs the record's "listener-proc" on the object named by its "listener"
  // when that object still has the record's "listener-id"; success otherwise.
  // The listener found last is kept with its name and the names generation:
  // while neither changes, the name leads to the same object (a timer's
  // every tick goes to the same listener).
  [[nodiscard]] virtual CError* deliverEvent(CAttrMap* record);

private:
  CString deliveredName_;
  u64 deliveredGeneration_ = 0;
  CObject* deliveredListener_ = nullptr;
};

//==== event-data records (pool blocks)
// A new empty record.
CAttrMap* newEventRecord();
// A new record holding copies of every field of source (values by content;
// pointer values are copied as pointers).
CAttrMap* copyEventRecord(const CAttrMap& source);
// Frees a record made by newEventRecord or copyEventRecord; null is allowed.
void destroyEventRecord(CAttrMap* record) noexcept;

} // namespace kel

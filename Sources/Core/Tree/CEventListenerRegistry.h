#pragma once
// CEventListenerRegistry: who listens to which named event of which sender,
// for one instance tree. Every object of the tree points at its root's
// registry; the shared tree has none.
//
// Call sequence:
//   CEventListenerRegistry* registry = new CEventListenerRegistry();
//   root->makeTreeRoot(registry);              // the root owns it from now on
//   listener->listenObject(sender, event, handler)   -> addListener
//   sender->notifyListeners(event, record, flags)    -> dispatch
//   listener->unlistenObject(...) or its release     -> removeListener
//
// Senders are named by full name and compared exactly, so a subscription may
// come before its sender exists and outlives a sender that is released and
// made again under the same name. A notifying object keeps where its name
// was last found (CSenderLookup): while no sender entry of any registry was
// made or freed and no name of any tree changed since (the process-wide
// entries generation and CObject::getNamesGeneration), the entry found then,
// whose own name is compared again, or the absence of one still holds, and
// the senders are not searched by name.
//
// dispatch (sender S, event E, record, flags), on the calling thread T:
//   the record gets "sender" = S and "event-name" = E; then for each listener
//   of E in the order of the listener objects' addresses:
//     no bridge owner (CObject::findEventBridge)   skipped
//     bridge thread T and flag bit 0 clear         a pending call for T
//     otherwise                                     the record gets "listener",
//                                                  "listener-id", "listener-proc"
//                                                  and is posted to the bridge;
//                                                  a failed post ends the walk
//   then the pending calls of T run one at a time, oldest first, each with no
//   lock of the registry held (the entry's mutex guards only the taking of a
//   call). A handler may listen, unlisten and notify again on the same
//   thread; a listener removed meanwhile is not called, and every pending
//   call runs at most once. A handler error stops the run and is returned;
//   the calls left stay pending for T's next dispatch of S.
//   The record is shared by the listeners of one dispatch. Without a record
//   from the caller, the empty one is made (and gets "sender" and
//   "event-name") only when a listener takes it: a post, or a handler with
//   data.
//
// removeListener: once it returns, the listener is not called for that
// sender: its pending calls are marked done, and a handler of it running on
// another thread is waited for (CCallsInFlight). A removal on the thread
// that runs the listener's handler (the handler unlistening itself) does not
// wait: that call simply ends.
//
// Ownership: the tree root owns the registry (CObject's destructor deletes
// it). The registry owns its sender entries and listener records, not the
// listener objects: an object takes itself out when it is released.
//
// Threads: any thread. The registry mutex (recursive) guards the sender map
// and the entries' lives; each sender entry has its own recursive mutex for
// its listeners, pending calls and running calls. The two are taken one after
// the other, never one inside the other, and neither is held while a handler
// runs, so a handler's own locks never nest inside them. Posts to a bridge are
// made under the entry's mutex. A use count keeps an entry alive while
// another thread works on it. Listener ids come from a spin lock. The
// process-wide registry-id mutex guards the id counter and the id map;
// dispatchById holds it for the whole dispatch, so it comes before a
// registry's own mutexes. A removal that waits for another thread's handler
// must not hold a lock that handler takes.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CoreFwd.h"
#include "Core/KelTypes.h"
#include "Core/System/CCallsInFlight.h"
#include "Platform/CSpinLock.h"

#include <atomic>
#include <mutex>

namespace kel {

struct CSenderLookup;

class CEventListenerRegistry : public CKelMemAllocator {
public:
  // Takes the next process-wide registry id (the first is 1) and enters the
  // registry in the id map.
  CEventListenerRegistry();
  // Leaves the id map, then frees every sender entry.
  ~CEventListenerRegistry() override;
  CEventListenerRegistry(const CEventListenerRegistry&) = delete;
  CEventListenerRegistry& operator=(const CEventListenerRegistry&) = delete;

  u32 getId() const noexcept { return id_; }
  // The id of the next object placed in this tree: 0, 1, 2, ...
  u32 takeListenerId() noexcept;

  //==== listeners
  // Enters listener under sender and event with its handler entry and proc
  // (the name of the listener's handler event); a listener already there gets
  // the new handler and proc.
  void addListener(CObject* listener, const CString& proc, const CString& sender, const CString& event,
                   const CEventHandler& handler);
  // Takes listener out of sender's event; its pending calls are marked done,
  // and its handler running on another thread is waited for.
  void removeListener(CObject* listener, const CString& sender, const CString& event);

  //==== notifying
  // See the class comment; record may be null (an empty record is used).
  // lookup, when given, is the sender object's own (see CSenderLookup).
  [[nodiscard]] CError* dispatch(const CString& sender, const CString& event, CAttrMap* record, u32 flags,
                                 CSenderLookup* lookup = nullptr);
  // For code that keeps only a registry's id: dispatches on the registry of
  // that id while holding the registry-id mutex; a registry that is gone is
  // not found, and nothing is sent (success).
  [[nodiscard]] static CError* dispatchById(u32 registryId, const CString& sender, const CString& event,
                                            CAttrMap* record, u32 flags);

  //==== inspection (tests, diagnostics)
  i32 getSenderCount() const;
  // Listeners of sender's event; 0 when there is no such entry.
  i32 getListenerCount(const CString& sender, const CString& event) const;
  // Pending records of sender not yet taken (run or skipped).
  i32 getPendingCount(const CString& sender) const;
  // Registries alive in the process.
  static i32 getRegistryCount();
  // Unload: frees the id map. A registry still alive then (an instance its
  // host never released) is forgotten: it is not found by id any more and
  // leaves no map behind. Safe to call twice.
  static void destroyRegistryIdMap() noexcept;

private:
  struct CListenerRecord {
    CEventHandler handler;
    CString proc;
  };
  using CListenerMap = CTreeMap<CObject*, CListenerRecord>;

  struct CPendingCall {
    CObject* listener = nullptr;
    CError* (*handler)(CObject* object) = nullptr;
    CError* (*handlerWithData)(CObject* object, CAttrMap* record) = nullptr;
    u8 kind = 0;
    u64 thread = 0;
    u8 done = 0;
  };

  // One sender's listeners and pending calls. Allocated on its own so its
  // address stays put while threads work on it outside the registry mutex.
  struct CSenderEntry : public CKelMemAllocator {
    std::recursive_mutex mutex;
    // Listeners plus operations in progress; read and changed atomically
    // because additions happen under the entry mutex and releases under the
    // registry mutex. The entry goes when it drops to 0 (registry mutex).
    std::atomic<u32> useCount{0};
    CTreeMap<CString, CListenerMap> events; // entry mutex
    CSmallArray<CPendingCall, static_cast<int>(sizeof(CPendingCall))> pending; // entry mutex
    u32 startIndex = 0; // entry mutex: first record not yet taken
    CCallsInFlight running; // entry mutex: handlers running now
    // The entry's own node in senders_: the entry leaves by it, never by the
    // name a caller passed, which may have changed or gone while a handler ran
    // (an object's full name when the object is detached by its own event).
    void* node = nullptr; // registry mutex
  };

  // Under the registry mutex: the entry of sender (made when create is set)
  // with one use added, or null.
  CSenderEntry* acquireEntry(const CString& sender, bool create);
  // acquireEntry without creating, through the sender object's lookup.
  CSenderEntry* acquireEntry(const CString& sender, CSenderLookup& lookup);
  // Under the registry mutex: drops one use; the entry is destroyed at 0.
  void releaseEntry(CSenderEntry* entry);
  // The record a dispatch hands its listeners (CEventListenerRegistry.cpp).
  class CDispatchRecord;
  // Runs T's pending calls of entry (see the class comment).
  [[nodiscard]] CError* runPendingCalls(CSenderEntry* entry, u64 thread, CDispatchRecord& record);

  u32 id_ = 0;
  CSpinLock idLock_;
  u32 nextListenerId_ = 0; // idLock_
  mutable std::recursive_mutex mutex_;
  CTreeMap<CString, CSenderEntry*> senders_; // mutex_
};

} // namespace kel

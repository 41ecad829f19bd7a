#pragma once
// CUIEventBridge and CStdEventBridge: the user interface's event bridge, which
// carries events posted from any thread to the main thread through the main
// loop (CMainLoop).
//
// CUIEventBridge::postEvent copies the record. While the bridge is live it
// files the copy under a new number from a process-wide counter and posts
// that number to the main loop; the posted call, on the main thread, takes
// the copy out again, hands it to its owner's deliverEvent (an error is
// logged with a trace line) and frees it. A bridge that is no longer live
// drops the copy; either way the post succeeds. Only a missing main loop or a
// refused post is an error (the copy is dropped then).
//
// The posted call carries the number, never a pointer: a call that runs after
// its bridge was destroyed finds no bridge holding that number and does
// nothing, and numbers are never reused, so a newer bridge at the same address
// cannot take it either. Copies not yet delivered are freed with their bridge.
//
// CStdEventBridge (tag "ui:ui-event-bridge") is the top object "ui" of the
// user-interface tree. Its constructor makes its CUIEventBridge, installs it as
// the object's own bridge with the constructing thread as bridge thread (so
// it is built on the main thread), and stops inheriting bridges from owners.
// Releasing it unregisters the bridge before the object's own release, so
// nothing is delivered to a tree that is going away; the bridge object itself
// lives on, dropping posts, until the CStdEventBridge is destroyed. A thread
// dispatching to a listener of the tree may have found the bridge just before
// the release, and it is only safe to delete once every listener has left the
// registry (the children's releases, which come before the destruction).
// Destroying a bridge also ends the worker pool's idle threads (the pool
// starts new ones on demand), so that an editor closed for good leaves no
// threads behind.
//
// Ownership: a CStdEventBridge owns its CUIEventBridge; a bridge owns its
// undelivered copies. Threads: postEvent from any thread; construction,
// destruction and delivery on the main thread. The live-bridge list, each
// bridge's copies and the counter are guarded by one process-wide spin lock,
// held only to link or unlink (allocation and copying happen outside it).

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/Tree/CObjectEventBridge.h"
#include "Core/KelTypes.h"

namespace kel {

class CUIEventBridge final : public CObjectEventBridge {
public:
  // Enters the bridge in the live list; owner receives its deliveries.
  explicit CUIEventBridge(CObjectEventBridgeHandler* owner);
  // Unregisters, then ends the worker pool's idle threads.
  ~CUIEventBridge() override;

  // Leaves the live list and frees the copies not yet delivered; posts from
  // now on are dropped. Idempotent; any thread.
  void unregister() noexcept;

  //==== overrides
  [[nodiscard]] CError* postEvent(const CAttrMap& record) override;

  //==== inspection (tests)
  // Copies filed and not yet delivered.
  i32 getWaitingCount() const;
  static i32 getLiveBridgeCount();

private:
  // One filed copy, linked in its bridge's list oldest first.
  struct CFiledRecord;

  // The main loop's call: number is the filed copy's number.
  static void deliverNumber(void* number);
  // Under the spin lock: unlinks and returns the copy filed under number in
  // this bridge's list, or null.
  CFiledRecord* takeFiled(u64 number) noexcept;
  // Frees a filed record with its copy; null is allowed.
  static void freeFiled(CFiledRecord* filed) noexcept;

  CObjectEventBridgeHandler* owner_ = nullptr;
  CUIEventBridge* nextLive_ = nullptr; // live list, spin lock
  CUIEventBridge* prevLive_ = nullptr;
  CFiledRecord* firstFiled_ = nullptr; // spin lock
  CFiledRecord* lastFiled_ = nullptr;
  i32 waitingCount_ = 0;
};

class CStdEventBridge : public CObjectEventBridgeHandler {
public:
  CStdEventBridge();
  ~CStdEventBridge() override;

  // CObject's registration; no attributes or events of its own.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  // Unregisters the bridge, then CObject::onRelease.
  void onRelease() override;

private:

  CUIEventBridge* bridge_ = nullptr; // owned
};

} // namespace kel

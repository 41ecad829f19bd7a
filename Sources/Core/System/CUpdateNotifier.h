#pragma once
// Update notifiers and listeners: the observer pair for changes announced by
// numeric key, outside the object tree's named events.
//
// A CUpdateNotifier keeps, per key, the set of listeners attached under it and
// calls each of them (update) when notifyListeners announces a record for that
// key. A CUpdateListener is attached to at most one notifier under one key.
//
// Call sequence:
//   listener.setNotifier(&notifier, item);   // filed under notifier.getUpdateKey(item)
//   notifier.notifyListeners(&record);       // update(&record) on each listener of record.key
//   listener.setNotifier(nullptr, 0);        // or destroy either side, in any order
//
// Notifiers and listeners live on different threads and die in any order, so
// every attachment and detachment goes through a process-wide table of live
// notifiers in 64 shards, each with a recursive mutex: a listener touches a
// notifier only after finding it in the table under the shard's lock, and a
// dying notifier leaves the table before it touches its listeners (it then
// clears their notifier; their keys stay).
//
// Lock order: listener mutex -> shard mutex -> notifier mutex (attaching and
// detaching); a dying notifier takes the shard alone, then its own mutex
// alone, then each listener's mutex alone. notifyListeners calls the listeners
// on the calling thread with no lock of the notifier held (it takes the mutex
// only to pick the next listener), so an update's own locks never nest inside
// the notifier's, and an update may attach, detach or destroy listeners of the
// notifier that calls it, itself included.
//
// A detachment returns only when no update of the listener runs on another
// thread any more (CCallsInFlight): removed from the set, the listener is no
// longer picked, and an update already running is waited for, with the
// listener's mutex held. So an update must not take its own listener's mutex
// (setNotifier, getNotifier, getKey) while another thread may detach that
// listener. An update that detaches or destroys its own listener is not
// waited for.
//
// The table alone cannot keep a dying notifier from a listener that is
// destroyed or moved at the same moment: once the notifier has left the table
// the listener no longer finds it, yet the notifier may still be about to
// clear it. So a listener also remembers whether it is filed, and a detachment
// that finds its notifier gone while still filed waits for that notifier to
// clear it (the notifier only needs the listener's mutex, which the wait
// releases).
//
// Destruction: a listener class detaches in its own destructor (setNotifier
// with null) before its members go, so no notification reaches a half-destroyed
// object; COwnedUpdateListener does so. The base destructor detaches as well.
//
// Ownership: neither side owns the other. Both live in pool blocks when
// allocated on their own. All mutexes are recursive.

#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"
#include "Core/System/CCallsInFlight.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace kel {

class CUpdateListener;

// The announcement handed to every listener. A notifier may derive from it to
// add fields of its own; the mechanism reads only the key.
struct CUpdateRecord {
  void* sender = nullptr; // the object that caused the update; may be null
  i64 key = 0;            // whose listeners are called
};

// What a listener asks to be told about: a number or an address (filed under
// itself by the base notifier) or an item name (for notifiers that number
// their items, like the application-data stores).
class CUpdateItem {
public:
  template <class T>
    requires std::is_integral_v<T>
  constexpr CUpdateItem(T value) noexcept : value_(static_cast<i64>(value)) {} // NOLINT: implicit on purpose
  CUpdateItem(const void* address) noexcept                                  // NOLINT
      : value_(static_cast<i64>(reinterpret_cast<std::intptr_t>(address))) {}
  CUpdateItem(const CString& name) noexcept : name_(&name) {} // NOLINT: the name must outlive the call
  // A C string would be taken as an address; pass a CString for a name.
  CUpdateItem(const char*) = delete;

  i64 value() const noexcept { return value_; }
  // The item name, or null when the item is a number.
  const CString* name() const noexcept { return name_; }

private:
  i64 value_ = 0;
  const CString* name_ = nullptr;
};

class CUpdateNotifier : public CKelMemAllocator {
public:
  // Enters the notifier into the live-notifier table.
  CUpdateNotifier();
  // Leaves the table, then detaches every listener (their keys stay).
  ~CUpdateNotifier() override;
  CUpdateNotifier(const CUpdateNotifier&) = delete;
  CUpdateNotifier& operator=(const CUpdateNotifier&) = delete;

  //==== keys
  // The key under which a listener asking for item is filed: the base
  // returns the item's value (a name counts as 0).
  virtual i64 getUpdateKey(const CUpdateItem& item);

  //==== announcing
  // update(record) on every listener attached under the record's key (key 0
  // for a null record, which the listeners receive as null), in ascending
  // order of their addresses, on the calling thread, with the notifier's mutex
  // released around each call. A listener attached or detached meanwhile is
  // called when it is filed at the moment the walk reaches its address.
  void notifyListeners(const CUpdateRecord* record);

  //==== the key map (listeners use setNotifier; these are its steps)
  void addListener(CUpdateListener* listener, i64 key);
  // Takes listener out of key's set and drops the key with its last listener.
  // An absent key or listener is ignored. True when an update of the listener
  // runs on another thread: the caller then waits for it with waiter
  // (CCallsInFlight::wait) once it holds no shard's lock.
  [[nodiscard]] bool removeListener(CUpdateListener* listener, i64 key, CCallsInFlight::CWaiter& waiter);

  // Listeners attached under key now (diagnostics and tests).
  i32 getListenerCount(i64 key);

private:
  // Listener address -> 0; ordered by address.
  using ListenerSet = CTreeMap<u64, u32>;

  void eraseKey(CTreeMap<i64, ListenerSet>::Node* node);

  std::recursive_mutex mutex_;
  // Present exactly while its set is not empty.
  CTreeMap<i64, ListenerSet> listeners_;
  CCallsInFlight running_; // mutex_: updates running now
};

class CUpdateListener : public CKelMemAllocator {
public:
  CUpdateListener() = default;
  // Detaches from a notifier that still lives (see detaching below).
  ~CUpdateListener() override;
  CUpdateListener(const CUpdateListener&) = delete;
  CUpdateListener& operator=(const CUpdateListener&) = delete;

  // Detaches from the current notifier, then attaches to notifier under
  // notifier->getUpdateKey(item). A null notifier only detaches. A notifier
  // not (or no longer) alive is stored but not attached to, and the key stays
  // as it was.
  //
  // Detaching from a notifier that has already left the table but is still
  // filing this listener (it is being destroyed on another thread) waits
  // until that notifier has let go of the listener, so it never touches a
  // listener that moved on or died.
  void setNotifier(CUpdateNotifier* notifier, const CUpdateItem& item);
  // For a dying notifier: forgets it (when it is still the listener's
  // notifier) without touching it, and releases a detachment waiting for it.
  void clearNotifier(CUpdateNotifier* dying);

  CUpdateNotifier* getNotifier();
  // The key last attached under; kept after a detachment.
  i64 getKey();

  // Called by the notifier, on the announcing thread, with no lock of the
  // notifier held.
  virtual void update(const CUpdateRecord* record) = 0;

private:
  // Under mutex_ (held once, by lock): leaves notifier_ and nulls it.
  void detach(std::unique_lock<std::recursive_mutex>& lock);

  std::recursive_mutex mutex_;
  std::condition_variable_any released_; // a dying notifier has let go
  CUpdateNotifier* notifier_ = nullptr;
  i64 key_ = 0;
  bool filed_ = false; // in notifier_'s set under key_
};

// A listener that reports to an owning object; each listener class derives
// from it and implements update by calling a method of owner.
template <class T>
class COwnedUpdateListener : public CUpdateListener {
public:
  explicit COwnedUpdateListener(T* owner = nullptr) : owner_(owner) {}
  // Detaches while update still belongs to a complete object.
  ~COwnedUpdateListener() override { setNotifier(nullptr, 0); }

  T* getOwner() const noexcept { return owner_; }
  void setOwner(T* owner) noexcept { owner_ = owner; }

private:
  T* owner_ = nullptr;
};

//==== the live-notifier table

// The shard (0...63) of a notifier at address p. Used for the table, and
// exposed for tests.
u32 updateNotifierShard(u64 p) noexcept;

// Load and unload of the table. The table is built on first use as well, so
// notifiers work before load; destroy only when no notifier lives any more.
void createUpdateNotifierTable();
void destroyUpdateNotifierTable();

} // namespace kel

#pragma once
// CAudioParamUpdateMutex: the recursive mutex of a parameter's update scopes
// (CAudioParam), which the processing thread may only try. CAudioParamRealtimeScope:
// marks the calling thread as that thread for the scope's life.
//
// Two levels. Ownership is one atomic word naming the owning thread; taking
// it free costs a compare-and-swap and no call into the C library. Threads
// that may wait (lock) first queue on an ordinary mutex, so a thread waiting
// for another waiting kind of thread (a preset activation holding a scope
// for milliseconds) sleeps in the kernel; only the thread at the head of
// that queue polls the word, and only while a try-locking thread owns it,
// which it does for the length of one change; while it polls, tryLock
// fails, so a try-locking thread changing a parameter again and again
// cannot keep it out. tryLock never waits and never enters the kernel or
// the C library, so the processing thread can take the mutex when it is
// free and defer its change when it is not.
//
// Both kinds nest on the owning thread (a filter's run re-enters the scope
// of the parameters it joined). Unlocking is the owner's.
//
// Ownership: a plain member of what it guards; not copyable. Threads: any.

#include "Core/KelTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kel {

class CAudioParamUpdateMutex {
public:
  CAudioParamUpdateMutex() = default;
  ~CAudioParamUpdateMutex();
  CAudioParamUpdateMutex(const CAudioParamUpdateMutex&) = delete;
  CAudioParamUpdateMutex& operator=(const CAudioParamUpdateMutex&) = delete;

  // Takes the mutex, waiting for its owner when it has one.
  void lock();
  // Takes the mutex when it is free or already this thread's; never waits.
  [[nodiscard]] bool tryLock() noexcept;
  void unlock() noexcept;
  // For std::lock_guard and std::unique_lock.
  [[nodiscard]] bool try_lock() noexcept { return tryLock(); }

private:
  std::atomic<std::uintptr_t> owner_{0};
  // A waiting thread polls the word: tryLock leaves it alone meanwhile.
  std::atomic<bool> waiting_{false};
  // The owner's alone: how often it holds the mutex, and whether it holds
  // the queue of waiting threads too.
  i32 depth_ = 0;
  bool queued_ = false;
  std::mutex waiters_;
};

// While one lives on a thread, that thread is the processing thread: the
// update scopes it opens to apply a change only try their mutex and defer
// the change to the collector when another thread holds it, and listeners
// hear its changes on the main thread (CAudioParamCollector). Nests.
class CAudioParamRealtimeScope {
public:
  CAudioParamRealtimeScope() noexcept;
  ~CAudioParamRealtimeScope();
  CAudioParamRealtimeScope(const CAudioParamRealtimeScope&) = delete;
  CAudioParamRealtimeScope& operator=(const CAudioParamRealtimeScope&) = delete;

  static bool isActive() noexcept;
};

} // namespace kel

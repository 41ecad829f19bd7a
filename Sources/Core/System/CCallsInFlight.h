#pragma once
// CCallsInFlight: the calls an owner has begun on its targets and runs with
// its own lock released, so that taking a target out can wait until no call
// of it runs on another thread any more. Owners: a listener registry's sender
// entry (its targets the listening objects) and an update notifier (its
// listeners). Running a target's code with no lock of the owner held keeps the
// owner's lock out of every lock the target takes; this record is what still
// lets a removal promise that the target is not being called once it returns.
//
// Call sequence, calling side (lock = the owner's own mutex):
//   CCallsInFlight::CCall call;
//   { lock; pick the target; calls.begin(call, target); }
//   target->run();                             // no owner lock held
//   bool wake; { lock; wake = calls.end(call); }
//   if (wake) CCallsInFlight::wakeWaiters();
// Removing side, after the target has left the owner's tables:
//   CCallsInFlight::CWaiter waiter;
//   bool wait; { lock; take the target out; wait = calls.addWaiter(waiter, target); }
//   if (wait) CCallsInFlight::wait(waiter);   // no owner lock held
//
// Only calls on other threads are waited for: a target removed from inside
// its own call (a handler that unlistens itself) or from a call further up
// the same thread would otherwise wait for itself. Calls begun after the
// waiter was added (the target filed again meanwhile) are not waited for.
//
// The records live on the callers' stacks: nothing is allocated, and begin and
// end cost a few pointer moves under the owner's lock. A waiter sleeps on one
// process-wide condition; only a removal that has to wait and the end of a
// call somebody waits for touch it.
//
// Threads: begin, end and addWaiter under the owner's lock; wait and
// wakeWaiters with no owner lock held. A waiting removal must not hold a lock
// that the running call takes.

#include "Core/KelTypes.h"

#include <atomic>

namespace kel {

class CCallsInFlight {
public:
  struct CCall {
    const void* target = nullptr;
    u64 thread = 0;
    u64 serial = 0;
    CCall* next = nullptr;
  };

  struct CWaiter {
    const void* target = nullptr;
    u64 thread = 0;
    u64 before = 0;    // calls with a smaller serial are waited for
    u32 remaining = 0; // of those, the ones still running
    std::atomic<bool> released{false};
    CWaiter* next = nullptr;
  };

  CCallsInFlight() = default;
  CCallsInFlight(const CCallsInFlight&) = delete;
  CCallsInFlight& operator=(const CCallsInFlight&) = delete;

  // Under the owner's lock: a call of target on the calling thread begins.
  void begin(CCall& call, const void* target) noexcept;
  // Under the owner's lock: the call has ended. True when it released a
  // waiter: the caller then calls wakeWaiters once the owner's lock is free.
  [[nodiscard]] bool end(CCall& call) noexcept;
  // Under the owner's lock, once target can no longer be picked: counts the
  // calls of target running on other threads. False when there are none
  // (nothing to wait for); otherwise the waiter is entered and the caller
  // calls wait with it once the owner's lock is free.
  [[nodiscard]] bool addWaiter(CWaiter& waiter, const void* target) noexcept;

  // Calls of target running now on any thread (tests, diagnostics; under the
  // owner's lock).
  i32 getCount(const void* target) const noexcept;

  // Sleeps until every call the waiter counted has ended.
  static void wait(CWaiter& waiter);
  // Wakes the sleeping waiters to look at their records again.
  static void wakeWaiters();

private:
  CCall* calls_ = nullptr;
  CWaiter* waiters_ = nullptr;
  u64 nextSerial_ = 0;
};

} // namespace kel

#include "Core/System/CCallsInFlight.h"

#include "Platform/CPosixThread.h"

#include <condition_variable>
#include <mutex>

namespace kel {

namespace {

// Every waiter sleeps here. A waiter reads its own released flag under the
// mutex, and the end that sets the flag takes the mutex before it wakes, so no
// wake-up is lost.
struct CWaitRoom {
  std::mutex mutex;
  std::condition_variable released;
};

CWaitRoom& waitRoom() {
  static CWaitRoom room;
  return room;
}

} // namespace

void CCallsInFlight::begin(CCall& call, const void* target) noexcept {
  call.target = target;
  call.thread = CPosixThread::currentHandle();
  call.serial = nextSerial_++;
  call.next = calls_;
  calls_ = &call;
}

bool CCallsInFlight::end(CCall& call) noexcept {
  for (CCall** link = &calls_; *link != nullptr; link = &(*link)->next) {
    if (*link == &call) {
      *link = call.next;
      break;
    }
  }
  bool released = false;
  for (CWaiter** link = &waiters_; *link != nullptr;) {
    CWaiter* waiter = *link;
    if (waiter->target == call.target && waiter->thread != call.thread && call.serial < waiter->before &&
        --waiter->remaining == 0) {
      *link = waiter->next;
      // From here on the waiter may return and its record go.
      waiter->released.store(true, std::memory_order_release);
      released = true;
      continue;
    }
    link = &waiter->next;
  }
  return released;
}

bool CCallsInFlight::addWaiter(CWaiter& waiter, const void* target) noexcept {
  const u64 thread = CPosixThread::currentHandle();
  u32 running = 0;
  for (const CCall* call = calls_; call != nullptr; call = call->next) {
    if (call->target == target && call->thread != thread)
      ++running;
  }
  if (running == 0)
    return false;
  waiter.target = target;
  waiter.thread = thread;
  waiter.before = nextSerial_;
  waiter.remaining = running;
  waiter.released.store(false, std::memory_order_relaxed);
  waiter.next = waiters_;
  waiters_ = &waiter;
  return true;
}

i32 CCallsInFlight::getCount(const void* target) const noexcept {
  i32 count = 0;
  for (const CCall* call = calls_; call != nullptr; call = call->next) {
    if (call->target == target)
      ++count;
  }
  return count;
}

void CCallsInFlight::wait(CWaiter& waiter) {
  CWaitRoom& room = waitRoom();
  std::unique_lock lock(room.mutex);
  room.released.wait(lock, [&waiter] { return waiter.released.load(std::memory_order_acquire); });
}

void CCallsInFlight::wakeWaiters() {
  CWaitRoom& room = waitRoom();
  const std::lock_guard lock(room.mutex);
  room.released.notify_all();
}

} // namespace kel

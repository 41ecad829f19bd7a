#include "Audio/Params/CAudioParamUpdateMutex.h"

#include "Platform/CPosixThread.h"
#include "Platform/CSpinLock.h"

#include <chrono>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kel {

namespace {

// The platform's handle reads the thread pointer: no thread-local block to
// allocate on a thread's first use inside a loaded module.
std::uintptr_t thisThread() noexcept {
  return static_cast<std::uintptr_t>(CPosixThread::currentHandle());
}

// Initial-exec: the module's block is made with the thread, never on the
// processing thread's first block.
[[gnu::tls_model("initial-exec")]] thread_local i32 realtimeDepth = 0;

} // namespace

CAudioParamUpdateMutex::~CAudioParamUpdateMutex() {
#if defined(__SANITIZE_THREAD__)
  // Parameters live in pool blocks, which are reused without passing through
  // free: ThreadSanitizer would take the next parameter's mutex at this
  // address for this one and join the lock orders of unrelated parameters.
  __tsan_mutex_destroy(&waiters_, 0);
#endif
}

void CAudioParamUpdateMutex::lock() {
  const std::uintptr_t me = thisThread();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  waiters_.lock();
  // Past the queue, only a try-locking thread can own the word, for the
  // length of one change. Raising the flag makes it give way (its changes
  // are deferred) rather than take the word again and again before this
  // thread gets a turn; then poll, give the processor away, nap.
  std::uintptr_t expected = 0;
  if (!owner_.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
    waiting_.store(true, std::memory_order_relaxed);
    for (u32 round = 0;; ++round) {
      expected = 0;
      if (owner_.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
        break;
      if (round < 64)
        CSpinLock::pause();
      else if (round < 256)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    waiting_.store(false, std::memory_order_relaxed);
  }
  depth_ = 1;
  queued_ = true;
}

bool CAudioParamUpdateMutex::tryLock() noexcept {
  const std::uintptr_t me = thisThread();
  std::uintptr_t expected = owner_.load(std::memory_order_relaxed);
  if (expected == me) {
    ++depth_;
    return true;
  }
  if (expected != 0 || waiting_.load(std::memory_order_relaxed))
    return false;
  if (!owner_.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  depth_ = 1;
  queued_ = false;
  return true;
}

void CAudioParamUpdateMutex::unlock() noexcept {
  if (--depth_ > 0)
    return;
  const bool queued = queued_;
  queued_ = false;
  owner_.store(0, std::memory_order_release);
  if (queued)
    waiters_.unlock();
}

CAudioParamRealtimeScope::CAudioParamRealtimeScope() noexcept {
  ++realtimeDepth;
}

CAudioParamRealtimeScope::~CAudioParamRealtimeScope() {
  --realtimeDepth;
}

bool CAudioParamRealtimeScope::isActive() noexcept {
  return realtimeDepth > 0;
}

} // namespace kel

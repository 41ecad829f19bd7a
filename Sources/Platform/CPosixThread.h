#pragma once
// The POSIX thread primitives under the framework's threads: an auto-reset
// wake signal and one joinable pthread with its attributes.
//
// CWakeSignal: signal() latches a wake-up; wait() sleeps until one is latched
// and consumes it; waitFor(milliseconds) does the same but gives up after that
// long on the monotonic clock and tells whether it consumed a wake-up. A signal
// given while nobody waits stays latched, and several signals before one wait
// are consumed by that single wait. Any thread may
// signal; one thread at a time waits. The waiter sleeps in the kernel, so the
// audio thread never waits on one.
//
// CPosixThread: start(entry, argument, highPriority) creates the thread with
// attributes built for it; join() waits for it to end and releases the
// attributes. Owned by one controlling thread (the one that starts and joins);
// the started thread only runs entry.
//
// Neither class is copyable or movable: the system objects must stay at the
// address they were initialised at.

#include <pthread.h>

#include <cstdint>

namespace kel {

class CWakeSignal {
public:
  CWakeSignal() noexcept;
  ~CWakeSignal();
  CWakeSignal(const CWakeSignal&) = delete;
  CWakeSignal& operator=(const CWakeSignal&) = delete;

  void signal() noexcept;
  void wait() noexcept;
  [[nodiscard]] bool waitFor(std::uint32_t milliseconds) noexcept;

private:
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  bool signalled_ = false; // guarded by mutex_
};

class CPosixThread {
public:
  enum class StartResult { ok, attributesFailed, createFailed };
  using Entry = void* (*)(void*);

  CPosixThread() noexcept = default;
  CPosixThread(const CPosixThread&) = delete;
  CPosixThread& operator=(const CPosixThread&) = delete;

  // Joinable; with highPriority the thread gets explicit round-robin
  // scheduling at the highest priority and system contention scope, which
  // an unprivileged process is usually refused (createFailed). On failure no
  // thread exists and the attributes are released.
  StartResult start(Entry entry, void* argument, bool highPriority) noexcept;
  // Waits for the thread to end and releases its attributes. Only after a
  // successful start, once.
  void join() noexcept;

  // The thread's handle as a number; meaningful only after a successful start.
  std::uint64_t handle() const noexcept { return static_cast<std::uint64_t>(thread_); }

  // The calling thread's handle, as handle() gives it for a started thread.
  static std::uint64_t currentHandle() noexcept;
  // The number of processors online, at least 1.
  static int onlineProcessorCount() noexcept;

private:
  pthread_t thread_{};
  pthread_attr_t attributes_{};
};

} // namespace kel

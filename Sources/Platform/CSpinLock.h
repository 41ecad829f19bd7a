#pragma once
// Spin lock for critical sections of a few instructions that may be entered
// from the audio thread.
//
// Call sequence: tryLock() or lock(), the critical section, unlock(); or hold a
// CSpinLockGuard for a scope. A waiting thread spins with a pause instruction
// and never enters the kernel, so the holder must never block, allocate from
// the system or wait on anything while it holds the lock.
//
// Ownership: the lock is a plain member of whatever it protects; it is not
// recursive and has no owner check. Threads: any thread may call any method;
// unlock() must come from the thread that locked.
//
// The constructor is constexpr so locks inside constant-initialised tables are
// usable before any dynamic initialisation has run.

#include <atomic>

namespace kel {

class CSpinLock {
public:
  constexpr CSpinLock() noexcept = default;
  CSpinLock(const CSpinLock&) = delete;
  CSpinLock& operator=(const CSpinLock&) = delete;

  // Takes the lock when it is free; never waits. Returns true when taken.
  [[nodiscard]] bool tryLock() noexcept;
  // Spins until the lock is taken.
  void lock() noexcept;
  void unlock() noexcept;
  // A snapshot only: the answer may be stale by the time the caller reads it.
  [[nodiscard]] bool isLocked() const noexcept;

  // One processor pause hint, for callers that spin on something else.
  static void pause() noexcept;

private:
  std::atomic_flag flag_{};
};

// Holds a CSpinLock for the lifetime of the guard.
class CSpinLockGuard {
public:
  explicit CSpinLockGuard(CSpinLock& lock) noexcept : lock_(lock) { lock_.lock(); }
  ~CSpinLockGuard() { lock_.unlock(); }
  CSpinLockGuard(const CSpinLockGuard&) = delete;
  CSpinLockGuard& operator=(const CSpinLockGuard&) = delete;

private:
  CSpinLock& lock_;
};

} // namespace kel

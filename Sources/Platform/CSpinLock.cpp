#include "Platform/CSpinLock.h"

#include <immintrin.h>

namespace kel {

bool CSpinLock::tryLock() noexcept {
  // Reading first keeps a contended cache line shared instead of bouncing it
  // between cores with a failed read-modify-write.
  if (flag_.test(std::memory_order_relaxed))
    return false;
  return !flag_.test_and_set(std::memory_order_acquire);
}

void CSpinLock::lock() noexcept {
  for (;;) {
    if (!flag_.test_and_set(std::memory_order_acquire))
      return;
    while (flag_.test(std::memory_order_relaxed))
      _mm_pause();
  }
}

void CSpinLock::unlock() noexcept { flag_.clear(std::memory_order_release); }

bool CSpinLock::isLocked() const noexcept { return flag_.test(std::memory_order_relaxed); }

void CSpinLock::pause() noexcept { _mm_pause(); }

} // namespace kel

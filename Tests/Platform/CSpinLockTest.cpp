/*
 * Checks the spin lock first on one thread, through tryLock, unlock and the scope guard, then with
 * four threads contending for it over a plain counter.
 */
#include "Platform/CSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace kel {
namespace {

TEST(CSpinLock, TryLockFailsWhileHeldAndSucceedsAfterUnlock) {
  CSpinLock lock;
  EXPECT_FALSE(lock.isLocked());
  ASSERT_TRUE(lock.tryLock());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_FALSE(lock.tryLock());
  lock.unlock();
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
}

TEST(CSpinLock, GuardHoldsTheLockForItsScope) {
  CSpinLock lock;
  {
    CSpinLockGuard guard(lock);
    EXPECT_FALSE(lock.tryLock());
  }
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
}

TEST(CSpinLockThreads, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200000;
  CSpinLock lock;
  long counter = 0;  // deliberately plain: only the lock protects it
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // Holds each thread until all four have arrived, so their loops overlap.
  std::latch start(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Half the threads take the lock the way the pool's refill does, by
        // a tryLock loop; the others wait in lock().
        if (t % 2 == 0) {
          while (!lock.tryLock())
            CSpinLock::pause();
        } else {
          lock.lock();
        }
        // fetch_add returns the earlier value, so nonzero means another thread is inside. Relaxed
        // order adds no synchronisation of its own, leaving ++counter ordered by the lock alone.
        if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
          overlaps.fetch_add(1, std::memory_order_relaxed);
        ++counter;
        inside.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_EQ(overlaps.load(), 0);
  // 4 * 200000 = 800000; a lost increment would leave less.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

} // namespace
} // namespace kel

// The update mutex: a try that takes only a free mutex, nesting on the owning
// thread, and the mark of the processing thread. (Waiting is tested through
// the parameters' scopes.)

#include "Audio/Params/CAudioParamUpdateMutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace kel {
namespace {

// What another thread's tryLock answers now (taking and giving back).
bool freeForAnotherThread(CAudioParamUpdateMutex& mutex) {
  bool taken = false;
  std::thread([&] {
    taken = mutex.tryLock();
    if (taken)
      mutex.unlock();
  }).join();
  return taken;
}

TEST(CAudioParamUpdateMutexThreads, TryLockTakesOnlyAFreeMutexAndEveryKindNestsOnTheOwner) {
  for (const bool waitingKind : {true, false}) {
    SCOPED_TRACE(waitingKind ? "held by lock" : "held by tryLock");
    CAudioParamUpdateMutex mutex;
    if (waitingKind)
      mutex.lock();
    else
      ASSERT_TRUE(mutex.tryLock());
    ASSERT_TRUE(mutex.tryLock());
    mutex.lock();
    EXPECT_FALSE(freeForAnotherThread(mutex));
    mutex.unlock();
    mutex.unlock();
    EXPECT_FALSE(freeForAnotherThread(mutex));
    mutex.unlock();
    EXPECT_TRUE(freeForAnotherThread(mutex));
  }
}

TEST(CAudioParamRealtimeScopeThreads, MarksOnlyItsThreadAndNests) {
  EXPECT_FALSE(CAudioParamRealtimeScope::isActive());
  {
    CAudioParamRealtimeScope outer;
    {
      CAudioParamRealtimeScope inner;
      EXPECT_TRUE(CAudioParamRealtimeScope::isActive());
    }
    EXPECT_TRUE(CAudioParamRealtimeScope::isActive());
    bool elsewhere = true;
    std::thread([&] { elsewhere = CAudioParamRealtimeScope::isActive(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(CAudioParamRealtimeScope::isActive());
}

} // namespace
} // namespace kel

#include "Core/System/CCallsInFlight.h"

#include "CThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kel {
namespace {

using testing_support::CTestGate;

// A call of one target on a thread of its own: begun at once, ended when the
// test opens its gate; end's answer is kept.
class CCallOnAnotherThread {
public:
  CCallOnAnotherThread(std::mutex& ownerLock, CCallsInFlight& calls, const void* target) {
    thread_ = std::thread([&ownerLock, &calls, target, this] {
      CCallsInFlight::CCall call;
      {
        const std::lock_guard lock(ownerLock);
        calls.begin(call, target);
      }
      begun_.open();
      mayEnd_.wait();
      const std::lock_guard lock(ownerLock);
      released_ = calls.end(call);
    });
    begun_.wait();
  }
  ~CCallOnAnotherThread() { end(); }

  // Ends the call; true when that released a waiter.
  bool end() {
    if (thread_.joinable()) {
      mayEnd_.open();
      thread_.join();
    }
    return released_;
  }

private:
  CTestGate begun_;
  CTestGate mayEnd_;
  std::thread thread_;
  bool released_ = false;
};

TEST(CCallsInFlightTest, ARemovalOnTheCallingThreadDoesNotWaitForItsOwnCall) {
  CCallsInFlight calls;
  int target = 0;
  CCallsInFlight::CCall outer;
  CCallsInFlight::CCall inner;
  calls.begin(outer, &target);
  calls.begin(inner, &target); // a nested call of the same target
  EXPECT_EQ(calls.getCount(&target), 2);
  CCallsInFlight::CWaiter waiter;
  EXPECT_FALSE(calls.addWaiter(waiter, &target));
  EXPECT_FALSE(calls.end(inner));
  EXPECT_FALSE(calls.end(outer));
  EXPECT_EQ(calls.getCount(&target), 0);
}

TEST(CCallsInFlightThreads, AWaiterIsReleasedByTheLastEarlierCallOfItsTargetOnAnotherThread) {
  std::mutex ownerLock;
  CCallsInFlight calls;
  int target = 0;
  int otherTarget = 0;
  CCallOnAnotherThread first(ownerLock, calls, &target);
  CCallOnAnotherThread second(ownerLock, calls, &target);
  CCallOnAnotherThread unrelated(ownerLock, calls, &otherTarget);

  CCallsInFlight::CWaiter waiter;
  {
    const std::lock_guard lock(ownerLock);
    ASSERT_TRUE(calls.addWaiter(waiter, &target));
  }
  // A call begun after the waiter (the target filed again) is not waited for.
  CCallOnAnotherThread later(ownerLock, calls, &target);

  EXPECT_FALSE(unrelated.end());
  EXPECT_FALSE(later.end());
  EXPECT_FALSE(first.end());
  EXPECT_FALSE(waiter.released.load());
  EXPECT_TRUE(second.end());
  CCallsInFlight::wakeWaiters();
  CCallsInFlight::wait(waiter); // returns at once
  const std::lock_guard lock(ownerLock);
  EXPECT_EQ(calls.getCount(&target), 0);
}

TEST(CCallsInFlightThreads, AWaitingThreadSleepsUntilTheCallEnds) {
  std::mutex ownerLock;
  CCallsInFlight calls;
  int target = 0;
  CCallOnAnotherThread call(ownerLock, calls, &target);
  CCallsInFlight::CWaiter waiter;
  {
    const std::lock_guard lock(ownerLock);
    ASSERT_TRUE(calls.addWaiter(waiter, &target));
  }
  std::atomic<bool> waited{false};
  std::thread sleeper([&] {
    CCallsInFlight::wait(waiter);
    waited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waited.load());
  EXPECT_TRUE(call.end());
  CCallsInFlight::wakeWaiters();
  sleeper.join();
  EXPECT_TRUE(waited.load());
}

} // namespace
} // namespace kel

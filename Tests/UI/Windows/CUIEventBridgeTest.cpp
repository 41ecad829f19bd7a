// The user interface's event bridge seen from threads that post: deliveries on
// the main thread in posting order, none once the "ui" root is released, and
// the worker pool's idle threads ended with the bridge.

#include "Support/CEventTestSupport.h"

#include "Core/System/CWorkerThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

class CUIEventBridgeTest : public CEventTreeTest {};
// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CUIEventBridgeThreads = CUIEventBridgeTest;

// Workers post by registry id (CEventListenerRegistry::dispatchById), the one
// way a thread that holds no object of the tree reaches it, until told to
// stop; each tags its posts with its index and a running number. Until the
// tree is released they keep at most kMaxInFlight posts undelivered, so the
// main loop's queue never fills however the threads are scheduled.
class CPosters {
public:
  static constexpr int kMaxInFlight = 1000;

  CPosters(u32 registryId, const CString& sender, int threads) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, registryId, sender, t] {
        for (int seq = 0; !stop_.load(std::memory_order_acquire); ++seq) {
          while (!released_.load(std::memory_order_acquire) && !stop_.load(std::memory_order_acquire) &&
                 posted_.load(std::memory_order_acquire) - delivered_.load(std::memory_order_acquire) > kMaxInFlight)
            std::this_thread::yield();
          CAttrMap* record = newEventRecord();
          record->findOrInsert(CString("thread"))->value.setInt(t);
          record->findOrInsert(CString("seq"))->value.setInt(seq);
          CError* error = CEventListenerRegistry::dispatchById(registryId, sender, CString("changed"), record,
                                                               CObject::kNotifyThroughBridge);
          destroyEventRecord(record);
          if (error != nullptr)
            failures_.fetch_add(1);
          destroyError(error);
          posted_.fetch_add(1, std::memory_order_release);
        }
      });
  }
  ~CPosters() { stop(); }
  void stop() {
    stop_.store(true, std::memory_order_release);
    for (std::thread& thread : threads_)
      if (thread.joinable())
        thread.join();
  }
  int posted() const { return posted_.load(std::memory_order_acquire); }
  void noteDelivered() { delivered_.fetch_add(1, std::memory_order_release); }
  void noteReleased() { released_.store(true, std::memory_order_release); }
  int failures() const { return failures_.load(); }

private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> posted_{0};
  std::atomic<int> delivered_{0};
  std::atomic<int> failures_{0};
};

TEST_F(CUIEventBridgeThreads, PostsFromWorkersRunOnceInOrderOnTheMainThreadAndNoneAfterTheRootIsReleased) {
  constexpr int kThreads = 3;
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* sender = probe(root_, "sender");
  listen(a, sender, "changed", "hook");
  const u64 mainThread = CPosixThread::currentHandle();
  CPosters* posters = nullptr;
  std::vector<std::vector<int>> received(kThreads);
  bool released = false;
  int offThread = 0;
  int afterRelease = 0;
  int deliveries = 0;
  a->hook = [&](CEventProbe*, CAttrMap* record) -> CError* {
    offThread += CPosixThread::currentHandle() != mainThread ? 1 : 0;
    afterRelease += released ? 1 : 0;
    ++deliveries;
    received[static_cast<std::size_t>(getAttrInt(*record, CString("thread")))].push_back(
        getAttrInt(*record, CString("seq")));
    posters->noteDelivered();
    return nullptr;
  };

  CPosters running(registry_->getId(), sender->getFullName(), kThreads);
  posters = &running;
  // Let deliveries run while the posters keep posting, then release "ui" in the middle of it.
  while (running.posted() < 600 || deliveries < 300)
    loop_.runOnce(1);
  const CUIEventBridge* bridge = nullptr;
  {
    u64 thread = 0;
    CObjectEventBridge* found = nullptr;
    ui_->findEventBridge(thread, found);
    bridge = static_cast<const CUIEventBridge*>(found);
  }
  ASSERT_NE(bridge, nullptr);
  const i32 liveBefore = CUIEventBridge::getLiveBridgeCount();
  ui_->releaseObject();
  ui_ = nullptr;
  released = true;
  running.noteReleased();
  EXPECT_EQ(CUIEventBridge::getLiveBridgeCount(), liveBefore - 1);
  const int postedAtRelease = running.posted();
  while (running.posted() < postedAtRelease + 300)
    loop_.runOnce(1);
  running.stop();
  loop_.runUntilIdle();

  EXPECT_EQ(running.failures(), 0);
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(afterRelease, 0);
  int delivered = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const std::vector<int>& got = received[static_cast<std::size_t>(t)];
    // Each thread's posts arrive once each and in its order: 0, 1, 2, ... up to where the release cut them.
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], static_cast<int>(i));
    delivered += static_cast<int>(got.size());
  }
  EXPECT_GT(delivered, 0);
}

// A job that does nothing, to leave a worker in the idle list.
class CIdleJob : public CWorkerThread {
protected:
  CError* run() override { return nullptr; }
};

void runOneJob() {
  CWorkerThreadPool pool;
  CError* error = pool.addJob(new CIdleJob());
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  pool.startJobs();
  error = pool.waitForJobs(true);
  EXPECT_EQ(error, nullptr) << takeAllLines(error);
}

TEST_F(CUIEventBridgeThreads, DestroyingTheBridgeEndsIdleWorkersAndALaterJobStartsANewOne) {
  runOneJob();
  ASSERT_GE(CWorkerThreadPool::getIdleThreadCount(), 1);
  ui_->releaseObject();
  ui_ = nullptr;
  EXPECT_EQ(CWorkerThreadPool::getIdleThreadCount(), 0);
  runOneJob();
  EXPECT_EQ(CWorkerThreadPool::getIdleThreadCount(), 1);
}

} // namespace
} // namespace kel::test

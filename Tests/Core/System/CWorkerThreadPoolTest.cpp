#include "Core/System/CWorkerThreadPool.h"

#include "Support/CErrorMessageTestSupport.h"

#include "CThreadTestSupport.h"
#include "Core/System/CPersistentThread.h"
#include "Core/System/CThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace kel {
namespace {

using testing_support::CTestConsole;
using testing_support::CTestCounter;
using testing_support::CTestGate;
using testing_errors::errorMessage;

// A job whose work is a function; its destructor reports to an optional hook.
class CFunctionJob : public CWorkerThread {
public:
  explicit CFunctionJob(std::function<CError*()> work, std::function<void()> onDelete = {})
      : work_(std::move(work)), onDelete_(std::move(onDelete)) {}
  ~CFunctionJob() override {
    if (onDelete_)
      onDelete_();
  }

protected:
  CError* run() override { return work_(); }

private:
  std::function<CError*()> work_;
  std::function<void()> onDelete_;
};

TEST(CWorkerThreadPoolTest, BatchSizeFollowsTheProcessorCount) {
  struct Case {
    i32 processors;
    i32 jobs;
  };
  // The worked values: none up to 2 processors, 1 for 3 to 5, 2 for 6 to 8,
  // 8 from 22 on.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {8, 2}, {9, 3},
                        {21, 7}, {22, 8}, {24, 8}, {64, 8}, {1000000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processors);
    EXPECT_EQ(CWorkerThreadPool::jobCountForProcessors(c.processors), c.jobs);
  }
  // Below 100 processors 0.37 * n is never a whole number, so the double
  // product rounds up to the same integer as the exact one.
  for (i32 n = 1; n < 100; ++n) {
    SCOPED_TRACE(n);
    const i32 reference = std::min(static_cast<i32>(std::ceil(0.37 * n)), 9) - 1;
    EXPECT_EQ(CWorkerThreadPool::jobCountForProcessors(n), reference);
  }
  EXPECT_EQ(CWorkerThreadPool::getProcessorCount(), static_cast<i32>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(CWorkerThreadPool::getBatchJobCount(),
            CWorkerThreadPool::jobCountForProcessors(CWorkerThreadPool::getProcessorCount()));
}

TEST(CWorkerThreadPoolTest, WaitingWithoutThreadsReturnsAtOnce) {
  CWorkerThreadPool pool;
  EXPECT_EQ(pool.waitForJobs(true), nullptr);
  EXPECT_EQ(pool.waitForJobs(false), nullptr);
  EXPECT_EQ(pool.getThreadCount(), 0);
}

TEST(CWorkerThreadPoolThreads, TheCallerWorksBesideTheJobsOnASharedQueue) {
  // Each participant takes exactly one item and then waits until every item
  // is taken, so all three jobs and the calling thread must have worked.
  constexpr int kJobs = 3;
  std::atomic<int> next{0};
  std::vector<std::atomic<u64>> takenBy(kJobs + 1);
  CTestCounter taken;
  auto takeOne = [&] {
    const int item = next.fetch_add(1);
    takenBy[static_cast<std::size_t>(item)] = getCurrentThreadHandle();
    taken.add();
    taken.waitFor(kJobs + 1);
  };

  CWorkerThreadPool pool;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(pool.addJob(new CFunctionJob([&]() -> CError* {
                takeOne();
                return nullptr;
              })),
              nullptr);
  }
  ASSERT_EQ(pool.getThreadCount(), kJobs);
  pool.startJobs();
  takeOne();
  ASSERT_EQ(pool.waitForJobs(true), nullptr);

  std::set<u64> threads;
  for (auto& handle : takenBy)
    threads.insert(handle.load());
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kJobs + 1));
  EXPECT_EQ(threads.count(getCurrentThreadHandle()), 1u);
  EXPECT_EQ(next.load(), kJobs + 1);
}

TEST(CWorkerThreadPoolThreads, ABatchOfTheSystemSizeSumsAQueue) {
  // The calling order every user follows, with the system's batch size: jobs
  // and caller drain one queue; every item is done exactly once.
  constexpr int kItems = 10000;
  std::vector<std::atomic<int>> done(kItems);
  std::atomic<int> next{0};
  auto drain = [&] {
    for (int i = next.fetch_add(1); i < kItems; i = next.fetch_add(1))
      ++done[static_cast<std::size_t>(i)];
  };
  CWorkerThreadPool pool;
  for (int i = 0; i < CWorkerThreadPool::getBatchJobCount(); ++i) {
    ASSERT_EQ(pool.addJob(new CFunctionJob([&]() -> CError* {
                drain();
                return nullptr;
              })),
              nullptr);
  }
  pool.startJobs();
  drain();
  ASSERT_EQ(pool.waitForJobs(true), nullptr);
  for (int i = 0; i < kItems; ++i) {
    if (done[static_cast<std::size_t>(i)].load() != 1) {
      ADD_FAILURE() << "item " << i << " done " << done[static_cast<std::size_t>(i)].load() << " times";
      break;
    }
  }
}

TEST(CWorkerThreadPoolThreads, TheFirstJobErrorIsReturnedAndTheOtherLoggedAtDestruction) {
  CTestConsole console;
  CTestGate releaseSecond;
  int deleted = 0;
  {
    CWorkerThreadPool pool;
    ASSERT_EQ(pool.addJob(new CFunctionJob(
                  [] { return KEL_ERROR("@kelstr_Test_run_First The first job failed."); }, [&] { ++deleted; })),
              nullptr);
    // The second job cannot finish before the test opens its gate, so the
    // first job's error is the one met first.
    ASSERT_EQ(pool.addJob(new CFunctionJob(
                  [&] {
                    releaseSecond.wait();
                    return KEL_ERROR("@kelstr_Test_run_Second The second job failed.");
                  },
                  [&] { ++deleted; })),
              nullptr);
    pool.startJobs();
    CError* error = pool.waitForJobs(true);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(errorMessage(error), "The first job failed.\n");
    EXPECT_EQ(console.count("The second job failed."), 0);
    releaseSecond.open();
  }
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(console.count("The second job failed."), 1);
  EXPECT_EQ(console.count("The first job failed."), 0);
}

TEST(CWorkerThreadPoolThreads, WaitingWithoutReportLogsEveryError) {
  CTestConsole console;
  CWorkerThreadPool pool;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pool.addJob(new CFunctionJob([] { return KEL_ERROR("@kelstr_Test_run_Each Each job failed."); })),
              nullptr);
  }
  pool.startJobs();
  EXPECT_EQ(pool.waitForJobs(false), nullptr);
  EXPECT_EQ(console.count("Each job failed."), 3);
  EXPECT_EQ(pool.waitForJobs(true), nullptr); // nothing left to take
}

TEST(CWorkerThreadPoolThreads, ALentThreadNeverStartedCountsAsFinished) {
  bool ran = false;
  CWorkerThreadPool pool;
  ASSERT_EQ(pool.addJob(new CFunctionJob([&]() -> CError* {
              ran = true;
              return nullptr;
            })),
            nullptr);
  EXPECT_EQ(pool.waitForJobs(true), nullptr);
  pool.releaseThreads();
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.getThreadCount(), 0);
}

TEST(CWorkerThreadPoolThreads, DestroyingAPoolWaitsForBusyJobsBeforeDeletingThem) {
  CTestGate started;
  CTestGate release;
  std::atomic<bool> runFinished{false};
  std::atomic<bool> deletedAfterRun{false};
  std::thread opener;
  {
    CWorkerThreadPool pool;
    ASSERT_EQ(pool.addJob(new CFunctionJob(
                  [&]() -> CError* {
                    started.open();
                    release.wait();
                    runFinished = true;
                    return nullptr;
                  },
                  [&] { deletedAfterRun = runFinished.load(); })),
              nullptr);
    pool.startJobs();
    started.wait();
    // The job is busy now; another thread lets it go while the pool is
    // being destroyed here.
    opener = std::thread([&] { release.open(); });
  }
  opener.join();
  EXPECT_TRUE(deletedAfterRun.load());
}

TEST(CWorkerThreadPoolThreads, IdleThreadsAreReusedAcrossBatchesLastReleasedFirst) {
  CWorkerThreadPool::destroyIdleThreads();
  ASSERT_EQ(CWorkerThreadPool::getIdleThreadCount(), 0);

  auto runBatch = [](std::vector<CPersistentThread*>& lent) {
    std::atomic<int> runs{0};
    CWorkerThreadPool pool;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(pool.addJob(new CFunctionJob([&]() -> CError* {
                  ++runs;
                  return nullptr;
                })),
                nullptr);
    }
    for (int i = 0; i < pool.getThreadCount(); ++i) {
      lent.push_back(pool.getThread(i));
      EXPECT_EQ(getThreadName(pool.getThread(i)->getHandle()).toStdString(), "worker-thread");
      EXPECT_EQ(pool.getThread(i)->getJob()->getThread(), pool.getThread(i));
    }
    pool.startJobs();
    ASSERT_EQ(pool.waitForJobs(true), nullptr);
    EXPECT_EQ(runs.load(), 3);
  };

  std::vector<CPersistentThread*> first;
  std::vector<CPersistentThread*> second;
  runBatch(first);
  EXPECT_EQ(CWorkerThreadPool::getIdleThreadCount(), 3);
  runBatch(second);
  EXPECT_EQ(CWorkerThreadPool::getIdleThreadCount(), 3);

  // Three threads in all; the list is last in, first out.
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], first[2]);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(second[2], first[0]);

  // Unload stops and joins every idle worker; the pool starts new ones after.
  CWorkerThreadPool::destroyIdleThreads();
  EXPECT_EQ(CWorkerThreadPool::getIdleThreadCount(), 0);
  std::vector<CPersistentThread*> third;
  runBatch(third);
  EXPECT_EQ(CWorkerThreadPool::getIdleThreadCount(), 3);
}

TEST(CWorkerThreadPoolThreads, ManyBatchesFromSeveralThreadsLoseNoWakeUp) {
  // Pools on four threads at once share the idle list; a lost wake-up would
  // hang here.
  constexpr int kUsers = 4;
  constexpr int kBatches = 200;
  std::atomic<long> total{0};
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&] {
      for (int b = 0; b < kBatches; ++b) {
        CWorkerThreadPool pool;
        for (int j = 0; j < 3; ++j) {
          CError* error = pool.addJob(new CFunctionJob([&]() -> CError* {
            ++total;
            return nullptr;
          }));
          if (error != nullptr) {
            destroyError(error);
            return;
          }
        }
        pool.startJobs();
        ++total;
        CError* error = pool.waitForJobs(true);
        destroyError(error);
      }
    });
  }
  for (std::thread& user : users)
    user.join();
  EXPECT_EQ(total.load(), static_cast<long>(kUsers) * kBatches * 4);
}

} // namespace
} // namespace kel

#include "Core/System/CWorkerThreadPool.h"

#include "Core/System/CPersistentThread.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace kel {

namespace {

// The workers not lent to any pool, shared by every instance of the process.
// Function-local, so a pool used during another unit's static initialisation
// still finds it; the mutex is recursive and held across the start of a new
// worker.
struct IdleList {
  std::recursive_mutex mutex;
  CPersistentThread* head = nullptr; // owns the chain through next idle
};

IdleList& idleList() {
  static IdleList list;
  return list;
}

constinit std::atomic<i32> processorCount{0};

// A finishing worker wakes the waiter while it holds the lock. The woken
// thread often lands on that worker's processor and takes it over; spinning
// there would keep the holder from releasing the lock until the scheduler's
// next tick, a millisecond or more of every frame. After a short spin the
// waiter gives the processor up instead.
void lockYielding(CSpinLock& lock) noexcept {
  for (i32 spins = 0; !lock.tryLock(); ++spins) {
    if (spins < 64)
      CSpinLock::pause();
    else
      std::this_thread::yield();
  }
}

} // namespace

//==== CWorkerThread

CWorkerThread::~CWorkerThread() {
  // Only an error nobody scanned is left here (a job never lent, or one whose
  // addJob failed); the pool frees all others.
  destroyError(error_);
}

//==== CWorkerThreadPool

CWorkerThreadPool::~CWorkerThreadPool() { releaseThreads(); }

CError* CWorkerThreadPool::addJob(CWorkerThread* job) {
  CPersistentThread* thread = nullptr;
  {
    IdleList& idle = idleList();
    std::lock_guard guard(idle.mutex);
    if (idle.head == nullptr) {
      thread = new CPersistentThread();
      if (CError* error = thread->runThread(false)) {
        delete thread;
        return KEL_TRACE(error);
      }
    } else {
      thread = idle.head;
      idle.head = thread->nextIdle_;
      thread->nextIdle_ = nullptr;
    }
  }

  job->thread_ = thread;
  thread->pool_ = this;
  delete thread->job_;
  thread->job_ = job;
  thread->poolSignal_ = &signal_;
  thread->poolWaiting_ = &waiting_;
  threads_.add(thread);
  return nullptr;
}

void CWorkerThreadPool::startJobs() {
  for (CPersistentThread* thread : threads_)
    thread->startJob();
}

CError* CWorkerThreadPool::waitForJobs(bool report) {
  for (;;) {
    lockYielding(lock_);
    bool allFinished = true;
    CError* error = nullptr;
    for (CPersistentThread* thread : threads_) {
      if (thread->busy_ != 0) {
        allFinished = false;
        continue;
      }
      CWorkerThread* job = thread->job_;
      if (job != nullptr && job->error_ != nullptr) {
        error = job->error_;
        job->error_ = nullptr;
        break;
      }
    }
    if (error != nullptr) {
      lock_.unlock();
      if (report)
        return KEL_TRACE(error);
      // Logged outside the spin lock, which finishing workers spin on; the
      // scan then starts again with that job's field cleared.
      logAndDestroyError(error);
      continue;
    }
    if (allFinished) {
      waiting_ = 0;
      lock_.unlock();
      return nullptr;
    }
    waiting_ = 1;
    lock_.unlock();
    signal_.wait();
  }
}

void CWorkerThreadPool::releaseThreads() {
  CError* error = waitForJobs(false);
  destroyError(error); // always null without report
  IdleList& idle = idleList();
  for (CPersistentThread* thread : threads_) {
    CWorkerThread* job = thread->job_;
    thread->job_ = nullptr;
    delete job;
    thread->pool_ = nullptr;
    thread->poolSignal_ = nullptr;
    thread->poolWaiting_ = nullptr;
    std::lock_guard guard(idle.mutex);
    thread->nextIdle_ = idle.head;
    idle.head = thread;
  }
  threads_.clear();
}

i32 CWorkerThreadPool::getProcessorCount() noexcept {
  i32 count = processorCount.load(std::memory_order_relaxed);
  if (count == 0) {
    initProcessorCount();
    count = processorCount.load(std::memory_order_relaxed);
  }
  return count;
}

void CWorkerThreadPool::initProcessorCount() noexcept {
  processorCount.store(CPosixThread::onlineProcessorCount(), std::memory_order_relaxed);
}

i32 CWorkerThreadPool::getIdleThreadCount() {
  IdleList& idle = idleList();
  std::lock_guard guard(idle.mutex);
  i32 count = 0;
  for (CPersistentThread* thread = idle.head; thread != nullptr; thread = thread->nextIdle_)
    ++count;
  return count;
}

void CWorkerThreadPool::destroyIdleThreads() {
  IdleList& idle = idleList();
  CPersistentThread* head = nullptr;
  {
    std::lock_guard guard(idle.mutex);
    head = idle.head;
    idle.head = nullptr;
  }
  delete head;
}

} // namespace kel

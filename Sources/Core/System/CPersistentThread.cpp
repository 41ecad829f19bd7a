#include "Core/System/CPersistentThread.h"

#include "Core/System/CWorkerThreadPool.h"

namespace kel {

CPersistentThread::CPersistentThread() : CPersistentThreadBase(CString("worker-thread")) {}

CPersistentThread::~CPersistentThread() {
  // The loop reads job_ and pool_, so it ends before they go.
  stopThread();
  delete job_;
  job_ = nullptr;
  delete nextIdle_; // the rest of the idle chain, each stopped and joined in turn
  nextIdle_ = nullptr;
}

void CPersistentThread::startJob() {
  lockPool();
  busy_ = 1;
  unlockPool();
  wake();
}

CError* CPersistentThread::run() {
  for (;;) {
    if (!waitForWake())
      return nullptr;
    // Only startJob wakes a lent thread; a wake-up without a job does nothing.
    if (pool_ == nullptr || job_ == nullptr)
      continue;

    CError* result = job_->run();
    // A job started again before its pool took the last result: that result
    // must still be freed once.
    if (job_->error_ != nullptr) {
      logAndDestroyError(job_->error_);
    }
    job_->error_ = result;

    // busy_ and the waiting flag change in one section, so a waiter that
    // found this thread busy is always woken. The pool may be destroyed as
    // soon as the lock is released: nothing of it is touched afterwards.
    CSpinLock& lock = pool_->lock_;
    lock.lock();
    busy_ = 0;
    if (*poolWaiting_ != 0) {
      *poolWaiting_ = 0;
      poolSignal_->signal();
    }
    lock.unlock();
  }
}

void CPersistentThread::lockPool() noexcept { pool_->lock_.lock(); }

void CPersistentThread::unlockPool() noexcept { pool_->lock_.unlock(); }

} // namespace kel

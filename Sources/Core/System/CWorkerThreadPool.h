#pragma once
// CWorkerThreadPool: borrows idle worker threads for one batch of jobs
// (CWorkerThread), lets them run beside the calling thread, waits for them and
// gives the threads back.
//
// Calling order of one batch:
//   1. CWorkerThreadPool pool;                         (on the stack)
//   2. pool.addJob(new MyJob(...)) for each job;       at most getBatchJobCount()
//   3. pool.startJobs();                               startJob on every thread
//   4. work on the calling thread too: the jobs and the caller take items from
//      a queue of the user's own until it is empty;
//   5. CError* error = pool.waitForJobs(true);         first job error, or null
//   6. destroy the pool (logs and frees every job error nobody took).
// An error from addJob or waitForJobs is either logged and freed by the user,
// who goes on, or returned to its caller with a trace line after the pool has
// been destroyed.
//
// Batch size: min(ceil(0.37 * N), 9) - 1 jobs for N online processors (read
// once), so a batch uses up to min(ceil(0.37 * N), 9) threads with the caller;
// with one or two processors there are no jobs and the caller works alone.
//
// Ownership: the pool owns each job from a successful addJob until
// releaseThreads deletes it; threads return to the process-wide idle list.
// Threads: a pool belongs to the thread that built it; jobs run on workers.
// Locks (in this nesting order only): the pool's spin lock, then the pool's
// wake-signal mutex; the idle-list mutex, then the thread-name registry's spin
// lock. The idle-list mutex is never held together with a pool lock.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"
#include "Platform/CPosixThread.h"
#include "Platform/CSpinLock.h"

namespace kel {

class CPersistentThread;

// One job of a batch. run() does the job's share of the work on a worker
// thread, once per startJob, without any lock held.
class CWorkerThread : public CKelMemAllocator {
public:
  CWorkerThread() = default;
  ~CWorkerThread() override;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // The thread lent to this job; null until addJob.
  CPersistentThread* getThread() const noexcept { return thread_; }

protected:
  [[nodiscard]] virtual CError* run() = 0;

private:
  friend class CPersistentThread;
  friend class CWorkerThreadPool;

  CError* error_ = nullptr; // result of the last run; written by the worker before it clears busy
  CPersistentThread* thread_ = nullptr;
};

class CWorkerThreadPool {
public:
  CWorkerThreadPool() = default;
  // releaseThreads: waits for every job, logs unclaimed errors, deletes the jobs.
  ~CWorkerThreadPool();
  CWorkerThreadPool(const CWorkerThreadPool&) = delete;
  CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;

  //==== one batch
  // Lends an idle worker (or a new one) to job; the pool owns job from then
  // on. When a new worker cannot be started its error is returned and the
  // job stays with the caller.
  [[nodiscard]] CError* addJob(CWorkerThread* job);
  // startJob on every lent thread, in the order of addJob.
  void startJobs();
  // Waits until every lent thread is idle (a thread never started counts as
  // idle). With report, the first job error met among finished threads (in
  // the order of addJob) is taken out of its job and returned at once, with
  // a trace line, without waiting for threads still busy. Without report,
  // every error met is logged and freed.
  [[nodiscard]] CError* waitForJobs(bool report);
  // Waits (logging every error still held), deletes the jobs and returns the
  // threads to the idle list; the thread released last is lent first.
  void releaseThreads();

  i32 getThreadCount() const noexcept { return threads_.count(); }
  CPersistentThread* getThread(i32 i) const noexcept { return threads_[i]; }

  //==== batch size
  // min(ceil(0.37 * processors), 9) - 1, and 0 for fewer than 3 processors.
  static constexpr i32 jobCountForProcessors(i32 processors) noexcept {
    if (processors < 1)
      return 0;
    // ceil(37 n / 100) in integers: 0.37 has no exact binary form.
    const i32 threads = (37 * (processors < 1000 ? processors : 1000) + 99) / 100;
    return (threads < 9 ? threads : 9) - 1;
  }
  // The online processor count, read once (by initProcessorCount at load, or
  // on first use).
  static i32 getProcessorCount() noexcept;
  static void initProcessorCount() noexcept;
  // jobCountForProcessors(getProcessorCount()).
  static i32 getBatchJobCount() noexcept { return jobCountForProcessors(getProcessorCount()); }

  //==== the process-wide idle list
  // Workers waiting in the idle list now.
  static i32 getIdleThreadCount();
  // Unload: deletes the idle list's head, which stops and joins every idle
  // worker of the process. No pool may be lending threads then. The list is
  // usable again afterwards (new workers are started on demand).
  static void destroyIdleThreads();

private:
  friend class CPersistentThread;

  CSpinLock lock_; // busy flags of the lent threads and waiting_
  CPtrArray<CPersistentThread> threads_;
  CWakeSignal signal_;
  u8 waiting_ = 0;
};

} // namespace kel

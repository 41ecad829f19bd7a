#pragma once
// CPersistentThreadBase, CPersistentThread: the worker threads of the pool.
//
// A worker thread stays alive between jobs. While it is not lent to a pool it
// sleeps in the process-wide idle list (last in, first out, linked through
// next idle); CWorkerThreadPool::addJob takes one from there (or starts a new
// one named "worker-thread" when the list is empty), attaches a job and points
// the thread at the pool's spin lock, wake signal and waiting flag.
//
// Cycle: lent (job attached, busy 0) -> startJob (busy 1, woken) -> the job's
// run on this thread, without any lock -> finished (busy 0, the pool's user
// woken when it waits) -> releaseThreads deletes the job and puts the thread
// back into the idle list.
//
// Ownership: the pool owns the attached job until it is released; the idle
// list owns its threads, each owning the one linked after it, so deleting the
// head stops and joins every idle worker. Worker threads are never destroyed
// before unload.
//
// Threads: startJob is called by the pool's user; the worker loop runs on the
// thread; the busy flag and the pool's waiting flag are guarded by the pool's
// spin lock.

#include "Core/System/CThread.h"

namespace kel {

class CWorkerThread;
class CWorkerThreadPool;

class CPersistentThreadBase : public CThread {
public:
  using CThread::CThread;

  // Marks the thread busy and wakes it to run its attached job once. Only on
  // a thread lent to a pool (in its thread list).
  virtual void startJob() = 0;
};

class CPersistentThread final : public CPersistentThreadBase {
public:
  ~CPersistentThread() override;

  void startJob() override;

  //==== state (for the pool and for tests)
  CWorkerThread* getJob() const noexcept { return job_; }
  CPersistentThread* getNextIdle() const noexcept { return nextIdle_; }

protected:
  // The worker loop: wait for a wake-up, run the job, report finished.
  [[nodiscard]] CError* run() override;

private:
  friend class CWorkerThreadPool;

  CPersistentThread();
  void lockPool() noexcept;
  void unlockPool() noexcept;

  CPersistentThread* nextIdle_ = nullptr; // owned
  CWorkerThreadPool* pool_ = nullptr;     // whose spin lock guards busy_
  CWorkerThread* job_ = nullptr;          // owned
  CWakeSignal* poolSignal_ = nullptr;
  u8* poolWaiting_ = nullptr;
  u8 busy_ = 0;
};

} // namespace kel

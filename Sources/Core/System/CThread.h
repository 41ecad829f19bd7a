#pragma once
// CThread: one POSIX thread whose body is the virtual run(), returning an
// error object (null for success).
//
// Call sequence: derive, implement run(); runThread(false) starts the body on
// a new thread; stopThread() asks it to end (exit requested, then a wake-up),
// joins it and makes the object stopped again, after which runThread may start
// it anew. A body that only idles loops on waitForWake(), which returns false
// once exit has been requested. An error returned by the body is handed to
// CSystem::reportError on the thread itself.
//
// Names: a thread started with a non-empty name is entered in the process-wide
// thread-name registry (handle -> name) until stopThread; getThreadName reads
// it from any thread.
//
// Ownership and destruction: the owner destroys the object, which stops and
// joins the thread. A derived class whose body uses its own members calls
// stopThread() first thing in its own destructor, so the body has ended
// before those members (and the class's run) go away.
//
// Threads: runThread, stopThread and the destructor are called by the
// controlling thread only; wake() from any thread; waitForWake() by the body.
//
// Process-wide state: the thread-name registry (a spin lock and a map). It is
// constant-initialised, so threads may be started before library load;
// destroyThreadNameRegistry() frees its entries at unload.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"
#include "Platform/CPosixThread.h"

#include <atomic>

namespace kel {

class CThread : public CKelMemAllocator {
public:
  CThread();
  explicit CThread(const CString& name);
  ~CThread() override;
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  //==== running
  // Starts the body. Fails with "Thread is already running." (nothing
  // changes), "Error creating thread attributes." or "Error creating
  // thread." (running is 0 again after the last two). Every thread of the
  // system is started with highPriority false; true asks for round-robin
  // scheduling at the highest priority, which needs privileges.
  [[nodiscard]] CError* runThread(bool highPriority);
  // Requests exit, wakes the body, joins it and releases its attributes and
  // name entry. Does nothing when the thread is not running.
  void stopThread();

  //==== waking
  // Latches a wake-up for the body's next waitForWake (or the worker loop).
  void wake() noexcept { wakeSignal_.signal(); }
  // For the body: sleeps until woken; false once exit has been requested.
  bool waitForWake();

  //==== state
  // True from a successful runThread until stopThread has joined the thread,
  // also after the body has returned by itself. Controlling thread only.
  bool isRunning() const noexcept { return running_ != 0; }
  bool isExitRequested() const noexcept { return exitRequested_.load(std::memory_order_acquire) != 0; }
  const CString& getName() const noexcept { return name_; }
  // The thread's handle (as getThreadName takes it); meaningful while running.
  u64 getHandle() const noexcept { return thread_.handle(); }

protected:
  // The body; runs on the new thread. Returns null or an error for the report routine.
  [[nodiscard]] virtual CError* run() = 0;

private:
  static void* threadEntry(void* argument);

  CPosixThread thread_;
  CWakeSignal wakeSignal_;
  u8 running_ = 0;
  std::atomic<u8> exitRequested_{0};
  CString name_;
};

// The name registered for a running thread's handle; empty when none.
CString getThreadName(u64 handle);
// The calling thread's handle, as CThread::getHandle gives it.
u64 getCurrentThreadHandle();

// Unload: empties the thread-name registry (threads still running lose their
// names). The registry stays usable afterwards.
void destroyThreadNameRegistry();

} // namespace kel

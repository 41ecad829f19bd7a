/*
 * Runs an object's run() on its own POSIX thread and keeps a process-wide table of thread names.
 * Starting clears the exit flag, launches threadEntry and then registers the name; stopping
 * reverses this with flag, wake-up, join and name removal. The name table is shared by all threads
 * and touched only under its spin lock.
 */
#include "Core/System/CThread.h"

#include "Core/System/CSystem.h"
#include "Core/CTreeMap.h"
#include "Platform/CSpinLock.h"

namespace kel {

namespace {

// Handle -> name of every named running thread. Constant-initialised, so it
// works before any static constructor has run; the map is empty at exit, so
// its destructor touches no pool block.
struct ThreadNameRegistry {
  CSpinLock lock;
  CTreeMap<u64, CString> names;
};

constinit ThreadNameRegistry threadNames;

} // namespace

CThread::CThread() = default;

CThread::CThread(const CString& name) : name_(name) {}

CThread::~CThread() { stopThread(); }

CError* CThread::runThread(bool highPriority) {
  if (running_ != 0)
    return KEL_ERROR("@kelstr_CThread_runThread_AlreadyRunning Thread is already running.");
  running_ = 1;
  // Cleared before the start, so a restarted body does not see the exit request of the previous
  // stop.
  exitRequested_.store(0, std::memory_order_release);

  switch (thread_.start(&CThread::threadEntry, this, highPriority)) {
  case CPosixThread::StartResult::ok:
    break;
  case CPosixThread::StartResult::attributesFailed:
    // Back to 0 so that a later call can retry and stopThread does not join a thread that never
    // started.
    running_ = 0;
    return KEL_ERROR("@kelstr_CThread_runThread_createThreadAttrsError Error creating thread attributes.");
  case CPosixThread::StartResult::createFailed:
    running_ = 0;
    return KEL_ERROR("@kelstr_CThread_runThread_createThreadError Error creating thread.");
  }

  if (!name_.isEmpty()) {
    CSpinLockGuard guard(threadNames.lock);
    threadNames.names.findOrInsert(thread_.handle())->value = name_;
  }
  return nullptr;
}

void CThread::stopThread() {
  if (running_ == 0)
    return;
  // The flag must be set before the signal: a body woken first could read 0, sleep again and leave
  // the join waiting forever.
  exitRequested_.store(1, std::memory_order_release);
  wakeSignal_.signal();
  thread_.join();
  if (!name_.isEmpty()) {
    CSpinLockGuard guard(threadNames.lock);
    threadNames.names.remove(thread_.handle());
  }
  running_ = 0;
}

bool CThread::waitForWake() {
  wakeSignal_.wait();
  return !isExitRequested();
}

void* CThread::threadEntry(void* argument) {
  CThread* self = static_cast<CThread*>(argument);
  CError* error = self->run();
  if (error != nullptr)
    CSystem::reportError(&error);
  return nullptr;
}

CString getThreadName(u64 handle) {
  CString name;
  CSpinLockGuard guard(threadNames.lock);
  // Assigned under the lock, since the found entry may be removed once it is released.
  if (const CString* found = threadNames.names.lookup(handle))
    name = *found;
  return name;
}

u64 getCurrentThreadHandle() { return CPosixThread::currentHandle(); }

void destroyThreadNameRegistry() {
  CSpinLockGuard guard(threadNames.lock);
  threadNames.names.clear();
}

} // namespace kel

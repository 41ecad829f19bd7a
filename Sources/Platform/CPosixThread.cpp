/*
 * Builds a latched wake-up from a mutex, a condition variable and a flag, and wraps the creation
 * and joining of one pthread. The flag carries the wake-up; the condition variable only prompts a
 * waiter to test it again. A second start before join would overwrite the handle and attributes
 * that join still needs.
 */
#include "Platform/CPosixThread.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace kel {

//==== CWakeSignal

CWakeSignal::CWakeSignal() noexcept {
  pthread_mutex_init(&mutex_, nullptr);
  // Timed waits count on the monotonic clock, so a change of the wall clock
  // neither cuts nor stretches them.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attributes);
  pthread_condattr_destroy(&attributes);
}

CWakeSignal::~CWakeSignal() {
  pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
}

void CWakeSignal::signal() noexcept {
  pthread_mutex_lock(&mutex_);
  // Set under the mutex, so it cannot slip between a waiter's test of the flag and its sleep and
  // be missed.
  signalled_ = true;
  pthread_cond_signal(&condition_);
  pthread_mutex_unlock(&mutex_);
}

void CWakeSignal::wait() noexcept {
  pthread_mutex_lock(&mutex_);
  // The loop also absorbs spurious wake-ups of the condition variable.
  while (!signalled_)
    pthread_cond_wait(&condition_, &mutex_);
  signalled_ = false;
  pthread_mutex_unlock(&mutex_);
}

bool CWakeSignal::waitFor(std::uint32_t milliseconds) noexcept {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Both parts are below one second, so a single carry is enough: 1500 ms added to 10 s 700000000
  // ns gives 11 s 1200000000 ns, then 12 s 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&mutex_);
  while (!signalled_) {
    // The deadline is absolute, so repeated waits do not extend it. Testing the flag again lets a
    // signal that arrives just as the time runs out count as a wake-up.
    if (pthread_cond_timedwait(&condition_, &mutex_, &deadline) != 0 && !signalled_)
      break; // timed out (any other error ends the wait the same way)
  }
  const bool woken = signalled_;
  signalled_ = false;
  pthread_mutex_unlock(&mutex_);
  return woken;
}

//==== CPosixThread

CPosixThread::StartResult CPosixThread::start(Entry entry, void* argument, bool highPriority) noexcept {
  if (pthread_attr_init(&attributes_) != 0)
    return StartResult::attributesFailed;
  pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_JOINABLE);
  if (highPriority) {
    // Without this the new thread would inherit its creator's scheduling and ignore the policy and
    // priority set below.
    pthread_attr_setinheritsched(&attributes_, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes_, SCHED_RR);
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_RR);
    pthread_attr_setschedparam(&attributes_, &parameters);
    pthread_attr_setscope(&attributes_, PTHREAD_SCOPE_SYSTEM);
  }
  if (pthread_create(&thread_, &attributes_, entry, argument) != 0) {
    pthread_attr_destroy(&attributes_);
    return StartResult::createFailed;
  }
  return StartResult::ok;
}

void CPosixThread::join() noexcept {
  pthread_join(thread_, nullptr);
  pthread_attr_destroy(&attributes_);
}

std::uint64_t CPosixThread::currentHandle() noexcept { return static_cast<std::uint64_t>(pthread_self()); }

int CPosixThread::onlineProcessorCount() noexcept {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, which becomes 1 here.
  return count < 1 ? 1 : static_cast<int>(count);
}

} // namespace kel

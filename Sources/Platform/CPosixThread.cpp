#include "Platform/CPosixThread.h"

#include <sched.h>
#include <unistd.h>

namespace kel {

//==== CWakeSignal

CWakeSignal::CWakeSignal() noexcept {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&condition_, nullptr);
}

CWakeSignal::~CWakeSignal() {
  pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
}

void CWakeSignal::signal() noexcept {
  pthread_mutex_lock(&mutex_);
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

//==== CPosixThread

CPosixThread::StartResult CPosixThread::start(Entry entry, void* argument, bool highPriority) noexcept {
  if (pthread_attr_init(&attributes_) != 0)
    return StartResult::attributesFailed;
  pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_JOINABLE);
  if (highPriority) {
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
  return count < 1 ? 1 : static_cast<int>(count);
}

} // namespace kel

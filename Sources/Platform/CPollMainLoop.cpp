#include "Platform/CPollMainLoop.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kel {

namespace {

constexpr u64 kNanosecondsPerSecond = 1000000000ull;

// Empties a non-blocking counter descriptor (eventfd or timerfd); false when
// it held nothing.
bool drainCounter(int descriptor) noexcept {
  u64 count = 0;
  for (;;) {
    const ssize_t n = read(descriptor, &count, sizeof(count));
    if (n == static_cast<ssize_t>(sizeof(count)))
      return true;
    if (n < 0 && errno == EINTR)
      continue;
    return false;
  }
}

} // namespace

CPollMainLoop::CPollMainLoop() : mainThread_(pthread_self()) {
  eventDescriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventDescriptor_ < 0)
    openError_ = errno;
}

CPollMainLoop::~CPollMainLoop() {
  for (const auto& [id, timer] : timers_)
    close(timer.descriptor);
  if (eventDescriptor_ >= 0)
    close(eventDescriptor_);
}

bool CPollMainLoop::isLoopThread() const noexcept {
  return pthread_equal(pthread_self(), mainThread_) != 0;
}

int CPollMainLoop::postCall(CallProc proc, void* context) {
  if (eventDescriptor_ < 0)
    return openError_;
  {
    const std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back({proc, context});
  }
  // The count only wakes the loop; when it is at its limit (EAGAIN) the loop
  // is awake already.
  const u64 one = 1;
  for (;;) {
    const ssize_t n = write(eventDescriptor_, &one, sizeof(one));
    if (n == static_cast<ssize_t>(sizeof(one)) || (n < 0 && errno == EAGAIN))
      return 0;
    if (n < 0 && errno == EINTR)
      continue;
    // The call stays queued and runs with the next wake-up; the caller hears
    // that this one may be late.
    return n < 0 ? errno : EIO;
  }
}

int CPollMainLoop::addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) {
  const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (descriptor < 0)
    return errno;
  itimerspec spec{};
  spec.it_interval.tv_sec = static_cast<time_t>(intervalNs / kNanosecondsPerSecond);
  spec.it_interval.tv_nsec = static_cast<long>(intervalNs % kNanosecondsPerSecond);
  spec.it_value = spec.it_interval;
  if (timerfd_settime(descriptor, 0, &spec, nullptr) != 0) {
    const int errorNumber = errno;
    close(descriptor);
    return errorNumber;
  }
  // Identifiers are not reused while a timer holds one, even after wrapping.
  do {
    ++lastTimerId_;
  } while (lastTimerId_ == kNoTimer || timers_.count(lastTimerId_) != 0);
  timers_[lastTimerId_] = Timer{descriptor, proc, context};
  timerId = lastTimerId_;
  return 0;
}

void CPollMainLoop::removeRepeatingTimer(u32 timerId) {
  const auto found = timers_.find(timerId);
  if (found == timers_.end())
    return;
  close(found->second.descriptor);
  timers_.erase(found);
}

i32 CPollMainLoop::runPostedCalls() {
  drainCounter(eventDescriptor_);
  running_.clear();
  {
    const std::lock_guard<std::mutex> lock(queueMutex_);
    running_.swap(queue_);
  }
  // A call may post again (into queue_) but never touches running_.
  const std::size_t count = running_.size();
  for (std::size_t i = 0; i < count; ++i)
    running_[i].proc(running_[i].context);
  running_.clear();
  return static_cast<i32>(count);
}

i32 CPollMainLoop::runOnce(i32 timeoutMs) {
  std::vector<pollfd> descriptors;
  std::vector<u32> timerIds;
  descriptors.reserve(timers_.size() + 1);
  timerIds.reserve(timers_.size());
  if (eventDescriptor_ >= 0)
    descriptors.push_back(pollfd{eventDescriptor_, POLLIN, 0});
  const std::size_t firstTimer = descriptors.size();
  for (const auto& [id, timer] : timers_) {
    descriptors.push_back(pollfd{timer.descriptor, POLLIN, 0});
    timerIds.push_back(id);
  }

  // Nothing could ever become due (no eventfd, no timer): never wait for it.
  if (descriptors.empty())
    return 0;
  const int ready = poll(descriptors.data(), descriptors.size(), timeoutMs < 0 ? -1 : timeoutMs);
  if (ready <= 0)
    return 0;

  i32 ran = 0;
  if (firstTimer > 0 && (descriptors[0].revents & POLLIN) != 0)
    ran += runPostedCalls();
  for (std::size_t i = 0; i < timerIds.size(); ++i) {
    if ((descriptors[firstTimer + i].revents & POLLIN) == 0)
      continue;
    // An earlier callback of this step may have removed the timer, and its
    // descriptor may already belong to a new one.
    const auto found = timers_.find(timerIds[i]);
    if (found == timers_.end())
      continue;
    if (!drainCounter(found->second.descriptor))
      continue;
    const Timer timer = found->second;
    timer.proc(timer.context);
    ++ran;
  }
  return ran;
}

i32 CPollMainLoop::runUntilIdle() {
  i32 total = 0;
  for (;;) {
    const i32 ran = runOnce(0);
    if (ran == 0)
      return total;
    total += ran;
  }
}

} // namespace kel

#include "Platform/CPollMainLoop.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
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

CPollMainLoop::CPollMainLoop() : mainThread_(pthread_self()) {}

CPollMainLoop::~CPollMainLoop() {
  for (const auto& [id, timer] : timers_)
    close(timer.descriptor);
}

bool CPollMainLoop::isLoopThread() const noexcept {
  return pthread_equal(pthread_self(), mainThread_) != 0;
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

int CPollMainLoop::addReadWatch(int fd, CallProc proc, void* context, u32& watchId) {
  do {
    ++lastWatchId_;
  } while (lastWatchId_ == kNoWatch || watches_.count(lastWatchId_) != 0);
  watches_[lastWatchId_] = Watch{fd, proc, context};
  watchId = lastWatchId_;
  return 0;
}

void CPollMainLoop::removeReadWatch(u32 watchId) {
  watches_.erase(watchId);
}

void CPollMainLoop::removeRepeatingTimer(u32 timerId) {
  const auto found = timers_.find(timerId);
  if (found == timers_.end())
    return;
  close(found->second.descriptor);
  timers_.erase(found);
}

i32 CPollMainLoop::runOnce(i32 timeoutMs) {
  std::vector<pollfd> descriptors;
  std::vector<u32> timerIds;
  std::vector<u32> watchIds;
  descriptors.reserve(timers_.size() + watches_.size());
  timerIds.reserve(timers_.size());
  watchIds.reserve(watches_.size());
  for (const auto& [id, timer] : timers_) {
    descriptors.push_back(pollfd{timer.descriptor, POLLIN, 0});
    timerIds.push_back(id);
  }
  for (const auto& [id, watch] : watches_) {
    descriptors.push_back(pollfd{watch.descriptor, POLLIN, 0});
    watchIds.push_back(id);
  }

  // Posts do not wake the loop, so the wait is cut into slices between
  // which the post queue is looked at.
  i64 remainingMs = timeoutMs < 0 ? -1 : timeoutMs;
  for (;;) {
    const bool posted = hasPostedCalls();
    const i32 sliceMs = posted ? 0
                        : remainingMs < 0 ? kPostCheckMs
                                          : static_cast<i32>(remainingMs < kPostCheckMs ? remainingMs : kPostCheckMs);
    int ready = 0;
    if (!descriptors.empty()) {
      ready = poll(descriptors.data(), descriptors.size(), sliceMs);
      if (ready < 0)
        return 0; // interrupted
    } else if (sliceMs > 0) {
      (void)poll(nullptr, 0, sliceMs); // a sleep: nothing but posts can become due
    }
    if (posted || ready > 0 || hasPostedCalls() || remainingMs == 0)
      break;
    if (remainingMs > 0)
      remainingMs -= sliceMs;
  }

  i32 ran = runPostedCalls();
  ran += runDueTimers(descriptors, timerIds);
  ran += runReadyWatches(descriptors, timerIds.size(), watchIds);
  return ran;
}

i32 CPollMainLoop::runDueTimers(const std::vector<pollfd>& descriptors, const std::vector<u32>& timerIds) {
  i32 ran = 0;
  for (std::size_t i = 0; i < timerIds.size(); ++i) {
    if ((descriptors[i].revents & POLLIN) == 0)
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

i32 CPollMainLoop::runReadyWatches(const std::vector<pollfd>& descriptors, std::size_t first,
                                   const std::vector<u32>& watchIds) {
  i32 ran = 0;
  for (std::size_t i = 0; i < watchIds.size(); ++i) {
    // A descriptor that was never open (POLLNVAL) has nothing to read; its
    // watch stays until its owner removes it.
    if ((descriptors[first + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
      continue;
    const auto found = watches_.find(watchIds[i]);
    if (found == watches_.end())
      continue;
    const Watch watch = found->second;
    watch.proc(watch.context);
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

/*
 * Hands calls from any thread to the main thread through a ring of entries, and turns a platform
 * loop's errno results into error objects. A poster claims a position in enqueuePosition_, fills
 * the entry and publishes it through the entry's sequence number; runPostedCalls takes entries in
 * position order and frees each for the position one full ring later. The timer and watch methods
 * check their arguments, forward to the implementation's virtual functions and reset the
 * identifier when those fail.
 */
#include "Core/System/CMainLoop.h"

#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CString.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace kel {

namespace {

CString secondsText(f64 seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%g", seconds);
  return CString(text);
}

CString systemErrorText(int errorNumber) {
  return CString::fromInt(errorNumber);
}

} // namespace

// Positions keep growing and are masked to an index, so position 8195 & 8191 is entry 3; the mask
// works only for a power of two.
static_assert((CMainLoop::kPostQueueSize & (CMainLoop::kPostQueueSize - 1)) == 0,
              "the post queue size is a power of two");

CMainLoop::CMainLoop() : entries_(new PostEntry[kPostQueueSize]) {
  // Entry i starts out free for position i, the state tryPost looks for.
  for (u32 i = 0; i < kPostQueueSize; ++i)
    entries_[i].sequence.store(i, std::memory_order_relaxed);
}

CMainLoop::~CMainLoop() {
  delete[] entries_;
}

bool CMainLoop::tryPost(CallProc proc, void* context) noexcept {
  assert(proc != nullptr);
  u64 position = enqueuePosition_.load(std::memory_order_relaxed);
  for (;;) {
    PostEntry& entry = entries_[position & (kPostQueueSize - 1)];
    const u64 sequence = entry.sequence.load(std::memory_order_acquire);
    // 0 means free for this position. Below 0 the ring is full: at position 8192, entry 0 still at
    // sequence 1 gives -8191. Above 0 another poster has taken the position, so it is read again.
    const i64 difference = static_cast<i64>(sequence - position);
    if (difference == 0) {
      if (enqueuePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        entry.proc = proc;
        entry.context = context;
        // The release store publishes proc and context to the main thread's acquire load; stored
        // any earlier, it would expose a half-filled entry.
        entry.sequence.store(position + 1, std::memory_order_release);
        wakeForPostedCall();
        return true;
      }
    } else if (difference < 0) {
      // The entry still holds the call posted kPostQueueSize positions ago.
      refused_.fetch_add(1, std::memory_order_relaxed);
      refusedTotal_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      position = enqueuePosition_.load(std::memory_order_relaxed);
    }
  }
}

CError* CMainLoop::post(CallProc proc, void* context) {
  if (!tryPost(proc, context))
    return KEL_ERROR("@kelstr_CMainLoop_post_Failed Posting a call to the main thread failed (error %1).",
                     systemErrorText(EAGAIN));
  return nullptr;
}

bool CMainLoop::hasPostedCalls() const noexcept {
  const PostEntry& entry = entries_[dequeuePosition_ & (kPostQueueSize - 1)];
  return entry.sequence.load(std::memory_order_acquire) == dequeuePosition_ + 1;
}

i32 CMainLoop::runPostedCalls() {
  assert(isMainThread());
  // Lines the audio thread logged wait for a wake-up of the main thread too.
  flushLogRing();
  // The exchange reads and clears in one step, so a refusal counted meanwhile goes into the next
  // report.
  if (const u64 refused = refused_.exchange(0, std::memory_order_relaxed)) {
    char line[128];
    std::snprintf(line, sizeof(line), "Main loop: %llu posted calls were refused, the queue of %u was full.",
                  static_cast<unsigned long long>(refused), static_cast<unsigned>(kPostQueueSize));
    logMessage(line, true);
  }
  // Calls posted by the calls of this run wait for the next one.
  const u64 end = enqueuePosition_.load(std::memory_order_acquire);
  i32 ran = 0;
  while (dequeuePosition_ != end) {
    PostEntry& entry = entries_[dequeuePosition_ & (kPostQueueSize - 1)];
    // A poster that took the position but has not filled it yet holds the
    // calls after it back until the next run, so the order stays.
    if (entry.sequence.load(std::memory_order_acquire) != dequeuePosition_ + 1)
      break;
    // Copied out first, because a poster may overwrite the entry once its sequence moves on:
    // position 5's entry goes from 6 to 8197, the next position that maps to it. Freed before the
    // call, it can even take a post made by proc.
    const CallProc proc = entry.proc;
    void* context = entry.context;
    entry.sequence.store(dequeuePosition_ + kPostQueueSize, std::memory_order_release);
    ++dequeuePosition_;
    proc(context);
    ++ran;
  }
  return ran;
}

CError* CMainLoop::addTimer(f64 intervalSeconds, CallProc proc, void* context, u32& timerId) {
  assert(proc != nullptr);
  assert(isMainThread());
  timerId = kNoTimer;
  // Written so that NaN fails too.
  if (!(intervalSeconds > 0.0 && intervalSeconds <= kMaxTimerIntervalSeconds))
    return KEL_ERROR("@kelstr_CMainLoop_addTimer_BadInterval Timer interval %1 s is not a number of seconds above 0 "
                     "and at most %2.",
                     secondsText(intervalSeconds), secondsText(kMaxTimerIntervalSeconds));
  const f64 nanoseconds = std::round(intervalSeconds * 1.0e9);
  // 0.25 s becomes 250000000 ns, and 1e-10 s rounds to 0 and is raised to 1. The longest interval
  // gives 1e18, which fits a u64.
  const u64 intervalNs = nanoseconds < 1.0 ? 1 : static_cast<u64>(nanoseconds);
  if (const int errorNumber = addRepeatingTimer(intervalNs, proc, context, timerId)) {
    timerId = kNoTimer;
    return KEL_ERROR("@kelstr_CMainLoop_addTimer_createTimer Timer creation error %1.", systemErrorText(errorNumber));
  }
  return nullptr;
}

void CMainLoop::removeTimer(u32 timerId) {
  assert(isMainThread());
  if (timerId != kNoTimer)
    removeRepeatingTimer(timerId);
}

CError* CMainLoop::addDescriptorWatch(int fd, CallProc proc, void* context, u32& watchId) {
  if (const int errorNumber = tryAddDescriptorWatch(fd, proc, context, watchId))
    return KEL_ERROR("@kelstr_CMainLoop_addDescriptorWatch_Failed Watching descriptor %1 failed (error %2).",
                     CString::fromInt(fd), systemErrorText(errorNumber));
  return nullptr;
}

int CMainLoop::tryAddDescriptorWatch(int fd, CallProc proc, void* context, u32& watchId) {
  assert(proc != nullptr);
  assert(isMainThread());
  watchId = kNoWatch;
  if (fd < 0)
    return EBADF;
  const int errorNumber = addReadWatch(fd, proc, context, watchId);
  // The implementation may have written an identifier before it failed.
  if (errorNumber != 0)
    watchId = kNoWatch;
  return errorNumber;
}

void CMainLoop::removeDescriptorWatch(u32 watchId) {
  assert(isMainThread());
  if (watchId != kNoWatch)
    removeReadWatch(watchId);
}

} // namespace kel

#pragma once
// CPollMainLoop: the main loop of tests and tools, a poll() over one timerfd
// per timer (CLOCK_MONOTONIC) and the watched descriptors, stepped by its
// owner. Inside a host the host's run loop serves instead.
//
// Call sequence: construct on the thread that is to be the main thread (it is
// the only thread that steps the loop and handles timers); post from any
// thread; step with runOnce or runUntilIdle; destroy on the main thread.
//
// One step (runOnce) waits until a posted call or a timer is due, or the
// timeout passes, and then runs:
//   1. every call posted before the step took the queue, in posting order
//      (calls posted by those calls wait for the next step);
//   2. each timer that was due when the wait ended, once, however many
//      intervals passed; a timer removed by an earlier callback of the same
//      step does not run, and one added during the step waits for a later one;
//   3. the callback of each watched descriptor that had input (or hung up)
//      when the wait ended, once, under the same rules as the timers.
// Timers and watches are told apart by identifier, never by descriptor, so a
// descriptor reused by one made inside a callback cannot run the wrong
// callback.
//
// Posts never wake the loop (a poster makes no system call): a waiting step
// looks at the post queue every kPostCheckMs, so a call posted from another
// thread runs within that time of its post.
//
// Ownership: the loop owns its descriptors, not the contexts of its calls.
// Threads: post and isMainThread from any thread; everything else on the main
// thread.

#include "Core/System/CMainLoop.h"
#include "Core/KelTypes.h"

#include <map>
#include <poll.h>
#include <pthread.h>
#include <vector>

namespace kel {

class CPollMainLoop final : public CMainLoop {
public:
  // Longest wait of a step before it looks at the post queue again.
  static constexpr i32 kPostCheckMs = 2;

  CPollMainLoop();
  ~CPollMainLoop() override;

  //==== stepping (main thread)
  // Waits at most timeoutMs (below 0: without limit; 0: not at all) for work,
  // then runs what is due as the class comment says. Returns the number of
  // callbacks run; an interrupted wait returns 0.
  i32 runOnce(i32 timeoutMs);
  // Steps without waiting until a step runs nothing; returns the callbacks
  // run. Calls that keep posting calls, or a timer whose callback takes longer
  // than its interval, keep it from returning.
  i32 runUntilIdle();

  // Number of timers and of descriptor watches installed (for tests).
  i32 getTimerCount() const noexcept { return static_cast<i32>(timers_.size()); }
  i32 getWatchCount() const noexcept { return static_cast<i32>(watches_.size()); }

protected:
  //==== overrides
  int addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) override;
  void removeRepeatingTimer(u32 timerId) override;
  bool isLoopThread() const noexcept override;
  int addReadWatch(int fd, CallProc proc, void* context, u32& watchId) override;
  void removeReadWatch(u32 watchId) override;

private:
  struct Timer {
    int descriptor = -1;
    CallProc proc = nullptr;
    void* context = nullptr;
  };

  struct Watch {
    int descriptor = -1;
    CallProc proc = nullptr;
    void* context = nullptr;
  };

  // Runs the timers whose descriptors poll found ready (the first
  // timerIds.size() entries of descriptors).
  i32 runDueTimers(const std::vector<pollfd>& descriptors, const std::vector<u32>& timerIds);
  // Runs the watches poll found ready (the entries after the timers').
  i32 runReadyWatches(const std::vector<pollfd>& descriptors, std::size_t first,
                      const std::vector<u32>& watchIds);

  pthread_t mainThread_{};
  std::map<u32, Timer> timers_;
  u32 lastTimerId_ = kNoTimer;
  std::map<u32, Watch> watches_;
  u32 lastWatchId_ = kNoWatch;
};

} // namespace kel

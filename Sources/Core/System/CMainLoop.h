#pragma once
// CMainLoop: the main thread's event loop as the framework uses it. Calls
// posted from any thread run on the main thread in the order they were posted;
// repeating timers and the calls of watched file descriptors (the window
// system's connection) run on the main thread between other events; and any
// thread can ask whether it is the main thread. Timer ticks (CTimerQueued),
// event bridges and deferred host notifications are built on it.
//
// Implementations: inside a host, the editor's run loop (the host's IRunLoop
// with its timers); everywhere else (tests, tools) CPollMainLoop
// (Platform/CPollMainLoop.h), a poll() loop stepped by its owner. They report
// failures to this class as errno values and it makes the errors, so the
// platform side stays free of the framework's error objects.
//
// Posted calls: post puts the call into a lock-free queue of kPostQueueSize
// entries made with the loop, so a post from the audio thread takes no lock,
// allocates nothing and makes no system call of its own: an implementation
// may wake its main thread from wakeForPostedCall, and must keep the audio
// thread's posts free of system calls there. Every implementation runs the
// queue (runPostedCalls) on its own wake-ups and timer ticks.
// A post into a full queue fails and is counted; the next run of the queue
// on the main thread logs how many were refused.
//
// Call sequence:
//   loop->post(proc, context)                    any thread; proc(context) runs
//                                                later on the main thread
//   loop->tryPost(proc, context)                 the same without an error
//                                                object, for real-time callers
//   loop->addTimer(seconds, proc, context, id)   main thread; proc(context)
//                                                every interval, the first one
//                                                interval after the call
//   loop->removeTimer(id)                        main thread; also from inside
//                                                the timer's own callback
//   loop->addDescriptorWatch(fd, proc, context, id)
//                                                main thread; proc(context)
//                                                whenever fd has input, until
//                                                removeDescriptorWatch(id)
//   CMainLoop::setMain(loop) / getMain()         the loop main-thread services
//                                                use; set by start-up or the
//                                                editor, cleared before the
//                                                loop is destroyed
//
// Timers that fall behind (a slow callback, a loop not stepped) are not made
// up: a late timer runs once and keeps its rhythm from then on.
//
// A loop that cannot watch descriptors refuses a watch with ENOTSUP; the
// implementations that can override addReadWatch and removeReadWatch.
//
// Ownership: whoever makes a loop destroys it, after removing it with
// setMain(nullptr) when it was installed. A loop owns nothing its callbacks'
// contexts point at, nor the descriptors it watches; a context must stay
// valid until its call has run or its timer or watch is removed. A loop is
// never destroyed from inside one of its callbacks.
//
// Threads: post, tryPost, isMainThread and getMain from any thread, the audio
// thread included. Everything else on the main thread.

#include "Core/KelTypes.h"

#include <atomic>
#include <cerrno>

namespace kel {

class CError;

class CMainLoop {
public:
  // A call or a timer tick; context is the pointer given with it.
  using CallProc = void (*)(void* context);
  // Timer identifiers are never 0.
  static constexpr u32 kNoTimer = 0;
  // Watch identifiers are never 0 either.
  static constexpr u32 kNoWatch = 0;
  // Longest timer interval accepted (about 31 years): intervals are kept in
  // nanoseconds.
  static constexpr f64 kMaxTimerIntervalSeconds = 1.0e9;

  // Posts beyond this many calls not yet run are refused. A block's worth of
  // automation of every host parameter fits even when each value is posted
  // on its own (a few hundred parameters with a few points each per block);
  // the parameter collector posts one call per hand-over.
  static constexpr u32 kPostQueueSize = 8192;

  CMainLoop();
  virtual ~CMainLoop();
  CMainLoop(const CMainLoop&) = delete;
  CMainLoop& operator=(const CMainLoop&) = delete;

  //==== from any thread
  // Queues proc(context) for the main thread, after every call posted before
  // it. Fails when the queue is full (the call is not queued).
  [[nodiscard]] CError* post(CallProc proc, void* context);
  // post without an error object: false (and counted) when the queue is full.
  bool tryPost(CallProc proc, void* context) noexcept;
  // Posts refused since the loop was made (diagnostics and tests).
  u64 getRefusedPostCount() const noexcept { return refusedTotal_.load(std::memory_order_relaxed); }
  bool isMainThread() const noexcept { return isLoopThread(); }

  //==== timers (main thread)
  // Installs a repeating timer; timerId receives its identifier, or kNoTimer
  // when the call fails. intervalSeconds must be a number above 0 and at most
  // kMaxTimerIntervalSeconds; below a nanosecond it counts as one.
  [[nodiscard]] CError* addTimer(f64 intervalSeconds, CallProc proc, void* context, u32& timerId);
  // Removes a timer; an identifier that is no longer installed (or kNoTimer)
  // is ignored. The timer's callback does not run after this returns.
  void removeTimer(u32 timerId);

  //==== descriptor watches (main thread)
  // Runs proc(context) whenever fd has input, has hung up or failed; proc
  // must read what waits (or close the descriptor after removing the watch),
  // or it runs again at once. watchId receives the watch's identifier, or
  // kNoWatch when the call fails.
  [[nodiscard]] CError* addDescriptorWatch(int fd, CallProc proc, void* context, u32& watchId);
  // addDescriptorWatch without an error object, for the platform layer:
  // 0 or the errno value of the failure.
  int tryAddDescriptorWatch(int fd, CallProc proc, void* context, u32& watchId);
  // Ends a watch; kNoWatch and identifiers no longer installed are ignored.
  // The watch's callback does not run after this returns, and a watch may
  // remove itself from inside its callback.
  void removeDescriptorWatch(u32 watchId);

  //==== the process's main loop
  static CMainLoop* getMain() noexcept { return mainLoop_.load(std::memory_order_acquire); }
  static void setMain(CMainLoop* loop) noexcept { mainLoop_.store(loop, std::memory_order_release); }

protected:
  // Runs every call posted before this run began, in posting order (calls
  // they post wait for the next run), after writing out the log lines of
  // real-time threads and logging the posts refused since the last run. Returns the number of calls run. Main thread; the
  // implementations call it on each wake-up and timer tick.
  i32 runPostedCalls();
  // True when a posted call waits (a snapshot).
  bool hasPostedCalls() const noexcept;

  // Implementations return 0 or the errno value of the failure.
  virtual int addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) = 0;
  virtual void removeRepeatingTimer(u32 timerId) = 0;
  virtual bool isLoopThread() const noexcept = 0;
  // Loops that can watch descriptors override both.
  virtual int addReadWatch(int /*fd*/, CallProc /*proc*/, void* /*context*/, u32& /*watchId*/) {
    return ENOTSUP;
  }
  virtual void removeReadWatch(u32 /*watchId*/) {}
  // Runs on the posting thread after each call tryPost queued, the audio
  // thread included: it must not block, lock or allocate.
  virtual void wakeForPostedCall() noexcept {}

private:
  // One entry of the post queue: sequence tells the entry's state (bounded
  // queue with a sequence number per entry: free for position p when it
  // equals p, filled for p when it equals p + 1).
  struct PostEntry {
    std::atomic<u64> sequence{0};
    CallProc proc = nullptr;
    void* context = nullptr;
  };

  static inline std::atomic<CMainLoop*> mainLoop_{nullptr};

  PostEntry* entries_ = nullptr;
  alignas(64) std::atomic<u64> enqueuePosition_{0};
  alignas(64) u64 dequeuePosition_ = 0; // main thread
  std::atomic<u64> refused_{0};         // not yet reported
  std::atomic<u64> refusedTotal_{0};
};

} // namespace kel

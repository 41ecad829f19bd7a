#pragma once
// CMainLoop: the main thread's event loop as the framework uses it. Calls
// posted from any thread run on the main thread in the order they were posted;
// repeating timers run on the main thread between other events; and any thread
// can ask whether it is the main thread. Timer ticks (CTimerQueued), event
// bridges and deferred host notifications are built on it.
//
// Implementations: inside a host, the editor's run loop (the host's IRunLoop
// with its timers and an eventfd for posts); everywhere else (tests, tools)
// CPollMainLoop (Platform/CPollMainLoop.h), a poll() loop stepped by its owner.
// They report failures to this class as errno values and it makes the errors,
// so the platform side stays free of the framework's error objects.
//
// Call sequence:
//   loop->post(proc, context)                    any thread; proc(context) runs
//                                                later on the main thread
//   loop->addTimer(seconds, proc, context, id)   main thread; proc(context)
//                                                every interval, the first one
//                                                interval after the call
//   loop->removeTimer(id)                        main thread; also from inside
//                                                the timer's own callback
//   CMainLoop::setMain(loop) / getMain()         the loop main-thread services
//                                                use; set by start-up or the
//                                                editor, cleared before the
//                                                loop is destroyed
//
// Timers that fall behind (a slow callback, a loop not stepped) are not made
// up: a late timer runs once and keeps its rhythm from then on.
//
// Ownership: whoever makes a loop destroys it, after removing it with
// setMain(nullptr) when it was installed. A loop owns nothing its callbacks'
// contexts point at; a context must stay valid until its call has run or its
// timer is removed. A loop is never destroyed from inside one of its callbacks.
//
// Threads: post, isMainThread and getMain from any thread (post may allocate
// and takes a short lock: not for the audio thread, which sets a flag that a
// main-thread timer polls). Everything else on the main thread.

#include "Core/KelTypes.h"

#include <atomic>

namespace kel {

class CError;

class CMainLoop {
public:
  // A call or a timer tick; context is the pointer given with it.
  using CallProc = void (*)(void* context);
  // Timer identifiers are never 0.
  static constexpr u32 kNoTimer = 0;
  // Longest timer interval accepted (about 31 years): intervals are kept in
  // nanoseconds.
  static constexpr f64 kMaxTimerIntervalSeconds = 1.0e9;

  CMainLoop() = default;
  virtual ~CMainLoop() = default;
  CMainLoop(const CMainLoop&) = delete;
  CMainLoop& operator=(const CMainLoop&) = delete;

  //==== from any thread
  // Queues proc(context) for the main thread, after every call posted before it.
  [[nodiscard]] CError* post(CallProc proc, void* context);
  bool isMainThread() const noexcept { return isLoopThread(); }

  //==== timers (main thread)
  // Installs a repeating timer; timerId receives its identifier, or kNoTimer
  // when the call fails. intervalSeconds must be a number above 0 and at most
  // kMaxTimerIntervalSeconds; below a nanosecond it counts as one.
  [[nodiscard]] CError* addTimer(f64 intervalSeconds, CallProc proc, void* context, u32& timerId);
  // Removes a timer; an identifier that is no longer installed (or kNoTimer)
  // is ignored. The timer's callback does not run after this returns.
  void removeTimer(u32 timerId);

  //==== the process's main loop
  static CMainLoop* getMain() noexcept { return mainLoop_.load(std::memory_order_acquire); }
  static void setMain(CMainLoop* loop) noexcept { mainLoop_.store(loop, std::memory_order_release); }

protected:
  // Implementations return 0 or the errno value of the failure.
  virtual int postCall(CallProc proc, void* context) = 0;
  virtual int addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) = 0;
  virtual void removeRepeatingTimer(u32 timerId) = 0;
  virtual bool isLoopThread() const noexcept = 0;

private:
  static inline std::atomic<CMainLoop*> mainLoop_{nullptr};
};

} // namespace kel

#pragma once
// The main loop inside a VST3 host. Linux has no process-wide event loop, so
// the host lends its own: the run loop (Steinberg::Linux::IRunLoop) found on
// the context handed to the plug-in factory, or later on an editor's frame.
// With a run loop, every repeating timer is a run-loop timer, and posted
// calls wake the run loop on demand: the first call posted after the queue
// was last run writes an eventfd the run loop watches, so an idle loop wakes
// for nothing. The audio thread makes no system call, so its posts only
// raise a flag; the next wake-up that sees it starts a sweep timer of
// kPostTickMs, which runs the queue while the audio thread keeps posting and
// leaves the run loop after kSweepIdleTicks ticks without such a post. While
// an instance is active (holdRealtimeWatch) the audio thread may post at any
// moment with nothing else waking the run loop, so something must look in
// at least every kRealtimeWatchMs: any of the loop's own timers of that
// interval or shorter serves the queue after its callback (an open editor's
// frame timers do), and when there is none a watch timer of kRealtimeWatchMs
// does. Lines the audio thread logged are written out on the same turns. A
// loop that cannot make or register its eventfd keeps the sweep timer
// running as long as the run loop is attached. Until a host offers one,
// posted calls and due timers wait and run on the next call the host makes on
// its main thread (pump, called at each such entry of the binding).
// Descriptor watches (the editor's X connection) are the run loop's event
// handlers; without a run loop each pump polls the watched descriptors once,
// without waiting, and runs the watches whose descriptor has input.
//
// One loop serves the process: the first instance acquires it (it becomes
// CMainLoop::getMain()), the last release destroys it. The main thread is the
// thread that made it, which is the host's main thread.
//
// Threads: acquire, release, attachRunLoop, pump and the timers on the main
// thread; post and tryPost (CMainLoop) from any thread.

#include "Core/System/CMainLoop.h"
#include "Core/KelTypes.h"

#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kel {

class CVST3MainLoop final : public CMainLoop {
public:
  // How often the sweep timer hands the audio thread's posts to the main
  // thread, and how many quiet ticks it runs before it leaves the run loop.
  static constexpr u32 kPostTickMs = 5;
  static constexpr u32 kSweepIdleTicks = 100;
  // The longest an active instance's audio-thread post waits for the main
  // thread (a run-loop turn late aside).
  static constexpr u32 kRealtimeWatchMs = 30;

  // The process's loop, made (and installed as CMainLoop::getMain()) by the
  // first call; one reference per call.
  static CVST3MainLoop* acquire();
  // Drops one reference; the last uninstalls and destroys the loop.
  static void release();
  // The library is being unloaded while the loop still exists (an instance
  // its host never released holds a reference): the loop leaves the host's
  // run loop, so the host never calls a timer of the unloaded library.
  static void detachAtUnload();

  // Offers a run loop; the first one offered is kept (a later one is
  // ignored while it is attached). Timers installed before move onto it.
  void attachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
  // Looks for a run loop on context (a host context or an editor frame) and
  // attaches it when there is one.
  void attachRunLoopOf(Steinberg::FUnknown* context);
  void detachRunLoop();
  bool hasRunLoop() const noexcept { return runLoop_ != nullptr; }

  // An instance became active or inactive: while any is, the audio thread's
  // posts are looked for at least every kRealtimeWatchMs. Main thread; one
  // release for each hold.
  void holdRealtimeWatch();
  void releaseRealtimeWatch();

  // Runs the posted calls and, without a run loop, the timers that are due.
  // Returns the callbacks run.
  i32 pump();

  // Watches installed now (tests and diagnostics: nothing is left behind).
  size_t getWatchCount() const noexcept { return watches_.size(); }
  // Whether the sweep timer is on the run loop now (tests and diagnostics).
  bool isSweeping() const noexcept { return postTick_.registered; }
  // Whether the watch timer is on the run loop now (tests and diagnostics).
  bool isWatchingRealtimePosts() const noexcept { return realtimeWatch_.registered; }

protected:
  int addReadWatch(int fd, CallProc proc, void* context, u32& watchId) override;
  void removeReadWatch(u32 watchId) override;
  int addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) override;
  void removeRepeatingTimer(u32 timerId) override;
  bool isLoopThread() const noexcept override;
  void wakeForPostedCall() noexcept override;

private:
  // One repeating timer; with a run loop it is the run loop's handler.
  struct CTimer final : public Steinberg::Linux::ITimerHandler {
    CVST3MainLoop* loop = nullptr;
    u32 id = 0;
    u64 intervalNs = 0;
    u64 dueNs = 0;
    CallProc proc = nullptr;
    void* context = nullptr;
    bool registered = false;
    // The loop's own timers run the queue instead of a callback.
    enum class EKind : u8 { kCallback, kSweep, kRealtimeWatch };
    EKind kind = EKind::kCallback;

    void PLUGIN_API onTimer() override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
  };

  // One descriptor watch; with a run loop it is the run loop's handler.
  struct CWatch final : public Steinberg::Linux::IEventHandler {
    CVST3MainLoop* loop = nullptr;
    u32 id = 0;
    int fd = -1;
    CallProc proc = nullptr;
    void* context = nullptr;
    bool registered = false;

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
  };

  // The run loop's handler of the wake-up eventfd.
  struct CWake final : public Steinberg::Linux::IEventHandler {
    CVST3MainLoop* loop = nullptr;
    bool registered = false;

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
  };

  CVST3MainLoop();
  ~CVST3MainLoop() override;

  // Empties the wake-up eventfd, runs the posted calls and starts the sweep
  // timer when the audio thread has posted; returns the calls run.
  i32 servePosted();
  // One tick of the sweep timer.
  void sweep();
  // Puts the watch timer on the run loop or takes it off, as the holds and
  // the other timers ask.
  void updateRealtimeWatch();

  void registerWatch(CWatch& watch);
  void unregisterWatch(CWatch& watch);
  void runWatch(CWatch& watch);
  // Runs the watches whose descriptor has input now; returns how many ran.
  i32 pollWatches();

  void registerTimer(CTimer& timer);
  void unregisterTimer(CTimer& timer);

  // The making thread's handle (CPosixThread::currentHandle).
  std::uint64_t thread_;
  Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
  CTimer postTick_;
  CWake wake_;
  // Non-blocking eventfd; -1 when it could not be made.
  int wakeFd_ = -1;
  // Set by the post that wrote wakeFd_, cleared when the main thread empties
  // it: later posts skip the write.
  std::atomic<bool> wakeWritten_{false};
  // Set by posts of the audio thread, which leave wakeFd_ alone.
  std::atomic<bool> realtimePosted_{false};
  u32 sweepIdleTicks_ = 0;
  CTimer realtimeWatch_;
  i32 realtimeWatchHolds_ = 0;
  // Owned; a removed timer is deleted at once (its handler is off the run
  // loop first), or after its own callback returns when it removes itself.
  std::vector<CTimer*> timers_;
  CTimer* running_ = nullptr;
  bool runningRemoved_ = false;
  // A timer's callback is running on the main thread: its own posts there
  // (a timer's tick goes through the event bridge) are run when it returns,
  // so they skip the eventfd's write and read, a pair of system calls for
  // every frame of an open editor.
  bool inTimerCallback_ = false;
  bool postedInTimerCallback_ = false;
  u32 nextId_ = 1;
  // Owned like the timers: a watch removed inside its own callback is
  // deleted when the callback returns.
  std::vector<CWatch*> watches_;
  CWatch* runningWatch_ = nullptr;
  bool runningWatchRemoved_ = false;
  u32 nextWatchId_ = 1;
};

// One reference on the process's loop for the lifetime of the object that
// holds it. A plug-in instance takes it as its first base, so the loop
// outlives everything the instance tears down.
class CVST3MainLoopReference {
public:
  CVST3MainLoopReference() : loop_(CVST3MainLoop::acquire()) {}
  ~CVST3MainLoopReference() { CVST3MainLoop::release(); }
  CVST3MainLoopReference(const CVST3MainLoopReference&) = delete;
  CVST3MainLoopReference& operator=(const CVST3MainLoopReference&) = delete;

  CVST3MainLoop* mainLoop() const noexcept { return loop_; }

private:
  CVST3MainLoop* loop_;
};

} // namespace kel

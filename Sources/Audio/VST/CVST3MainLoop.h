#pragma once
// The main loop inside a VST3 host. Linux has no process-wide event loop, so
// the host lends its own: the run loop (Steinberg::Linux::IRunLoop) found on
// the context handed to the plug-in factory, or later on an editor's frame.
// With a run loop, every repeating timer is a run-loop timer and one more
// timer of kPostTickMs runs the posted calls. Until a host offers one,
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

#include <cstdint>
#include <vector>

namespace kel {

class CVST3MainLoop final : public CMainLoop {
public:
  // How often the run loop hands the posted calls to the main thread.
  static constexpr u32 kPostTickMs = 5;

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

  // Runs the posted calls and, without a run loop, the timers that are due.
  // Returns the callbacks run.
  i32 pump();

  // Watches installed now (tests and diagnostics: nothing is left behind).
  size_t getWatchCount() const noexcept { return watches_.size(); }

protected:
  int addReadWatch(int fd, CallProc proc, void* context, u32& watchId) override;
  void removeReadWatch(u32 watchId) override;
  int addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) override;
  void removeRepeatingTimer(u32 timerId) override;
  bool isLoopThread() const noexcept override;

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
    // Marks the posted-call tick, which runs the queue instead of a callback.
    bool isPostTick = false;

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

  CVST3MainLoop();
  ~CVST3MainLoop() override;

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
  // Owned; a removed timer is deleted at once (its handler is off the run
  // loop first), or after its own callback returns when it removes itself.
  std::vector<CTimer*> timers_;
  CTimer* running_ = nullptr;
  bool runningRemoved_ = false;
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

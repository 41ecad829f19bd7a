// The main loop inside a host: posted calls and timers run on the host's run
// loop when it offers one, and on the binding's next main-thread entry
// (pump) until then.

#include "Audio/VST/CVST3MainLoop.h"

#include "CHostPlugFrame.h"

#include "Support/CLogTestSupport.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// A host run loop the test fires by hand.
class CFakeRunLoop final : public Linux::IRunLoop {
public:
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    if (refuseHandlers)
      return kResultFalse;
    handlers.push_back({handler, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    std::erase_if(handlers, [handler](const auto& entry) { return entry.first == handler; });
    return kResultOk;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    timers.push_back({handler, ms});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    std::erase_if(timers, [handler](const auto& entry) { return entry.first == handler; });
    return kResultOk;
  }
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++references; }
  uint32 PLUGIN_API release() override { return --references; }

  void fireAll() {
    const auto copy = timers;
    for (const auto& entry : copy)
      entry.first->onTimer();
  }

  std::vector<std::pair<Linux::ITimerHandler*, Linux::TimerInterval>> timers;
  std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
  uint32 references = 1;
  bool refuseHandlers = false;
};

// True when fd has input now.
bool isReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

// The run loop's handler of fd; nullptr when it has none.
Linux::IEventHandler* handlerOf(const CFakeRunLoop& runLoop, int fd) {
  for (const auto& entry : runLoop.handlers)
    if (entry.second == fd)
      return entry.first;
  return nullptr;
}

void count(void* context) {
  ++*static_cast<int*>(context);
}

TEST(CVST3MainLoopThreads, PostedCallsWaitForTheNextHostEntryWithoutARunLoop) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  ASSERT_EQ(CMainLoop::getMain(), loop);
  EXPECT_TRUE(loop->isMainThread());
  int calls = 0;
  std::thread worker([&] { EXPECT_TRUE(loop->tryPost(&count, &calls)); });
  worker.join();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(loop->pump(), 1);
  EXPECT_EQ(calls, 1);

  int ticks = 0;
  u32 id = CMainLoop::kNoTimer;
  ASSERT_EQ(loop->addTimer(1e-6, &count, &ticks, id), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  loop->pump();
  EXPECT_EQ(ticks, 1);
  loop->removeTimer(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  loop->pump();
  EXPECT_EQ(ticks, 1);
  CVST3MainLoop::release();
  EXPECT_EQ(CMainLoop::getMain(), nullptr);
}

TEST(CVST3MainLoopTest, TimersMoveOntoTheHostRunLoopAndLeaveItOnRelease) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  EXPECT_EQ(CVST3MainLoop::acquire(), loop); // one loop per process
  int ticks = 0;
  u32 id = CMainLoop::kNoTimer;
  ASSERT_EQ(loop->addTimer(0.025, &count, &ticks, id), nullptr);

  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  ASSERT_EQ(runLoop.timers.size(), 1u); // the timer; posted calls need none
  EXPECT_EQ(runLoop.timers[0].second, 25u);
  EXPECT_EQ(runLoop.references, 2u);

  runLoop.fireAll();
  EXPECT_EQ(ticks, 1);

  loop->removeTimer(id);
  EXPECT_TRUE(runLoop.timers.empty());
  CVST3MainLoop::release();
  EXPECT_EQ(runLoop.references, 2u); // still one user
  CVST3MainLoop::release();
  EXPECT_TRUE(runLoop.handlers.empty());
  EXPECT_EQ(runLoop.references, 1u);
}

TEST(CVST3MainLoopTest, ATimerMayRemoveItselfFromItsCallback) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  struct SSelf {
    CVST3MainLoop* loop;
    u32 id;
    int ticks;
  } self{loop, CMainLoop::kNoTimer, 0};
  ASSERT_EQ(loop->addTimer(
                0.01,
                [](void* context) {
                  auto* s = static_cast<SSelf*>(context);
                  ++s->ticks;
                  s->loop->removeTimer(s->id);
                },
                &self, self.id),
            nullptr);
  runLoop.fireAll();
  runLoop.fireAll();
  EXPECT_EQ(self.ticks, 1);
  CVST3MainLoop::release();
}

} // namespace
} // namespace kel

namespace kel {
namespace {

// A watch that drains its eventfd and counts its calls; removes its own watch
// on the call given (0: never).
struct SWatched {
  CVST3MainLoop* loop = nullptr;
  int fd = -1;
  int calls = 0;
  int removeOnCall = 0;
  u32 id = CMainLoop::kNoWatch;

  static void onReadable(void* context) {
    auto* self = static_cast<SWatched*>(context);
    eventfd_t value = 0;
    (void)eventfd_read(self->fd, &value);
    if (++self->calls == self->removeOnCall)
      self->loop->removeDescriptorWatch(self->id);
  }
};

TEST(CVST3MainLoopTest, DescriptorWatchesArePolledByThePumpAndMoveOntoTheHostRunLoop) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  SWatched watched{loop, eventfd(0, EFD_NONBLOCK)};
  ASSERT_GE(watched.fd, 0);
  ASSERT_EQ(loop->addDescriptorWatch(watched.fd, &SWatched::onReadable, &watched, watched.id), nullptr);
  EXPECT_NE(watched.id, CMainLoop::kNoWatch);

  // Without a run loop: the pump runs the watch only while input waits.
  loop->pump();
  EXPECT_EQ(watched.calls, 0);
  eventfd_write(watched.fd, 1);
  loop->pump();
  EXPECT_EQ(watched.calls, 1);
  loop->pump();
  EXPECT_EQ(watched.calls, 1);

  // With one: the watch is the run loop's handler of that descriptor, and
  // leaves it with the run loop or with its removal.
  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  ASSERT_EQ(runLoop.handlers.size(), 2u); // the watch and the posted calls' wake-up
  ASSERT_NE(handlerOf(runLoop, watched.fd), nullptr);
  eventfd_write(watched.fd, 1);
  handlerOf(runLoop, watched.fd)->onFDIsSet(watched.fd);
  EXPECT_EQ(watched.calls, 2);
  loop->detachRunLoop();
  EXPECT_TRUE(runLoop.handlers.empty());
  loop->attachRunLoop(&runLoop);
  ASSERT_NE(handlerOf(runLoop, watched.fd), nullptr);

  // A watch may remove itself from its own call.
  watched.removeOnCall = 3;
  eventfd_write(watched.fd, 1);
  handlerOf(runLoop, watched.fd)->onFDIsSet(watched.fd);
  EXPECT_EQ(watched.calls, 3);
  EXPECT_EQ(handlerOf(runLoop, watched.fd), nullptr);
  EXPECT_EQ(runLoop.handlers.size(), 1u);
  EXPECT_EQ(loop->getWatchCount(), 0u);

  CVST3MainLoop::release();
  EXPECT_EQ(runLoop.references, 1u);
  close(watched.fd);
}

} // namespace
} // namespace kel

namespace kel {
namespace {

// Records the order of posted calls.
struct SOrder {
  std::vector<int> ran;
  int next = 0;
  static void call(void* context) {
    auto* self = static_cast<SOrder*>(context);
    self->ran.push_back(self->next++);
  }
};

// The run loop's handler of the posted calls' wake-up: the one handler that
// is no watch.
Linux::IEventHandler* wakeHandler(const CFakeRunLoop& runLoop, int& fd) {
  if (runLoop.handlers.size() != 1u)
    return nullptr;
  fd = runLoop.handlers[0].second;
  return runLoop.handlers[0].first;
}

TEST(CVST3MainLoopThreads, PostedCallsWakeTheRunLoopOnceAndRunInOrder) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  // Idle: no timer at all, only the wake-up's descriptor, which is quiet.
  EXPECT_TRUE(runLoop.timers.empty());
  int fd = -1;
  Linux::IEventHandler* wake = wakeHandler(runLoop, fd);
  ASSERT_NE(wake, nullptr);
  EXPECT_FALSE(isReadable(fd));
  EXPECT_FALSE(loop->isSweeping());

  for (int round = 0; round < 2; ++round) {
    SOrder order;
    std::thread worker([&] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(loop->tryPost(&SOrder::call, &order));
    });
    worker.join();
    ASSERT_TRUE(isReadable(fd)) << "round " << round;
    // Five posts, one write: the counter holds 1.
    eventfd_t value = 0;
    ASSERT_EQ(eventfd_read(fd, &value), 0);
    EXPECT_EQ(value, 1u) << "round " << round;
    wake->onFDIsSet(fd);
    EXPECT_EQ(order.ran, (std::vector<int>{0, 1, 2, 3, 4})) << "round " << round;
    EXPECT_FALSE(isReadable(fd));
    EXPECT_TRUE(runLoop.timers.empty());
  }

  // Calls posted before a run loop came wake its first turn.
  loop->detachRunLoop();
  int calls = 0;
  ASSERT_TRUE(loop->tryPost(&count, &calls));
  loop->attachRunLoop(&runLoop);
  wake = wakeHandler(runLoop, fd);
  ASSERT_NE(wake, nullptr);
  ASSERT_TRUE(isReadable(fd));
  wake->onFDIsSet(fd);
  EXPECT_EQ(calls, 1);
  CVST3MainLoop::release();
}

// A timer's tick goes through the event bridge, a post on the main thread:
// it runs as the timer's callback returns, without the wake-up descriptor
// (an open editor's every frame would write and read it). A post of another
// thread still wakes the run loop.
TEST(CVST3MainLoopThreads, ATimersOwnPostsRunAfterItsCallbackWithoutAWakeUp) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  int fd = -1;
  Linux::IEventHandler* wake = wakeHandler(runLoop, fd);
  ASSERT_NE(wake, nullptr);
  struct SPoster {
    CVST3MainLoop* loop;
    int calls = 0;
    int ranBeforeReturn = -1;
  } poster{loop};
  u32 id = CMainLoop::kNoTimer;
  // Longer than the watch interval: no serving of the queue of its own.
  ASSERT_EQ(loop->addTimer(
                1.0,
                [](void* context) {
                  auto* p = static_cast<SPoster*>(context);
                  EXPECT_TRUE(p->loop->tryPost(&count, &p->calls));
                  p->ranBeforeReturn = p->calls;
                },
                &poster, id),
            nullptr);
  for (int round = 1; round <= 2; ++round) {
    runLoop.fireAll();
    EXPECT_EQ(poster.ranBeforeReturn, round - 1);
    EXPECT_EQ(poster.calls, round);
    EXPECT_FALSE(isReadable(fd)) << "round " << round;
  }
  std::thread worker([&] { EXPECT_TRUE(loop->tryPost(&count, &poster.calls)); });
  worker.join();
  ASSERT_TRUE(isReadable(fd));
  wake->onFDIsSet(fd);
  EXPECT_EQ(poster.calls, 3);
  EXPECT_FALSE(isReadable(fd));
  loop->removeTimer(id);
  CVST3MainLoop::release();
}

TEST(CVST3MainLoopThreads, TheAudioThreadsPostsMakeNoSystemCallAndASweepRunsThemUntilTheyStop) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  int fd = -1;
  Linux::IEventHandler* wake = wakeHandler(runLoop, fd);
  ASSERT_NE(wake, nullptr);

  int calls = 0;
  test::CRealtimeCounts counts;
  std::thread audio([&] {
    CLogRealtimeScope realtime;
    test::CRealtimeCounter::start();
    EXPECT_TRUE(loop->tryPost(&count, &calls));
    counts = test::CRealtimeCounter::stop();
  });
  audio.join();
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }
  EXPECT_FALSE(isReadable(fd));

  // The next wake-up of any kind runs it and starts the sweep.
  std::thread worker([&] { EXPECT_TRUE(loop->tryPost(&count, &calls)); });
  worker.join();
  wake->onFDIsSet(fd);
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(loop->isSweeping());
  ASSERT_EQ(runLoop.timers.size(), 1u);
  EXPECT_EQ(runLoop.timers[0].second, CVST3MainLoop::kPostTickMs);

  // The sweep runs the audio thread's posts while they come...
  for (int tick = 0; tick < 3 * int(CVST3MainLoop::kSweepIdleTicks); ++tick) {
    std::thread more([&] {
      CLogRealtimeScope realtime;
      EXPECT_TRUE(loop->tryPost(&count, &calls));
    });
    more.join();
    runLoop.fireAll();
    ASSERT_EQ(calls, 3 + tick);
  }
  EXPECT_TRUE(loop->isSweeping());
  // ...and leaves the run loop once they stop.
  for (u32 tick = 0; tick < CVST3MainLoop::kSweepIdleTicks; ++tick)
    runLoop.fireAll();
  EXPECT_FALSE(loop->isSweeping());
  EXPECT_TRUE(runLoop.timers.empty());
  CVST3MainLoop::release();
}

TEST(CVST3MainLoopTest, ARunLoopThatRefusesTheWakeUpGetsAPostedCallTick) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CFakeRunLoop runLoop;
  runLoop.refuseHandlers = true;
  loop->attachRunLoop(&runLoop);
  ASSERT_EQ(runLoop.timers.size(), 1u);
  EXPECT_EQ(runLoop.timers[0].second, CVST3MainLoop::kPostTickMs);
  int calls = 0;
  for (u32 tick = 0; tick < 2 * CVST3MainLoop::kSweepIdleTicks; ++tick) {
    ASSERT_TRUE(loop->tryPost(&count, &calls));
    runLoop.fireAll();
  }
  EXPECT_EQ(calls, int(2 * CVST3MainLoop::kSweepIdleTicks));
  for (u32 tick = 0; tick < 2 * CVST3MainLoop::kSweepIdleTicks; ++tick)
    runLoop.fireAll();
  EXPECT_EQ(runLoop.timers.size(), 1u); // the tick stays while nothing is posted
  CVST3MainLoop::release();
  EXPECT_TRUE(runLoop.timers.empty());
}

// A post from a thread marked real-time, which raises a flag only.
void postFromAudioThread(CMainLoop* loop, int& calls) {
  std::thread audio([&] {
    CLogRealtimeScope realtime;
    EXPECT_TRUE(loop->tryPost(&count, &calls));
  });
  audio.join();
}

// While an instance is active, its audio thread may post with nothing else
// to wake the run loop: a watch timer looks in, unless one of the loop's own
// timers comes as often, which then serves the queue after its callback.
TEST(CVST3MainLoopThreads, WhileAnInstanceIsActiveATimerLooksForTheAudioThreadsPosts) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CFakeRunLoop runLoop;
  loop->attachRunLoop(&runLoop);
  EXPECT_FALSE(loop->isWatchingRealtimePosts());
  loop->holdRealtimeWatch();
  loop->holdRealtimeWatch(); // two active instances
  ASSERT_TRUE(loop->isWatchingRealtimePosts());
  ASSERT_EQ(runLoop.timers.size(), 1u);
  EXPECT_EQ(runLoop.timers[0].second, CVST3MainLoop::kRealtimeWatchMs);

  int calls = 0;
  postFromAudioThread(loop, calls);
  runLoop.fireAll();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(loop->isSweeping()); // the audio thread is posting: the sweep takes over

  // A slower timer of the loop's leaves the watch in place; one as frequent
  // stands in for it, and it comes back when that one goes.
  int slowTicks = 0, fastTicks = 0;
  u32 slow = CMainLoop::kNoTimer, fast = CMainLoop::kNoTimer;
  ASSERT_EQ(loop->addTimer(0.1, &count, &slowTicks, slow), nullptr);
  EXPECT_TRUE(loop->isWatchingRealtimePosts());
  ASSERT_EQ(loop->addTimer(0.025, &count, &fastTicks, fast), nullptr);
  EXPECT_FALSE(loop->isWatchingRealtimePosts());
  Linux::ITimerHandler* fastHandler = nullptr;
  for (const auto& entry : runLoop.timers)
    if (entry.second == 25u)
      fastHandler = entry.first;
  ASSERT_NE(fastHandler, nullptr);
  postFromAudioThread(loop, calls);
  fastHandler->onTimer();
  EXPECT_EQ(fastTicks, 1);
  EXPECT_EQ(calls, 2);
  loop->removeTimer(fast);
  EXPECT_TRUE(loop->isWatchingRealtimePosts());

  // The watch leaves the run loop with it and comes back with the next.
  loop->detachRunLoop();
  EXPECT_TRUE(runLoop.timers.empty());
  loop->attachRunLoop(&runLoop);
  EXPECT_TRUE(loop->isWatchingRealtimePosts());

  // It stays until the last instance is inactive.
  loop->releaseRealtimeWatch();
  EXPECT_TRUE(loop->isWatchingRealtimePosts());
  loop->releaseRealtimeWatch();
  EXPECT_FALSE(loop->isWatchingRealtimePosts());
  loop->releaseRealtimeWatch(); // one too many is ignored
  loop->holdRealtimeWatch();
  EXPECT_TRUE(loop->isWatchingRealtimePosts());
  loop->releaseRealtimeWatch();
  EXPECT_FALSE(loop->isWatchingRealtimePosts());
  loop->removeTimer(slow);
  CVST3MainLoop::release();
  EXPECT_TRUE(runLoop.timers.empty());
}

// On a real run loop with nothing else registered, a call and a line the
// audio thread posts while an instance is active reach the main thread,
// the audio thread making no system call, taking no lock and allocating
// nothing for them.
TEST(CVST3MainLoopThreads, AnActiveInstancesAudioPostRunsWithNothingElseWakingTheRunLoop) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CHostPlugFrame runLoop;
  loop->attachRunLoop(&runLoop);
  loop->holdRealtimeWatch();
  test::CRecordingConsole console;
  runLoop.runFor(0);

  int calls = 0;
  test::CRealtimeCounts counts;
  std::thread audio([&] {
    CLogRealtimeScope realtime;
    test::CRealtimeCounter::start();
    const bool posted = loop->tryPost(&count, &calls);
    logMessage("A line from the audio thread", true);
    counts = test::CRealtimeCounter::stop();
    EXPECT_TRUE(posted);
  });
  audio.join();
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  }
  // Generous: the watch looks in every kRealtimeWatchMs, on a busy machine
  // perhaps later.
  for (int turn = 0; turn < 2000 && (calls == 0 || console.lines.empty()); ++turn)
    runLoop.runFor(10);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(console.lines, std::vector<std::string>{"A line from the audio thread"});

  // Inactive and quiet, the loop leaves nothing on the run loop.
  loop->releaseRealtimeWatch();
  for (int turn = 0; turn < 2000 && loop->isSweeping(); ++turn)
    runLoop.runFor(10);
  EXPECT_EQ(runLoop.getTimerCount(), 0u);
  CVST3MainLoop::release();
  EXPECT_EQ(runLoop.getEventHandlerCount(), 0u);
}


TEST(CVST3MainLoopThreads, AnIdleHostRunLoopSleepsUntilAnotherThreadPosts) {
  CVST3MainLoop* loop = CVST3MainLoop::acquire();
  CHostPlugFrame runLoop;
  loop->attachRunLoop(&runLoop);
  // Nothing posted, no instance active: a second of the host's loop makes
  // no callback at all (a posted-call tick would make 200).
  EXPECT_EQ(runLoop.getTimerCount(), 0u);
  EXPECT_EQ(runLoop.runFor(1000), 0);

  // A post from another thread while the run loop sleeps in poll wakes it,
  // and the call runs on the main thread.
  std::atomic<bool> ranOnMain{false};
  std::atomic<int> calls{0};
  struct SCall {
    CVST3MainLoop* loop;
    std::atomic<bool>* ranOnMain;
    std::atomic<int>* calls;
    static void run(void* context) {
      auto* self = static_cast<SCall*>(context);
      self->ranOnMain->store(self->loop->isMainThread());
      self->calls->fetch_add(1);
    }
  } call{loop, &ranOnMain, &calls};
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    posted = loop->tryPost(&SCall::run, &call);
  });
  i32 callbacks = 0;
  for (int turn = 0; turn < 1000 && calls == 0; ++turn)
    callbacks += runLoop.runFor(10);
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(ranOnMain);
  // The wake-up's descriptor was what ran: no timer came meanwhile.
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(runLoop.getTimerCount(), 0u);
  CVST3MainLoop::release();
}

} // namespace
} // namespace kel

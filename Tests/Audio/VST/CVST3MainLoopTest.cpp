// The main loop inside a host: posted calls and timers run on the host's run
// loop when it offers one, and on the binding's next main-thread entry
// (pump) until then.

#include "Audio/VST/CVST3MainLoop.h"

#include "Core/CError.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// A host run loop the test fires by hand.
class CFakeRunLoop final : public Linux::IRunLoop {
public:
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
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
};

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
  ASSERT_EQ(runLoop.timers.size(), 2u); // the posted-call tick and the timer
  EXPECT_EQ(runLoop.timers[0].second, CVST3MainLoop::kPostTickMs);
  EXPECT_EQ(runLoop.timers[1].second, 25u);
  EXPECT_EQ(runLoop.references, 2u);

  int calls = 0;
  ASSERT_TRUE(loop->tryPost(&count, &calls));
  runLoop.fireAll();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ticks, 1);

  loop->removeTimer(id);
  EXPECT_EQ(runLoop.timers.size(), 1u);
  CVST3MainLoop::release();
  EXPECT_EQ(runLoop.timers.size(), 1u); // still one user
  CVST3MainLoop::release();
  EXPECT_TRUE(runLoop.timers.empty());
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
  ASSERT_EQ(runLoop.handlers.size(), 1u);
  EXPECT_EQ(runLoop.handlers[0].second, watched.fd);
  eventfd_write(watched.fd, 1);
  runLoop.handlers[0].first->onFDIsSet(watched.fd);
  EXPECT_EQ(watched.calls, 2);
  loop->detachRunLoop();
  EXPECT_TRUE(runLoop.handlers.empty());
  loop->attachRunLoop(&runLoop);
  ASSERT_EQ(runLoop.handlers.size(), 1u);

  // A watch may remove itself from its own call.
  watched.removeOnCall = 3;
  eventfd_write(watched.fd, 1);
  runLoop.handlers[0].first->onFDIsSet(watched.fd);
  EXPECT_EQ(watched.calls, 3);
  EXPECT_TRUE(runLoop.handlers.empty());
  EXPECT_EQ(loop->getWatchCount(), 0u);

  CVST3MainLoop::release();
  EXPECT_EQ(runLoop.references, 1u);
  close(watched.fd);
}

} // namespace
} // namespace kel

// The main loop inside a host: posted calls and timers run on the host's run
// loop when it offers one, and on the binding's next main-thread entry
// (pump) until then.

#include "Audio/VST/CVST3MainLoop.h"

#include "Core/CError.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// A host run loop the test fires by hand.
class CFakeRunLoop final : public Linux::IRunLoop {
public:
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kResultOk; }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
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

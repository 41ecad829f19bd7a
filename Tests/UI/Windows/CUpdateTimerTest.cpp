// Update timers and their groups: periods from "fps" and "interval", one
// group per period on one main-loop timer, firing order, and removal while a
// tick is delivered; the interval timer on a clock the test drives.

#include "UI/Windows/CIntervalTimer.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CUpdateTimerGroup.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CWindowTestSupport.h"
#include "Support/CLogTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace kel::test {
namespace {

using testing::ElementsAre;

class CUpdateTimerTest : public CEventTreeTest {
protected:
  void SetUp() override {
    registerWindowTestCreators();
    CEventTreeTest::SetUp();
    shared_ = static_cast<CWindowSharedData*>(add(ui_, "ui:window-shared-data", "window-shared-data"));
  }

  // A timer under ui with its rank, its init run, then its attribute set.
  CUpdateTimer* timer(const char* name, const char* order, const char* attr, const char* value) {
    auto* made = static_cast<CUpdateTimer*>(add(ui_, "ui:update-timer", name));
    set(made, "order-asc", order, false);
    CError* error = made->init();
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    set(made, attr, value);
    return made;
  }
  static void set(CObject* object, const char* name, const char* text, bool immediate = true) {
    CError* error = object->setAttrText(CString(name), CString(text), immediate);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }
  // Sends the tick of a probe's name to it.
  CEventProbe* listener(CUpdateTimer* source) {
    CEventProbe* probe = CEventTreeTest::probe(ui_, ("on-" + str(source->getName())).c_str());
    listen(probe, source, "tick", "ping");
    return probe;
  }
  void fire(i32 ms) {
    CUpdateTimerGroup* group = shared_->findTimerGroup(ms);
    ASSERT_NE(group, nullptr);
    CError* error = group->onSystemTimerTick();
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CWindowSharedData* shared_ = nullptr;
};

TEST_F(CUpdateTimerTest, PeriodsFromFpsAndInterval) {
  struct Case {
    const char* attr;
    const char* text;
    i32 ms;
  };
  const Case cases[] = {
      {"fps", "40", 25},        {"fps", "60", 17},      {"fps", "0", 1000000}, {"fps", "5000", 1},
      {"fps", "abc", 1000000},  {"interval", "0.0005", 1}, {"interval", "0", 1}, {"interval", "0.3", 300},
      {"interval", "-4", 1},
  };
  CUpdateTimer* t = timer("t", "0", "interval", "7");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + "=" + c.text);
    set(t, "interval", "7");
    set(t, c.attr, c.text);
    EXPECT_EQ(t->getIntervalMs(), c.ms);
    ASSERT_NE(shared_->findTimerGroup(c.ms), nullptr);
    EXPECT_EQ(shared_->getTimerGroupCount(), 1); // the 7 s group went with its only timer
  }
}

TEST_F(CUpdateTimerTest, LowerRanksFireFirstAndEqualRanksInJoiningOrder) {
  CUpdateTimer* render = timer("render", "1000", "fps", "40");
  CUpdateTimer* a = timer("a", "0", "fps", "40");
  CUpdateTimer* b = timer("b", "0", "fps", "40");
  CUpdateTimer* c = timer("c", "0", "fps", "40");
  EXPECT_EQ(shared_->getTimerGroupCount(), 1);
  for (CUpdateTimer* t : {render, a, b, c})
    listener(t);
  fire(25);
  EXPECT_THAT(logged(), ElementsAre("on-a:ping", "on-b:ping", "on-c:ping", "on-render:ping"));
  // Setting the same rate again leaves everything in place.
  set(a, "fps", "40");
  CEventLog::get().clear();
  fire(25);
  EXPECT_THAT(logged(), ElementsAre("on-a:ping", "on-b:ping", "on-c:ping", "on-render:ping"));
}

TEST_F(CUpdateTimerTest, ATimerReleasedDuringATickDoesNotFireInIt) {
  CUpdateTimer* a = timer("a", "0", "fps", "40");
  CUpdateTimer* b = timer("b", "0", "fps", "40");
  CEventProbe* onA = CEventTreeTest::probe(ui_, "on-a");
  listen(onA, a, "tick", "hook");
  listener(b);
  onA->hook = [b](CEventProbe*, CAttrMap*) -> CError* {
    b->releaseObject();
    return nullptr;
  };
  fire(25);
  EXPECT_THAT(logged(), ElementsAre("on-a:hook"));
  // A failing listener ends the tick with its error.
  CUpdateTimer* c = timer("c", "0", "fps", "40");
  listener(c);
  onA->hook = [](CEventProbe*, CAttrMap*) -> CError* { return KEL_ERROR("@kelstr_test_fail Stop."); };
  CEventLog::get().clear();
  const std::string lines = takeAllLines(shared_->findTimerGroup(25)->onSystemTimerTick());
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Stop.");
  EXPECT_NE(lines.find("UI/Windows/CUpdateTimerGroup"), std::string::npos) << lines;
  EXPECT_THAT(logged(), ElementsAre("on-a:hook"));
}

TEST_F(CUpdateTimerTest, ChangingTheRateMovesTheTimerAndReleasesTheEmptyGroup) {
  CUpdateTimer* a = timer("a", "0", "fps", "40");
  CUpdateTimerGroup* group = shared_->findTimerGroup(25);
  ASSERT_NE(group, nullptr);
  EXPECT_NE(group->findObject(CString(".system-timer")), nullptr);
  set(a, "fps", "60");
  EXPECT_EQ(shared_->findTimerGroup(25), nullptr);
  ASSERT_NE(shared_->findTimerGroup(17), nullptr);
  EXPECT_EQ(shared_->getTimerGroupCount(), 1);
  // The 25 ms group and its system timer are gone from the tree.
  ASSERT_EQ(shared_->getChildCount(), 1);
  EXPECT_EQ(shared_->getChild(0), shared_->findTimerGroup(17));
  a->releaseObject();
  EXPECT_EQ(shared_->getTimerGroupCount(), 0);
}

// The group's system timer: the group's period while any member is awake,
// the resting period once all rest; quiet ticks let a timer rest, work and
// layout work (for a timer that asked) wake it, and a timer made resting
// keeps no group awake.
TEST_F(CUpdateTimerTest, AGroupWhoseMembersAllRestTicksAtTheRestingPeriod) {
  CUpdateTimer* frames = timer("frames", "0", "fps", "40");
  CUpdateTimer* data = timer("data", "1", "fps", "40");
  auto* drain = static_cast<CUpdateTimer*>(add(ui_, "ui:update-timer", "drain"));
  set(drain, "is-resting", "true", false);
  ASSERT_EQ(drain->init(), nullptr);
  set(drain, "fps", "40");
  CUpdateTimerGroup* group = shared_->findTimerGroup(25);
  ASSERT_NE(group, nullptr);
  CObject* system = group->findObject(CString(".system-timer"));
  ASSERT_NE(system, nullptr);
  const auto period = [&] { return static_cast<i32>(std::lround(system->getAttrDouble("interval") * 1000.0)); };
  EXPECT_TRUE(drain->isResting());
  EXPECT_FALSE(group->isResting());
  EXPECT_EQ(period(), 25);

  for (i32 tick = 0; tick < CUpdateTimer::kQuietTicksBeforeRest; ++tick) {
    frames->noteWork(false, true);
    data->noteWork(tick == 0);
  }
  EXPECT_TRUE(frames->isResting());
  EXPECT_FALSE(data->isResting()); // its work came a tick later
  EXPECT_FALSE(group->isResting());
  data->noteWork(false);
  EXPECT_TRUE(group->isResting());
  EXPECT_EQ(period(), CUpdateTimerGroup::kRestIntervalMs);

  // Layout work wakes the frames, not the data timer, which did not ask.
  CUpdateTimer::wakeOnLayoutWork();
  EXPECT_FALSE(frames->isResting());
  EXPECT_TRUE(data->isResting());
  EXPECT_EQ(period(), 25);

  // Work wakes a timer at once.
  for (i32 tick = 0; tick < CUpdateTimer::kQuietTicksBeforeRest; ++tick)
    frames->noteWork(false);
  EXPECT_EQ(period(), CUpdateTimerGroup::kRestIntervalMs);
  data->noteWork(true);
  EXPECT_EQ(period(), 25);
  // A member leaving leaves the rest to the others.
  data->releaseObject();
  EXPECT_TRUE(group->isResting());
  EXPECT_EQ(period(), CUpdateTimerGroup::kRestIntervalMs);
}

// End to end on the poll loop: the group's main-loop timer ticks the member.
TEST_F(CUpdateTimerTest, TheGroupsMainLoopTimerTicksItsMembers) {
  CUpdateTimer* a = timer("a", "0", "fps", "200");
  listener(a);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (logged().size() < 3 && std::chrono::steady_clock::now() < deadline)
    loop_.runOnce(50);
  EXPECT_GE(logged().size(), 3u);
  EXPECT_EQ(logged().front(), "on-a:ping");
}

//==== interval timer

u64 gFakeNow = 0;
u64 fakeClock() noexcept {
  return gFakeNow;
}

class CIntervalTimerTest : public CUpdateTimerTest {
protected:
  void SetUp() override {
    CUpdateTimerTest::SetUp();
    gFakeNow = 1'000'000'000;
    CIntervalTimer::setClock(&fakeClock);
  }
  void TearDown() override {
    CUpdateTimerTest::TearDown();
    CIntervalTimer::setClock(nullptr);
  }
  // root view "view" (with "window" = "ui.window") holding "inner" holding the timer.
  CIntervalTimer* timerInView(const char* interval, bool withWindow) {
    CObject* view = add(ui_, "test:view", "view");
    if (withWindow) {
      window_ = CEventTreeTest::probe(ui_, "window");
      set(view, "window", "ui.window");
    }
    CObject* inner = add(view, "core:object", "inner");
    auto* made = static_cast<CIntervalTimer*>(add(inner, "ui:interval-timer", "timer"));
    set(made, "interval", interval);
    CError* error = made->initChilds();
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    listen(CEventTreeTest::probe(ui_, "on-tick"), made, "tick", "ping");
    return made;
  }
  void render() { notify(window_, "render"); }

  CEventProbe* window_ = nullptr;
};

TEST_F(CIntervalTimerTest, TicksOnTheFirstFrameAfterTheInterval) {
  timerInView("0.3", true);
  const u64 frame = 25'000'000;
  std::vector<int> tickFrames;
  for (int i = 1; i <= 30; ++i) {
    gFakeNow += frame;
    const size_t before = logged().size();
    render();
    if (logged().size() > before)
      tickFrames.push_back(i);
  }
  // 0.3 s are 12 frames of 25 ms; each interval counts from the frame that ticked.
  EXPECT_THAT(tickFrames, ElementsAre(12, 24));
}

TEST_F(CIntervalTimerTest, NotANumberTicksEveryFrame) {
  timerInView("never", true);
  render();
  render();
  EXPECT_THAT(logged(), ElementsAre("on-tick:ping", "on-tick:ping"));
}

TEST_F(CIntervalTimerTest, AViewWithoutWindowIsLoggedOnce) {
  CRecordingConsole console;
  CIntervalTimer* timer = timerInView("0", false);
  EXPECT_THAT(console.lines, ElementsAre("No parent CView for the interval timer! // ui.view.inner.timer"));
  EXPECT_TRUE(timer->getListenings().isEmpty());
  // No view above at all: silent.
  auto* lone = static_cast<CIntervalTimer*>(add(ui_, "ui:interval-timer", "lone"));
  CError* error = lone->initChilds();
  EXPECT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_EQ(console.lines.size(), 1u);
}

} // namespace
} // namespace kel::test

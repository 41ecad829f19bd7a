// CTimerQueued: intervals from "fps" and "interval", the loop timer's life,
// and ticks reaching listeners through their bridge.

#include "Core/System/CTimerQueued.h"

#include "Support/CEventTestSupport.h"
#include "Support/CScriptedMainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kel::test {
namespace {

using testing::ElementsAre;

class CTimerQueuedTest : public CEventTreeTest {
protected:
  void SetUp() override {
    CEventTreeTest::SetUp();
    CMainLoop::setMain(&scripted_);
    timer_ = static_cast<CTimerQueued*>(add(root_, "core:timer", "timer"));
  }
  void TearDown() override {
    CEventTreeTest::TearDown(); // releases the timer before the loop goes
    EXPECT_TRUE(scripted_.timers.empty());
  }
  void set(const char* name, const char* text) { setText(timer_, name, text); }
  static void setText(CObject* object, const char* name, const char* text) {
    CError* error = object->setAttrText(CString(name), CString(text), true);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CScriptedMainLoop scripted_;
  CTimerQueued* timer_ = nullptr;
};

TEST_F(CTimerQueuedTest, IntervalsFromFpsAndInterval) {
  struct Case {
    const char* attribute;
    const char* text;
    f64 seconds;
  };
  const Case cases[] = {
      {"fps", "40", 0.025},   {"fps", "5000", 0.001}, {"fps", "0", 1000.0},   {"fps", "-3", 1000.0},
      {"fps", "", 1000.0},    {"fps", "abc", 1000.0}, {"fps", "0.0005", 1000.0}, {"fps", "0.5", 2.0},
      {"fps", "true", 1000.0}, {"interval", "0", 0.001}, {"interval", "", 0.001}, {"interval", "0.5", 0.5},
      {"interval", "-2", 0.001}, {"interval", "0.0001", 0.001}, {"interval", "3", 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + "=" + c.text);
    // Start from another interval each time, so every case installs anew.
    set("interval", "7");
    ASSERT_DOUBLE_EQ(timer_->getInterval(), 7.0);
    set(c.attribute, c.text);
    EXPECT_DOUBLE_EQ(timer_->getInterval(), c.seconds);
    ASSERT_TRUE(timer_->isInstalled());
    ASSERT_EQ(scripted_.timers.size(), 1u);
    EXPECT_EQ(scripted_.timers.begin()->second.intervalNs, static_cast<u64>(std::llround(c.seconds * 1e9)));
  }
}

TEST_F(CTimerQueuedTest, AnUnchangedIntervalLeavesTheRunningTimerAlone) {
  EXPECT_FALSE(timer_->isInstalled()); // nothing before a value
  set("fps", "40");
  set("fps", "40");
  EXPECT_EQ(scripted_.installedIntervalsNs.size(), 1u);
  set("fps", "1");
  set("interval", "1"); // the same interval from the other attribute
  EXPECT_EQ(scripted_.installedIntervalsNs.size(), 2u);
  EXPECT_EQ(scripted_.removals, 1);
  for (const char* text : {"true", "false", "", "7"})
    set("is-high-precision", text);
  EXPECT_EQ(scripted_.installedIntervalsNs.size(), 2u);
  EXPECT_DOUBLE_EQ(timer_->getInterval(), 1.0);
}

TEST_F(CTimerQueuedTest, ReleaseRemovesTheTimer) {
  set("fps", "40");
  ASSERT_EQ(scripted_.timers.size(), 1u);
  timer_->releaseObject();
  EXPECT_TRUE(scripted_.timers.empty());
  EXPECT_EQ(scripted_.removals, 1);
  // A timer never installed: release does only what CObject's does.
  CObject* idle = add(root_, "core:timer", "idle");
  idle->releaseObject();
  EXPECT_EQ(scripted_.removals, 1);
}

TEST_F(CTimerQueuedTest, AFailedInstallationIsReportedAndKeepsTheInterval) {
  scripted_.failWith = 24;
  const std::string all = takeAllLines(timer_->setAttrText(CString("fps"), CString("40"), true));
  EXPECT_EQ(all.substr(0, all.find('\n')), "Timer creation error 24.");
  EXPECT_NE(all.find("Sources/Core/System/CTimerQueued( "), std::string::npos) << all;
  EXPECT_NE(all.find("// timer"), std::string::npos) << all;
  EXPECT_FALSE(timer_->isInstalled());
  EXPECT_DOUBLE_EQ(timer_->getInterval(), 0.025);
  // The next successful installation starts it.
  scripted_.failWith = 0;
  CError* error = timer_->initTimer();
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_TRUE(timer_->isInstalled());
}

TEST_F(CTimerQueuedTest, TicksReachListenersThroughTheirBridgeInALaterStep) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* b = probe(ui_, "b");
  listen(a, timer_, "tick", "data");
  listen(b, timer_, "tick", "fail");
  set("fps", "40");

  CRecordingConsole console;
  scripted_.fireTimers();
  // Even on the bridge's own thread, a tick never runs inside the timer.
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(scripted_.runPosted(), 2);
  const std::string aLine = "a:data:event-name=tick,listener=ui.a,listener-id=" +
                            std::to_string(a->getListenerId()) + ",listener-proc=data,sender=timer";
  // Listeners are called in address order, and the pool decides the addresses.
  if (std::less<const void*>()(a, b))
    EXPECT_THAT(logged(), ElementsAre(aLine, "b:fail"));
  else
    EXPECT_THAT(logged(), ElementsAre("b:fail", aLine));
  // b's error was logged, and the timer runs on.
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(), "Probe 'ui.b' failed.");
  EXPECT_TRUE(timer_->isInstalled());
  scripted_.fireTimers();
  EXPECT_EQ(scripted_.runPosted(), 2);
  EXPECT_EQ(logged().size(), 4u);

  // No tick after the release.
  timer_->releaseObject();
  scripted_.fireTimers();
  EXPECT_EQ(scripted_.runPosted(), 0);
}

// On the real poll loop: five ticks cannot arrive before five intervals have
// passed, and each reaches the listener.
TEST_F(CTimerQueuedTest, OnThePollLoopTicksComeAtTheRequestedRate) {
  timer_->releaseObject();
  CMainLoop::setMain(&loop_);
  CObject* timer = add(root_, "core:timer", "timer");
  CEventProbe* a = probe(ui_, "a");
  listen(a, timer, "tick", "ping");
  const auto start = std::chrono::steady_clock::now();
  setText(timer, "fps", "500"); // 2 ms
  for (int i = 0; i < 2000 && logged().size() < 5; ++i)
    loop_.runOnce(10);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GE(logged().size(), 5u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(10));
  for (const std::string& line : logged())
    EXPECT_EQ(line, "a:ping");
  timer->releaseObject();
  EXPECT_EQ(loop_.getTimerCount(), 0);
}

} // namespace
} // namespace kel::test

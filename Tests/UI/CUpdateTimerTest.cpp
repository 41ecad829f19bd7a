// CUpdateTimer: the tag the user interface declares its update timers by,
// ticking on the main loop at its "fps" and changing rate in place.

#include "UI/CUpdateTimer.h"

#include "../Core/CEventTestSupport.h"
#include "../Core/CScriptedMainLoop.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

class CUpdateTimerTest : public CEventTreeTest {
protected:
  void SetUp() override {
    CEventTreeTest::SetUp();
    static const bool registered = [] {
      CError* error = CApplication::registerCreatorTable(kUpdateTimerCreatorTable);
      EXPECT_EQ(error, nullptr) << takeAllLines(error);
      return true;
    }();
    (void)registered;
    CMainLoop::setMain(&scripted_);
  }
  void TearDown() override {
    CEventTreeTest::TearDown(); // releases the timer before the loop goes
    EXPECT_TRUE(scripted_.timers.empty());
  }
  CScriptedMainLoop scripted_;
};

TEST_F(CUpdateTimerTest, TicksAtItsFpsOnTheMainLoop) {
  CObject* timer = add(ui_, "ui:update-timer", "timer");
  ASSERT_NE(dynamic_cast<CUpdateTimer*>(timer), nullptr);
  CEventProbe* listener = probe(ui_, "listener");
  listen(listener, timer, "tick", "ping");
  ASSERT_EQ(timer->setAttrText(CString("fps"), CString("25")), nullptr);
  ASSERT_EQ(scripted_.timers.size(), 1u);
  EXPECT_EQ(scripted_.timers.begin()->second.intervalNs, 40000000u);
  scripted_.fireTimers();
  EXPECT_TRUE(logged().empty()); // delivered in a later main-loop step
  scripted_.runPosted();
  EXPECT_EQ(logged(), std::vector<std::string>{"listener:ping"});
  ASSERT_EQ(timer->setAttrText(CString("fps"), CString("50")), nullptr);
  ASSERT_EQ(scripted_.timers.size(), 1u);
  EXPECT_EQ(scripted_.timers.begin()->second.intervalNs, 20000000u);
}

} // namespace
} // namespace kel::test

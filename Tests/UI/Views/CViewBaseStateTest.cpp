#include "Support/CViewTestSupport.h"

#include "Support/CLogTestSupport.h"

#include "UI/Views/CViewState.h"
#include "UI/Windows/CWindowSharedData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace kel {
namespace {

using test::CRecordingConsole;
using test::CViewTreeTest;
using test::str;
using test::takeMessage;

using CViewStateTest = CViewTreeTest;

std::string colorStateOf(CView* v) {
  return str(v->getStateData()->nextItem.colorState);
}

TEST_F(CViewStateTest, LaterStateNameWinsAndColorStatesJoin) {
  CView* v = view("ui.root.stateful");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(colorStateOf(v), "Base");
  // Set in the opposite order of their names: "b-state" still wins.
  ASSERT_EQ(takeMessage(v->setState(CString("b-state"), false)), "");
  ASSERT_EQ(takeMessage(v->setState(CString("a-state"), false)), "");
  EXPECT_EQ(str(v->getAttrString("tooltip")), "from-b");
  EXPECT_EQ(colorStateOf(v), "BaseAB");
  EXPECT_EQ(str(v->getStateData()->nextItem.stateNames), "a-state b-state");
  // A value beginning with "/" restarts the list.
  ASSERT_EQ(takeMessage(v->setState(CString("restart"), false)), "");
  EXPECT_EQ(colorStateOf(v), "R");
  // Clearing every state gives the saved own values back.
  ASSERT_EQ(takeMessage(v->unsetState(CString("a-state  b-state restart"), false)), "");
  EXPECT_EQ(str(v->getAttrString("tooltip")), "own");
  EXPECT_EQ(colorStateOf(v), "Base");
  // toggleState looks the whole text up as one name, so both names become active.
  ASSERT_EQ(takeMessage(v->toggleState(CString("a-state b-state"), false)), "");
  EXPECT_TRUE(v->isStateActive(CString("a-state")));
  EXPECT_TRUE(v->isStateActive(CString("b-state")));
  // Through the events, with the name in "state".
  CAttrMap data;
  data.findOrInsert(CString("state"))->value.setText(CString("b-state"));
  ASSERT_EQ(takeMessage(v->runEvent(CString("unset-state"), &data)), "");
  EXPECT_FALSE(v->isStateActive(CString("b-state")));
}

// Advances the frame time and sends the frame's "timer".
void frame(CView* v, f64 time) {
  v->getWindowSharedData()->frameTime = time;
  ASSERT_EQ(takeMessage(v->runEvent(CString("timer"))), "");
}

TEST_F(CViewStateTest, SizeAndOpacityStatesWithoutDurationAreWrittenAtTheFirstStep) {
  CView* v = view("ui.root.sizing");
  ASSERT_EQ(takeMessage(v->setState(CString("wide"), false)), "");
  // A change of unit (1 to 50%) is written at once, the width at its first step.
  EXPECT_EQ(str(v->getAttrString("opacity")), "50.0000%");
  EXPECT_DOUBLE_EQ(v->getOwnOpacity(), 0.5);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("width"), 40.0);
  // The width's morph ends at the frame it started in: "state-ready" waits for the next one.
  EXPECT_TRUE(v->getStateData()->attrMorphRunning);
  EXPECT_EQ(counter_->count, 0);
  frame(v, 0.01);
  EXPECT_FALSE(v->getStateData()->attrMorphRunning);
  EXPECT_EQ(counter_->count, 1);
  ASSERT_EQ(takeMessage(v->unsetState(CString("wide"), false)), "");
  EXPECT_DOUBLE_EQ(v->getOwnOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("width"), 20.0);
  frame(v, 0.02);
  EXPECT_EQ(counter_->count, 3); // the unit change back ran it once more at once
}

TEST_F(CViewStateTest, OpacityMorphEasesAndStepsOnTheWindowsFrames) {
  CView* v = view("ui.root.morphing");
  // The window's "render" drives the view's "timer"; the counter stands in for the window.
  ASSERT_EQ(takeMessage(v->getRootView()->setAttrText(CString("window"), CString("ui.root.counter"), true)), "");
  auto render = [&](f64 time) {
    v->getWindowSharedData()->frameTime = time;
    ASSERT_EQ(takeMessage(counter_->notifyListeners(CString("render"), CObject::kNotifyDirect)), "");
  };
  render(0.0);
  ASSERT_EQ(takeMessage(v->setState(CString("shown"), false)), "");
  EXPECT_NEAR(v->getAttrDouble("opacity"), 0.2, 1e-12);
  render(0.125); // a quarter of 0.5 s
  EXPECT_NEAR(v->getAttrDouble("opacity"), 0.2 + 0.8 * 0.5 * (1.0 + std::sin(-std::numbers::pi / 4.0)), 1e-12);
  EXPECT_NEAR(v->getOwnOpacity(), 0.3172, 1e-4);
  EXPECT_EQ(counter_->count, 0);
  render(0.6);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 1.0);
  EXPECT_EQ(counter_->count, 1);
  // Arrived: the view no longer follows the frames.
  ASSERT_EQ(takeMessage(v->setAttrDouble(CString("opacity"), 0.7, true)), "");
  render(0.7);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("opacity"), 0.7);
  // Towards a smaller value the target shows from the first step on, while the morph still runs.
  ASSERT_EQ(takeMessage(v->unsetState(CString("shown"), false)), "");
  EXPECT_NEAR(v->getAttrDouble("opacity"), 0.2, 1e-12);
  EXPECT_TRUE(v->getStateData()->attrMorphRunning);
  // A percentage is written with four decimals.
  ASSERT_EQ(takeMessage(v->setState(CString("third"), true)), "");
  EXPECT_EQ(str(v->getAttrString("width")), "33.3333%");
}

TEST_F(CViewStateTest, ACrossFadeHandsOverAndFadesOnToTheLatestTarget) {
  CView* v = view("ui.root.morphing");
  const CViewStateData& d = *v->getStateData();
  frame(v, 0.0);
  ASSERT_EQ(takeMessage(v->setState(CString("a"), false)), "");
  EXPECT_TRUE(d.colorMorphRunning);
  EXPECT_EQ(str(d.nextItem.colorState), "A");
  frame(v, 0.5);
  EXPECT_NEAR(d.morphProgress, 0.5, 1e-12);
  // A request during the fade replaces only the target.
  ASSERT_EQ(takeMessage(v->setState(CString("b"), false)), "");
  EXPECT_EQ(str(d.nextItem.colorState), "A");
  EXPECT_EQ(str(d.targetItem.colorState), "AB");
  frame(v, 1.0); // past 0.95: hand-over, then on towards the target
  EXPECT_EQ(str(d.currentItem.colorState), "A");
  EXPECT_EQ(str(d.nextItem.colorState), "AB");
  EXPECT_EQ(d.morphProgress, 0.0);
  EXPECT_EQ(counter_->count, 0);
  frame(v, 2.0);
  EXPECT_EQ(str(d.currentItem.colorState), "AB");
  EXPECT_TRUE(d.colorMorphRunning);
  frame(v, 2.1);
  EXPECT_FALSE(d.colorMorphRunning);
  EXPECT_EQ(counter_->count, 1);
}

TEST_F(CViewStateTest, StateObjectErrors) {
  CView* v = view("ui.root.stateful");
  const struct {
    const char* name;
    const char* attrs;
    const char* error;
  } cases[] = {
      {"empty", "", "The state-attrs attribute is empty in ui.root.stateful.bad"},
      {"reserved", "tooltip state-name", "Reserved attribute name specified in state-attrs in ui.root.stateful.bad"},
      {"", "tooltip", "State name is empty."},
  };
  for (const auto& c : cases) {
    CViewState* state = nullptr;
    EXPECT_EQ(create(state, v, "ui:view-state", "bad", {{"state-name", c.name}, {"state-attrs", c.attrs}}), c.error)
        << c.name;
    // The reserved one stays a child, recorded under its name.
    if (state != nullptr && std::string(c.name) != "reserved")
      state->releaseObject();
  }
  // The reserved state stays recorded: activating it fails every pass.
  EXPECT_EQ(takeMessage(v->setState(CString("reserved"), false)),
            "Reserved attribute name specified in state-attrs in ui.root.stateful.bad");
}

TEST_F(CViewStateTest, HoverCommandWaitsForTheFade) {
  CView* v = view("ui.root.hovering");
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-enter"))), "");
  EXPECT_TRUE(v->isStateActive(CString("hover")));
  EXPECT_TRUE(v->getStateData()->colorMorphRunning);
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-press"))), "");
  EXPECT_EQ(counter_->count, 0);
  // Half a second later the fade hands over, and ends at the next frame.
  frame(v, 0.6);
  EXPECT_TRUE(v->getStateData()->colorMorphRunning);
  frame(v, 0.7);
  EXPECT_FALSE(v->getStateData()->colorMorphRunning);
  EXPECT_EQ(str(v->getStateData()->currentItem.colorState), "Hover");
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-press"))), "");
  EXPECT_EQ(counter_->count, 1);
  // The wheel runs no commands; leaving runs "mouse-exit" before clearing hover.
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-wheel"))), "");
  EXPECT_EQ(counter_->count, 1);
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-exit"))), "");
  EXPECT_EQ(counter_->count, 2);
  EXPECT_FALSE(v->isStateActive(CString("hover")));
}

TEST_F(CViewStateTest, MissingTargetIsLoggedAndTheNextRuns) {
  CView* v = view("ui.root.commands");
  CRecordingConsole console;
  CAttrMap data;
  data.findOrInsert(CString("x"))->value.setInt(7);
  data.findOrInsert(CString("y"))->value.setInt(9);
  ASSERT_EQ(takeMessage(v->runCommand(CString("go"), &data)), "");
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Target not found: '^nobody' (command go) // ui.root.commands");
  EXPECT_EQ(counter_->count, 1);
  EXPECT_EQ(counter_->lastX, 7);
  // Without data nothing is forwarded.
  ASSERT_EQ(takeMessage(v->runCommand(CString("go"), nullptr)), "");
  EXPECT_EQ(counter_->lastX, 0);
}

TEST_F(CViewStateTest, CommandsRunInOrderAndStopAtTheFirstError) {
  CView* v = view("ui.root.commands");
  EXPECT_EQ(takeMessage(v->runCommand(CString("chain"), nullptr)), "Counter failed.");
  EXPECT_EQ(counter_->count, 0);
  ASSERT_EQ(takeMessage(v->runCommand(CString("toggle"), nullptr)), "");
  EXPECT_EQ(v->getAttrInt("is-new-flag"), 1);
  ASSERT_EQ(takeMessage(v->runCommand(CString("toggle"), nullptr)), "");
  EXPECT_EQ(v->getAttrInt("is-new-flag"), 0);
  EXPECT_EQ(takeMessage(v->runCommand(CString("no-such-event"), nullptr)), "");
}

TEST_F(CViewStateTest, CommandsDetachedWhileTheListRunsAreSkipped) {
  CView* v = view("ui.root.commands");
  // The first command's event releases both commands of the event, emptying
  // and removing the list that runCommand walks.
  counter_->onCount = [this]() {
    for (const char* name : {"ui.root.commands.first", "ui.root.commands.second"}) {
      if (CObject* command = tree_->findObject(CString(name)))
        command->releaseObject();
    }
  };
  ASSERT_EQ(takeMessage(v->runCommand(CString("detach"), nullptr)), "");
  EXPECT_EQ(counter_->count, 1);
  EXPECT_EQ(v->getStateData()->commandMap.lookup(CString("detach")), nullptr);
  counter_->onCount = nullptr;
}

TEST_F(CViewStateTest, ACommandLeavesTheEventItWasBoundTo) {
  CView* v = view("ui.root.commands");
  CObject* command = tree_->findObject(CString("ui.root.commands.toggle"));
  ASSERT_EQ(takeMessage(command->setAttrText(CString("on-event"), CString("elsewhere"), true)), "");
  command->releaseObject();
  EXPECT_EQ(v->getStateData()->commandMap.lookup(CString("toggle")), nullptr);
  EXPECT_EQ(takeMessage(v->runCommand(CString("toggle"), nullptr)), "");
}

TEST_F(CViewStateTest, ControlFlags) {
  CView* v = view("ui.root.flags");
  EXPECT_TRUE(v->isClickThrough());
  EXPECT_TRUE(v->isFocusable());
  EXPECT_TRUE(v->isIntercepting());
  EXPECT_TRUE(v->isInterceptingAllowChilds());
  EXPECT_FALSE(v->isInterceptingHoverOther());
  // Click-through follows its attribute; the other flags keep their value from init.
  ASSERT_EQ(takeMessage(v->setAttrText(CString("is-click-through"), CString("false"), true)), "");
  ASSERT_EQ(takeMessage(v->setAttrText(CString("is-focusable"), CString("false"), true)), "");
  EXPECT_FALSE(v->isClickThrough());
  EXPECT_TRUE(v->isFocusable());
  // Hover without commands; focus and keys do nothing by default.
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-enter"))), "");
  EXPECT_TRUE(v->isStateActive(CString("hover")));
  ASSERT_EQ(takeMessage(v->runEvent(CString("key-press"))), "");
  ASSERT_EQ(takeMessage(v->runEvent(CString("focus"))), "");
  ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-exit"))), "");
  EXPECT_FALSE(v->isStateActive(CString("hover")));
  // No window: releasing the focus does nothing.
  EXPECT_EQ(takeMessage(v->releaseFocus()), "");
}

TEST_F(CViewStateTest, DisablingRunsMouseExitOncePerChange) {
  CView* v = view("ui.root.hovering");
  ASSERT_EQ(takeMessage(v->setDisabled(true)), "");
  ASSERT_EQ(takeMessage(v->setDisabled(true)), "");
  EXPECT_EQ(counter_->count, 1);
  EXPECT_TRUE(v->isDisabled());
  ASSERT_EQ(takeMessage(v->setAttrText(CString("is-disabled"), CString("false"), true)), "");
  EXPECT_EQ(counter_->count, 2);
  EXPECT_FALSE(v->isDisabled());
}

} // namespace
} // namespace kel

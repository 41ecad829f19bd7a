// Drag tracking: deltas and values under range and clamp limits, locks,
// precision from the global settings (and without them), cursor hiding,
// warping and restoring through the window shared data, master drags, and
// the input-device state read from event data.

#include "UI/Windows/CDragInfo.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CWindowTestSupport.h"
#include "Support/CRecordingUIPlatform.h"
#include "Support/CLogTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel::test {
namespace {

// Records what the shared data asks of the system cursor.
class CFakeCursorDevice : public CUIPlatformCursor {
public:
  bool queryPointer(CPointerState& out) override {
    out = state;
    return true;
  }
  // Calls are kept in order, so {true, false} shows a hide followed by one show.
  void setCursorHidden(bool hidden) override { hiddenCalls.push_back(hidden); }
  void warpPointer(f64 x, f64 y) override { warps.push_back({x, y}); }
  CPointerState state;
  std::vector<bool> hiddenCalls;
  std::vector<std::pair<f64, f64>> warps;
};

// The view side of a drag: window at screen origin (100, 50), density 2.
class CTestDragHost : public CDragHost {
public:
  CObject* getDragObject() override { return object; }
  CHIDInfo* getCursorState() override { return &shared->getHIDInfo(); }
  void getWindowScreenOrigin(f64& x, f64& y) override {
    x = 100.0;
    y = 50.0;
  }
  f64 getPixelDensity() override { return 2.0; }
  f64 getWindowScale() override { return 1.0; }
  void setCursorShown(bool shown) override { shared->showCursor(shown); }
  // Turns window pixels back into screen points, the same conversion as pointerAt: (20, 30)
  // becomes (20 / 2 + 100, 30 / 2 + 50) = (110, 65).
  void moveMouseCursor(f64 x, f64 y) override { shared->moveMouseCursor(x / 2.0 + 100.0, y / 2.0 + 50.0); }
  void moveMouseCursorInView(f64 x, f64 y) override { moveMouseCursor(x + 10.0, y + 20.0); }
  CError* wrapAroundMouseCursor() override {
    ++wraps;
    if (failWrap)
      return KEL_ERROR("@kelstr_test_wrap Wrap failed.");
    shared->wrapAroundMouseCursor();
    return nullptr;
  }
  CObject* object = nullptr;
  CWindowSharedData* shared = nullptr;
  int wraps = 0;
  bool failWrap = false;
};

class CDragInfoTest : public CEventTreeTest {
protected:
  void SetUp() override {
    registerWindowTestCreators();
    CEventTreeTest::SetUp();
    shared_ = static_cast<CWindowSharedData*>(add(ui_, "ui:window-shared-data", "window-shared-data"));
    shared_->setCursorDevice(&device_);
    // One 1000 x 800 screen, all of it usable.
    platform_.screens = {{{0, 0, 1000, 800}, {0, 0, 1000, 800}}};
    host_.shared = shared_;
    host_.object = add(ui_, "core:object", "view");
  }
  void TearDown() override {
    // The drag has to let go before the base class takes the tree down: it can have a handler in
    // the shared data's input state, and its settings are bound to an object of the tree. Stopping
    // an idle drag does nothing, so a test may already have stopped it.
    drag_.stopDrag();
    drag_.settings.unbind();
    CEventTreeTest::TearDown();
  }
  CGlobalSettings* addSettings() {
    return static_cast<CGlobalSettings*>(add(ui_, "ui:global-settings", "global-settings"));
  }
  // The pointer moves to window pixels (x, y): screen points of the origin-2 window.
  void pointerAt(f64 x, f64 y) {
    CHIDInfo& state = shared_->getHIDInfo();
    state.x = state.dragX = x / 2.0 + 100.0;
    state.y = state.dragY = y / 2.0 + 50.0;
  }
  void start(bool vertical = false, bool hide = false, bool restore = false, CDragInfo* master = nullptr) {
    CError* error = drag_.startDrag(&host_, master, vertical, hide, restore);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CRecordingUIPlatform platform_;
  CFakeCursorDevice device_;
  CTestDragHost host_;
  CWindowSharedData* shared_ = nullptr;
  CDragInfo drag_;
};

TEST_F(CDragInfoTest, ARangeDragCutsTheDeltasAtItsLimits) {
  addSettings();
  pointerAt(0, 0);
  start();
  drag_.setRange(-50.0, 50.0);
  std::vector<f64> dx;
  std::vector<f64> values;
  f64 x = 0.0;
  for (f64 move : {40.0, 20.0, 10.0, -30.0}) {
    x += move;
    pointerAt(x, 0);
    // The second argument turns range mode on. When the pointer reaches 60 the value stops at 50,
    // so the delta is cut from 20 to 10, and the next one to 0. On the way back, -30 counts in
    // full from 50 and gives 20, with no dead stretch. The raw sum ignores the limits: 40 + 20 +
    // 10 - 30 = 40.
    drag_.processMouseMove(false, true);
    dx.push_back(drag_.item(0)->dx);
    values.push_back(drag_.item(0)->valueX);
  }
  EXPECT_EQ(dx, (std::vector<f64>{40.0, 10.0, 0.0, -30.0}));
  EXPECT_EQ(values, (std::vector<f64>{40.0, 50.0, 50.0, 20.0}));
  EXPECT_DOUBLE_EQ(drag_.item(0)->rawX, 40.0);
}

TEST_F(CDragInfoTest, OutsideRangeModeTheLimitsOnlyClampTheValues) {
  addSettings();
  pointerAt(0, 0);
  start();
  drag_.hasMaxX = true;
  drag_.maxX = 50.0;
  pointerAt(40, 0);
  drag_.processMouseMove(false, false);
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 40.0);
  pointerAt(60, 0);
  drag_.processMouseMove(false, false);
  // The move from 40 to 60 keeps its full delta of 20 although the value can only rise to 50. In
  // range mode it would have been cut to 10.
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 20.0);
  EXPECT_DOUBLE_EQ(drag_.item(0)->valueX, 50.0);
  // A lock holds the value while the raw movement keeps counting.
  drag_.isLockX = true;
  // While the axis is locked, the item's value is lockValueX, whatever had been added up before,
  // and the delta is 0, so code that sums deltas stands still too.
  drag_.item(0)->lockValueX = 7.0;
  pointerAt(70, 0);
  drag_.processMouseMove(false, false);
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 0.0);
  EXPECT_DOUBLE_EQ(drag_.item(0)->valueX, 7.0);
  EXPECT_DOUBLE_EQ(drag_.item(0)->rawX, 70.0);
}

TEST_F(CDragInfoTest, ShiftPrecisionComesLiveFromTheSettings) {
  CGlobalSettings* settings = addSettings();
  ASSERT_EQ(takeMessage(settings->setAttrText(CString("shift-key-precision"), CString("1"), true)), "");
  pointerAt(0, 0);
  start();
  pointerAt(10, 0);
  drag_.processMouseMove(true, false);
  EXPECT_NEAR(drag_.item(0)->dx, 1.0, 1e-12);
  // The setting changes while the drag is running and applies to the next move without a restart.
  // At 1, 10 pixels under shift counted as 1; at 0, 3 pixels count as 2.
  ASSERT_EQ(takeMessage(settings->setAttrText(CString("shift-key-precision"), CString("0"), true)), "");
  pointerAt(13, 0);
  drag_.processMouseMove(true, false);
  EXPECT_NEAR(drag_.item(0)->dx, 2.0, 1e-12);
  pointerAt(20, 0);
  drag_.processMouseMove(false, false);
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 7.0);
}

TEST_F(CDragInfoTest, WithoutSettingsThePrecisionIsOneAndTabletModeOff) {
  CRecordingConsole console;
  pointerAt(0, 0);
  start(false, true, false);
  pointerAt(10, 0);
  drag_.processMouseMove(true, false);
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 10.0);
  EXPECT_TRUE(drag_.isCursorHidden); // not tablet mode
  EXPECT_FALSE(console.lines.empty()); // the missing object is logged
}

TEST_F(CDragInfoTest, TheCursorHidesAtTheFirstMoveAndComesBackAtTheStart) {
  addSettings();
  pointerAt(20, 30);
  start(false, true, true);
  // Hiding waits for the first movement, so a press without a move leaves the cursor alone.
  EXPECT_TRUE(device_.hiddenCalls.empty());
  pointerAt(40, 30);
  drag_.processMouseMove(false, false);
  EXPECT_EQ(device_.hiddenCalls, (std::vector<bool>{true}));
  drag_.stopDrag();
  EXPECT_EQ(device_.hiddenCalls, (std::vector<bool>{true, false}));
  ASSERT_EQ(device_.warps.size(), 1u);
  EXPECT_DOUBLE_EQ(device_.warps[0].first, 110.0); // 20 / 2 + 100
  EXPECT_DOUBLE_EQ(device_.warps[0].second, 65.0);
  // Both counts back at 0 mean that the hide was undone exactly once and the drag's handler is
  // gone. A leftover would carry over into later drags on the same shared data.
  EXPECT_EQ(shared_->getHIDInfo().hideCount, 0);
  EXPECT_EQ(shared_->getHIDInfo().handlers.count(), 0);
  drag_.stopDrag(); // a second stop does nothing
  EXPECT_EQ(device_.warps.size(), 1u);
}

TEST_F(CDragInfoTest, AWarpByTheProgramIsNoMovement) {
  addSettings();
  pointerAt(0, 0);
  start(false, true, false);
  start(false, true, false); // registered once
  EXPECT_EQ(shared_->getHIDInfo().handlers.count(), 1);
  pointerAt(30, 0);
  drag_.processMouseMove(false, false);
  drag_.keepCursorAtStart();
  ASSERT_EQ(device_.warps.size(), 1u);
  // lastX follows the warp back to 0. Had it stayed at 30, the next position, 5, would give a
  // delta of -25 instead of 5.
  EXPECT_DOUBLE_EQ(drag_.lastX, 0.0);
  pointerAt(5, 0);
  drag_.processMouseMove(false, false);
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 5.0);
  EXPECT_DOUBLE_EQ(drag_.item(0)->valueX, 35.0); // unbounded by the screen
  // The distance runs from the start to the present pointer position, so it is 5, while the value
  // has added up to 30 + 5 = 35.
  EXPECT_DOUBLE_EQ(drag_.getDragDistance(), 5.0);
}

TEST_F(CDragInfoTest, WrapAroundJumpsAwayFromTheScreenEdge) {
  addSettings();
  pointerAt(0, 0);
  start();
  // Screen point (960, 400) of a 1000 x 800 screen: within 70 of the right edge.
  shared_->getHIDInfo().x = shared_->getHIDInfo().dragX = 960.0;
  shared_->getHIDInfo().y = shared_->getHIDInfo().dragY = 400.0;
  drag_.wrapAroundCursor();
  ASSERT_EQ(device_.warps.size(), 1u);
  // The jump of 860 is the width of 1000 less 70 at both sides. It lands at 100, clear of the left
  // edge's own 70, so the next call does not jump back.
  EXPECT_DOUBLE_EQ(device_.warps[0].first, 960.0 - 860.0);
  EXPECT_DOUBLE_EQ(device_.warps[0].second, 400.0);
  EXPECT_DOUBLE_EQ(drag_.lastX, (100.0 - 100.0) * 2.0);
  // Away from the edges nothing moves; a failing wrap is logged and the drag goes on.
  EXPECT_FALSE(shared_->wrapAroundMouseCursor());
  host_.failWrap = true;
  CRecordingConsole console;
  drag_.wrapAroundCursor();
  ASSERT_FALSE(console.lines.empty());
  // The logged line holds only the text after the "@kelstr_test_wrap" key that the error was made
  // with.
  EXPECT_EQ(console.lines.front(), "Wrap failed.");
  EXPECT_TRUE(drag_.isActive);
}

TEST_F(CDragInfoTest, TabletModeNeverHidesWarpsOrWraps) {
  CGlobalSettings* settings = addSettings();
  pointerAt(0, 0);
  start(false, true, true);
  pointerAt(10, 0);
  drag_.processMouseMove(false, false);
  EXPECT_TRUE(drag_.isCursorHidden);
  // Switched on mid-drag: the hidden cursor is still shown again at the stop.
  ASSERT_EQ(takeMessage(settings->setAttrText(CString("tablet-mode"), CString("true"), true)), "");
  drag_.keepCursorAtStart();
  drag_.wrapAroundCursor();
  drag_.stopDrag();
  EXPECT_TRUE(device_.warps.empty());
  EXPECT_EQ(host_.wraps, 0);
  EXPECT_EQ(device_.hiddenCalls, (std::vector<bool>{true, false}));
  start(false, true, true);
  pointerAt(30, 0);
  drag_.processMouseMove(false, false);
  drag_.stopDrag();
  // The two calls are still those of the first drag: one begun in tablet mode neither hides the
  // cursor nor shows it.
  EXPECT_EQ(device_.hiddenCalls.size(), 2u);
}

TEST_F(CDragInfoTest, ASlaveFollowsItsMaster) {
  addSettings();
  pointerAt(0, 0);
  start();
  CDragInfo slave;
  pointerAt(500, 0); // the slave's own position does not count
  ASSERT_EQ(takeMessage(slave.startDrag(&host_, &drag_, false, false, false)), "");
  EXPECT_DOUBLE_EQ(slave.startX, 0.0);
  // The master handles the move first. The slave, which took its start of 0 from the master, then
  // reports the same 500 - 0 = 500.
  drag_.processMouseMove(false, false);
  slave.processMouseMove(false, false);
  EXPECT_DOUBLE_EQ(slave.item(0)->dx, 500.0);
  EXPECT_DOUBLE_EQ(slave.item(0)->valueX, 500.0);
  // TearDown stops only drag_, so this local drag must be stopped and unbound here, before it goes
  // out of scope and the tree is taken down.
  slave.stopDrag();
  slave.settings.unbind();
}

TEST_F(CDragInfoTest, LimitsFromOneSideAndFromRects) {
  addSettings();
  pointerAt(0, 0);
  start(true);
  drag_.setOneSidedLimit();
  EXPECT_TRUE(drag_.hasMinY);
  EXPECT_FALSE(drag_.hasMaxY);
  EXPECT_DOUBLE_EQ(drag_.minY, 0.0);
  const f64 bound[4] = {0, 0, 100, 80};
  const f64 rect[4] = {10, 20, 30, 40};
  drag_.setLimitsFromRects(bound, rect);
  // The rects are x, y, width and height. The inner one may move until it has just left the bound:
  // left by 10 + 30 = 40, up by 20 + 40 = 60, right by 100 - 10 = 90, down by 80 - 20 = 60.
  EXPECT_DOUBLE_EQ(drag_.minX, -40.0);
  EXPECT_DOUBLE_EQ(drag_.minY, -60.0);
  EXPECT_DOUBLE_EQ(drag_.maxX, 90.0);
  EXPECT_DOUBLE_EQ(drag_.maxY, 60.0);
  // An idle drag does not move.
  drag_.stopDrag();
  pointerAt(9, 9);
  drag_.processMouseMove(false, false);
  EXPECT_DOUBLE_EQ(drag_.item(0)->dx, 0.0);
  const f64 centre[4] = {0, 0, 20, 10};
  drag_.moveCursorToRectCenter(centre);
  ASSERT_EQ(device_.warps.size(), 1u);
  // The centre (10, 5) plus the view's offset (10, 20) is (20, 25) in window pixels. It becomes
  // the new start although no drag is active.
  EXPECT_DOUBLE_EQ(drag_.startX, 20.0);
  EXPECT_DOUBLE_EQ(drag_.startY, 25.0);
}

TEST(CHIDInfoTest, EventDataAndTheSystemState) {
  CHIDInfo state;
  CAttrMap data;
  data.findOrInsert(CString("x"))->value.setDouble(12.5);
  data.findOrInsert(CString("y"))->value.setText(CString("not a number"));
  data.findOrInsert(CString("is-button-l"))->value.setBool(true);
  data.findOrInsert(CString("is-ctrl"))->value.setBool(true);
  state.readEventState(data, false);
  EXPECT_DOUBLE_EQ(state.x, 12.5);
  // Text that is not a number reads as 0, and a flag that is absent, such as shift here, reads as
  // false.
  EXPECT_DOUBLE_EQ(state.y, 0.0);
  EXPECT_DOUBLE_EQ(state.dragX, 12.5);
  EXPECT_TRUE(state.isButtonL);
  EXPECT_TRUE(state.isCtrl);
  EXPECT_FALSE(state.isShift);
  CAttrMap positionOnly;
  positionOnly.findOrInsert(CString("x"))->value.setDouble(3.0);
  // With the second argument true the buttons stay as they were, although this data has no entry
  // for them.
  state.readEventState(positionOnly, true);
  EXPECT_TRUE(state.isButtonL); // kept
  CFakeCursorDevice device;
  device.state = CPointerState{7.0, 8.0, true, false, true, false, true};
  // With both flags false the position stays at 3, while keys and buttons come from the device:
  // ctrl, set by the event data above, is cleared. With both true, below, the position is taken as
  // well.
  state.readSystemState(&device, false, false);
  EXPECT_DOUBLE_EQ(state.x, 3.0);
  EXPECT_TRUE(state.isAlt);
  EXPECT_FALSE(state.isCtrl);
  EXPECT_TRUE(state.isButtonR);
  state.readSystemState(&device, true, true);
  EXPECT_DOUBLE_EQ(state.dragY, 8.0);
}

} // namespace
} // namespace kel::test

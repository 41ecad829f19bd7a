// The parameter controller over ui-params bridged to a linked instance:
// drag arithmetic and precision, wheel steps, snapping, range pinning, undo
// records per gesture, group-wide changes, deferred writing and followers.

#include "Support/CParamControlTestSupport.h"

#include <cmath>

namespace kel::bindingtest {
namespace {

using CUIParamControllerTest = CParamControlTest;

constexpr f64 kEps = 1e-9;

// plugin.modMain.ratio runs 1..20: plain of a normalised value.
f64 ratioPlain(f64 normalised) {
  return 1.0 + 19.0 * normalised;
}

// The value follows the whole distance from the press at global precision x
// sensitivity; one record, named after the parameter, that undo takes back.
TEST_F(CUIParamControllerTest, AShiftDragMovesByDistanceTimesPrecisionAsOneUndoRecord) {
  struct Case {
    const char* sensitivity;
    std::vector<f64> pointerY; // press at 100, then each move
    f64 expectedRise;
  };
  const Case cases[] = {
      {"1.0", {50.0, 0.0}, 100.0 * 0.004},      // 100 px up in two moves
      {"1.0", {-100.0, 50.0}, 50.0 * 0.004},    // past and back: only the total counts
      {"0.5", {0.0}, 100.0 * 0.004 * 0.5},
      {"", {0.0}, 0.0},                         // no sensitivity: the drag is frozen
  };
  CUIParam* ratio = uiParamOf("ratio", "ratio");
  i32 n = 0;
  for (const Case& c : cases) {
    const std::string name = "knob" + std::to_string(n++);
    CUIParamController* ctl = controller(name.c_str(), "ratio", {{"sensitivity", c.sensitivity}});
    const f64 start = ratio->getValue(0)[0];
    pointerAt(10.0, 100.0);
    ctl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
    for (f64 y : c.pointerY) {
      pointerAt(10.0, y);
      ctl->advanceDrag(false, false);
    }
    ctl->finishDrag();
    drain();
    EXPECT_NEAR(ratio->getValue(0)[0], start + c.expectedRise, kEps) << c.sensitivity;
    EXPECT_NEAR(group("ratio", 0)[0], ratioPlain(start + c.expectedRise), 1e-6);
    EXPECT_EQ(applied(), std::vector<std::string>{"Ratio change (Kick)"}) << c.sensitivity;
    undo();
    EXPECT_NEAR(group("ratio", 0)[0], 2.0, 1e-9);
    EXPECT_FALSE(ctl->getDragInfo().isActive);
  }
}

// Horizontal controllers raise the value to the right; the pixel-to-point
// factor of the window divides the precision.
TEST_F(CUIParamControllerTest, AHorizontalDragRaisesToTheRight) {
  CUIParam* ratio = uiParamOf("ratio", "ratio");
  CUIParamController* ctl = controller("knob", "ratio", {{"is-vertical", "false"}});
  const f64 start = ratio->getValue(0)[0];
  pointerAt(0.0, 0.0);
  ctl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  pointerAt(30.0, -500.0);
  ctl->advanceDrag(false, false);
  EXPECT_NEAR(ratio->getValue(0)[0], start + 30.0 * 0.004, kEps);
  // Shift scales the movement by the shift-key precision.
  pointerAt(70.0, -500.0);
  ctl->advanceDrag(true, false);
  EXPECT_NEAR(ratio->getValue(0)[0], start + (30.0 + 40.0 * 0.25) * 0.004, kEps);
  ctl->finishDrag();
}

// A discrete parameter lands on whole plain values while dragged and moves
// exactly one plain unit per wheel event; a continuous one moves by delta x
// wheel precision (x shift precision); every event is one undo record.
TEST_F(CUIParamControllerTest, WheelStepsAndDiscreteSnapping) {
  CUIParam* bands = uiParamOf("bands", "bands");
  CUIParam* ratio = uiParamOf("ratio", "ratio");
  CUIParamController* bandsCtl = controller("bands-knob", "bands");
  CUIParamController* ratioCtl = controller("ratio-knob", "ratio");
  struct Case {
    CUIParamController* ctl;
    const char* shortName;
    f64 delta;
    bool shift;
    f64 plainAfter;
  };
  const Case cases[] = {
      {bandsCtl, "bands", 1.0, false, 5.0},   {bandsCtl, "bands", 0.5, false, 5.0},
      {bandsCtl, "bands", 0.01, false, 3.0},  {bandsCtl, "bands", 0.0, false, 3.0},
      {bandsCtl, "bands", -1.0, true, 3.0},   {ratioCtl, "ratio", 1.0, false, 2.0 + 19.0 * 0.02},
      {ratioCtl, "ratio", 1.0, true, 2.0 + 19.0 * 0.02 * 0.25}, {ratioCtl, "ratio", -1.0, false, 2.0 - 19.0 * 0.02},
  };
  for (const Case& c : cases) {
    c.ctl->applyWheel(0, 1, c.shift, c.delta);
    drain();
    EXPECT_NEAR(group(c.shortName, 0)[0], c.plainAfter, 1e-9) << c.shortName << " " << c.delta;
    EXPECT_EQ(applied().size(), 1u) << c.shortName << " " << c.delta;
    undo();
  }
  // 30 px up: 4 + 8 x 0.12 = 4.96 plain, snapped to 5.
  pointerAt(0.0, 30.0);
  bandsCtl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  pointerAt(0.0, 0.0);
  bandsCtl->advanceDrag(false, false);
  EXPECT_DOUBLE_EQ(bands->getPlainValue(0)[0], 5.0);
  bandsCtl->finishDrag();
  (void)ratio;
}

// A wheel event while the drag's change is open does nothing; one after the
// press but before the first move carries the drag's start along.
TEST_F(CUIParamControllerTest, AWheelEventDuringADragOnlyCountsBeforeTheFirstMove) {
  CUIParam* ratio = uiParamOf("ratio", "ratio");
  CUIParamController* ctl = controller("knob", "ratio");
  const f64 start = ratio->getValue(0)[0];
  pointerAt(0.0, 100.0);
  ctl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  ctl->applyWheel(0, 1, false, 1.0);
  EXPECT_NEAR(ratio->getValue(0)[0], start + 0.02, kEps);
  pointerAt(0.0, 90.0);
  ctl->advanceDrag(false, false);
  EXPECT_NEAR(ratio->getValue(0)[0], start + 0.02 + 0.04, kEps);
  ASSERT_TRUE(ctl->isChangeOpen());
  ctl->applyWheel(0, 1, false, 1.0);
  EXPECT_NEAR(ratio->getValue(0)[0], start + 0.06, kEps);
  ctl->finishDrag();
  drain();
  EXPECT_EQ(applied(), (std::vector<std::string>{"Ratio change (Kick)", "Ratio change (Kick)"}));
}

// limitAtRange pins the drag once the value passes the end: going on that
// way changes nothing, and coming back counts at once.
TEST_F(CUIParamControllerTest, RangeLimitPinsTheDragAtTheEnd) {
  CUIParam* ratio = uiParamOf("ratio", "ratio");
  for (bool limit : {false, true}) {
    CUIParamController* ctl = controller(limit ? "limited" : "free", "ratio");
    const f64 start = ratio->getValue(0)[0];
    pointerAt(0.0, 0.0);
    ctl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
    for (f64 y : {-300.0, -400.0, -300.0}) {
      pointerAt(0.0, y);
      ctl->advanceDrag(false, limit);
    }
    const f64 expected = limit ? start + 200.0 * 0.004 : 1.0; // free: 1.25, kept at the end by the bridge
    EXPECT_NEAR(ratio->getValue(0)[0], expected, kEps) << limit;
    ctl->finishDrag();
    undo();
  }
}

// With the multi-change display shown, a drag moves the same element of
// every listed group by the same difference, in one undo record.
TEST_F(CUIParamControllerTest, GroupWideDragMovesEveryActiveGroupByTheSameDifference) {
  for (i32 g = 0; g < 4; ++g)
    collectortest::applyFloat(param("threshold"), g, 0, {g == 2 ? -24.0 : -12.0});
  drain();
  CUIParam* threshold = uiParamOf("threshold", "threshold");
  activeGroups({"Kick;1", "Hats;3", "Toms;4", "broken", "x;y;z"});
  CUIParamController* ctl = controller("knob", "threshold", {{"active-audio-groups", "ui.groups"}});
  ctl->multiGroupFlag = true;
  pointerAt(0.0, 25.0);
  ctl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  pointerAt(0.0, 0.0);
  ctl->advanceDrag(false, false); // +0.1 normalised = +7.2 dB
  ctl->finishDrag();
  drain();
  EXPECT_EQ(ctl->getActiveGroups().count(), 3);
  const f64 expected[] = {-4.8, -12.0, -16.8, -4.8};
  for (i32 g = 0; g < 4; ++g) {
    ASSERT_EQ(group("threshold", g).size(), 1u) << g;
    EXPECT_NEAR(group("threshold", g)[0], expected[g], 1e-9) << g;
  }
  ASSERT_EQ(applied().size(), 1u);
  undo();
  const f64 before[] = {-12.0, -12.0, -24.0, -12.0};
  for (i32 g = 0; g < 4; ++g) {
    ASSERT_EQ(group("threshold", g).size(), 1u) << g;
    EXPECT_NEAR(group("threshold", g)[0], before[g], 1e-9) << g;
  }
  (void)threshold;
}

// "scale" collapses onto the centre of all elements without a factor; the
// count ui-param's 2.5 makes "all" three elements.
TEST_F(CUIParamControllerTest, ScaleEventsWorkAboutTheCentreOfAllElements) {
  uiParamOf("points", "points");
  CUIParam* count = uiParamOf("count", "ratio");
  count->setPlainValue(0, -1, CUIParamValue(2.5));
  drain();
  CUIParamController* ctl = controller("knob", "points", {{"ui-param-count", "ui.params.count"}});
  EXPECT_EQ(ctl->getFullRangeCount(), 0); // targets are looked up at first use
  CAttrMap record;
  EXPECT_EQ(ctl->runEvent(CString("scale"), &record), nullptr);
  drain();
  EXPECT_EQ(ctl->getFullRangeCount(), 3);
  EXPECT_EQ(group("points", 0), (std::vector<f64>{2.0, 2.0, 2.0}));
  EXPECT_EQ(applied().size(), 1u);
  undo();
  // Elements 0 and 1 halved about the centre of all three (2).
  record.findOrInsert(CString("scale"))->value.setDouble(0.5);
  record.findOrInsert(CString("element"))->value.setInt(0);
  record.findOrInsert(CString("element-count"))->value.setInt(2);
  EXPECT_EQ(ctl->runEvent(CString("scale"), &record), nullptr);
  drain();
  const std::vector<f64> scaled = group("points", 0);
  ASSERT_EQ(scaled.size(), 3u);
  EXPECT_NEAR(scaled[0], 1.5, 1e-9);
  EXPECT_NEAR(scaled[1], 2.0, 1e-9);
  EXPECT_NEAR(scaled[2], 3.0, 1e-9);
}

// The events drive a scale drag: the percentage reaches the readout, which
// is shown at the start and hidden at the finish.
TEST_F(CUIParamControllerTest, ScaleDragEventsDriveTheReadout) {
  uiParamOf("points", "points");
  auto* box = stage<CView>(root_, "ui:view", "box", {{"is-hidden", "1"}});
  auto* readout = stage<CView>(box, "ui:view", "readout", {});
  CUIParamController* ctl = controller("knob", "points", {{"scale-readout", "ui.root.box.readout"}});
  pointerAt(0.0, 0.0);
  CAttrMap none;
  EXPECT_EQ(ctl->runEvent(CString("start-scale"), &none), nullptr);
  EXPECT_EQ(readout->getAttrString("title"), CString("100%"));
  EXPECT_EQ(box->getAttrInt("is-hidden"), 0);
  pointerAt(0.0, -125.0); // d = -0.5: factor 1.5
  EXPECT_EQ(ctl->runEvent(CString("advance-scale"), &none), nullptr);
  EXPECT_EQ(readout->getAttrString("title"), CString("150%"));
  EXPECT_EQ(ctl->runEvent(CString("finish-scale")), nullptr);
  drain();
  EXPECT_EQ(box->getAttrInt("is-hidden"), 1);
  // 0.1, 0.2, 0.3 about 0.2 by 1.5.
  const std::vector<f64> after = group("points", 0);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NEAR(after[0], 0.5, 1e-9);
  EXPECT_NEAR(after[1], 2.0, 1e-9);
  EXPECT_NEAR(after[2], 3.5, 1e-9);
  EXPECT_EQ(applied(), (std::vector<std::string>{"Points change (Kick)"}));
}

// With "update-fps" the moves wait for the timer's tick, and the release
// flushes the last one before closing the record.
TEST_F(CUIParamControllerTest, DeferredWritingWaitsForTheTickAndFlushesOnRelease) {
  CUIParam* ratio = uiParamOf("ratio", "ratio");
  CUIParamController* ctl = controller("knob", "ratio", {{"update-fps", "30"}});
  ASSERT_NE(ctl->getUpdateTimer(), nullptr);
  const f64 start = ratio->getValue(0)[0];
  pointerAt(0.0, 0.0);
  ctl->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  pointerAt(0.0, -10.0);
  ctl->advanceDrag(false, false);
  EXPECT_NEAR(ratio->getValue(0)[0], start, kEps);
  EXPECT_EQ(ctl->getPendingValues().count(), 1);
  drain();
  EXPECT_NEAR(ratio->getValue(0)[0], start + 0.04, kEps);
  pointerAt(0.0, -20.0);
  ctl->advanceDrag(false, false);
  ctl->finishDrag();
  drain();
  EXPECT_NEAR(ratio->getValue(0)[0], start + 0.08, kEps);
  EXPECT_EQ(applied(), (std::vector<std::string>{"Ratio change (Kick)"}));
  EXPECT_EQ(ctl->setAttrInt(CString("update-fps"), 0), nullptr);
  EXPECT_EQ(ctl->getUpdateTimer(), nullptr);
}

// A follower copies its master's movement; on the same bridge in one group it
// opens no record of its own, so the linked drag is one undo step.
TEST_F(CUIParamControllerTest, AFollowerOnTheMastersBridgeAddsNoRecord) {
  CUIParam* a = uiParamOf("a", "points");
  uiParamOf("b", "points");
  CUIParamController* master = controller("master", "a");
  CUIParamController* follower = controller("follower", "b");
  pointerAt(0.0, 0.0);
  master->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  follower->startDrag(CUIParamController::kShift, 1, 1, master, false, false);
  pointerAt(0.0, -25.0);
  master->advanceDrag(false, false);
  follower->advanceDrag(false, false);
  EXPECT_FALSE(follower->isChangeOpen());
  follower->finishDrag();
  master->finishDrag();
  drain();
  const std::vector<f64> points = group("points", 0);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_NEAR(points[0], 2.0, 1e-9);
  EXPECT_NEAR(points[1], 3.0, 1e-9);
  EXPECT_EQ(applied().size(), 1u);
  (void)a;
}

// A reset puts the elements back to their defaults, one record per element.
TEST_F(CUIParamControllerTest, ResetPutsDefaultsBack) {
  uiParamOf("points", "points");
  collectortest::applyFloat(param("points"), 0, 0, {5.0, 6.0, 7.0});
  drain();
  CUIParamController* ctl = controller("knob", "points");
  ctl->resetElements(1, 1);
  drain();
  EXPECT_EQ(group("points", 0), (std::vector<f64>{5.0, 2.0, 7.0}));
  ctl->resetElements(-1, -1);
  drain();
  EXPECT_EQ(group("points", 0), (std::vector<f64>{1.0, 2.0, 3.0}));
}

} // namespace
} // namespace kel::bindingtest

// The knob over a ui-param bridged to a linked instance: radial values and
// hit zones, presses and drags through its controller, frames picked for a
// value in each image-set style, zero marks, hover fade and enabled state.

#include "CKnobTestSupport.h"

#include "Audio/Converters/CAudioParamConverterGain.h"

#include <cmath>
#include <numbers>

namespace kel::bindingtest {
namespace {

// A point at fraction t of a turn (0 left, 0.25 up, clockwise on screen)
// around the knob's centre (50, 40), 30 px out (in the ring).
std::pair<f64, f64> pointAt(f64 t) {
  const f64 a = (t - 0.5) * 2.0 * std::numbers::pi;
  return {50.0 + 30.0 * std::cos(a), 40.0 + 30.0 * std::sin(a)};
}

TEST_F(CKnobTest, RadialValuesOverTheZoneAndItsDeadZone) {
  CKnob* k = knob("knob", "threshold");
  struct Case {
    f64 t;
    f64 expected;
  };
  const Case cases[] = {
      {0.25, 0.36 / 0.71}, // up: 0.507
      {0.5, 0.61 / 0.71},  // right: 0.859
      {0.0, 0.11 / 0.71},  // left: 0.155
      {0.60, 1.0},         // the zone's end
      {0.89, 0.0},         // its start
      {0.75, 0.0},         // down: dead zone, nearer the start
      {0.70, 1.0},         // dead zone, nearer the end
  };
  for (const Case& c : cases) {
    const auto [x, y] = pointAt(c.t);
    EXPECT_NEAR(k->radialValue(x, y), c.expected, 1e-9) << c.t;
  }
  EXPECT_NEAR(k->radialValue(50.0, 0.0), 0.507, 5e-4);
  EXPECT_NEAR(k->radialValue(100.0, 40.0), 0.859, 5e-4);
}

// Zones measured from the centre: inner radius 20 px, outer 38 px (width 100).
TEST_F(CKnobTest, PressesStartTheDragOfTheirZone) {
  struct Case {
    f64 x, y;
    bool radialMode;
    i32 zone;
    i32 dragMode;
  };
  const Case cases[] = {
      {50.0, 40.0, true, 0, CKnob::kLinear},   {69.9, 40.0, true, 0, CKnob::kLinear},
      {70.0, 40.0, true, 1, CKnob::kRadial},   {50.0, 2.5, true, 1, CKnob::kRadial},
      {70.0, 40.0, false, 1, CKnob::kLinear},  {88.0, 40.0, true, 2, CKnob::kNoDrag},
      {99.0, 99.0, true, 2, CKnob::kNoDrag},
  };
  CKnob* k = knob("knob", "threshold");
  for (const Case& c : cases) {
    settings_->radialKnobMode = c.radialMode;
    EXPECT_EQ(k->hitZone(c.x, c.y), c.zone) << c.x << "," << c.y;
    CAttrMap press = event({{"x", c.x}, {"y", c.y}});
    EXPECT_EQ(k->onMousePress(&press), nullptr);
    EXPECT_EQ(k->getDragMode(), c.dragMode) << c.x << "," << c.y;
    CAttrMap release;
    EXPECT_EQ(k->onMouseRelease(&release), nullptr);
  }
}

// A radial press jumps to the pointed angle, the drag follows the angle, and
// the release leaves one record named after the parameter; a double click
// resets; the wheel steps; linear drags go up.
TEST_F(CKnobTest, GesturesChangeTheParameterThroughTheController) {
  settings_->radialKnobMode = true;
  CKnob* k = knob("knob", "threshold");
  drain();
  const f64 normalisedDefault = 48.0 / 72.0;
  EXPECT_NEAR(k->getValue(), normalisedDefault, 1e-12);
  const auto up = pointAt(0.25);
  CAttrMap press = event({{"x", up.first}, {"y", up.second}});
  ASSERT_EQ(k->onMousePress(&press), nullptr);
  EXPECT_NEAR(group("threshold", 0)[0], -60.0 + 72.0 * 0.36 / 0.71, 1e-9);
  const auto right = pointAt(0.5);
  CAttrMap move = event({{"x", right.first}, {"y", right.second}, {"button", 'L'}}, {"is-button-l"});
  ASSERT_EQ(k->onMouseMove(&move), nullptr);
  CAttrMap release;
  ASSERT_EQ(k->onMouseRelease(&release), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -60.0 + 72.0 * 0.61 / 0.71, 1e-9);
  EXPECT_NEAR(k->getValue(), 0.61 / 0.71, 1e-9);
  EXPECT_EQ(applied(), (std::vector<std::string>{"Threshold change (Kick)"}));

  CAttrMap doubleClick = event({{"x", 50.0}, {"y", 40.0}}, {"is-double-click"});
  ASSERT_EQ(k->onMousePress(&doubleClick), nullptr);
  EXPECT_EQ(k->getDragMode(), CKnob::kNoDrag);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0, 1e-9);

  CAttrMap wheel = event({{"delta", 1.0}});
  ASSERT_EQ(k->onMouseWheel(&wheel), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 + 72.0 * 0.02, 1e-9);

  pointerAt(50.0, 40.0);
  CAttrMap centre = event({{"x", 50.0}, {"y", 40.0}});
  ASSERT_EQ(k->onMousePress(&centre), nullptr);
  EXPECT_EQ(k->getDragMode(), CKnob::kLinear);
  pointerAt(50.0, 15.0);
  CAttrMap drag = event({{"x", 50.0}, {"y", 15.0}, {"button", 'L'}}, {"is-button-l"});
  ASSERT_EQ(k->onMouseMove(&drag), nullptr);
  ASSERT_EQ(k->onMouseRelease(&release), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 + 72.0 * (0.02 + 25.0 * 0.004), 1e-9);
}

// Frames for a value: the layered set at 0.5 and 1/3 and before any value;
// the toothed set at 0.5, and without teeth.
TEST_F(CKnobTest, FramesPickedForTheValueInEachStyle) {
  struct Case {
    const char* imageSet;
    f64 plain; // of plugin.modMain.threshold, -60 .. 12; NaN: no value yet (element 1 of a fresh knob)
    i32 style;
    std::vector<i32> drawn;
  };
  const Case cases[] = {
      // hairlines, zero mark, background, base (fraction 0), LED 187, colour, indicator 66
      {"shared::is.knoblayered", -24.0, 2, {3, 4, 0, 1, 187, 2, 66}},
      {"shared::is.knoblayered", -36.0, 2, {3, 4, 0, 1, 167, 2, 46}},
      // static, teeth 252 + 63 mod 6, pointer 63, static colour, light 126 + 63
      {"shared::is.knobtoothed", -24.0, 4, {258, 255, 63, 259, 189}},
      {"shared::is.knobnoteeth", -24.0, 4, {258, 63, 259, 189}},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    collectortest::applyFloat(param("threshold"), 0, 0, {c.plain});
    drain();
    const std::string name = "knob" + std::to_string(n++);
    CKnob* k = knob(name.c_str(), "threshold", {{"image-set", c.imageSet}});
    EXPECT_EQ(k->getDrawStyle(), c.style) << c.imageSet;
    EXPECT_EQ(drawnIndexes(k), c.drawn) << c.imageSet << " " << c.plain;
  }
  // Fractions are clamped before they reach a range (a value of -1 before the
  // first one falls to the first frame); an empty range has no frame.
  EXPECT_EQ(CKnob::rangeFrame(6, 126, 0.0), 6);
  EXPECT_EQ(CKnob::rangeFrame(6, 126, 1.0), 126);
  EXPECT_EQ(CKnob::rangeFrame(252, 251, 0.5), -1);
}

// The zero mark sits on the 270-degree arc at the plain value 0, unless 0 is
// near either end or near the middle.
TEST_F(CKnobTest, ZeroMarkFollowsThePositionOfPlainZero) {
  struct Case {
    const char* shortName;
    bool hasMark;
  };
  const Case cases[] = {
      {"threshold", true}, // -60 .. 12: z = 0.833, theta 0: outer radius to the right
      {"outgain", false},  // -12 .. 12: the middle
      {"points", false},   // 0 .. 10: the start
      {"bands", false},    // 1 .. 9: outside
  };
  for (const Case& c : cases) {
    CKnob* k = knob(c.shortName, c.shortName);
    i32 ix = 0, iy = 0, zx = 0, zy = 0;
    k->getImagePosition(ix, iy);
    k->getZeroMarkPosition(zx, zy);
    if (c.hasMark) {
      EXPECT_EQ(zx, ix + 38) << c.shortName;
      EXPECT_EQ(zy, iy) << c.shortName;
    } else {
      EXPECT_EQ(zx, 0) << c.shortName;
      EXPECT_EQ(zy, 0) << c.shortName;
    }
  }
}

// The glow fades in over 0.15 s from the moment the mouse enters the outer
// radius; leaving half-way fades out from the level reached.
TEST_F(CKnobTest, HoverGlowFadesOverAHundredAndFiftyMilliseconds) {
  CKnob* k = knob("knob", "threshold");
  windowData_->frameTime = 10.0;
  CAttrMap inside = event({{"x", 50.0}, {"y", 40.0}});
  ASSERT_EQ(k->onMouseMove(&inside), nullptr);
  EXPECT_TRUE(k->isHovered());
  EXPECT_DOUBLE_EQ(k->getHoverLevel(), 0.0);
  struct Step {
    f64 time;
    f64 level;
    bool animating;
  };
  for (const Step& s : {Step{10.075, 0.5, true}, Step{10.12, 0.8, true}, Step{10.15, 1.0, false},
                        Step{10.2, 1.0, false}}) {
    windowData_->frameTime = s.time;
    ASSERT_EQ(k->runEvent(CString("window-render")), nullptr);
    if (!s.animating && !k->isAnimating())
      k->updateHover();
    EXPECT_NEAR(k->getHoverLevel(), s.level, 1e-9) << s.time;
    EXPECT_EQ(k->isAnimating(), s.animating) << s.time;
  }
  // A fresh entry, left at 0.3.
  CAttrMap outside = event({{"x", 99.0}, {"y", 99.0}});
  ASSERT_EQ(k->onMouseMove(&outside), nullptr);
  windowData_->frameTime = 20.0;
  k->updateHover();
  ASSERT_NEAR(k->getHoverLevel(), 0.0, 1e-9);
  ASSERT_EQ(k->onMouseMove(&inside), nullptr);
  windowData_->frameTime = 20.045;
  k->updateHover();
  ASSERT_NEAR(k->getHoverLevel(), 0.3, 1e-9);
  ASSERT_EQ(k->onMouseMove(&outside), nullptr);
  EXPECT_NEAR(k->getHoverLevel(), 0.3, 1e-9);
  windowData_->frameTime = 20.09;
  k->updateHover();
  EXPECT_NEAR(k->getHoverLevel(), 0.0, 1e-9);
  windowData_->frameTime = 20.1;
  k->updateHover();
  EXPECT_FALSE(k->isAnimating());
  // Over the readout the glow fades out while the knob stays hovered.
  ASSERT_EQ(k->onMouseMove(&inside), nullptr);
  windowData_->frameTime = 30.0;
  k->updateHover();
  ASSERT_EQ(k->runEvent(CString("readout-enter")), nullptr);
  EXPECT_TRUE(k->isHovered());
  EXPECT_TRUE(k->isAnimating());
}

// A negative element disables the knob: presses and the wheel do nothing and
// the value stays unset; another element enables it and loads that value,
// and the audio side's later changes reach it.
TEST_F(CKnobTest, ANegativeElementDisablesTheKnob) {
  CKnob* k = knob("knob", "points", {}, -1);
  drain();
  EXPECT_TRUE(k->isDisabled());
  EXPECT_DOUBLE_EQ(k->getValue(), -1.0);
  CAttrMap press = event({{"x", 50.0}, {"y", 40.0}});
  ASSERT_EQ(k->onMousePress(&press), nullptr);
  EXPECT_EQ(k->getDragMode(), CKnob::kNoDrag);
  CAttrMap wheel = event({{"delta", 1.0}});
  ASSERT_EQ(k->onMouseWheel(&wheel), nullptr);
  drain();
  EXPECT_EQ(group("points", 0), (std::vector<f64>{1.0, 2.0, 3.0}));
  ASSERT_EQ(k->setAttrInt(CString("element"), 2), nullptr);
  EXPECT_FALSE(k->isDisabled());
  EXPECT_NEAR(k->getValue(), 0.3, 1e-12);
  // The audio side's change reaches it.
  collectortest::applyFloat(param("points"), 0, 0, {1.0, 2.0, 5.0});
  drain();
  EXPECT_NEAR(k->getValue(), 0.5, 1e-12);
}

} // namespace
} // namespace kel::bindingtest

namespace kel::bindingtest {
namespace {

// Knobs whose ui-params follow a group selector listing groups 0, 2 and 3
// ("Kick;1", "Hats;3", "Toms;4"), with "outgain" as the show-all-channels switch.
class CKnobGroupTest : public CKnobTest {
protected:
  void SetUp() override {
    CKnobTest::SetUp();
    activeGroups({"Kick;1", "Hats;3", "Toms;4"});
    stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel", {{"active-groups-list", "ui.groups"}});
  }
  void showAll(f64 plain) {
    collectortest::applyFloat(param("outgain"), 0, 0, {plain});
    drain();
  }
  CKnob* groupKnob(const char* name, const char* shortName, i32 element = 0, CView* owner = nullptr,
                   Attrs attrs = {}) {
    attrs.emplace_back("show-all-channels-bridge", "ui.outgain-bridge");
    return knob(name, shortName, attrs, element, {0.0, 0.0, 100.0, 100.0}, owner, {{"group-selector", "ui.groupsel"}});
  }
  std::vector<f64> thresholds() {
    std::vector<f64> out;
    for (i32 g = 0; g < 4; ++g) {
      const std::vector<f64> v = group("threshold", g);
      out.push_back(v.empty() ? -12.0 : v[0]);
    }
    return out;
  }
};

// "adjust-value" subtracts its delta as plain units, in every shown group
// while the switch is on, else in the selected one; one record or none.
TEST_F(CKnobGroupTest, AdjustValueLowersThePlainValueInTheShownGroups) {
  for (i32 g = 0; g < 4; ++g)
    collectortest::applyFloat(param("threshold"), g, 0, {g == 0 ? -10.0 : -20.0});
  drain();
  CKnob* k = groupKnob("knob", "threshold");
  struct Case {
    f64 showAllPlain;
    const char* delta;
    std::vector<f64> after;
    size_t records;
  };
  const Case cases[] = {
      {1.0, "1.5", {-11.5, -20.0, -21.5, -21.5}, 1},
      {0.4, "1.5", {-11.5, -20.0, -20.0, -20.0}, 1},
      {1.0, "0", {-10.0, -20.0, -20.0, -20.0}, 0},
      {1.0, "none", {-10.0, -20.0, -20.0, -20.0}, 0},
  };
  for (const Case& c : cases) {
    showAll(c.showAllPlain);
    const size_t before = applied().size();
    CAttrMap record;
    record.findOrInsert(CString("delta"))->value.setFromText(CString(c.delta));
    ASSERT_EQ(k->runEvent(CString("adjust-value"), &record), nullptr);
    drain();
    const std::vector<f64> now = thresholds();
    for (i32 g = 0; g < 4; ++g)
      EXPECT_NEAR(now[g], c.after[g], 1e-9) << c.showAllPlain << " " << c.delta << " group " << g;
    EXPECT_EQ(applied().size() - before, c.records) << c.showAllPlain << " " << c.delta;
    if (c.records > 0)
      undo();
  }
}

// On a gain the plain units are the decibels the knob shows, although the
// audio side keeps an amplitude: "adjust-value" 1.5 takes 1.5 dB off every
// shown group, whatever its level.
TEST_F(CKnobGroupTest, AdjustValueOnAGainTakesOffDecibels) {
  bridge("eq-gain");
  for (i32 g = 0; g < 4; ++g)
    collectortest::applyFloat(param("eq-gain"), g, 0, {CAudioParamConverterGain::decibelsToGain(g == 0 ? -3.0 : 6.0)});
  drain();
  CKnob* k = groupKnob("knob", "eq-gain");
  showAll(1.0);
  CAttrMap record;
  record.findOrInsert(CString("delta"))->value.setFromText(CString("1.5"));
  ASSERT_EQ(k->runEvent(CString("adjust-value"), &record), nullptr);
  drain();
  const f64 expected[4] = {-4.5, 6.0, 4.5, 4.5};
  for (i32 g = 0; g < 4; ++g) {
    const std::vector<f64> now = group("eq-gain", g);
    ASSERT_EQ(now.size(), 1u) << "group " << g;
    EXPECT_NEAR(CAudioParamConverterGain::gainToDecibels(now[0]), expected[g], 1e-9) << "group " << g;
  }
}

// Three bands' knobs linked to each other: a right-button drag carries the
// other two by the same plain amount, or the opposite one when Ctrl at the
// press differs from "is-link-inversed"; the drag is one undo record.
TEST_F(CKnobGroupTest, LinkedKnobsFollowARightButtonDrag) {
  struct Case {
    bool ctrl;
    const char* inversed;
    f64 linkedSign;
  };
  const Case cases[] = {{true, "false", -1.0}, {true, "true", 1.0}, {false, "true", -1.0}, {false, "false", 1.0}};
  i32 n = 0;
  for (const Case& c : cases) {
    std::vector<CKnob*> knobs;
    const std::string prefix = "set" + std::to_string(n++);
    for (i32 b = 0; b < 3; ++b) {
      const std::string band = prefix + "-band" + std::to_string(b);
      auto* owner = stage<CView>(root_, "ui:view", band.c_str(), {});
      const std::string links = "^" + prefix + "-band0 ^" + prefix + "-band1 ^" + prefix + "-band2";
      knobs.push_back(groupKnob("knob-base", "points", b, owner,
                                {{"linked-knob", links.c_str()}, {"is-link-inversed", c.inversed}}));
    }
    pointerAt(50.0, 40.0);
    CAttrMap press;
    for (const auto& [name, value] : {std::pair{"x", 50.0}, {"y", 40.0}})
      press.findOrInsert(CString(name))->value.setDouble(value);
    press.findOrInsert(CString("is-ctrl"))->value.setBool(c.ctrl);
    ASSERT_EQ(knobs[1]->onMousePressR(&press), nullptr);
    EXPECT_EQ(knobs[1]->getLinkedCount(), 2);
    EXPECT_TRUE(knobs[1]->isLinkedActive());
    pointerAt(50.0, 15.0); // 25 px up: +1 plain on 0 .. 10
    CAttrMap move = event({{"x", 50.0}, {"y", 15.0}, {"button", 'R'}}, {"is-button-r"});
    ASSERT_EQ(knobs[1]->onMouseMove(&move), nullptr);
    CAttrMap release;
    ASSERT_EQ(knobs[1]->onMouseReleaseR(&release), nullptr);
    drain();
    const std::vector<f64> points = group("points", 0);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[1], 3.0, 1e-9) << c.ctrl << c.inversed;
    EXPECT_NEAR(points[0], 1.0 + c.linkedSign, 1e-9) << c.ctrl << c.inversed;
    EXPECT_NEAR(points[2], 3.0 + c.linkedSign, 1e-9) << c.ctrl << c.inversed;
    EXPECT_EQ(applied().back(), "Points change (Kick)");
    undo();
    EXPECT_EQ(group("points", 0), (std::vector<f64>{1.0, 2.0, 3.0}));
  }
}

} // namespace
} // namespace kel::bindingtest

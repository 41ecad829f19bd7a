// The simple slider over a ui-param bridged to a linked instance: where the
// handle sits for a value, its hit box, drags at twice the drag precision,
// reset, the wheel, Alt across channel groups and its compact size.

#include "CSliderTestSupport.h"
#include "UI/Controls/CMultiChangeDisplay.h"

namespace kel::bindingtest {
namespace {

// Sets plugin.modMain.<param> element 0 of the current group to a normalised value.
void setNormalised(CSimpleSlider* s, f64 v) {
  auto* p = dynamic_cast<CUIParam*>(s->findObject(CString(".ui-param")));
  ASSERT_NE(p, nullptr);
  p->beginChange(0, -1);
  p->setValue(0, -1, CUIParamValue(v));
  p->endChange();
}

// The handle (20 x 10) over a 100-pixel track: value 0 at the left (top),
// 1 at the right (bottom); the centre across.
TEST_F(CSliderTest, SliderHandleFollowsTheValue) {
  struct Case {
    bool vertical;
    f64 value;
    i32 x, y;
  };
  const Case cases[] = {
      {false, 0.0, 10, 5}, {false, 1.0, 90, 5}, {false, 0.5, 50, 5}, {false, 0.25, 30, 5},
      {true, 0.0, 5, 5},   {true, 1.0, 5, 95},  {true, 0.5, 5, 50},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertical << " " << c.value);
    const std::string name = "slider-" + std::to_string(++n);
    CSimpleSlider* s =
        slider(name.c_str(), "threshold", {{"is-vertical", c.vertical ? "true" : "false"}},
               c.vertical ? std::vector<f64>{0.0, 0.0, 10.0, 100.0} : std::vector<f64>{0.0, 0.0, 100.0, 10.0});
    setNormalised(s, c.value);
    drain();
    EXPECT_DOUBLE_EQ(s->getSliderValue(), c.value);
    EXPECT_TRUE(s->prepareDraw());
    i32 x = 0;
    i32 y = 0;
    s->getHandlePoint(x, y);
    EXPECT_EQ(std::pair(x, y), std::pair(c.x, c.y));
  }
}

// 80 % of the handle each way, bounds included; the handle sits at (50, 5).
TEST_F(CSliderTest, SliderHandleHitBox) {
  CSimpleSlider* s = slider("slider", "threshold");
  setNormalised(s, 0.5);
  drain();
  for (const auto& [x, y, on] : {std::tuple{50.0, 5.0, true}, {58.0, 5.0, true}, {58.5, 5.0, false},
                                 {42.0, 1.0, true}, {41.5, 5.0, false}, {50.0, 9.0, true}, {50.0, 9.5, false}})
    EXPECT_EQ(s->isOnHandle(x, y), on) << x << "," << y;
}

// A press on the track does nothing; a drag of the handle moves the value
// by twice the drag precision per pixel and leaves one undo record; a double
// click on the handle resets it; the wheel steps it from anywhere.
TEST_F(CSliderTest, SliderGesturesGoThroughTheController) {
  CSimpleSlider* s = slider("slider", "threshold");
  const f64 start = 48.0 / 72.0; // -12 of -60 .. 12
  EXPECT_NEAR(s->getSliderValue(), start, 1e-12);
  i32 hx = 0;
  i32 hy = 0;
  s->getHandlePoint(hx, hy);
  EXPECT_EQ(hx, 63);

  pointerAt(20.0, 5.0);
  CAttrMap track = event({{"x", 20.0}, {"y", 5.0}});
  ASSERT_EQ(s->onMousePress(&track), nullptr);
  EXPECT_FALSE(s->getController()->isDragging());

  pointerAt(65.0, 6.0);
  CAttrMap press = event({{"x", 65.0}, {"y", 6.0}});
  ASSERT_EQ(s->onMousePress(&press), nullptr);
  ASSERT_TRUE(s->getController()->isDragging());
  EXPECT_DOUBLE_EQ(s->getController()->getDragInfo().valueFactor, 2.0 * 0.004);
  pointerAt(75.0, 6.0);
  CAttrMap move = event({{"x", 75.0}, {"y", 6.0}});
  ASSERT_EQ(s->onMouseMove(&move), nullptr);
  CAttrMap release;
  ASSERT_EQ(s->onMouseRelease(&release), nullptr);
  EXPECT_FALSE(s->getController()->isDragging());
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 + 72.0 * 10.0 * 0.008, 1e-9);
  EXPECT_NEAR(s->getSliderValue(), start + 0.08, 1e-12);
  EXPECT_EQ(applied(), (std::vector<std::string>{"Threshold change (Kick)"}));

  s->getHandlePoint(hx, hy);
  CAttrMap doubleClick = event({{"x", static_cast<f64>(hx)}, {"y", 5.0}}, {"is-double-click"});
  ASSERT_EQ(s->onMousePress(&doubleClick), nullptr);
  EXPECT_FALSE(s->getController()->isDragging());
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0, 1e-9);

  CAttrMap wheel = event({{"x", 2.0}, {"y", 2.0}, {"delta", 1.0}});
  ASSERT_EQ(s->onMouseWheel(&wheel), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 + 72.0 * 0.02, 1e-9);
}

// Alt at the press spreads the drag over the active groups, except for a
// single-group parameter; the release ends it either way.
TEST_F(CSliderTest, SliderAltCoversAllGroupsOfMultiGroupParameters) {
  for (const auto& [param, multi] : {std::pair{"threshold", true}, {"outgain", false}}) {
    SCOPED_TRACE(param);
    CSimpleSlider* s = slider((std::string("slider-") + param).c_str(), param);
    i32 hx = 0;
    i32 hy = 0;
    s->getHandlePoint(hx, hy);
    pointerAt(hx, 5.0);
    CAttrMap press = event({{"x", static_cast<f64>(hx)}, {"y", 5.0}}, {"is-alt"});
    ASSERT_EQ(s->onMousePress(&press), nullptr);
    EXPECT_EQ(s->getController()->multiGroupFlag, multi);
    CAttrMap release;
    ASSERT_EQ(s->onMouseRelease(&release), nullptr);
    EXPECT_FALSE(s->getController()->multiGroupFlag);
  }
}

// With its panel declared, Alt shows the panel for the drag (the panel puts
// the controller into multi-group mode) and the release hides it.
TEST_F(CSliderTest, SliderAltShowsItsMultiChangePanelForTheDrag) {
  activeGroups({"Kick;1", "Hats;3"});
  CSimpleSlider* s = slider("slider-panel", "threshold", {{"multichange-display", ".multichange-display"}});
  auto* panel = stage<CMultiChangeDisplay>(s, "ui:multichange-display", "multichange-display",
                                           {{"owner-path", "^"},
                                            {"ui-param-controller-path", "^.ui-param-controller"},
                                            {"active-audio-groups", "ui.groups"},
                                            {"multichange-item-tag", "ui:multichange-display-item"}});
  stage<CView>(panel, "ui:view", "items", {});
  i32 hx = 0;
  i32 hy = 0;
  s->getHandlePoint(hx, hy);
  pointerAt(hx, 5.0);
  CAttrMap press = event({{"x", static_cast<f64>(hx)}, {"y", 5.0}}, {"is-alt"});
  ASSERT_EQ(s->onMousePress(&press), nullptr);
  EXPECT_TRUE(panel->isShown());
  EXPECT_TRUE(s->getController()->multiGroupFlag);
  CAttrMap release;
  ASSERT_EQ(s->onMouseRelease(&release), nullptr);
  EXPECT_FALSE(panel->isShown());
  EXPECT_FALSE(s->getController()->multiGroupFlag);

  // A plain press leaves the panel hidden.
  CAttrMap plain = event({{"x", static_cast<f64>(hx)}, {"y", 5.0}});
  ASSERT_EQ(s->onMousePress(&plain), nullptr);
  EXPECT_FALSE(panel->isShown());
  EXPECT_FALSE(s->getController()->multiGroupFlag);
  ASSERT_EQ(s->onMouseRelease(&release), nullptr);
}

// Hover: over the handle only, and gone when the pointer leaves.
TEST_F(CSliderTest, SliderHover) {
  CSimpleSlider* s = slider("slider", "threshold");
  setNormalised(s, 0.5);
  drain();
  for (const auto& [x, on] : {std::pair{50.0, true}, {20.0, false}, {55.0, true}}) {
    CAttrMap move = event({{"x", x}, {"y", 5.0}});
    ASSERT_EQ(s->onMouseMove(&move), nullptr);
    EXPECT_EQ(s->isHovered(), on) << x;
  }
  ASSERT_EQ(s->onMouseExit(), nullptr);
  EXPECT_FALSE(s->isHovered());
}

// The compact size is the handle image's unscaled size; the shadow switch
// follows its attribute.
TEST_F(CSliderTest, SliderCompactSizeAndShadowSwitch) {
  CSimpleSlider* s = slider("slider", "threshold");
  ASSERT_EQ(s->updateCompactSize(), nullptr);
  EXPECT_DOUBLE_EQ(s->getAttrDouble("compact-width"), 20.0);
  EXPECT_DOUBLE_EQ(s->getAttrDouble("compact-height"), 10.0);
  EXPECT_FALSE(s->isShadowHidden());
  ASSERT_EQ(s->setAttrText(CString("ui-style-shadow-hidden"), CString("true")), nullptr);
  EXPECT_TRUE(s->isShadowHidden());
  ASSERT_EQ(s->setAttrText(CString("ui-style-shadow-hidden"), CString("maybe")), nullptr);
  EXPECT_FALSE(s->isShadowHidden());
}

// Without its controller child the slider fails to initialise.
TEST_F(CSliderTest, SliderNeedsItsController) {
  auto* s = collectortest::addChild<CSimpleSlider>(root_, "ui:simple-slider", "bare");
  ASSERT_EQ(takeLines(s->init()), "");
  ASSERT_EQ(takeLines(s->initAttrs()), "");
  EXPECT_NE(takeLines(s->initChilds()), "");
}

} // namespace
} // namespace kel::bindingtest

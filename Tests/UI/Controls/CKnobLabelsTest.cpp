// Knob labels: the arc the labels are spread over, rebuilding when the value
// list changes, the shade ramp of the knob pointer, and the knob's labels
// child made and released with the hover.

#include "Core/Tree/CObjectLookup.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Views/CViewColorTable.h"

#include "CKnobTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kel::bindingtest {
namespace {

// The labels view as the product's template declares it: captions made from
// "ui:caption" at radius 38.5, and a value list ".scale" holding "knob-label-count" values (here 0, 10, 20 ...).
class CScaledKnobLabels : public CKnobLabels {
public:
  // The template's own attributes, unless the test gave others.
  CError* init() override {
    if (getAttrString("label-tag").isEmpty()) {
      KEL_TRY(setAttrText(CString("label-tag"), CString("ui:caption")));
      KEL_TRY(setAttrText(CString("label-radius"), CString("38.5")));
    }
    return CKnobLabels::init();
  }
  CError* initChilds() override {
    CValueList* scale = nullptr;
    KEL_TRY(createChild(scale, CString("ui:value-list-manual"), CString("scale"), false, nullptr, nullptr));
    CStringList values;
    for (i32 i = 0; i < getAttrInt("knob-label-count"); ++i)
      values.add(CString(std::to_string(i * 10).c_str()));
    KEL_TRY(scale->setValues(values));
    return CKnobLabels::initChilds();
  }
};

class CKnobLabelsTest : public CKnobTest {
protected:
  void SetUp() override {
    CKnobTest::SetUp();
    static const bool done = [] {
      static const CCreatorEntry table[] = {
          {"test:knob-labels", &createObjectOf<CScaledKnobLabels>, &CKnobLabels::registerClassInfo},
          {"", nullptr, nullptr},
      };
      destroyError(CApplication::registerCreatorTable(table));
      return true;
    }();
    (void)done;
  }

  // A labels view under k over the knob's own 100 x 100 area.
  CKnobLabels* labels(CKnob* k, i32 count, bool smallCircles = false) {
    CAttrMap attrs;
    attrs.findOrInsert(CString("knob-label-count"))->value.setInt(count);
    attrs.findOrInsert(CString("label-radius"))->value.setDouble(38.5);
    attrs.findOrInsert(CString("label-tag"))->value.setText(CString("ui:caption"));
    attrs.findOrInsert(CString("use-small-circles"))->value.setBool(smallCircles);
    CKnobLabels* made = nullptr;
    EXPECT_EQ(takeLines(k->createChild(made, CString("test:knob-labels"), CString("knob-labels"), false, &attrs,
                                       nullptr)),
              "");
    place(made);
    return made;
  }
  static void place(CKnobLabels* l) {
    const f64 area[4] = {0.0, 0.0, 100.0, 100.0};
    EXPECT_EQ(takeLines(l->handleViewAreaUpdate(area, area)), "");
  }
  static void setScale(CKnobLabels* l, std::vector<const char*> texts) {
    CStringList values;
    for (const char* t : texts)
      values.add(CString(t));
    auto* scale = dynamic_cast<CValueList*>(l->findObject(CString(".scale")));
    ASSERT_NE(scale, nullptr);
    ASSERT_EQ(scale->setValues(values), nullptr);
  }
  struct Place {
    bool made;
    f64 left;
    f64 top;
  };
  static std::vector<Place> places(CKnobLabels* l) {
    std::vector<Place> out;
    for (i32 i = 0; i < l->getSlotCount(); ++i) {
      Place p{l->getSlot(i) != nullptr, 0.0, 0.0};
      if (p.made)
        l->getLabelPlace(i, p.left, p.top);
      out.push_back(p);
    }
    return out;
  }
  static std::vector<std::string> titles(CKnobLabels* l) {
    std::vector<std::string> out;
    for (i32 i = 0; i < l->getSlotCount(); ++i)
      out.push_back(l->getSlot(i) != nullptr ? str(l->getSlot(i)->getAttrString("title")) : "-");
    return out;
  }
};

// The ring centre is the knob's (50, 40); label radius 38.5 at scale 1; the
// captions have no font here, so each label's corner is its centre.
TEST_F(CKnobLabelsTest, LabelsSpreadOverTwoHundredFiftyTwoDegrees) {
  CKnob* k = knob("knob", "threshold");
  ASSERT_DOUBLE_EQ(k->getUIScale(), 1.0);
  struct Case {
    i32 count;
    bool smallCircles;
    std::vector<Place> expected;
  };
  const Case cases[] = {
      // Every 42 degrees from lower left over the top to lower right.
      {7, false, {{true, 19, 63}, {true, 12, 36}, {true, 24, 11}, {true, 50, 1}, {true, 76, 11}, {true, 88, 36},
                  {true, 81, 63}}},
      {1, false, {{true, 50, 1}}},
      {2, false, {{true, 19, 63}, {true, 81, 63}}},
      // Every third value only: lower left, top, lower right.
      {7, true, {{true, 19, 63}, {false, 0, 0}, {false, 0, 0}, {true, 50, 1}, {false, 0, 0}, {false, 0, 0},
                 {true, 81, 63}}},
  };
  for (const Case& c : cases) {
    CKnobLabels* l = labels(k, c.count, c.smallCircles);
    ASSERT_NE(l, nullptr);
    const std::vector<Place> got = places(l);
    ASSERT_EQ(got.size(), c.expected.size()) << c.count;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].made, c.expected[i].made) << c.count << " label " << i;
      EXPECT_DOUBLE_EQ(got[i].left, c.expected[i].left) << c.count << " label " << i;
      EXPECT_DOUBLE_EQ(got[i].top, c.expected[i].top) << c.count << " label " << i;
    }
    EXPECT_EQ(titles(l)[0], "0");
    k->removeChild(l);
    l->releaseObject();
  }
  // The angles themselves: 42 degrees apart, the middle one straight up.
  for (i32 i = 0; i < 7; ++i)
    EXPECT_NEAR(CKnobLabels::labelAngle(i, 7) * 180.0 / 3.141592653589793, -36.0 + 42.0 * i, 1e-9) << i;
}

// A shorter list releases the surplus labels and spreads the rest again; a
// longer one makes new ones; an area change alone keeps the texts.
TEST_F(CKnobLabelsTest, ValueChangesRebuildTheLabels) {
  CKnob* k = knob("knob", "threshold");
  CKnobLabels* l = labels(k, 7);
  ASSERT_NE(l, nullptr);
  CView* kept = l->getSlot(4);
  CView* dropped = l->getSlot(6);
  setScale(l, {"-40", "-30", "-20", "-10", "0"});
  EXPECT_EQ(titles(l), (std::vector<std::string>{"-40", "-30", "-20", "-10", "0"}));
  EXPECT_EQ(l->getSlot(4), kept);
  std::vector<Place> got = places(l);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_DOUBLE_EQ(got[2].left, 50.0); // t = 2/4: the top
  EXPECT_DOUBLE_EQ(got[2].top, 1.0);
  EXPECT_DOUBLE_EQ(got[4].left, 81.0);
  drain();
  i32 labelsLeft = 0;
  for (CObject* child : l->getChildren()) {
    labelsLeft += dynamic_cast<CCaption*>(child) != nullptr ? 1 : 0;
    EXPECT_NE(child, dropped);
  }
  EXPECT_EQ(labelsLeft, 5);

  setScale(l, {"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(titles(l), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  // An area change without new values keeps the texts and places them again.
  const f64 moved[4] = {10.0, 0.0, 100.0, 100.0};
  ASSERT_EQ(l->handleViewAreaUpdate(moved, moved), nullptr);
  EXPECT_EQ(titles(l)[5], "f");
  got = places(l);
  EXPECT_DOUBLE_EQ(got[0].left, 9.0); // the ring centre is now 10 px to the left of the view's corner
}

// Values checked against an independent HSV computation: dark shades 1.65
// times as saturated, the top 1.35 times as bright, alpha 255.
TEST_F(CKnobLabelsTest, ShadeRampSaturatesDarkShadesAndBrightensTheTop) {
  const f64 base[3] = {0.8, 0.4, 0.2};
  CColor colour;
  colour.setOpacity(0.5);
  const i32 before = colour.changeCount();
  makeKnobShadeRamp(base, colour);
  EXPECT_EQ(colour.changeCount(), before + 1);
  EXPECT_DOUBLE_EQ(colour.opacity(), 1.0);
  ASSERT_NE(colour.shades(), nullptr);
  struct Shade {
    i32 index;
    i32 r, g, b;
  };
  for (const Shade& s : {Shade{0, 0, 0, 0}, {64, 51, 9, 0}, {128, 102, 18, 0}, {193, 154, 27, 0},
                         {220, 210, 74, 7}, {242, 255, 131, 65}, {255, 255, 138, 69}}) {
    const CColorShade& got = colour.shade(s.index);
    EXPECT_EQ((std::vector<i32>{got.red, got.green, got.blue, got.alpha}),
              (std::vector<i32>{s.r, s.g, s.b, 255}))
        << s.index;
  }
  // A grey stays grey; white's top shades clamp.
  const f64 grey[3] = {0.5, 0.5, 0.5};
  makeKnobShadeRamp(grey, colour);
  EXPECT_EQ(colour.shade(100).red, colour.shade(100).blue);
  const f64 white[3] = {1.0, 1.0, 1.0};
  makeKnobShadeRamp(white, colour);
  EXPECT_EQ(colour.shade(255).red, 255);
}

// With "is-use-knob-pointer-color" the pointer colour is the shade ramp of
// the swatch colour's brightest shade, built at the first drawing and again
// only after that palette colour changes; without it slot 2 names the colour.
TEST_F(CKnobLabelsTest, PointerColourFollowsTheSwatchColour) {
  auto* palette = dynamic_cast<CDynamicPalette*>(ui_->findObject(CString(".palette")));
  ASSERT_NE(palette, nullptr);
  CObject* colour = nullptr;
  ASSERT_EQ(palette->addChild(&colour, CString("ui:dynamic-color"), CString("Custom1"), false), nullptr);
  auto tone = [&](const char* rgb) {
    for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", rgb},
                                      {"opacity", "1"}, {"contrast", "0.5"}, {"brightness", "0"}})
      ASSERT_EQ(colour->setAttrText(CString(attr), CString(value), false), nullptr);
    if (colour->getLifeState() == 0) {
      ASSERT_EQ(colour->init(), nullptr);
    }
    ASSERT_EQ(static_cast<CDynamicColor*>(colour)->updateColor(), nullptr);
  };
  tone("3080e0");
  auto* swatch = stage<CColorSwatch>(ui_, "ui:color-swatch", "swatch", {});
  CObject* entry = collectortest::addChild<CObject>(swatch, "core:object", "c0");
  ASSERT_EQ(collectortest::initWith(entry, {{"is-color", "true"}, {"index", "0"}, {"color", "Custom1"}}), "");
  ASSERT_EQ(swatch->initChilds(), nullptr);

  auto expected = [&](CColor& out) {
    const CColorShade& top = palette->findColor(CString("Custom1"), 0.0)->shade(255);
    const f64 base[3] = {top.red / 255.0, top.green / 255.0, top.blue / 255.0};
    makeKnobShadeRamp(base, out);
  };
  CKnob* k = knob("knob", "threshold", {{"is-use-knob-pointer-color", "true"}, {"color-swatch", "ui.swatch"}});
  EXPECT_EQ(k->getPointerColour().shades(), nullptr);
  ASSERT_TRUE(k->prepareDraw());
  CColor want;
  expected(want);
  ASSERT_NE(k->getPointerColour().shades(), nullptr);
  const i32 built = k->getPointerColour().changeCount();
  for (i32 i : {0, 100, 193, 255})
    EXPECT_EQ(k->getPointerColour().shade(i).blue, want.shade(i).blue) << i;
  ASSERT_TRUE(k->prepareDraw());
  EXPECT_EQ(k->getPointerColour().changeCount(), built); // unchanged palette: no rebuild
  tone("e04020");
  ASSERT_TRUE(k->prepareDraw());
  EXPECT_GT(k->getPointerColour().changeCount(), built);
  expected(want);
  EXPECT_EQ(k->getPointerColour().shade(255).red, want.shade(255).red);
  EXPECT_GT(k->getPointerColour().shade(255).red, k->getPointerColour().shade(255).blue);

  CKnob* plain = knob("plain", "threshold", {{"color-swatch", "ui.swatch"}});
  ASSERT_NE(plain->getColorTable(), nullptr);
  EXPECT_EQ(str(plain->getColorTable()->slotNames[2]), "/Custom1");
  ASSERT_TRUE(plain->prepareDraw());
  EXPECT_EQ(plain->getPointerColour().shades(), nullptr);
}

// The labels child lives while the knob (or its readout) is hovered, needs
// both switches, and goes when the knob is disabled.
TEST_F(CKnobLabelsTest, HoverMakesAndReleasesTheLabelsChild) {
  CKnob* k = knob("knob", "threshold",
                  {{"is-knob-labels", "true"}, {"knob-labels-tag", "test:knob-labels"}, {"knob-label-count", "7"}});
  CAttrMap inside = event({{"x", 50.0}, {"y", 40.0}});
  CAttrMap outside = event({{"x", 99.0}, {"y", 99.0}});
  ASSERT_EQ(takeLines(k->onMouseMove(&inside)), "");
  CKnobLabels* l = k->getKnobLabels();
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(k->areLabelsShown());
  EXPECT_EQ(l->getParentView(), k);
  EXPECT_EQ(l->getSlotCount(), 7);
  EXPECT_EQ(str(l->getAttrString("knob-label-count")), "7");
  // Over the readout the labels stay while the glow fades out.
  ASSERT_EQ(k->runEvent(CString("readout-enter")), nullptr);
  ASSERT_EQ(k->onMouseMove(&outside), nullptr);
  EXPECT_EQ(k->getKnobLabels(), l);
  ASSERT_EQ(k->runEvent(CString("readout-exit")), nullptr);
  EXPECT_EQ(k->getKnobLabels(), nullptr);
  EXPECT_FALSE(k->areLabelsShown());
  drain();
  EXPECT_EQ(k->findObject(CString(".knob-labels")), nullptr);

  // The global switch off: no labels, the glow still works.
  settings_->showKnobLabels = false;
  ASSERT_EQ(k->onMouseMove(&inside), nullptr);
  EXPECT_EQ(k->getKnobLabels(), nullptr);
  EXPECT_TRUE(k->isAnimating());
  ASSERT_EQ(k->onMouseMove(&outside), nullptr);

  // A hovered knob that becomes disabled loses its labels at once.
  settings_->showKnobLabels = true;
  ASSERT_EQ(k->onMouseMove(&inside), nullptr);
  ASSERT_NE(k->getKnobLabels(), nullptr);
  ASSERT_EQ(k->setDisabled(true), nullptr);
  ASSERT_EQ(k->onMouseEnter(), nullptr);
  EXPECT_EQ(k->getKnobLabels(), nullptr);
  EXPECT_FALSE(k->isHovered());

  // A missing template is an error of the move; the next hover tries again.
  CKnob* broken = knob("broken", "threshold", {{"is-knob-labels", "true"}, {"knob-labels-tag", "test:nothing"}});
  EXPECT_NE(takeLines(broken->onMouseMove(&inside)), "");
  EXPECT_FALSE(broken->areLabelsShown());
}

} // namespace
} // namespace kel::bindingtest

// The multi-change panel: one line per active group with that group's value
// text, surplus lines hidden and released, placement over its owner inside
// the window, and the knob's Alt drag that shows it and moves every group.

#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CMultiChangeDisplay.h"

#include "CKnobTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::bindingtest {
namespace {

// A threshold knob (groups listed by "ui.groups": "Kick;1", "Hats;3",
// "Toms;4") with its panel ".multichange-display" and the panel's ".items".
class CMultiChangeDisplayTest : public CKnobTest {
protected:
  void SetUp() override {
    CKnobTest::SetUp();
    groups_ = activeGroups({"Kick;1", "Hats;3", "Toms;4"});
    stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel", {{"active-groups-list", "ui.groups"}});
    for (i32 g = 0; g < 4; ++g)
      collectortest::applyFloat(param("threshold"), g, 0, {g == 0 ? -10.0 : -20.0 - g});
    collectortest::applyFloat(param("outgain"), 0, 0, {1.0}); // show all channels
    drain();
    const f64 window[4] = {0.0, 0.0, 300.0, 200.0};
    ASSERT_EQ(root_->handleViewAreaUpdate(window, window), nullptr);
    knob_ = knob("knob", "threshold",
                 {{"show-all-channels-bridge", "ui.outgain-bridge"}, {"multichange-display", ".multichange-display"}},
                 0, {100.0, 50.0, 74.0, 74.0}, nullptr, {{"group-selector", "ui.groupsel"}});
    panel_ = stage<CMultiChangeDisplay>(knob_, "ui:multichange-display", "multichange-display",
                                        {{"owner-path", "^"},
                                         {"ui-param-controller-path", "^.ui-param-controller"},
                                         {"active-audio-groups", "ui.groups"},
                                         {"multichange-item-tag", "ui:multichange-display-item"}});
    items_ = stage<CView>(panel_, "ui:view", "items", {});
    setPanelWidth(60.0);
  }
  void setPanelWidth(f64 w) {
    const f64 area[4] = {0.0, 0.0, w, 40.0};
    ASSERT_EQ(panel_->handleViewAreaUpdate(area, area), nullptr);
  }
  void setGroups(std::vector<const char*> items) {
    CStringList values;
    for (const char* item : items)
      values.add(CString(item));
    ASSERT_EQ(groups_->setValues(values), nullptr);
  }
  // "name=value" of each item still shown.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (CObject* item : items_->getChildren())
      if (!item->getAttrBool("is-hidden"))
        out.push_back(str(item->getAttrString("group-name")) + "=" + str(item->getAttrString("value")));
    return out;
  }
  std::string valueText(i32 group) {
    CString text;
    knob_->getUIParam()->getValueText(0, text, 0, group);
    return str(text);
  }

  CValueList* groups_ = nullptr;
  CKnob* knob_ = nullptr;
  CMultiChangeDisplay* panel_ = nullptr;
  CView* items_ = nullptr;
};

// Showing switches the controller's multi-group mode once; the lines follow
// the active groups, each with that group's value text.
TEST_F(CMultiChangeDisplayTest, LinesFollowTheActiveGroups) {
  CUIParamController* controller = knob_->getController();
  ASSERT_EQ(panel_->update(), nullptr); // hidden: nothing
  EXPECT_EQ(items_->getChildCount(), 0);
  for (bool show : {true, true, false, false}) {
    ASSERT_EQ(panel_->setShown(show), nullptr);
    EXPECT_EQ(panel_->isShown(), show);
    EXPECT_EQ(controller->multiGroupFlag, show);
  }
  ASSERT_EQ(panel_->setShown(true), nullptr);
  setGroups({"Kick;1", "Snare;2", "Hats;3", "Toms;4"});
  ASSERT_EQ(panel_->update(), nullptr);
  const std::vector<std::string> four = {"Kick=" + valueText(0), "Snare=" + valueText(1), "Hats=" + valueText(2),
                                         "Toms=" + valueText(3)};
  EXPECT_EQ(lines(), four);
  EXPECT_NE(valueText(0), valueText(3));
  CObject* third = items_->getChild(2);
  // Shrinking to two: the surplus is hidden at once and released later.
  setGroups({"Kick;1", "bad", "Toms;4"});
  ASSERT_EQ(panel_->update(), nullptr);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Kick=" + valueText(0), "Toms=" + valueText(3)}));
  EXPECT_TRUE(third->getAttrBool("is-hidden"));
  drain();
  EXPECT_EQ(items_->getChildCount(), 2);
  // Missing pieces are errors of the update; the panel keeps its lines.
  ASSERT_EQ(panel_->setAttrText(CString("active-audio-groups"), CString("ui.nothing")), nullptr);
  EXPECT_NE(takeLines(panel_->update()), "");
  EXPECT_EQ(items_->getChildCount(), 2);
}

// Centred over the owner, then kept inside the window: pushed right at the
// left edge, pushed left at the right edge (which wins when the panel is
// wider than the window); "offset-y" layout units above the owner's top.
TEST_F(CMultiChangeDisplayTest, PanelStaysInsideTheWindow) {
  ASSERT_EQ(panel_->setShown(true), nullptr);
  struct Case {
    f64 ownerX;
    f64 panelWidth;
    f64 left;
  };
  for (const Case& c : {Case{100.0, 60.0, 7.0}, {0.0, 120.0, 0.0}, {250.0, 60.0, -10.0}, {100.0, 400.0, -200.0}}) {
    const f64 area[4] = {c.ownerX, 50.0, 74.0, 74.0};
    ASSERT_EQ(knob_->handleViewAreaUpdate(area, area), nullptr);
    setPanelWidth(c.panelWidth);
    ASSERT_EQ(panel_->setAttrInt(CString("offset-y"), -50), nullptr);
    ASSERT_EQ(panel_->update(), nullptr);
    EXPECT_DOUBLE_EQ(panel_->getPlacedLeft(), c.left) << c.ownerX << " " << c.panelWidth;
    EXPECT_DOUBLE_EQ(panel_->getPlacedTop(), -50.0);
  }
  ASSERT_EQ(panel_->setAttrText(CString("offset-y"), CString("high")), nullptr);
  EXPECT_DOUBLE_EQ(panel_->getOffsetY(), 0.0);
}

// An Alt press shows the panel above the knob (higher while the knob labels
// may show); the drag moves every listed group by the same plain amount and
// refreshes the lines; the release hides it; one undo record.
TEST_F(CMultiChangeDisplayTest, AltDragMovesEveryGroupWithThePanelShown) {
  struct Case {
    bool labels;
    f64 offset;
  };
  for (const Case& c : {Case{true, -62.0}, {false, -50.0}}) {
    settings_->showKnobLabels = c.labels;
    const size_t before = applied().size();
    pointerAt(137.0, 80.0);
    CAttrMap press = event({{"x", 37.0}, {"y", 30.0}}, {"is-alt"});
    ASSERT_EQ(knob_->onMousePress(&press), nullptr);
    EXPECT_TRUE(panel_->isShown());
    EXPECT_TRUE(knob_->getController()->multiGroupFlag);
    EXPECT_DOUBLE_EQ(panel_->getOffsetY(), c.offset);
    pointerAt(137.0, 55.0); // 25 px up: 25 x 0.004 of 72 dB
    CAttrMap move = event({{"x", 37.0}, {"y", 5.0}, {"button", 'L'}});
    ASSERT_EQ(knob_->onMouseMove(&move), nullptr);
    drain();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Kick=" + valueText(0), "Hats=" + valueText(2),
                                                 "Toms=" + valueText(3)}));
    CAttrMap release;
    ASSERT_EQ(knob_->onMouseRelease(&release), nullptr);
    drain();
    EXPECT_FALSE(panel_->isShown());
    EXPECT_FALSE(knob_->getController()->multiGroupFlag);
    const std::vector<f64> expected = {-2.8, -21.0, -14.8, -15.8};
    for (i32 g = 0; g < 4; ++g)
      EXPECT_NEAR(group("threshold", g)[0], expected[g], 1e-9) << g;
    EXPECT_EQ(applied().size(), before + 1);
    EXPECT_EQ(applied().back().rfind("Threshold change", 0), 0u);
    undo();
    EXPECT_NEAR(group("threshold", 2)[0], -22.0, 1e-9);
  }
  // Without Alt the panel stays hidden and only the selected group moves.
  pointerAt(137.0, 80.0);
  CAttrMap press = event({{"x", 37.0}, {"y", 30.0}});
  ASSERT_EQ(knob_->onMousePress(&press), nullptr);
  EXPECT_FALSE(panel_->isShown());
}

} // namespace
} // namespace kel::bindingtest

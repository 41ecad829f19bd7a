// Rulers: the stepping and hairline-length syntaxes, the layout of hairlines
// against the ruled view's visible rectangle, the drawing of hairlines by
// level, and the labels handed to the label area as captions.

#include "UI/Meters/CRuler.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Meters/CRulerArea.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"

#include "UI/Windows/CWindowRendererThread.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CControlTestSupport.h"
#include "Support/CMeterWindowSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using test::takeMessage;

class CRulerTest : public test::CControlTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
    static const bool registered = [] {
      // Other fixtures of the run may have registered some of the rows already.
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
      return true;
    }();
    (void)registered;
    ASSERT_EQ(create(range_, root_, "ui:min-max", "range", {{"min", "-60"}, {"max", "6"}}), "");
    ASSERT_EQ(create(graph_, root_, "ui:view", "graph", {}), "");
    ASSERT_EQ(create(area_, root_, "ui:ruler-area", "labels", {{"text-color", "#ffffff"}}), "");
  }

  CRuler* addRuler(const char* name, std::initializer_list<std::pair<const char*, const char*>> extra) {
    std::vector<std::pair<const char*, const char*>> attrs = {{"placement", "left"},
                                                              {"ruled-view", "ui.root.graph"},
                                                              {"min-max", "ui.root.range"},
                                                              {"hairline-lengths", "4 5 6 8"},
                                                              {"label-area-path", "ui.root.labels"},
                                                              {"ruler-stepping", "1/3/6 3/6/12"},
                                                              {"label-format", "%.0f"},
                                                              {"label-size", "13"},
                                                              {"ruler-size", "30"},
                                                              {"is-show-hairlines", "true"},
                                                              {"is-show-labels", "true"},
                                                              {"font-name", "shared::font.synthetic"},
                                                              {"color", "#ffffff"}};
    for (const auto& e : extra) {
      bool replaced = false;
      for (auto& a : attrs)
        if (std::string(a.first) == e.first) {
          a.second = e.second;
          replaced = true;
        }
      if (!replaced)
        attrs.push_back(e);
    }
    CView* v = nullptr;
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    lastError_ =
        takeMessage(root_->createChild<CView>(v, CString("ui:ruler"), CString(name), false, &map, nullptr));
    return dynamic_cast<CRuler*>(v);
  }

  // Lays out the graph at total, visible clip, then the ruler.
  std::string layout(CRuler* ruler, std::initializer_list<f64> total, std::initializer_list<f64> clip) {
    std::string message = update(graph_, total, clip);
    if (message.empty())
      message = update(ruler, {0, 0, 30, 300});
    return message;
  }

  CMinMax* range_ = nullptr;
  CView* graph_ = nullptr;
  CRulerArea* area_ = nullptr;
  std::string lastError_;
};

TEST_F(CRulerTest, SteppingTexts) {
  struct Case {
    const char* text;
    bool valid;
    std::vector<std::vector<f64>> steps; // fine, label, coarse per group
  };
  const Case cases[] = {
      {"", true, {}},
      {"   ", true, {}},
      {"1/2", true, {{1, 1, 2}}},
      {"0.5/1/3 1/3/6  3/6/12", true, {{0.5, 1, 3}, {1, 3, 6}, {3, 6, 12}}},
      {"1//2", true, {{1, 1, 2}}}, // empty parts are skipped
      {"1/2/3/4", false, {}},
      {"1", false, {}},
      {"1/2 5", false, {}},
      {"x/2", true, {{0, 0, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<CRulerStep> steps = {CRulerStep{}};
    EXPECT_EQ(CRuler::parseStepping(CString(c.text), steps), c.valid) << c.text;
    ASSERT_EQ(steps.size(), c.steps.size()) << c.text;
    for (std::size_t g = 0; g < steps.size(); ++g)
      for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(steps[g].step[i], c.steps[g][static_cast<std::size_t>(i)]) << c.text;
  }
  std::vector<CRulerStep> steps;
  ASSERT_TRUE(CRuler::parseStepping(CString("50%/1/2"), steps));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].isRelative[0]);
  EXPECT_DOUBLE_EQ(steps[0].fraction[0], 0.5);
  EXPECT_FALSE(steps[0].isRelative[1]);
  EXPECT_DOUBLE_EQ(steps[0].step[2], 2.0);
}

TEST_F(CRulerTest, HairlineLengthsNeedFourNumbers) {
  struct Case {
    const char* text;
    const char* error;
    std::vector<i32> lengths;
  };
  const Case cases[] = {
      {"4 5 6", "Invalid 'hairline-lengths' value.", {}},
      {"4 5 6 8 9", "Invalid 'hairline-lengths' value.", {}},
      {"4.5 5 6 8", "", {5, 5, 6, 8}},
      {" -2.5  x 6 8 ", "", {-3, 0, 6, 8}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "r" + std::to_string(n++);
    CRuler* r = addRuler(name.c_str(), {{"hairline-lengths", c.text}});
    EXPECT_NE(lastError_.find(c.error), std::string::npos) << c.text << ": " << lastError_;
    if (c.lengths.empty())
      continue;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getHairlineLengths(), c.lengths) << c.text;
  }
  // A bad stepping attribute fails its handler and leaves an empty table.
  CRuler* r = addRuler("bad-steps", {});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(takeMessage(r->setAttrText(CString("ruler-stepping"), CString("1/2/3/4"))),
            "Invalid ruler-stepping format.");
  EXPECT_TRUE(r->scale.steps.empty());
}

TEST_F(CRulerTest, LayoutSnapsHairlinesToTheVisibleSide) {
  CRuler* r = addRuler("left", {});
  ASSERT_NE(r, nullptr);
  // The graph at x 100.49609375 (2.5 ... at 1/128 rounds up), y 50, 201 high,
  // clipped to rows 60 ... 250.
  ASSERT_EQ(layout(r, {100.49609375, 50, 200, 201}, {100.49609375, 60, 200, 190}), "");
  EXPECT_TRUE(r->isVerticalRuler());
  EXPECT_DOUBLE_EQ(r->scale.coordStart, 0.0);
  EXPECT_DOUBLE_EQ(r->scale.coordEnd, 200.0);
  EXPECT_DOUBLE_EQ(r->scale.visibleFrom, 10.0);
  EXPECT_DOUBLE_EQ(r->scale.visibleTo, 200.0);
  const auto& drawn = r->getDrawnHairlines();
  ASSERT_TRUE(drawn.count(3));
  // The top end (row 50) is above the clip; the bottom end at 250 is exactly on
  // the visible end and stays, the zero line at 50 + 200 x 6/66 too.
  std::vector<i32> rows;
  for (const CHairlinePoint& p : drawn.at(3)) {
    EXPECT_EQ(p.x, 101);
    rows.push_back(p.y);
  }
  EXPECT_EQ(rows, (std::vector<i32>{250, 68}));
  std::vector<f64> published;
  r->getHairlines(published);
  // Fine hairlines are drawn but not published.
  size_t drawnNotFine = 0;
  for (const auto& [level, points] : drawn)
    drawnNotFine += level == 0 ? 0 : points.size();
  EXPECT_EQ(published.size(), drawnNotFine);
  EXPECT_GT(drawn.at(0).size(), 0u);
  // One pixel more clip at the bottom end would not matter; one less drops it.
  ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 60, 200, 189}), "");
  EXPECT_EQ(r->getDrawnHairlines().at(3).size(), 1u);
}

TEST_F(CRulerTest, HairlinesReachOutwardsOrInwardsByLevel) {
  // A level-0 hairline of a left ruler at x = 100: outward rulers end every
  // level at the same outer column, inward ones start next to the view.
  for (const char* inward : {"false", "true"}) {
    SCOPED_TRACE(inward);
    const std::string name = std::string("draw-") + inward;
    CRuler* r = addRuler(name.c_str(), {{"is-hairline-inward", inward}, {"ruler-stepping", "1/2/4"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(takeMessage(range_->setAttrText(CString("min"), CString("0"))), "");
    ASSERT_EQ(takeMessage(range_->setAttrText(CString("max"), CString("10"))), "");
    ASSERT_EQ(layout(r, {100, 0, 50, 101}, {100, 0, 50, 101}), "");
    ASSERT_TRUE(r->getDrawnHairlines().count(0));
    const i32 row = r->getDrawnHairlines().at(0)[0].y; // the value 9, a fine step only
    EXPECT_EQ(row, 10);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(120, 110, true), nullptr);
    CWindowRendererThread job;
    job.begin(bitmap, 0, 0);
    r->prepareRender(1);
    ASSERT_TRUE(r->prepareDraw());
    r->draw(job);
    std::string lit;
    for (i32 x = 85; x < 100; ++x)
      lit += (bitmap.pixel(x, row) & 0xFFFFFFu) != 0 ? '#' : '.';
    EXPECT_EQ(lit,
              std::string(inward) == "true" ? "........####..." /* 96..93 */ : "....####......." /* 92..89 */)
        << "columns 85..99";
  }
}

TEST_F(CRulerTest, LabelsBecomeCaptionsOfTheLabelArea) {
  CRuler* r = addRuler("labelled", {});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  ASSERT_EQ(area_->getCaptionCount(), static_cast<i32>(r->scale.labels.size()));
  ASSERT_GE(area_->getCaptionCount(), 3);
  const CCaptionText& top = area_->getCaption(0);
  EXPECT_EQ(top.text.toStdString(), "6");
  // Box 30 x 13 left of the view by the ruler size, centred on row 50.
  EXPECT_DOUBLE_EQ(top.x, 70.0);
  EXPECT_DOUBLE_EQ(top.y, 50.0 - 6.0);
  EXPECT_DOUBLE_EQ(top.areaWidth, 30.0);
  EXPECT_DOUBLE_EQ(top.areaHeight, 13.0);
  EXPECT_EQ(top.verticalAlignment, CCaptionText::kAlignMiddle);
  EXPECT_EQ(area_->getCaption(1).text.toStdString(), "-60");
  // Fewer labels drop the first captions; no labels at all leave none.
  ASSERT_EQ(takeMessage(r->setAttrText(CString("ruler-stepping"), CString(""))), "");
  ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  EXPECT_EQ(area_->getCaptionCount(), 3);
  EXPECT_EQ(area_->getCaption(2).text.toStdString(), "0");
  ASSERT_TRUE(area_->prepareDraw());
  CRuler* hidden = addRuler("hidden", {{"is-show-labels", "false"}});
  ASSERT_EQ(layout(hidden, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  EXPECT_EQ(area_->getCaptionCount(), 0);
  EXPECT_TRUE(area_->prepareDraw()); // an empty area prepares and draws nothing
}

TEST_F(CRulerTest, LabelsBecomeReadoutViewsThatAreReusedAndHidden) {
  CRuler* r = addRuler("readouts", {{"is-label-readout", "true"}, {"label-readout-tag", "ui:caption"}});
  ASSERT_NE(r, nullptr) << lastError_;
  ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  const size_t labels = r->scale.labels.size();
  ASSERT_GE(labels, 3u);
  ASSERT_EQ(r->getLabelReadouts().size(), labels);
  EXPECT_EQ(area_->getCaptionCount(), 0); // no captions in readout mode
  CView* top = r->getLabelReadouts()[0];
  EXPECT_EQ(top->getAttrString("title").toStdString(), "6");
  EXPECT_EQ(top->getAttrInt("element"), 0);
  EXPECT_EQ(r->getLabelReadouts()[1]->getAttrString("title").toStdString(), "-60");
  EXPECT_EQ(top->getOwnOpacity(), 1.0);
  // Fewer labels: the views stay, the surplus ones are hidden.
  ASSERT_EQ(takeMessage(r->setAttrText(CString("ruler-stepping"), CString(""))), "");
  ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  ASSERT_EQ(r->getLabelReadouts().size(), labels);
  EXPECT_EQ(r->getLabelReadouts()[2]->getOwnOpacity(), 1.0); // the zero label
  for (size_t i = 3; i < labels; ++i)
    EXPECT_EQ(r->getLabelReadouts()[i]->getOwnOpacity(), 0.0) << i;
  // A template that makes no view ends the layout with its error.
  CRuler* bad =
      addRuler("bad-readouts", {{"is-label-readout", "true"}, {"label-readout-tag", "ui:no-such-view"}});
  ASSERT_NE(bad, nullptr) << lastError_;
  EXPECT_NE(layout(bad, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  EXPECT_TRUE(bad->getLabelReadouts().empty());
}

TEST_F(CRulerTest, TheHintNamesTheRoutedChannels) {
  struct Case {
    const char* hint;
    std::vector<const char*> names;
    const char* expected;
  };
  const Case cases[] = {
      {"Channels on the level meter: %s", {"L", "R"}, "Channels on the level meter: L, R"},
      {"%s / %s", {"C"}, "C / C"},
      {"Channels: %s", {}, "Channels: N/A"},
      {"No placeholder", {"L"}, "No placeholder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "hint" + std::to_string(n++);
    CValueList* list = nullptr;
    ASSERT_EQ(create(list, root_, "ui:value-list", (name + "-names").c_str(), {{"mode", "manual"}}), "");
    CStringList values;
    for (const char* v : c.names)
      values.add(v);
    ASSERT_EQ(takeMessage(list->setValues(values)), "");
    const std::string path = "ui.root." + name + "-names";
    CRuler* r = addRuler(
        name.c_str(),
        {{"is-export-channels-to-hint", "true"}, {"hint", c.hint}, {"audio-routing-labels", path.c_str()}});
    ASSERT_NE(r, nullptr) << lastError_;
    EXPECT_EQ(r->getAttrString("hint").toStdString(), c.expected);
  }
}

TEST_F(CRulerTest, AMaxedRulerKeepsItsLabelsInsideTheView) {
  // Labels 13 high inside the top of a view 201 high: the top label's box starts
  // 6 pixels above the view (hidden, more than 30 % of 13 out), the bottom one
  // ends 6 below it (hidden too); the zero label is inside.
  CRuler* r = addRuler(
      "maxed", {{"is-maxed", "true"}, {"ruler-stepping", ""}, {"hover-update-timer", "ui.root.timer"}});
  ASSERT_NE(r, nullptr) << lastError_;
  ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
  ASSERT_EQ(area_->getCaptionCount(), 3);
  EXPECT_EQ(area_->getCaption(0).text.toStdString(), "");
  EXPECT_EQ(area_->getCaption(1).text.toStdString(), "");
  EXPECT_EQ(area_->getCaption(2).text.toStdString(), "0");
  // Inside the view: x = x1 + label shift.
  EXPECT_DOUBLE_EQ(area_->getCaption(2).x, 100.0);
  // A maxed ruler ignores mouse enter and exit.
  ASSERT_EQ(r->onMouseEnter(), nullptr);
  EXPECT_FALSE(r->isHoveredRuler());
}

TEST_F(CRulerTest, ChannelLabelsChooseTheShortFormWhenALongOneIsWide) {
  // Synthetic font: 10 pixels a glyph; horizontal box 13 wide.
  struct Case {
    const char* placement;
    const char* useInChannel;
    std::vector<const char*> titles;
    bool isShort;
  };
  const Case cases[] = {
      {"bottom", "true", {"L;l", "R;r"}, false},
      {"bottom", "true", {"Left;L", "Right;R"}, true},
      {"left", "true", {"Le;L", "R;r"}, true},
      {"bottom", "false", {"L;l", "R;r"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "ch" + std::to_string(n++);
    CValueList* list = nullptr;
    ASSERT_EQ(create(list, root_, "ui:value-list", (name + "-titles").c_str(), {{"mode", "manual"}}), "");
    CStringList values;
    for (const char* t : c.titles)
      values.add(t);
    ASSERT_EQ(takeMessage(list->setValues(values)), "");
    const std::string titles = "ui.root." + name + "-titles";
    CRuler* r = addRuler(name.c_str(), {{"placement", c.placement},
                                        {"is-use-in-channel-labels", c.useInChannel},
                                        {"titles", titles.c_str()},
                                        {"is-labels-linear", "true"}});
    ASSERT_NE(r, nullptr) << lastError_;
    ASSERT_EQ(layout(r, {100, 50, 200, 201}, {100, 50, 200, 201}), "");
    EXPECT_EQ(r->useShortLabels(), c.isShort) << name;
    ASSERT_EQ(area_->getCaptionCount(), 2);
    EXPECT_EQ(area_->getCaption(0).text.toStdString().size(),
              c.isShort ? 1u : std::string(c.titles[0]).find(';'))
        << name;
  }
}

TEST_F(CRulerTest, RulersAndLabelsShowInAWindow) {
  REQUIRE_X_DISPLAY();
  // A graph 300 x 160 at (60, 20) with a dB ruler on its left and a
  // logarithmic frequency ruler below it, each with its own label area.
  CMinMax* freq = nullptr;
  ASSERT_EQ(create(freq, root_, "ui:min-max", "freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}}),
            "");
  CRulerArea* freqLabels = nullptr;
  ASSERT_EQ(create(freqLabels, root_, "ui:ruler-area", "freq-labels", {{"text-color", "#e0e0e0"}}), "");
  ASSERT_EQ(takeMessage(area_->setAttrText(CString("text-color"), CString("#e0e0e0"))), "");
  CRuler* db = addRuler("db", {{"ruler-stepping", "1/3/6 3/6/12 6/12/24"},
                               {"font-name", "shared::font.base"},
                               {"color", "#a0a0a0"},
                               {"label-shift", "4"}});
  ASSERT_NE(db, nullptr) << lastError_;
  CRuler* hz = addRuler("hz", {{"placement", "bottom"},
                               {"min-max", "ui.root.freq"},
                               {"label-size", "30"},
                               {"label-area-path", "ui.root.freq-labels"},
                               {"ruler-size", "16"},
                               {"font-name", "shared::font.base"},
                               {"color", "#a0a0a0"},
                               {"ruler-stepping", "1/1/1"}});
  ASSERT_NE(hz, nullptr) << lastError_;
  ASSERT_EQ(update(graph_, {60, 20, 300, 161}, {60, 20, 300, 161}), "");
  ASSERT_EQ(update(db, {30, 20, 30, 161}), "");
  ASSERT_EQ(update(hz, {60, 181, 300, 16}), "");
  EXPECT_FALSE(hz->isVerticalRuler());
  EXPECT_EQ(hz->scale.labels[0].text.toStdString(), "20k");
  EXPECT_EQ(hz->scale.labels[1].text.toStdString(), "20");

  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(400, 230, true), nullptr);
  metertest::fillBitmap(bitmap, 0x342c28u);
  CWindowRendererThread job;
  job.begin(bitmap, 0, 0);
  // The graph's grid from the published hairlines.
  std::vector<f64> rows;
  db->getHairlines(rows);
  for (f64 row : rows)
    for (i32 x = 60; x < 360; ++x)
      bitmap.row(static_cast<i32>(std::round(row)))[x] = 0xFF4a4038u;
  std::vector<f64> columns;
  hz->getHairlines(columns);
  for (f64 column : columns)
    for (i32 y = 20; y < 181; ++y)
      bitmap.row(y)[static_cast<i32>(std::round(column))] = 0xFF4a4038u;
  std::vector<CView*> ready;
  for (CView* v : std::initializer_list<CView*>{db, hz, area_, freqLabels}) {
    v->prepareRender(1);
    if (v->prepareDraw())
      ready.push_back(v);
  }
  // The glyph images the captions asked for are rasterised once per frame.
  db->getWindowSharedData()->prepareImages(0);
  for (CView* v : ready)
    v->draw(job);
  // Hairlines left of the graph and below it; label texts drawn beside them.
  const auto differs = [&](i32 x0, i32 y0, i32 x1, i32 y1) {
    i32 n = 0;
    for (i32 y = y0; y < y1; ++y)
      for (i32 x = x0; x < x1; ++x)
        n += (bitmap.pixel(x, y) & 0xFFFFFFu) != 0x342c28u ? 1 : 0;
    return n;
  };
  EXPECT_GT(differs(48, 20, 60, 181), 20);   // dB hairlines
  EXPECT_GT(differs(20, 10, 47, 190), 50);   // dB labels
  EXPECT_GT(differs(60, 181, 360, 190), 20); // frequency hairlines
  EXPECT_GT(differs(40, 192, 390, 200), 50); // frequency labels
  metertest::showInWindow(bitmap, "rulers");
}

} // namespace
} // namespace kel

// Grid lines of the plot: the fallback decade and gain positions, the lines
// they become in a drawn frame (columns and rows in known places), border
// lines left out, gain steps that leave no interval, and a ruler's hairlines.

#include "UI/Surface/CGraphLogLines.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Meters/CRuler.h"
#include "UI/Meters/CRulerArea.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Windows/CWindowRendererThread.h"

#include "Support/CControlTestSupport.h"
#include "Support/CMeterWindowSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kel {
namespace {

using metertest::kGround;
using test::takeMessage;

class CGraphLogLinesTest : public test::CControlTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
    ASSERT_NE(declareColour("GridLine", "40e040", "1"), nullptr);
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
      return true;
    }();
    (void)registered;
    ASSERT_EQ(create(freq_, root_, "ui:min-max", "freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}}), "");
    ASSERT_EQ(create(gain_, root_, "ui:min-max", "gain", {{"min", "-12"}, {"max", "12"}}), "");
  }

  CGraphLogLines* lines(const char* name, std::initializer_list<std::pair<const char*, const char*>> extra) {
    std::vector<std::pair<const char*, const char*>> attrs = {{"line-color", "GridLine"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    CView* v = nullptr;
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    EXPECT_EQ(takeMessage(root_->createChild<CView>(v, CString("ui:graph-log-lines"), CString(name), false, &map,
                                                    nullptr)),
              "");
    return dynamic_cast<CGraphLogLines*>(v);
  }

  // Draws views over the ground into a fresh bitmap.
  void drawAll(CLinearBitmap& bitmap, std::initializer_list<CView*> views) {
    ASSERT_EQ(bitmap.resize(340, 140, true), nullptr);
    metertest::fillBitmap(bitmap, kGround);
    CWindowRendererThread job;
    job.begin(bitmap, 0, 0);
    for (CView* v : views) {
      v->prepareRender(1);
      if (v->prepareDraw())
        v->draw(job);
    }
  }
  static bool isLine(const CLinearBitmap& bitmap, i32 x, i32 y) { return (bitmap.pixel(x, y) & 0xFFFFFFu) != kGround; }
  // The columns (at row y) and rows (at column x) that show the line colour.
  static std::vector<i32> columnsAt(const CLinearBitmap& bitmap, i32 y) {
    std::vector<i32> out;
    for (i32 x = 0; x < bitmap.width(); ++x)
      if (isLine(bitmap, x, y))
        out.push_back(x);
    return out;
  }
  static std::vector<i32> rowsAt(const CLinearBitmap& bitmap, i32 x) {
    std::vector<i32> out;
    for (i32 y = 0; y < bitmap.height(); ++y)
      if (isLine(bitmap, x, y))
        out.push_back(y);
    return out;
  }

  CMinMax* freq_ = nullptr;
  CMinMax* gain_ = nullptr;
};

// The view at x 10..309, y 20..116 (300 x 97).
TEST_F(CGraphLogLinesTest, FallbackDecadesAndGainStepsInAFrame) {
  CGraphLogLines* grid = lines("grid", {{"min-max-freq", "^freq"}, {"min-max-gain", "^gain"}, {"gain-step", "3"}});
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(update(grid, {10, 20, 300, 97}), "");
  CLinearBitmap bitmap;
  drawAll(bitmap, {grid});
  // Both edges, then 1..9 times 1, 10, 100, 1000 and 10000 Hz, the range's
  // own ends (20 Hz, 20000 Hz) not twice.
  EXPECT_EQ(grid->getVerticalPositions().size(), 45u);
  EXPECT_EQ(grid->getHorizontalPositions().size(), 9u);

  // Inside the view the 26 decade lines and both edges; 100 Hz, 1 kHz and
  // 10 kHz at 70, 169 and 269 from the left edge.
  const std::vector<i32> columns = columnsAt(bitmap, 25);
  std::set<i32> shown(columns.begin(), columns.end());
  for (i32 x : {10, 10 + 70, 10 + 169, 10 + 269, 309})
    EXPECT_TRUE(shown.count(x)) << x;
  EXPECT_TRUE(rowsAt(bitmap, 5).empty()); // nothing left of the view
  // Nine gain lines, 12 pixels apart, both edges included.
  EXPECT_EQ(rowsAt(bitmap, 12 + 10), (std::vector<i32>{20, 32, 44, 56, 68, 80, 92, 104, 116}));
  // Columns outside the view stay clear; the lines stop at its bottom.
  EXPECT_TRUE(columnsAt(bitmap, 118).empty());
  EXPECT_FALSE(isLine(bitmap, 5, 25));
  metertest::showInWindow(bitmap, "graph-grid");
}

TEST_F(CGraphLogLinesTest, BorderLinesLeftOutAndStepsWithoutInterval) {
  struct Case {
    const char* step;
    std::vector<i32> rows; // drawn rows at x = 15
  };
  const Case cases[] = {
      {"3", {32, 44, 56, 68, 80, 92, 104}}, // the edges hidden
      {"48", {}},                           // one interval: only the edges, hidden
      {"49", {}},                           // above twice the range: no lines
      {"200", {}},
      {"0", {}},
      {"-3", {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "grid" + std::to_string(index++);
    CGraphLogLines* grid = lines(name.c_str(), {{"min-max-gain", "^gain"}, {"gain-step", c.step},
                                                {"is-hide-borderlines", "true"}});
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(update(grid, {10, 20, 300, 97}), "");
    CLinearBitmap bitmap;
    drawAll(bitmap, {grid});
    EXPECT_EQ(rowsAt(bitmap, 15), c.rows) << c.step;
    EXPECT_EQ(grid->getDrawList().size(), c.rows.size()) << c.step;
    grid->releaseObject();
  }
  // Without hiding, a step of 48 gives the two edges, one above 49 nothing.
  CGraphLogLines* grid = lines("plain", {{"min-max-gain", "^gain"}, {"gain-step", "48"}});
  ASSERT_EQ(update(grid, {10, 20, 300, 97}), "");
  CLinearBitmap bitmap;
  drawAll(bitmap, {grid});
  EXPECT_EQ(rowsAt(bitmap, 15), (std::vector<i32>{20, 116}));
  ASSERT_EQ(gain_->setAttrText(CString("max"), CString("60")), nullptr);
  drawAll(bitmap, {grid});
  EXPECT_EQ(rowsAt(bitmap, 15), (std::vector<i32>{20, 68, 116}));
}

TEST_F(CGraphLogLinesTest, RulerHairlinesAndTheirUpdates) {
  CView* plot = nullptr;
  ASSERT_EQ(create(plot, root_, "ui:view", "plot", {}), "");
  CRulerArea* labels = nullptr;
  ASSERT_EQ(create(labels, root_, "ui:ruler-area", "labels", {{"text-color", "#ffffff"}}), "");
  CView* made = nullptr;
  CAttrMap map;
  for (const auto& [attr, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"placement", "left"},
           {"ruled-view", "ui.root.plot"},
           {"min-max", "ui.root.gain"},
           {"hairline-lengths", "4 5 6 8"},
           {"label-area-path", "ui.root.labels"},
           {"ruler-stepping", "3/6/12"},
           {"label-format", "%.0f"},
           {"label-size", "13"},
           {"ruler-size", "30"},
           {"is-show-hairlines", "true"},
           {"font-name", "shared::font.synthetic"},
           {"color", "#ffffff"}})
    map.findOrInsert(CString(attr))->value.setFromText(CString(text));
  ASSERT_EQ(takeMessage(root_->createChild<CView>(made, CString("ui:ruler"), CString("db"), false, &map, nullptr)), "");
  auto* ruler = dynamic_cast<CRuler*>(made);
  ASSERT_NE(ruler, nullptr);
  ASSERT_EQ(update(plot, {10, 20, 300, 97}), "");
  ASSERT_EQ(update(ruler, {0, 20, 10, 97}), "");
  std::vector<f64> hairlines;
  ruler->getHairlines(hairlines);
  ASSERT_FALSE(hairlines.empty());

  CGraphLogLines* grid = lines("grid", {{"ruler-gain", "^db"}, {"gain-step", "3"}, {"is-hide-borderlines", "true"}});
  ASSERT_EQ(update(grid, {10, 20, 300, 97}), "");
  CLinearBitmap bitmap;
  drawAll(bitmap, {grid});
  EXPECT_EQ(grid->getHorizontalPositions(), hairlines);
  // Every hairline away from the edges is a row of the grid.
  std::vector<i32> expected;
  for (f64 y : hairlines) {
    const i32 row = static_cast<i32>(std::floor(y + 0.5));
    if (row - 20 >= 2 && 116 - row >= 2)
      expected.push_back(row);
  }
  ASSERT_FALSE(expected.empty());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rowsAt(bitmap, 15), expected);

  // The ruler's new hairlines reach the grid at its next frame.
  ASSERT_EQ(gain_->setAttrText(CString("max"), CString("24")), nullptr);
  ASSERT_EQ(update(ruler, {0, 20, 10, 97}), "");
  std::vector<f64> moved;
  ruler->getHairlines(moved);
  ASSERT_NE(moved, hairlines);
  drawAll(bitmap, {grid});
  EXPECT_EQ(grid->getHorizontalPositions(), moved);
}

} // namespace
} // namespace kel

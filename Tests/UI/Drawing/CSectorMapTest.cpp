#include "UI/Drawing/CSectorMap.h"

#include <gtest/gtest.h>

#include "Support/CSectorTestViews.h"

#include <vector>

namespace kel {
namespace {

using CMap = CSectorMapOf<CMapView>;

std::vector<i32> dirtyKeys(CMap& map) {
  std::vector<i32> keys;
  for (auto* n = map.dirtySectors().first(); n != nullptr; n = map.dirtySectors().next(n))
    keys.push_back(n->key);
  return keys;
}

void consume(CMap& map) {
  map.dirtySectors().clear();
  map.dirtyArea() = {};
  for (i32 r = 0; r < map.rows(); ++r)
    for (i32 c = 0; c < map.columns(); ++c)
      map.sector(c, r)->dirtyRect = {};
}

void expectRect(const CSectorRect& r, f64 x, f64 y, f64 w, f64 h) {
  EXPECT_DOUBLE_EQ(r.x, x);
  EXPECT_DOUBLE_EQ(r.y, y);
  EXPECT_DOUBLE_EQ(r.width, w);
  EXPECT_DOUBLE_EQ(r.height, h);
}

TEST(CSectorMapTest, GeometryFollowsSizeAndScale) {
  struct Case {
    f64 width, height, scale;
    i32 step, cellWidth, cellHeight, columns, rows, lastWidth, lastHeight;
  };
  const Case cases[] = {
      {1000, 600, 1.0, 1, 240, 144, 5, 5, 40, 24},
      {600, 1000, 1.0, 1, 144, 240, 5, 5, 24, 40},
      {1500, 900, 1.5, 15, 240, 150, 7, 6, 60, 150},
      {1000, 600, 1.25, 125, 250, 250, 4, 3, 250, 100},
      {1000, 600, 1.33, 133, 266, 266, 4, 3, 202, 68},
      {2000, 1200, 2.0, 2, 240, 144, 9, 9, 80, 48},
      // Below 0.005 the step would be 0: it stays 1.
      {1000, 600, 0.001, 1, 240, 144, 5, 5, 40, 24},
      {1000, 600, 0.0, 1, 240, 144, 5, 5, 40, 24},
      {0, 600, 1.0, 1, 144, 240, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.scale);
    CMap map;
    map.setGeometry(nullptr, c.width, c.height, c.scale);
    EXPECT_EQ(CSectorGrid::stepOf(c.scale), c.step);
    EXPECT_EQ(map.cellWidth(), c.cellWidth);
    EXPECT_EQ(map.cellHeight(), c.cellHeight);
    EXPECT_EQ(map.columns(), c.columns);
    EXPECT_EQ(map.rows(), c.rows);
    EXPECT_EQ(map.windowBitmap().alignment(), c.step);
    if (c.columns == 0)
      continue;
    EXPECT_EQ(map.sector(c.columns - 1, 0)->width, c.lastWidth);
    EXPECT_EQ(map.sector(0, c.rows - 1)->height, c.lastHeight);
    EXPECT_EQ(map.sector(1, 1)->x, c.cellWidth);
    EXPECT_EQ(map.sector(1, 1)->bitmap.width(), c.cellWidth);
    EXPECT_EQ(map.sector(1, 1)->bitmap.placement().y, c.cellHeight);
    EXPECT_EQ(map.dirtySectors().count(), c.columns * c.rows);
    expectRect(map.dirtyArea(), 0, 0, c.width, c.height);
  }
}

TEST(CSectorMapTest, ResizingReusesSectorsAndMarksWhatChanged) {
  CMap map;
  map.setGeometry(nullptr, 1000, 600, 1.0);
  auto* firstSector = map.sector(0, 0);
  map.sector(0, 0)->drawnViews.add(nullptr);
  map.sector(4, 2)->drawnViews.add(nullptr);
  consume(map);

  // Same grid: only the last column's five sectors change.
  map.setGeometry(nullptr, 1010, 600, 1.0);
  EXPECT_EQ(map.sector(0, 0), firstSector);
  EXPECT_EQ(map.sector(4, 0)->width, 50);
  EXPECT_EQ(map.sector(0, 0)->drawnViews.count(), 1);
  EXPECT_EQ(map.sector(4, 2)->drawnViews.count(), 0);
  EXPECT_EQ(dirtyKeys(map), (std::vector<i32>{4, 1 << 16 | 4, 2 << 16 | 4, 3 << 16 | 4, 4 << 16 | 4}));
  expectRect(map.dirtyArea(), 960, 0, 50, 600);

  // A scale change alone marks nothing but reaches every sector's bitmap.
  consume(map);
  map.setGeometry(nullptr, 1010, 600, 1.001);
  EXPECT_EQ(map.dirtySectors().count(), 0);
  EXPECT_DOUBLE_EQ(map.sector(3, 3)->bitmap.scale(), 1.001);

  // One more column: the old sectors stay, five are new, all are marked.
  consume(map);
  map.setGeometry(nullptr, 1300, 600, 1.0);
  EXPECT_EQ(map.columns(), 6);
  EXPECT_EQ(map.sector(0, 0), firstSector);
  EXPECT_EQ(map.sector(4, 0)->width, 240);
  EXPECT_EQ(map.sector(5, 0)->width, 100);
  EXPECT_EQ(map.dirtySectors().count(), 30);
  expectRect(map.dirtyArea(), 0, 0, 1300, 600);

  // Fewer rows and columns, then another cell size: nothing left over (checked by the sanitizer build).
  map.setGeometry(nullptr, 500, 200, 1.0);
  EXPECT_EQ(map.columns() * map.rows(), 6);
  map.setGeometry(nullptr, 500, 200, 1.5);
  EXPECT_EQ(map.cellHeight(), 150);
  EXPECT_NE(map.sector(0, 0), nullptr);
}

TEST(CSectorMapTest, SectorRangeOfRectangles) {
  CMap map;
  map.setGeometry(nullptr, 1000, 600, 1.0);
  struct Case {
    CSectorRect rect;
    i32 firstColumn, lastColumn, firstRow, lastRow;
  };
  const Case cases[] = {
      {{239.5, 0, 1, 1}, 0, 1, 0, 0},
      {{5000, 10, 20, 20}, 4, 4, 0, 0},
      {{-50, -50, 20, 20}, 0, 0, 0, 0},
      {{0, 0, 1000, 600}, 0, 4, 0, 4},
      {{240, 144, 240, 144}, 1, 1, 1, 1},
      {{10, 10, 0, 5}, 0, -1, 0, -1},
      {{10, 10, 5, 1e-6}, 0, -1, 0, -1},
  };
  for (const Case& c : cases) {
    const CSectorRange r = map.getSectorRange(c.rect);
    EXPECT_EQ(r.firstColumn, c.firstColumn) << c.rect.x;
    EXPECT_EQ(r.lastColumn, c.lastColumn) << c.rect.x;
    EXPECT_EQ(r.firstRow, c.firstRow) << c.rect.x;
    EXPECT_EQ(r.lastRow, c.lastRow) << c.rect.x;
  }
  CMap empty;
  EXPECT_TRUE(empty.getSectorRange({0, 0, 10, 10}).isEmpty());
  EXPECT_EQ(empty.findViewAt(1, 1, false, false), nullptr);
}

// A root over the window with a panel (key 0) and an overlay (key 10) that overlap.
struct CMapFixture : testing::Test {
  CMapView root, panel, button, overlay, label;
  CMap map;

  void SetUp() override {
    root.clip = {0, 0, 1000, 600};
    panel.clip = {100, 100, 300, 200};
    button.clip = {150, 150, 50, 20};
    overlay.clip = {300, 100, 300, 100};
    overlay.zIndex = 10;
    label.clip = {350, 120, 40, 10};
    label.isDecorative = true;
    root.adopt(panel);
    panel.adopt(button);
    root.adopt(overlay);
    overlay.adopt(label);
    map.setGeometry(&root, 1000, 600, 1.0);
    consume(map);
  }
  i32 count(i32 column, i32 row, i32 z, const CMapView* v) {
    auto* list = map.sector(column, row)->layers.lookup(z);
    return list == nullptr ? 0 : static_cast<i32>(std::count(list->begin(), list->end(), v));
  }
};

TEST_F(CMapFixture, SetGeometryCollectsViewsPerLayer) {
  auto* layer0 = map.sector(0, 0)->layers.lookup(0);
  ASSERT_NE(layer0, nullptr);
  EXPECT_EQ(layer0->count(), 2); // root and panel, in tree order
  EXPECT_EQ((*layer0)[0], &root);
  EXPECT_EQ((*layer0)[1], &panel);
  EXPECT_EQ(count(1, 0, 10, &overlay), 1);
  EXPECT_EQ(count(2, 1, 10, &overlay), 1);
  EXPECT_EQ(count(3, 0, 10, &overlay), 0);
  EXPECT_EQ(count(0, 1, 0, &button), 1);
  // An invisible view is left out, its children are still collected.
  panel.isVisible = false;
  map.setGeometry(&root, 1000, 600, 1.5); // another cell size: collected again
  EXPECT_EQ(count(0, 0, 0, &panel), 0);
  EXPECT_EQ(count(0, 1, 0, &button), 1);
}

TEST_F(CMapFixture, FindViewAtPrefersHigherKeysAndLaterViews) {
  EXPECT_EQ(map.findViewAt(350, 150, false, false), &overlay); // over the panel
  EXPECT_EQ(map.findViewAt(160, 160, false, false), &button);
  EXPECT_EQ(map.findViewAt(120, 120, false, false), &panel);
  EXPECT_EQ(map.findViewAt(990, 590, false, false), &root);
  EXPECT_EQ(map.findViewAt(-300, 10, false, false), nullptr);
  EXPECT_EQ(map.findViewAt(5000, 10, false, false), nullptr);
  // The decorative label is passed over; with a hint it counts in hint mode only.
  EXPECT_EQ(map.findViewAt(360, 125, false, false), &overlay);
  label.hasHint = true;
  EXPECT_EQ(map.findViewAt(360, 125, false, false), &overlay);
  EXPECT_EQ(map.findViewAt(360, 125, true, false), &label);
  // Hint mode: a view without a hint yields its nearest ancestor with one.
  panel.hasHint = true;
  EXPECT_EQ(map.findViewAt(160, 160, true, false), &panel);
  // Hidden, transparent and click-through views.
  overlay.opacity = 0.0;
  EXPECT_EQ(map.findViewAt(350, 150, false, false), &panel);
  overlay.opacity = 1.0;
  overlay.isClickThrough = true;
  EXPECT_EQ(map.findViewAt(350, 150, false, true), &panel);
  EXPECT_EQ(map.findViewAt(350, 150, false, false), &overlay);
  button.isVisible = false;
  EXPECT_EQ(map.findViewAt(160, 160, false, false), &panel);
}

TEST_F(CMapFixture, MovingAViewChangesItsSectorsAndDirtySets) {
  // Button from sector (0,1) to (2,2): added there, removed from the old one.
  const CSectorRect oldRect = button.clip;
  button.clip = {500, 300, 50, 20};
  map.moveView(&button, oldRect, button.clip);
  EXPECT_EQ(count(0, 1, 0, &button), 0);
  EXPECT_EQ(count(2, 2, 0, &button), 1);
  EXPECT_EQ(dirtyKeys(map), (std::vector<i32>{1 << 16 | 0, 2 << 16 | 2}));
  expectRect(map.sector(2, 2)->dirtyRect, 500, 300, 50, 20);
  expectRect(map.sector(0, 1)->dirtyRect, 150, 150, 50, 20);
  expectRect(map.dirtyArea(), 150, 150, 400, 170);

  // Within the same sector: old rectangle dirty, the view stays listed once.
  consume(map);
  map.moveView(&button, button.clip, {510, 300, 50, 20});
  EXPECT_EQ(count(2, 2, 0, &button), 1);
  expectRect(map.sector(2, 2)->dirtyRect, 500, 300, 50, 20);

  // Removal takes it out and marks the sector.
  consume(map);
  map.removeView(&button, {510, 300, 50, 20});
  EXPECT_EQ(count(2, 2, 0, &button), 0);
  EXPECT_EQ(dirtyKeys(map), (std::vector<i32>{2 << 16 | 2}));
  expectRect(map.sector(2, 2)->dirtyRect, 510, 300, 50, 20);
  // A sector without the view's layer is left alone.
  consume(map);
  map.removeView(&overlay, {0, 300, 100, 100});
  EXPECT_EQ(map.dirtySectors().count(), 0);
}

TEST_F(CMapFixture, InvalidationOfStaticAndDynamicViews) {
  CMap::Sector& s = *map.sector(0, 0);
  s.drawnViews.add(&root);
  s.drawnViews.add(&panel);
  EXPECT_TRUE(map.isInDrawnList(s, &panel));
  panel.isDynamic = true;
  EXPECT_FALSE(map.isInDrawnList(s, &panel));
  map.invalidateRect({110, 110, 10, 10}, &panel);
  EXPECT_EQ(s.drawnViews.count(), 2); // a dynamic view redraws its rectangle only
  expectRect(s.dirtyRect, 110, 110, 10, 10);
  panel.isDynamic = false;
  map.invalidateRect({200, 105, 100, 10}, &panel);
  EXPECT_EQ(s.drawnViews.count(), 0); // the sector is redrawn whole
  expectRect(s.dirtyRect, 110, 105, 190, 15);
  EXPECT_EQ(dirtyKeys(map), (std::vector<i32>{0, 1}));
  map.invalidateRect({0, 0, 0, 0}, &panel);
  EXPECT_EQ(map.dirtySectors().count(), 2);

  // Hiding: every sector under the rectangle is marked, drawn lists holding the view are emptied.
  consume(map);
  s.drawnViews.add(&panel);
  map.sector(4, 4)->drawnViews.add(&root);
  map.addView(root.clip, &panel);
  EXPECT_EQ(s.drawnViews.count(), 0);
  EXPECT_EQ(map.sector(4, 4)->drawnViews.count(), 1);
  EXPECT_EQ(map.dirtySectors().count(), 25);
  EXPECT_TRUE(map.dirtyArea().isEmpty());
}

} // namespace
} // namespace kel

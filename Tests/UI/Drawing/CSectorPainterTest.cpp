#include "UI/Drawing/CSectorPainter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/CLinearBitmapTestSupport.h"
#include "Support/CSectorTestViews.h"
#include "Support/CRecordingUIPlatform.h"
#include "Support/CX11TestWindow.h"

#include <memory>

namespace kel {
namespace {

using CMap = CSectorMapOf<CMapView>;
using CPainter = CSectorPainterOf<CMapView>;

// A window of panels, overlapping translucent and cross-fading views, over
// a root that fills it.
struct CScene {
  static constexpr i32 kWidth = 1000;
  static constexpr i32 kHeight = 600;
  CMapView root;
  std::vector<std::unique_ptr<CMapView>> views;
  CMap map;

  CScene() {
    root.clip = {0, 0, kWidth, kHeight};
    root.colour = 0x00302010u;
    test::CPixelNoise noise(5);
    for (int i = 0; i < 60; ++i) {
      auto v = std::make_unique<CMapView>();
      const f64 x = static_cast<f64>(noise.next() % 950) - 20.0;
      const f64 y = static_cast<f64>(noise.next() % 560) - 20.0;
      v->clip = {x + 0.25, y, static_cast<f64>(10 + noise.next() % 300), static_cast<f64>(8 + noise.next() % 200)};
      v->colour = noise.next() & 0x00FFFFFFu;
      v->zIndex = static_cast<i32>(noise.next() % 3);
      if (i % 5 == 1)
        v->opacity = 0.5;
      if (i % 7 == 2) {
        v->isMorphing = true;
        v->morphProgress = 0.3;
        v->morphColour = noise.next() & 0x00FFFFFFu;
      }
      (i % 4 == 3 ? *views[views.size() - 1] : root).adopt(*v);
      views.push_back(std::move(v));
    }
    map.setGeometry(&root, kWidth, kHeight, 1.0);
  }

  // The frame drawn straight into one window-sized bitmap, layer by layer.
  void reference(CLinearBitmap& out) {
    ASSERT_EQ(out.resize(kWidth, kHeight, false), nullptr);
    CWindowRendererThread job;
    job.begin(out, 0, 0);
    std::vector<CMapView*> all{&root};
    for (auto& v : views)
      all.push_back(v.get());
    std::vector<CMapView*> order; // tree order within each key
    auto walk = [&](auto&& self, CMapView* v) -> void {
      order.push_back(v);
      for (CMapView* c : v->children)
        self(self, c);
    };
    walk(walk, &root);
    for (i32 z = 0; z < 3; ++z)
      for (CMapView* v : order) {
        if (v->zIndex != z || !v->isVisible)
          continue;
        const f64 area[4] = {v->clip.x, v->clip.y, v->clip.width, v->clip.height};
        job.clip = intersectPixelRects(toPixelRect(area), {0, 0, kWidth, kHeight});
        if (isEmptyPixelRect(job.clip))
          continue;
        job.target = &out;
        v->draw(job);
      }
  }
};

void expectSameWindow(CMap& map, const CLinearBitmap& expected) {
  EXPECT_TRUE(test::sameColours(map.windowBitmap(), expected));
}

TEST(CSectorPainterTest, FrameEqualsTheSceneDrawnWhole) {
  CScene scene;
  CPainter painter(scene.map);
  ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
  EXPECT_EQ(scene.map.dirtySectors().count(), 0);
  EXPECT_TRUE(scene.map.dirtyArea().isEmpty());
  EXPECT_EQ(scene.root.prepareCount, 1); // once per frame, though in every sector
  CLinearBitmap expected;
  scene.reference(expected);
  expectSameWindow(scene.map, expected);
  // Sectors remember what they composed.
  EXPECT_GT(scene.map.sector(0, 0)->drawnViews.count(), 0);

  // One view changes: only its sectors are drawn again, the frame matches.
  CMapView& changed = *scene.views[10];
  changed.colour = 0x000000FFu;
  scene.map.invalidateRect(changed.clip, &changed);
  ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
  scene.reference(expected);
  expectSameWindow(scene.map, expected);

  // A view moves.
  CMapView& moved = *scene.views[20];
  const CSectorRect old = moved.clip;
  moved.clip.x += 333;
  scene.map.moveView(&moved, old, moved.clip);
  ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
  scene.reference(expected);
  expectSameWindow(scene.map, expected);
}

using CSectorPainterThreads = testing::Test;

TEST(CSectorPainterThreads, EachFrameShowsItsDirtyAreaThroughTheWindowsPresenter) {
  test::CRecordingUIPlatform platform;
  std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
  ASSERT_TRUE(window->create(0, 0, 0, CScene::kWidth, CScene::kHeight));
  CScene scene;
  CPainter painter(scene.map);
  ASSERT_EQ(painter.paint(window->getPresenter(), 2), nullptr);
  // A rectangle off the pixel grid shows the whole pixels it touches.
  scene.map.invalidateRect({100.25, 50.5, 30.0, 20.0}, &scene.root);
  ASSERT_EQ(painter.paint(window->getPresenter(), 2), nullptr);
  ASSERT_EQ(painter.paint(window->getPresenter(), 2), nullptr); // nothing dirty
  // Two bitmap pixels a point: the area widens to even pixels and shows at half size.
  scene.map.setGeometry(&scene.root, CScene::kWidth, CScene::kHeight, 2.0);
  scene.map.invalidateRect({101.5, 51.0, 20.0, 10.0}, &scene.root);
  ASSERT_EQ(painter.paint(window->getPresenter(), 2), nullptr);
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 create parent 0 at 0,0 size 1000x600",
                                                   "1 present 0,0 1000x600 -> 0,0 1000x600",
                                                   "1 present 100,50 31x21 -> 100,50 31x21",
                                                   "1 present 100,50 22x12 -> 50,25 11x6"));
}

// Small changes far apart are shown as each redrawn sector's part of the
// box around them, not as the whole box (a static view's change redraws its
// whole sector); changes that fill most of their box go out as one rectangle.
TEST(CSectorPainterThreads, FarApartChangesAreShownApartAndCloseOnesTogether) {
  test::CRecordingUIPlatform platform;
  std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
  ASSERT_TRUE(window->create(0, 0, 0, CScene::kWidth, CScene::kHeight));
  CScene scene;
  CPainter painter(scene.map);
  ASSERT_EQ(painter.paint(window->getPresenter(), 0), nullptr);
  platform.calls.clear();
  scene.map.invalidateRect({10.0, 10.0, 20.0, 10.0}, &scene.root);
  scene.map.invalidateRect({900.5, 500.0, 30.0, 20.0}, &scene.root);
  ASSERT_EQ(painter.paint(window->getPresenter(), 0), nullptr);
  // Two neighbouring sectors' parts that fill their box.
  scene.map.invalidateRect({200.0, 100.0, 40.0, 30.0}, &scene.root);
  scene.map.invalidateRect({240.0, 100.0, 40.0, 30.0}, &scene.root);
  ASSERT_EQ(painter.paint(window->getPresenter(), 0), nullptr);
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 present 10,10 230x134 -> 10,10 230x134",
                                                   "1 present 720,432 211x88 -> 720,432 211x88",
                                                   "1 present 200,100 80x30 -> 200,100 80x30"));
  CLinearBitmap expected;
  scene.reference(expected);
  expectSameWindow(scene.map, expected);
}

// A view spanning several sectors, far from another change, goes to the
// window as one rectangle, not as its sectors' parts; parts that would not
// form a rectangle stay apart.
TEST(CSectorPainterTest, NeighbouringPartsThatFormARectangleAreShownAsOne) {
  struct Case {
    const char* name;
    std::vector<CPixelRect> parts;
    std::vector<CPixelRect> shown;
  };
  const Case cases[] = {
      {"a grid of four", {{0, 0, 10, 5}, {10, 0, 20, 5}, {0, 5, 10, 7}, {10, 5, 20, 7}}, {{0, 0, 30, 12}}},
      {"a row in any order", {{20, 3, 5, 4}, {0, 3, 10, 4}, {10, 3, 10, 4}}, {{0, 3, 25, 4}}},
      {"different heights side by side", {{0, 0, 10, 5}, {10, 0, 10, 6}}, {{0, 0, 10, 5}, {10, 0, 10, 6}}},
      {"a gap between", {{0, 0, 10, 5}, {11, 0, 10, 5}}, {{0, 0, 10, 5}, {11, 0, 10, 5}}},
      {"far apart and a column", {{0, 0, 4, 4}, {100, 50, 8, 3}, {100, 53, 8, 2}}, {{0, 0, 4, 4}, {100, 50, 8, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CPixelRect> rects = c.parts;
    CPainter::mergeNeighbours(rects);
    ASSERT_EQ(rects.size(), c.shown.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].x, c.shown[i].x);
      EXPECT_EQ(rects[i].y, c.shown[i].y);
      EXPECT_EQ(rects[i].width, c.shown[i].width);
      EXPECT_EQ(rects[i].height, c.shown[i].height);
    }
  }
}

// A meter-like view over the panels changes every frame: as a dynamic view
// only its own rectangle is drawn again, as a static one the sectors it lies
// in are redrawn whole; both show just its rectangle and compose the same
// frame.
TEST(CSectorPainterThreads, ADynamicViewsChangeRedrawsOnlyItsOwnRectangle) {
  struct Case {
    bool dynamic;
    CPixelRect redrawn; // in sector (1, 1), which spans 240..480 x 144..288
    CPixelRect prepared; // in the window: views reaching into it are prepared
  } cases[] = {{true, {60, 56, 16, 88}, {300, 200, 16, 100}}, {false, {0, 0, 240, 144}, {240, 144, 240, 288}}};
  for (const Case& c : cases) {
    test::CRecordingUIPlatform platform;
    std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
    ASSERT_TRUE(window->create(0, 0, 0, CScene::kWidth, CScene::kHeight));
    CScene scene;
    auto meter = std::make_unique<CMapView>();
    meter->clip = {300.0, 200.0, 16.0, 100.0};
    meter->zIndex = 2;
    meter->isDynamic = c.dynamic;
    scene.root.adopt(*meter);
    scene.map.moveView(meter.get(), {}, meter->clip);
    CMapView* lamp = meter.get();
    scene.views.push_back(std::move(meter));
    CPainter painter(scene.map);
    ASSERT_EQ(painter.paint(window->getPresenter(), 0), nullptr);
    platform.calls.clear();
    for (u32 colour : {0x0000FF00u, 0x000000FFu}) {
      lamp->colour = colour;
      scene.map.invalidateRect(lamp->clip, lamp);
      ASSERT_EQ(painter.paint(window->getPresenter(), 0), nullptr);
      const CPixelRect& r = scene.map.sector(1, 1)->redrawRect;
      EXPECT_EQ((std::vector<i32>{r.x, r.y, r.width, r.height}),
                (std::vector<i32>{c.redrawn.x, c.redrawn.y, c.redrawn.width, c.redrawn.height}))
          << c.dynamic;
      CLinearBitmap expected;
      scene.reference(expected);
      expectSameWindow(scene.map, expected);
      // Only what is drawn again is prepared.
      i32 prepared = 0;
      for (const auto& v : scene.views) {
        const f64 area[4] = {v->clip.x, v->clip.y, v->clip.width, v->clip.height};
        const bool reaches = !isEmptyPixelRect(intersectPixelRects(toPixelRect(area), c.prepared));
        EXPECT_EQ(v->preparedFrame == painter.frame(), reaches) << c.dynamic;
        prepared += reaches ? 1 : 0;
      }
      EXPECT_LT(prepared, static_cast<i32>(scene.views.size()) / 2) << c.dynamic;
    }
    EXPECT_THAT(platform.calls, testing::ElementsAre("1 present 300,200 16x100 -> 300,200 16x100",
                                                     "1 present 300,200 16x100 -> 300,200 16x100"))
        << c.dynamic;
  }
}

// A view that changes its place or its visibility the way a host's resize
// or a hidden panel makes it, next to a meter that alone redraws afterwards:
// the meter's small redraw composes it over the view as it is now.
TEST(CSectorPainterTest, AMetersRedrawShowsTheViewsBelowAsTheyAreNow) {
  struct Case {
    const char* name;
    CSectorRect before;
    CSectorRect after; // the same as before: only the visibility changes
    bool hiddenBefore;
    bool hiddenAfter;
  } cases[] = {
      {"grows over the meter", {250, 160, 30, 30}, {250, 160, 120, 120}, false, false},
      {"shrinks off the meter", {250, 160, 120, 120}, {250, 160, 30, 30}, false, false},
      {"moves onto the meter", {400, 150, 40, 40}, {290, 190, 40, 40}, false, false},
      {"is hidden", {250, 160, 120, 120}, {250, 160, 120, 120}, false, true},
      {"is shown", {250, 160, 120, 120}, {250, 160, 120, 120}, true, false},
  };
  for (const Case& c : cases) {
    CScene scene;
    for (auto& v : scene.views) // a bare root: the panel alone shows through the meter
      v->isVisible = false;
    CMapView panel;
    panel.clip = c.before;
    panel.colour = 0x0000A0FFu;
    panel.zIndex = 1;
    panel.isVisible = !c.hiddenBefore;
    CMapView meter;
    meter.clip = {300.0, 200.0, 16.0, 100.0};
    meter.zIndex = 2;
    meter.isDynamic = true;
    meter.opacity = 0.5; // the panel shows through
    for (CMapView* v : {&panel, &meter}) {
      scene.root.adopt(*v);
      scene.map.moveView(v, {}, v->clip);
    }
    CPainter painter(scene.map);
    ASSERT_EQ(painter.paint(nullptr, 0), nullptr);

    // As a view reports it: the map hears of the new place before the view
    // takes it, then the view asks to be drawn again there.
    scene.map.moveView(&panel, panel.clip, c.after);
    panel.clip = c.after;
    scene.map.invalidateRect(panel.clip, &panel);
    if (c.hiddenAfter && panel.isVisible) {
      panel.isVisible = false;
      scene.map.addView(panel.clip, &panel);
    } else if (!c.hiddenAfter && !panel.isVisible) {
      panel.isVisible = true;
      scene.map.invalidateRect(panel.clip, &panel);
    }
    ASSERT_EQ(painter.paint(nullptr, 0), nullptr);

    for (u32 colour : {0x0000FF00u, 0x000000FFu}) {
      meter.colour = colour;
      scene.map.invalidateRect(meter.clip, &meter);
      ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
      EXPECT_EQ(scene.map.sector(1, 1)->redrawRect.width, 16) << c.name;
      CLinearBitmap expected;
      scene.reference(expected); // the panel and the meter are the root's children
      EXPECT_TRUE(test::sameColours(scene.map.windowBitmap(), expected)) << c.name;
    }
  }
}

// A dynamic view over static ones redraws alone: the pixels of the static
// views under it come from what the sector kept of its last whole paint.
// Whatever a static view changes under it (its colour, its visibility, its
// place) is drawn again before the dynamic view's next redraw leans on it.
TEST(CSectorPainterTest, ADynamicViewsRedrawTakesTheStaticViewsUnderItFromTheSector) {
  CScene scene;
  CMapView meter;
  meter.clip = {300.0, 200.0, 16.0, 100.0};
  meter.zIndex = 2;
  meter.isDynamic = true;
  meter.opacity = 0.5; // what is under it shows through
  CMapView panel; // static, under the meter
  panel.clip = {290.0, 190.0, 60.0, 60.0};
  panel.colour = 0x0000A0FFu;
  panel.zIndex = 1;
  for (CMapView* v : {&panel, &meter}) {
    scene.root.adopt(*v);
    scene.map.moveView(v, {}, v->clip);
  }
  CPainter painter(scene.map);
  ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
  CLinearBitmap expected;
  u32 meterColour = 0x0000FF00u;
  // The meter moves on; once the sector has kept its static views' pixels
  // the root under it is not drawn again for it.
  const auto meterMoves = [&](const char* after, bool kept) {
    meterColour ^= 0x00FFFF00u;
    meter.colour = meterColour;
    scene.map.invalidateRect(meter.clip, &meter);
    const i32 rootRenders = scene.root.renderCount.load();
    ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
    if (kept) {
      EXPECT_EQ(scene.map.sector(1, 1)->redrawRect.width, 16) << after;
      EXPECT_EQ(scene.root.renderCount.load(), rootRenders) << after;
    }
    EXPECT_GT(meter.renderCount.load(), 0) << after;
    scene.reference(expected);
    EXPECT_TRUE(test::sameColours(scene.map.windowBitmap(), expected)) << after;
  };
  // A static view's change is painted, then the meter moves over it: the
  // first time the sector may be drawn whole to keep its pixels anew.
  const auto staticChange = [&](const char* what, auto&& change) {
    change();
    ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
    scene.reference(expected);
    EXPECT_TRUE(test::sameColours(scene.map.windowBitmap(), expected)) << what;
    meterMoves(what, false);
    meterMoves(what, true);
  };
  meterMoves("the first paint", true);
  staticChange("a colour", [&] {
    panel.colour = 0x00204060u;
    scene.map.invalidateRect(panel.clip, &panel);
  });
  staticChange("hidden", [&] {
    panel.isVisible = false;
    scene.map.addView(panel.clip, &panel);
  });
  // Shown again and in a colour of its own while it was not drawn.
  staticChange("shown", [&] {
    panel.isVisible = true;
    panel.colour = 0x00C0C000u;
    scene.map.invalidateRect(panel.clip, &panel);
  });
  staticChange("moved", [&] {
    const CSectorRect old = panel.clip;
    scene.map.moveView(&panel, old, {280.0, 230.0, 50.0, 80.0});
    panel.clip = {280.0, 230.0, 50.0, 80.0};
    scene.map.invalidateRect(panel.clip, &panel);
  });
}

TEST(CSectorPainterThreads, SeveralJobsDrawTheSamePixelsAsOne) {
  CScene single;
  CScene several;
  CPainter one(single.map);
  CPainter many(several.map);
  ASSERT_EQ(one.paint(nullptr, 0), nullptr);
  ASSERT_EQ(many.paint(nullptr, 8), nullptr);
  expectSameWindow(several.map, single.map.windowBitmap());
  for (CScene* s : {&single, &several}) {
    s->views[3]->colour = 0x0000FF00u;
    s->map.invalidateRect(s->views[3]->clip, s->views[3].get());
    s->map.invalidateRect(s->root.clip, &s->root);
  }
  ASSERT_EQ(one.paint(nullptr, 0), nullptr);
  ASSERT_EQ(many.paint(nullptr, 8), nullptr);
  expectSameWindow(several.map, single.map.windowBitmap());
  i32 chained = 0;
  for (auto* s = several.map.renderedHead(); s != nullptr; s = s->nextRendered)
    ++chained;
  EXPECT_EQ(chained, several.map.columns() * several.map.rows());
}

TEST(CSectorPainterThreads, WindowShowsTheComposedFrame) {
  REQUIRE_X_DISPLAY();
  CScene scene;
  CX11TestWindow window(CScene::kWidth, CScene::kHeight);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CPainter painter(scene.map);
  ASSERT_EQ(painter.paint(presenter, 4), nullptr);
  window.expectShows(scene.map.windowBitmap());
}

} // namespace
} // namespace kel

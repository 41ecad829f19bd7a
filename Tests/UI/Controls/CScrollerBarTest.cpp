// The scroller bar over a scrollable view: its range model (clamping, the
// minimum drawn thumb and its half-speed drag, ratio anchors), the wheel,
// timed scrolling by arrows and pages, snapshots, the scroller's "shown"
// state, the thumb's geometry and dragging its parts.

#include "CSliderTestSupport.h"

#include <functional>

namespace kel::bindingtest {
namespace {

// The offset and ratio the scrolled view was left with, along x.
std::pair<f64, f64> viewRange(CView* view) {
  CViewArea* area = view->getArea();
  return {area->value(CViewArea::kScrollOffsetX), area->value(CViewArea::kRatioX)};
}

// Every case starts from a fresh 200-pixel bar over a view showing `ratio`
// from `offset`; after `act` the bar's range and drawn thumb are checked.
TEST_F(CSliderTest, ScrollerRangeCases) {
  using Act = std::function<void(CScroller&)>;
  auto wheel = [](f64 delta) {
    return [delta](CScroller& s) {
      CAttrMap e = event({{"delta", delta}, {"x", -1.0}, {"y", -1.0}});
      ASSERT_EQ(s.bar->onMouseWheel(&e), nullptr);
    };
  };
  auto ticks = [](i32 n) {
    return [n](CScroller& s) {
      for (i32 i = 0; i < n; ++i) {
        s.bar->getAutoScroll().nextTime = -1.0;
        ASSERT_EQ(s.bar->onScrollTimer(), nullptr);
      }
    };
  };
  struct Case {
    const char* what;
    Attrs barAttrs;
    f64 offset, ratio;
    const char* minRatio;
    Act act;
    f64 wantOffset, wantRatio, wantDrawnOffset, wantDrawnRatio;
    f64 clipW = 100.0;
    f64 clipH = 100.0;
  };
  const Case cases[] = {
      {"offset past 1 - ratio is clamped", {}, 0.0, 0.5, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setOffset(0.9, true, true), nullptr); }, 0.5, 0.5, 0.5, 0.5},
      {"ratio below the view's minimum is raised to it; the drawn thumb keeps 40 px", {}, 0.4, 0.5, "0.1",
       [](CScroller& s) { ASSERT_EQ(s.bar->setRatio(0.02, 0, true), nullptr); }, 0.6, 0.1, 0.55, 0.2},
      {"a ratio of 0.05 draws a 40-pixel thumb", {}, 0.0, 0.05, "0.0001", [](CScroller&) {}, 0.0, 0.05, 0.0, 0.2},
      {"the lengthened thumb moves at half speed", {}, 0.0, 0.05, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setOffset(0.1, true, true), nullptr); }, 0.1, 0.05, 0.05, 0.2},
      {"... and keeps the real range inside it", {}, 0.0, 0.05, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setOffset(0.5, true, true), nullptr); }, 0.5, 0.05, 0.35, 0.2},
      {"... also moving back", {}, 0.5, 0.05, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setOffset(0.3, true, true), nullptr); }, 0.3, 0.05, 0.3, 0.2},
      {"wheel +1 on a quarter view moves back by 0.125", {}, 0.5, 0.25, "0.0001", wheel(1.0), 0.375, 0.25,
       0.375, 0.25},
      {"wheel -1 moves on by 0.125", {}, 0.5, 0.25, "0.0001", wheel(-1.0), 0.625, 0.25, 0.625, 0.25},
      {"a horizontal bar measures the wheel step by widths", {}, 0.5, 0.25, "0.0001", wheel(1.0), 0.375, 0.25,
       0.375, 0.25, 100.0, 400.0},
      {"a resizeable bar zooms by 0.1 about the middle", {{"is-resizeable", "true"}}, 0.25, 0.5, "0.0001",
       wheel(1.0), 0.2, 0.6, 0.2, 0.6},
      {"change-ratio-by does nothing on a plain bar", {}, 0.25, 0.5, "0.0001",
       [](CScroller& s) {
         CAttrMap e = event({{"delta", 0.2}});
         ASSERT_EQ(s.bar->onChangeRatioBy(&e), nullptr);
       },
       0.25, 0.5, 0.25, 0.5},
      {"change-ratio-by zooms a resizeable bar", {{"is-resizeable", "true"}}, 0.25, 0.5, "0.0001",
       [](CScroller& s) {
         CAttrMap e = event({{"delta", -0.2}});
         ASSERT_EQ(s.bar->onChangeRatioBy(&e), nullptr);
       },
       0.35, 0.3, 0.35, 0.3},
      {"the end fixed: the start edge moves", {{"is-resizeable", "true"}}, 0.25, 0.5, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setRatio(0.6, 1, true), nullptr); }, 0.15, 0.6, 0.15, 0.6},
      {"the end fixed, growing past the start stops at 0", {{"is-resizeable", "true"}}, 0.1, 0.5, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setRatio(0.8, 1, true), nullptr); }, 0.0, 0.6, 0.0, 0.6},
      {"the start fixed: at most to the end", {{"is-resizeable", "true"}}, 0.25, 0.5, "0.0001",
       [](CScroller& s) { ASSERT_EQ(s.bar->setRatio(0.9, -1, true), nullptr); }, 0.25, 0.75, 0.25, 0.75},
      {"a page toward a press after the thumb stops once the thumb covers it", {}, 0.0, 0.25, "0.0001",
       [&](CScroller& s) {
         CAttrMap press = event({{"x", 180.0}, {"y", 5.0}});
         ASSERT_EQ(s.bar->onMousePress(&press), nullptr);
         EXPECT_NEAR(s.bar->getOffset(), 0.225, 1e-12); // 9 steps of 0.1 of the visible range
         ticks(5)(s);
       },
       0.675, 0.25, 0.675, 0.25},
      {"a page before the thumb goes back", {}, 0.75, 0.25, "0.0001",
       [&](CScroller& s) {
         CAttrMap press = event({{"x", 10.0}, {"y", 5.0}});
         ASSERT_EQ(s.bar->onMousePress(&press), nullptr);
         ticks(5)(s);
       },
       0.0, 0.25, 0.0, 0.25},
      {"a right press on the track does not page", {}, 0.0, 0.25, "0.0001",
       [](CScroller& s) {
         CAttrMap press = event({{"x", 180.0}, {"y", 5.0}});
         ASSERT_EQ(s.bar->onMousePressR(&press), nullptr);
       },
       0.0, 0.25, 0.0, 0.25},
      {"paging with a step size of 0 takes no step", {{"scroll-step-size", "0"}}, 0.0, 0.25, "0.0001",
       [&](CScroller& s) {
         CAttrMap press = event({{"x", 180.0}, {"y", 5.0}});
         ASSERT_EQ(s.bar->onMousePress(&press), nullptr);
         EXPECT_FALSE(s.bar->getAutoScroll().active);
         ticks(3)(s);
       },
       0.0, 0.25, 0.0, 0.25},
      {"arrows: a first jump of 0.1 of the range, then 0.1 per tick", {}, 0.0, 0.25, "0.0001",
       [&](CScroller& s) {
         CAttrMap start = event({{"delta", 1.0}});
         ASSERT_EQ(s.bar->onScrollStart(&start), nullptr);
         EXPECT_NEAR(s.bar->getOffset(), 0.025, 1e-12);
         ticks(2)(s);
         ASSERT_EQ(s.bar->onScrollStop(), nullptr);
         ticks(2)(s);
       },
       0.075, 0.25, 0.075, 0.25},
      {"arrows with a negative step size make no step at all", {{"scroll-step-size", "-0.1"}}, 0.5, 0.25,
       "0.0001",
       [&](CScroller& s) {
         CAttrMap start = event({{"delta", 1.0}});
         ASSERT_EQ(s.bar->onScrollStart(&start), nullptr);
         EXPECT_FALSE(s.bar->getAutoScroll().active);
         ticks(3)(s);
       },
       0.5, 0.25, 0.5, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScroller s = scroller(c.barAttrs, c.offset, c.ratio, false, 200.0, c.minRatio, c.clipW, c.clipH);
    c.act(s);
    EXPECT_NEAR(s.bar->getOffset(), c.wantOffset, 1e-12);
    EXPECT_NEAR(s.bar->getRatio(), c.wantRatio, 1e-12);
    EXPECT_NEAR(s.bar->getDisplayOffset(), c.wantDrawnOffset, 1e-12);
    EXPECT_NEAR(s.bar->getDisplayRatio(), c.wantDrawnRatio, 1e-12);
    // The view follows the bar.
    const auto [viewOffset, viewRatio] = viewRange(s.scrolled);
    EXPECT_NEAR(viewOffset, c.wantOffset, 1e-12);
    EXPECT_NEAR(viewRatio, c.wantRatio, 1e-12);
  }
}

// The scroller's picture is shown exactly while part of the view is hidden.
TEST_F(CSliderTest, ScrollerHidesAtRatioOne) {
  CScroller s = scroller({}, 0.0, 0.5);
  EXPECT_TRUE(s.picture->isStateActive(CString("shown")));
  ASSERT_EQ(s.bar->setRatio(1.0, 0, true), nullptr);
  EXPECT_FALSE(s.picture->isStateActive(CString("shown")));
  ASSERT_EQ(s.bar->setRatio(0.999, 0, true), nullptr);
  EXPECT_TRUE(s.picture->isStateActive(CString("shown")));
  // A zoomable scroller stays shown.
  CScroller zoom = scroller({{"is-resizeable", "true"}}, 0.0, 0.5);
  ASSERT_EQ(zoom.bar->setRatio(1.0, 0, true), nullptr);
  EXPECT_TRUE(zoom.picture->isStateActive(CString("shown")));
}

// Two double clicks return to the first view state; the bar follows each.
TEST_F(CSliderTest, ScrollerSnapshotsSwapViewStates) {
  CScroller s = scroller({{"is-resizeable", "true"}}, 0.3, 0.2);
  CAttrMap doubleClick = event({{"x", 70.0}, {"y", 5.0}}, {"is-double-click"});
  ASSERT_EQ(s.bar->onMousePress(&doubleClick), nullptr);
  EXPECT_EQ(s.bar->getSnapshotIndex(), 1);
  EXPECT_NEAR(s.bar->getOffset(), 0.0, 1e-12); // the second state starts as the whole view
  EXPECT_NEAR(s.bar->getRatio(), 1.0, 1e-12);
  ASSERT_EQ(s.bar->setRatio(0.5, 0, true), nullptr);
  ASSERT_EQ(s.bar->onMousePress(&doubleClick), nullptr);
  EXPECT_NEAR(s.bar->getOffset(), 0.3, 1e-12);
  EXPECT_NEAR(s.bar->getRatio(), 0.2, 1e-12);
  ASSERT_EQ(s.bar->onMousePress(&doubleClick), nullptr);
  EXPECT_NEAR(s.bar->getOffset(), 0.25, 1e-12);
  EXPECT_NEAR(s.bar->getRatio(), 0.5, 1e-12);
  const auto [viewOffset, viewRatio] = viewRange(s.scrolled);
  EXPECT_NEAR(viewOffset, 0.25, 1e-12);
  EXPECT_NEAR(viewRatio, 0.5, 1e-12);
}

// Thumb from 50 to 150 px of a 200-px bar: caps of 6 and 8 px around the
// middle; on a resizeable bar edge zones of 60 % of 12 and 10 px, rounded.
TEST_F(CSliderTest, ScrollerThumbGeometry) {
  struct Case {
    bool resizeable;
    f64 startZone[2], body[2], endZone[2];
  };
  const Case cases[] = {
      {false, {50.0, 0.0}, {50.0, 100.0}, {150.0, 0.0}},
      {true, {50.0, 7.0}, {57.0, 87.0}, {144.0, 6.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resizeable);
    CScroller s = scroller({{"is-resizeable", c.resizeable ? "true" : "false"}}, 0.25, 0.5);
    const auto along = [&](i32 part) { return std::pair{s.bar->getPartRect(part)[0], s.bar->getPartRect(part)[2]}; };
    EXPECT_EQ(along(CScrollerBar::kStartEdge), (std::pair{c.startZone[0], c.startZone[1]}));
    EXPECT_EQ(along(CScrollerBar::kBody), (std::pair{c.body[0], c.body[1]}));
    EXPECT_EQ(along(CScrollerBar::kEndEdge), (std::pair{c.endZone[0], c.endZone[1]}));
    EXPECT_EQ(s.bar->getPartRect(CScrollerBar::kBody)[3], 10.0);
    const auto slot = [&](i32 image) {
      const CPixelRect& r = s.bar->getSlot(s.bar->getImageSlot(image))->rect;
      return std::tuple{r.x, r.width, r.height};
    };
    EXPECT_EQ(slot(2), (std::tuple{50, 6, 10}));  // start cap
    EXPECT_EQ(slot(0), (std::tuple{56, 86, 10})); // middle
    EXPECT_EQ(slot(1), (std::tuple{142, 8, 10})); // end cap
  }
  // Upright: the same along y.
  CScroller v = scroller({}, 0.25, 0.5, true);
  EXPECT_EQ(v.bar->getPartRect(CScrollerBar::kBody)[1], 50.0);
  EXPECT_EQ(v.bar->getPartRect(CScrollerBar::kBody)[3], 100.0);
  EXPECT_EQ(v.bar->getPartRect(CScrollerBar::kBody)[2], 10.0);
}

// A press anywhere on a plain bar's thumb drags the body a pixel per pixel;
// past the end the thumb stops, and moving back moves it at once. A
// resizeable bar's start edge changes the ratio with the end fixed.
TEST_F(CSliderTest, ScrollerDragsItsParts) {
  CScroller s = scroller({}, 0.0, 0.5);
  pointerAt(50.0, 5.0);
  CAttrMap press = event({{"x", 50.0}, {"y", 5.0}});
  ASSERT_EQ(s.bar->onMousePress(&press), nullptr);
  EXPECT_EQ(s.bar->getDragPart(), CScrollerBar::kBody);
  auto moveTo = [&](CScrollerBar* bar, f64 x, char button = 'L') {
    pointerAt(x, 5.0);
    CAttrMap move = event({{"x", x}, {"y", 5.0}, {"button", static_cast<f64>(button)}});
    ASSERT_EQ(bar->onMouseMove(&move), nullptr);
  };
  moveTo(s.bar, 70.0);
  EXPECT_NEAR(s.bar->getOffset(), 0.1, 1e-12);
  moveTo(s.bar, 300.0);
  EXPECT_NEAR(s.bar->getOffset(), 0.5, 1e-12);
  moveTo(s.bar, 280.0);
  EXPECT_NEAR(s.bar->getOffset(), 0.4, 1e-12);
  CAttrMap release = event({{"x", 280.0}, {"y", 5.0}});
  ASSERT_EQ(s.bar->onMouseRelease(&release), nullptr);
  EXPECT_EQ(s.bar->getDragPart(), CScrollerBar::kNoPart);
  EXPECT_NEAR(viewRange(s.scrolled).first, 0.4, 1e-12);

  CScroller z = scroller({{"is-resizeable", "true"}}, 0.25, 0.5);
  pointerAt(52.0, 5.0);
  CAttrMap edge = event({{"x", 52.0}, {"y", 5.0}});
  ASSERT_EQ(z.bar->onMousePress(&edge), nullptr);
  EXPECT_EQ(z.bar->getDragPart(), CScrollerBar::kStartEdge);
  moveTo(z.bar, 32.0);
  EXPECT_NEAR(z.bar->getOffset(), 0.15, 1e-12);
  EXPECT_NEAR(z.bar->getRatio(), 0.6, 1e-12);
  ASSERT_EQ(z.bar->onMouseRelease(&release), nullptr);

  // The right button on a resizeable body zooms about the middle.
  pointerAt(100.0, 5.0);
  CAttrMap right = event({{"x", 100.0}, {"y", 5.0}});
  ASSERT_EQ(z.bar->onMousePressR(&right), nullptr);
  moveTo(z.bar, 120.0, 'R');
  EXPECT_NEAR(z.bar->getRatio(), 0.7, 1e-12);
  EXPECT_NEAR(z.bar->getOffset(), 0.1, 1e-12);
  ASSERT_EQ(z.bar->onMouseReleaseR(&right), nullptr);
}

// Hover follows the part under the pointer and leaves with it.
TEST_F(CSliderTest, ScrollerHover) {
  CScroller s = scroller({{"is-resizeable", "true"}}, 0.25, 0.5);
  for (const auto& [x, part] : {std::pair{100.0, 0}, {147.0, 1}, {51.0, 2}, {20.0, -1}, {100.0, 0}}) {
    CAttrMap move = event({{"x", x}, {"y", 5.0}});
    ASSERT_EQ(s.bar->onMouseMove(&move), nullptr);
    EXPECT_EQ(s.bar->getHoverPart(), part) << x;
  }
  ASSERT_EQ(s.bar->onMouseExit(), nullptr);
  EXPECT_EQ(s.bar->getHoverPart(), -1);
}

// The scrolled view hands its wheel to its vertical bar.
TEST_F(CSliderTest, ScrolledViewForwardsTheWheelToItsVerticalBar) {
  CScroller s = scroller({}, 0.5, 0.25, true);
  CAttrMap wheel = event({{"delta", 1.0}, {"x", -1.0}, {"y", -1.0}});
  ASSERT_EQ(s.scrolled->forwardMouseWheel(&wheel), nullptr);
  EXPECT_NEAR(s.bar->getOffset(), 0.375, 1e-12);
  EXPECT_NEAR(s.scrolled->getArea()->value(CViewArea::kScrollOffsetY), 0.375, 1e-12);
}

// The optional ui-params lead from the start (they hold 0.1 and 0.5 when
// they register), follow the bar, and the view follows their changes.
TEST_F(CSliderTest, ScrollerUIParamsFollowAndLead) {
  CScroller s = scroller({{"is-resizeable", "true"}}, 0.0, 1.0, false, 200.0, "0.0001", 100.0, 100.0, true);
  EXPECT_NEAR(s.bar->getOffset(), 0.1, 1e-4);
  EXPECT_NEAR(s.bar->getRatio(), 0.5, 1e-4);
  EXPECT_NEAR(viewRange(s.scrolled).second, 0.5, 1e-4);
  auto* offsetParam = dynamic_cast<CUIParam*>(s.bar->findObject(CString(".ui-param-offset")));
  auto* ratioParam = dynamic_cast<CUIParam*>(s.bar->findObject(CString(".ui-param-ratio")));
  ASSERT_NE(offsetParam, nullptr);
  ASSERT_NE(ratioParam, nullptr);
  ASSERT_EQ(s.bar->setOffset(0.3, true, true), nullptr);
  ASSERT_EQ(s.bar->setRatio(0.4, 0, true), nullptr);
  EXPECT_NEAR(offsetParam->getValue(0)[0], 0.35, 1e-4); // stored as text of four decimals
  EXPECT_NEAR(ratioParam->getValue(0)[0], 0.4, 1e-4);
  // A change of the ui-params moves the view and the bar with it.
  for (auto [param, value] : {std::pair{ratioParam, 0.2}, {offsetParam, 0.6}}) {
    param->beginChange(0, -1);
    param->setValue(0, -1, CUIParamValue(value));
    param->endChange();
  }
  drain();
  ASSERT_EQ(s.bar->onScrolledViewChanged(), nullptr);
  EXPECT_NEAR(s.bar->getRatio(), 0.2, 1e-4);
  EXPECT_NEAR(s.bar->getOffset(), 0.6, 1e-4);
  EXPECT_NEAR(viewRange(s.scrolled).first, 0.6, 1e-4);
  EXPECT_NEAR(viewRange(s.scrolled).second, 0.2, 1e-4);
}

// The creator rows: each class adds its own names to its base's, events with
// or without data as declared; the events reach the bar's handlers by name.
TEST_F(CSliderTest, CreatorRowsRegisterTheirNames) {
  struct Row {
    const char* tag;
    const char* base;
    std::vector<const char*> attrs;
    std::vector<std::pair<const char*, i32>> events; // name, kind (1: with data)
  };
  const Row rows[] = {
      {"ui:scroller-bar",
       "ui:view",
       {"scroll-step-size"},
       {{"change-ratio-by", 1},
        {"scroll-start", 1},
        {"scroll-stop", 0},
        {"scroll-timer", 0},
        {"scrolled-view-changed", 0},
        {"switch-snapshot", 0},
        {"update-scroller", 0}}},
      {"ui:simple-slider", "ui:view", {"ui-style-shadow-hidden"}, {}},
      {"ui:readout", "ui:textview", {"element"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    const CCreatorRecord* made = CCreatorRegistry::find(CString(row.tag));
    const CCreatorRecord* base = CCreatorRegistry::find(CString(row.base));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(made->classInfo->attrHandlers().count(),
              base->classInfo->attrHandlers().count() + static_cast<i32>(row.attrs.size()));
    EXPECT_EQ(made->classInfo->eventHandlers().count(),
              base->classInfo->eventHandlers().count() + static_cast<i32>(row.events.size()));
    for (const char* attr : row.attrs)
      EXPECT_NE(made->classInfo->attrHandlers().lookup(CString(attr)), nullptr) << attr;
    for (const auto& [event, kind] : row.events) {
      const CEventHandler* h = made->classInfo->eventHandlers().lookup(CString(event));
      ASSERT_NE(h, nullptr) << event;
      EXPECT_EQ(h->kind, kind) << event;
    }
  }
  CScroller s = scroller({{"is-resizeable", "true"}}, 0.25, 0.5);
  CAttrMap delta = event({{"delta", 0.1}});
  ASSERT_EQ(s.bar->runEvent(CString("change-ratio-by"), &delta), nullptr);
  EXPECT_NEAR(s.bar->getRatio(), 0.6, 1e-12);
  for (const auto& [text, step] : {std::pair{"0.25", 0.25}, {"abc", 0.0}}) {
    ASSERT_EQ(s.bar->setAttrText(CString("scroll-step-size"), CString(text)), nullptr);
    EXPECT_EQ(s.bar->getScrollStepSize(), step) << text;
  }
}

} // namespace
} // namespace kel::bindingtest

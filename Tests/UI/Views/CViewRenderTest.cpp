// Real views in their window: slots and the sector map following area
// updates, the window's bounds, listeners and scroll ratios, and frames
// composed by the sector painter from views drawn through their passes.

#include "Support/CViewTestSupport.h"

#include "UI/Drawing/CSectorPainter.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWindowSharedData.h"
#include "Other/Graphics/CImageLayer.h"

#include <gtest/gtest.h>

#include "Support/CLinearBitmapTestSupport.h"
#include "Support/CX11TestWindow.h"

#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CViewTreeTest;
using test::str;
using test::takeMessage;

// "test:fill-view": fills slot 1 with fill, or with stateFill in any
// colour state other than the empty one, and notes what each pass saw.
class CFillView : public CView {
public:
  void draw(CWindowRendererThread& job) override {
    const CString& state = getColorTable()->colorStates[job.colorStateIndex];
    fillSlot(job, 1, state.isEmpty() ? fill : stateFill, 255);
    if (isRecording)
      passes.push_back(str(state) + "/" + str(job.imageSetRange));
  }
  CColor fill;
  CColor stateFill;
  bool isRecording = false;
  std::vector<std::string> passes;
};

const CCreatorEntry kFillViewCreatorTable[] = {
    {"test:fill-view", &createObjectOf<CFillView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CViewRenderTest : public CViewTreeTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kFillViewCreatorTable)), "");
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CViewTreeTest::SetUp());
    root_ = view("ui.root");
    ASSERT_NE(root_, nullptr);
    ASSERT_NE(root_->getSectorMap(), nullptr);
  }

  CFillView* addFill(CView* parent, const std::string& name,
                     std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
    CFillView* v = nullptr;
    EXPECT_EQ(create(v, parent, "test:fill-view", name.c_str(), attrs), "");
    return v;
  }

  static std::string update(CView* v, std::initializer_list<f64> area, std::initializer_list<f64> clip) {
    return takeMessage(v->handleViewAreaUpdate(std::data(area), std::data(clip)));
  }

  static void expectRect(const CPixelRect& r, i32 x, i32 y, i32 w, i32 h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
  }

  CView* root_ = nullptr;
};

TEST_F(CViewRenderTest, AreaUpdatesMoveSlotsTheOpaqueRegionAndThePlaceInTheSectorMap) {
  CViewSectorMap& map = *root_->getSectorMap();
  ASSERT_EQ(update(root_, {0, 0, 1000, 600}, {0, 0, 1000, 600}), "");
  map.setGeometry(root_, 1000, 600, 1.0);
  CFillView* v = addFill(root_, "panel");
  CFillView* above = addFill(root_, "above", {{"z-index", "topmost 1"}});
  ASSERT_TRUE(v != nullptr && above != nullptr);
  ASSERT_EQ(v->getSlotCount(), 2);
  v->getArea()->setOpaqueBorder(true, 2, 2, 2, 2);
  const i32 part = v->addSlot();
  map.dirtySectors().clear();

  // Clipped at x 60 by its parent: the opaque region is the area less the
  // border, inside the clip.
  ASSERT_EQ(update(v, {10.5, 20, 100, 50}, {0, 0, 60, 600}), "");
  expectRect(v->getSlot(0)->clipRect, 0, 0, 60, 600);
  expectRect(v->getSlot(1)->rect, 11, 20, 100, 50);
  expectRect(v->getSlot(1)->clipRect, 11, 20, 49, 50);
  ASSERT_TRUE(v->getSlot(1)->hasOpaqueRect);
  expectRect(v->getSlot(1)->opaqueRect, 12, 22, 48, 46);
  CWindowRendererThread job;
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(100, 100, false), nullptr);
  job.begin(bitmap, 10, 10);
  CPixelRect opaque;
  ASSERT_TRUE(v->getOpaqueRegion(1, job, opaque));
  expectRect(opaque, 2, 12, 48, 46);

  // A control's slot sits relative to the area and is clipped to slot 0;
  // indexes outside the list are ignored.
  const f64 slotRect[4] = {40, 5, 30, 10};
  v->setSlotArea(part, slotRect);
  expectRect(v->getSlot(part)->rect, 51, 25, 30, 10);
  expectRect(v->getSlot(part)->clipRect, 51, 25, 9, 10);
  for (i32 index : {1, part + 1, 1 << 20, -1})
    v->setSlotArea(index, slotRect);
  expectRect(v->getSlot(1)->rect, 11, 20, 100, 50);
  EXPECT_EQ(v->getSlotCount(), part + 1);

  // The view is in the sectors of its clip area; the higher key wins where
  // views overlap.
  EXPECT_EQ(map.findViewAt(30, 30, false, false), v);
  EXPECT_EQ(map.dirtySectors().count(), 5); // its clip spans the first column
  ASSERT_EQ(update(above, {20, 20, 30, 30}, {20, 20, 30, 30}), "");
  EXPECT_EQ(map.findViewAt(30, 30, false, false), above);
  EXPECT_EQ(map.findViewAt(55, 55, false, false), v);

  // Moved across the window: gone from its old place, which becomes dirty.
  map.dirtySectors().clear();
  ASSERT_EQ(update(v, {700, 400, 100, 50}, {700, 400, 100, 50}), "");
  EXPECT_EQ(map.findViewAt(55, 55, false, false), root_);
  EXPECT_EQ(map.findViewAt(750, 420, false, false), v);
  EXPECT_NE(map.dirtySectors().lookup(CSectorGrid::key(0, 0)), nullptr);
  EXPECT_NE(map.dirtySectors().lookup(CSectorGrid::key(2, 2)), nullptr);
  expectRect(v->getSlot(part)->clipRect, 51, 25, 0, 0); // its rectangle stays, now outside slot 0

  // Hidden: empty slots at 0, 0, no opaque region, out of the map.
  ASSERT_EQ(update(v, {0, 0, 0, 0}, {0, 0, 0, 0}), "");
  expectRect(v->getSlot(0)->clipRect, 0, 0, 0, 0);
  expectRect(v->getSlot(1)->clipRect, 0, 0, 0, 0);
  EXPECT_FALSE(v->getSlot(1)->hasOpaqueRect);
  EXPECT_EQ(map.findViewAt(750, 420, false, false), root_);

  // A view leaving the tree leaves the map too.
  above->releaseObject();
  EXPECT_EQ(map.findViewAt(30, 30, false, false), root_);
}

TEST_F(CViewRenderTest, WindowBoundsListenersAndScrollRatiosFollowTheArea) {
  CFillView* v = addFill(root_, "scrolled", {{"is-scrollable", "1"}, {"is-auto-ratio-x", "1"}});
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->isScrollable());
  counter_->listenObject(v->getFullName(), CString("view-area-update"), CString("count"));
  counter_->listenObject(v->getFullName(), CString("update-scroller"), CString("count"));
  ASSERT_EQ(takeMessage(v->setAttrDouble(CString("offset-x"), 0.2, true)), "");

  struct Case {
    f64 compact;
    f64 shown;
    f64 ratio;
    f64 offset;
  };
  // Only ratios above 0.99 become 1; the offset stays within 1 - ratio.
  for (const Case& c : {Case{500, 495, 0.99, 1.0 - 0.99}, Case{0.5, 100, 1.0, 0.0}, Case{400, 100, 0.25, 0.0}}) {
    v->getArea()->setCompactWidth(c.compact);
    ASSERT_EQ(update(v, {0, 0, c.shown, 50}, {0, 0, c.shown, 50}), "");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("ratio-x"), c.ratio) << c.compact;
    EXPECT_NEAR(v->getAttrDouble("offset-x"), c.offset, 1e-12) << c.compact;
  }
  EXPECT_EQ(counter_->count, 3); // "update-scroller" each time; "view-area-update" was not asked for

  ASSERT_EQ(takeMessage(v->runEvent(CString("request-view-area-updates"))), "");
  ASSERT_EQ(update(v, {0, 0, 100, 50}, {0, 0, 100, 50}), "");
  EXPECT_EQ(counter_->count, 4); // the same area: no "view-area-update"
  ASSERT_EQ(update(v, {0, 0, 100, 51}, {0, 0, 100, 50}), "");
  EXPECT_EQ(counter_->count, 6);

  // The root view tells its window on every update, changed or not; the
  // window's error comes back after the slots have followed.
  ASSERT_EQ(takeMessage(root_->setAttrText(CString("window"), counter_->getFullName(), true)), "");
  for (f64 width : {300.0, 300.0}) {
    EXPECT_EQ(update(root_, {0, 0, width, 200}, {0, 0, width, 200}), "Unknown event 'update-window-bounds'.");
    expectRect(root_->getSlot(1)->rect, 0, 0, 300, 200);
  }
}

TEST_F(CViewRenderTest, RenderDrawsEachPassInItsOwnColourStateAndLeavesTheTableAlone) {
  CFillView* v = addFill(root_, "fading", {{"color-state", "Off"}});
  ASSERT_NE(v, nullptr);
  v->fill.setFlat(0, 0, 0);
  v->stateFill.setFlat(0, 0, 0);
  v->isRecording = true;
  ASSERT_EQ(update(v, {0, 0, 8, 8}, {0, 0, 8, 8}), "");
  CViewStateData& d = *v->getStateData();
  d.currentItem = {CString("off"), CString(), CString("r1")};
  d.nextItem = {CString("on"), CString("On"), CString("r2")};
  CViewColorTable& table = *v->getColorTable();

  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(8, 8, false), nullptr);
  CWindowRendererThread job;
  struct Case {
    f64 progress;
    std::vector<std::string> passes;
  };
  for (const Case& c : {Case{0.005, {"/r1"}}, Case{0.5, {"/r1", "On/r2"}}, Case{0.995, {"On/r2"}}}) {
    d.colorMorphRunning = true;
    d.morphProgress = c.progress;
    v->prepareRender(0);
    const i32 selected = table.stateIndex;
    const i32 states = table.colorStates.count();
    v->passes.clear();
    job.begin(bitmap, 0, 0);
    v->render(job);
    EXPECT_EQ(v->passes, c.passes) << c.progress;
    EXPECT_EQ(table.stateIndex, selected);
    EXPECT_EQ(table.colorStates.count(), states);
    EXPECT_FALSE(table.dirty);
  }

  // Black over white at opacity 0.5 shows at half strength.
  d.colorMorphRunning = false;
  ASSERT_EQ(takeMessage(v->setAttrDouble(CString("opacity"), 0.5, true)), "");
  bitmap.fillRectFixed({0, 0, 8, 8}, 0x00FFFFFFu, 32768);
  job.begin(bitmap, 0, 0);
  v->render(job);
  EXPECT_EQ(bitmap.pixel(3, 3) & 0xFFu, 128u);
  EXPECT_EQ(v->passes.back(), "/r1");

  // Disabled through its parent: the disabled colour at the draw opacity.
  ASSERT_EQ(takeMessage(v->setAttrDouble(CString("opacity"), 1.0, true)), "");
  ASSERT_EQ(takeMessage(root_->setDisabled(true)), "");
  v->prepareRender(0);
  EXPECT_TRUE(v->isEffectivelyDisabled);
  ASSERT_NE(table.disabledColor, nullptr);
  job.begin(bitmap, 0, 0);
  v->render(job);
  const CColorShade& disabled = table.disabledColor->shade(255);
  ASSERT_NE(disabled.red + disabled.green + disabled.blue, 0); // not the view's own black
  EXPECT_EQ(bitmap.pixel(3, 3) & 0xFFFFFFu, u32(disabled.red) | u32(disabled.green) << 8 | u32(disabled.blue) << 16);
}

TEST_F(CViewRenderTest, GradientPhaseAndStateMorphsShareTheWindowsFrames) {
  CView* v = view("ui.root.morphing");
  CFillView* child = addFill(v, "child");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(takeMessage(root_->setAttrText(CString("window"), counter_->getFullName(), true)), "");
  auto render = [&](f64 time) {
    v->getWindowSharedData()->frameTime = time;
    ASSERT_EQ(takeMessage(counter_->notifyListeners(CString("render"), CObject::kNotifyDirect)), "");
  };
  render(1.0);
  ASSERT_EQ(takeMessage(v->setAttrInt(CString("is-gradient-animated"), 1, true)), "");
  EXPECT_TRUE(child->isGradientAnimated()); // the subtree follows
  ASSERT_EQ(takeMessage(v->setState(CString("a"), false)), ""); // a cross-fade of 1 s from 1.0
  // A quarter period (pi^2/40 s) after the start: half way up.
  render(1.0 + std::numbers::pi * std::numbers::pi / 40.0);
  EXPECT_NEAR(v->getColorTable()->gradientPhase, 0.5, 1e-12);
  EXPECT_TRUE(v->getColorTable()->dirty);
  EXPECT_GT(v->getStateData()->morphProgress, 0.0);
  render(2.1); // the fade hands over and ends; the gradient keeps going
  render(2.2);
  EXPECT_FALSE(v->getStateData()->colorMorphRunning);
  EXPECT_EQ(counter_->count, 1);
  const f64 phase = v->getColorTable()->gradientPhase;
  render(2.3);
  EXPECT_NE(v->getColorTable()->gradientPhase, phase);
  // Off: the next frame resets the phase, and later frames leave it.
  ASSERT_EQ(takeMessage(v->setAttrInt(CString("is-gradient-animated"), 0, true)), "");
  EXPECT_FALSE(child->isGradientAnimated());
  EXPECT_NE(v->getColorTable()->gradientPhase, 0.0);
  render(2.4);
  EXPECT_EQ(v->getColorTable()->gradientPhase, 0.0);
  v->getColorTable()->gradientPhase = 0.25;
  render(2.5);
  EXPECT_EQ(v->getColorTable()->gradientPhase, 0.25);
}

// A window of real views: overlapping panels, translucent ones and
// cross-fading ones, each filling its area.
// Image requests take records from the window's pool for the frame the view
// prepares: an encoded layer is drawn as it is, a raw one through its
// rendering at the UI scale; the colour is the requested one, or the table's
// disabled colour while the view is disabled; the records of a frame return
// to the pool when a later frame takes its first one, so steady frames make
// no new page.
TEST_F(CViewRenderTest, ImageRequestsComeFromTheWindowsPoolOncePerFrame) {
  CFillView* v = addFill(root_, "images");
  ASSERT_NE(v, nullptr);
  CPreparedImagePool& pool = v->getWindowSharedData()->getImagePool();
  std::vector<u8> pixels(4 * 3 * 2, 0xFF);
  CImageLayer encoded;
  encoded.setup(0, 4, 3, 1, 2, 0, 0, 0, 2, 0, pixels.data(), 16, 1.0, 0.0);
  encoded.setBitmap(pixels.data(), 16);
  CImageLayer raw;
  raw.setup(0, 4, 3, 0, 0, 0, 0, 0, 2, 0, pixels.data(), 16, 1.0, 0.0);
  raw.setPixels(pixels.data());
  CColor red;
  red.setFlat(255, 0, 0);

  v->prepareRender(1);
  CPreparedImage* first = nullptr;
  v->getRenderedImage(first, &encoded, &red, false, 255, 0.5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rendering, &encoded);
  EXPECT_EQ(first->width, 4);
  EXPECT_EQ(first->offsetX, 1);
  EXPECT_EQ(first->shades, red.shades());
  EXPECT_EQ(first->opacity, 16384);
  CPreparedImage* scaled = nullptr;
  v->getRenderedImage(scaled, &raw, &red, false, 255, 1.0);
  ASSERT_NE(scaled, nullptr);
  EXPECT_NE(scaled, first);
  EXPECT_EQ(scaled->rendering, nullptr); // a raw layer waits for the frame's image preparation
  v->getWindowSharedData()->prepareImages(0);
  EXPECT_EQ(scaled->rendering, raw.getRendered(v->getUIScale()));
  EXPECT_EQ(pool.getRequestedCount(), 2);

  // Disabled: the table's disabled colour replaces the requested one.
  ASSERT_EQ(takeMessage(root_->setDisabled(true)), "");
  v->prepareRender(2);
  CViewColorTable& table = *v->getColorTable();
  ASSERT_NE(table.disabledColor, nullptr);
  CPreparedImage* disabled = nullptr;
  v->getRenderedImage(disabled, &encoded, &red, false, 255, 1.0);
  EXPECT_EQ(disabled->shades, table.disabledColor->shades());
  EXPECT_EQ(pool.getRequestedCount(), 1);

  // An image the view's set does not have empties the list.
  CPreparedImageList list;
  list.width = 7;
  list.layers.add(first);
  v->requestImageLayers(list, 3, false, 255, nullptr, 1.0);
  EXPECT_EQ(list.layers.count(), 0);
  EXPECT_EQ(list.width, 0);

  for (u64 frame = 3; frame < 3 + 3 * CPreparedImagePool::kPageSize; ++frame) {
    v->prepareRender(frame);
    CPreparedImage* record = nullptr;
    v->getRenderedImage(record, &encoded, &red, false, 255, 1.0);
  }
  EXPECT_EQ(pool.getPageCount(), 1);
}

class CViewFrameTest : public CViewRenderTest {
protected:
  static constexpr i32 kWidth = 1000;
  static constexpr i32 kHeight = 600;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CViewRenderTest::SetUp());
    CFillView* back = addFill(root_, "back");
    ASSERT_NE(back, nullptr);
    back->fill.setFlat(0x30, 0x20, 0x10);
    ASSERT_EQ(update(root_, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}), "");
    ASSERT_EQ(update(back, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}), "");
    test::CPixelNoise noise(11);
    for (int i = 0; i < 40; ++i) {
      CFillView* v = addFill(back, "v" + std::to_string(i), {{"z-index", std::to_string(noise.next() % 3).c_str()}});
      ASSERT_NE(v, nullptr);
      const u32 c = noise.next();
      v->fill.setFlat(static_cast<u8>(c), static_cast<u8>(c >> 8), static_cast<u8>(c >> 16));
      v->stateFill.setFlat(static_cast<u8>(c >> 16), 0x80, static_cast<u8>(c));
      const f64 x = static_cast<f64>(noise.next() % 950) - 20.0 + 0.25;
      const f64 y = static_cast<f64>(noise.next() % 560) - 20.0;
      const f64 w = 10.0 + noise.next() % 300;
      const f64 h = 8.0 + noise.next() % 200;
      ASSERT_EQ(update(v, {x, y, w, h}, {x, y, w, h}), "");
      if (i % 5 == 1) {
        ASSERT_EQ(takeMessage(v->setAttrDouble(CString("opacity"), 0.5, true)), "");
      }
      if (i % 7 == 2) {
        v->ensureStateData();
        CViewStateData& d = *v->getStateData();
        d.nextItem = {CString("lit"), CString("Lit"), CString()};
        d.colorMorphRunning = true;
        d.morphProgress = 0.3;
      }
      views_.push_back(v);
    }
    root_->getSectorMap()->setGeometry(root_, kWidth, kHeight, 1.0);
  }

  std::vector<CFillView*> views_;
};

// Rendering jobs run on the worker pool.
using CViewFrameThreads = CViewFrameTest;

TEST_F(CViewFrameThreads, SeveralRenderJobsDrawTheSamePixelsAsOne) {
  CViewSectorMap& map = *root_->getSectorMap();
  CSectorPainterOf<CView> painter(map);
  ASSERT_EQ(painter.paint(nullptr, 0), nullptr);
  CLinearBitmap single;
  ASSERT_EQ(single.resize(kWidth, kHeight, false), nullptr);
  single.copyFrom(map.windowBitmap());
  // Something was drawn: the background shows where no panel lies, somewhere.
  EXPECT_NE(single.pixel(kWidth - 1, kHeight - 1) & 0xFFFFFFu, 0u);
  for (i32 round = 0; round < 3; ++round) {
    map.invalidateRect({0, 0, kWidth, kHeight}, root_);
    ASSERT_EQ(painter.paint(nullptr, 8), nullptr);
    EXPECT_TRUE(test::sameColours(map.windowBitmap(), single));
  }
}

TEST_F(CViewFrameThreads, AWindowShowsTheComposedFrame) {
  REQUIRE_X_DISPLAY();
  CX11TestWindow window(kWidth, kHeight);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CSectorPainterOf<CView> painter(*root_->getSectorMap());
  ASSERT_EQ(painter.paint(presenter, 4), nullptr);
  window.expectShows(root_->getSectorMap()->windowBitmap());
}

} // namespace
} // namespace kel

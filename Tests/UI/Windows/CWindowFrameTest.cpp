// A window's frames: the dirty rectangle snapped to the backing scale, the
// pieces a rectangle leaves of another, the render-job count from the
// frame's work, and whole frames of a window of views drawn with and
// without helping threads, then only where they changed.

#include "Support/CWindowTreeTestSupport.h"

#include "Other/Graphics/CColor.h"
#include "Core/System/CWorkerThreadPool.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/CRecordingUIPlatform.h"
#include "Platform/CX11UIPlatform.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11TestDisplay.h"
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11Pixels.h"
#include "Support/CShotFile.h"

#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

bool operator==(const CPixelRect& a, const CPixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A bitmap pixel (red in the low byte) of 0xRRGGBB.
u32 pixelOf(i32 rgb) {
  const u32 v = static_cast<u32>(rgb);
  return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;
}

std::string text(const CPixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST(CWindowFrameRectTest, TheDirtyAreaSnapsOutwardsToWholeScaleStepsWithinTheWindow) {
  struct Case {
    CSectorRect dirty;
    f64 step;
    CPixelRect expected;
  };
  const CPixelRect window{0, 0, 480, 288};
  for (const Case& c : {Case{{3.2, 3.2, 0.5, 0.5}, 2.0, {2, 2, 2, 2}}, Case{{3.8, 3.8, 0.5, 0.5}, 2.0, {2, 2, 4, 4}},
                        Case{{10.5, 0.0, 1.0, 1.0}, 1.0, {10, 0, 2, 1}},
                        Case{{470.0, 280.0, 20.0, 20.0}, 1.0, {470, 280, 10, 8}},
                        Case{{-5.0, -5.0, 10.0, 10.0}, 2.0, {0, 0, 6, 6}}, Case{{500.0, 10.0, 5.0, 5.0}, 1.0, {}},
                        Case{{1.0, 1.0, 0.0, 5.0}, 1.0, {}}, Case{{1.0, 1.0, 2.0, 2.0}, 1.5, {0, 0, 3, 3}}}) {
    const CPixelRect got = CWindowRenderer::snapDirtyRect(c.dirty, c.step, window);
    EXPECT_TRUE(got == c.expected) << c.dirty.x << " step " << c.step << ": " << text(got);
  }
}

TEST(CWindowFrameRectTest, SubtractingLeavesTheUncoveredStripsInOrder) {
  struct Case {
    CPixelRect a;
    CPixelRect b;
    std::vector<std::string> pieces;
  };
  const CPixelRect a{10, 10, 100, 50};
  const Case cases[] = {
      {a, {200, 10, 10, 10}, {"10,10 100x50"}},      // apart
      {a, {110, 10, 10, 10}, {"10,10 100x50"}},      // touching is no overlap
      {a, {0, 0, 200, 100}, {}},                     // covered
      {a, {40, 20, 20, 10}, {"10,10 30x50", "60,10 50x50", "40,10 20x10", "40,30 20x30"}},
      {a, {0, 0, 50, 100}, {"50,10 60x50"}},         // the left part covered
      {a, {60, 40, 100, 100}, {"10,10 50x50", "60,10 50x30"}},
      {a, {10, 10, 100, 20}, {"10,30 100x30"}},      // the top part covered
  };
  for (const Case& c : cases) {
    std::vector<CPixelRect> out{{1, 2, 3, 4}}; // appended after what is there
    subtractRect(c.a, c.b, out);
    std::vector<std::string> pieces;
    for (std::size_t i = 1; i < out.size(); ++i)
      pieces.push_back(text(out[i]));
    EXPECT_EQ(pieces, c.pieces) << text(c.b);
  }
}

TEST(CWindowFrameRectTest, RenderJobsFollowTheFramesWorkUpToTheHelpers) {
  struct Case {
    i64 work;
    i32 helpers;
    i32 jobs;
  };
  for (const Case& c : {Case{299'999, 8, 0}, Case{300'000, 8, 1}, Case{1'500'000, 8, 3}, Case{10'000'000, 2, 2},
                        Case{10'000'000, 0, 0}, Case{0, 8, 0}})
    EXPECT_EQ(CWindowRenderer::renderJobCount(c.work, c.helpers), c.jobs) << c.work << " " << c.helpers;
}

// "test:frame-view": fills its area with its colour ("fill", 0xRRGGBB).
class CFrameView : public CView {
public:
  void draw(CWindowRendererThread& job) override {
    const u32 rgb = static_cast<u32>(getAttrInt("fill"));
    CColor colour;
    colour.setFlat(static_cast<u8>(rgb >> 16), static_cast<u8>(rgb >> 8), static_cast<u8>(rgb));
    fillSlot(job, 1, colour, 255);
    draws.fetch_add(1);
  }
  static inline std::atomic<i32> draws{0};
};

const CCreatorEntry kFrameViewCreatorTable[] = {
    {"test:frame-view", &createObjectOf<CFrameView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

// A 480 x 288 window: six full-size layers and, on top, a grid of 12 x 12
// cells of 40 x 24 in 12 columns, each in its own colour.
class CWindowFrameThreads : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString("test:frame-view")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kFrameViewCreatorTable)), "");
    }
    window_ = window(ui(), "main", {{"width", "480"}, {"height", "288"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    CView* root = window_->getRootViewOfWindow();
    CObject* parent = root;
    i32 colour = 0x102030;
    for (int layer = 0; layer < 6; ++layer) {
      CFrameView* v = nullptr;
      const std::string fill = std::to_string(colour += 0x030507);
      ASSERT_EQ(create(v, parent, "test:frame-view", ("layer" + std::to_string(layer)).c_str(),
                       {{"placement", "top"}, {"width", "480"}, {"height", "288"}, {"fill", fill.c_str()}}),
                "");
      parent = v;
    }
    for (int c = 0; c < 12; ++c) {
      CFrameView* column = nullptr;
      const std::string fill = std::to_string(colour += 0x0B0301);
      ASSERT_EQ(create(column, parent, "test:frame-view", ("c" + std::to_string(c)).c_str(),
                       {{"placement", "left"}, {"width", "40"}, {"height", "288"}, {"fill", fill.c_str()}}),
                "");
      for (int r = 0; r < 12; ++r) {
        CFrameView* cell = nullptr;
        const std::string cellFill = std::to_string((colour * 7 + r * 0x050911) & 0xFFFFFF);
        ASSERT_EQ(create(cell, column, "test:frame-view", ("r" + std::to_string(r)).c_str(),
                         {{"placement", "top"}, {"width", "40"}, {"height", "24"}, {"fill", cellFill.c_str()}}),
                  "");
        cells_.push_back(cell);
      }
    }
  }
  std::string paint(i32 helpers) {
    window_->setHelpingThreads(helpers);
    CAttrMap rect;
    return takeMessage(window_->runEvent(CString("paint"), &rect));
  }
  std::vector<u32> pixels() {
    const CLinearBitmap& bitmap = window_->getRootViewOfWindow()->getSectorMap()->windowBitmap();
    std::vector<u32> out;
    for (i32 y = 0; y < 288; ++y)
      for (i32 x = 0; x < 480; ++x)
        out.push_back(bitmap.pixel(x, y) & 0xFFFFFF);
    return out;
  }

  CWindowRenderer* window_ = nullptr;
  std::vector<CFrameView*> cells_;
};

TEST_F(CWindowFrameThreads, AFrameIsTheSameWithAndWithoutHelpersAndLaterFramesRedrawOnlyWhatChanged) {
  CRecordingUIPlatform platform;
  CWinNativeWindow native(window_);
  ASSERT_TRUE(native.open(77, 0, 0, 480, 288));
  CViewSectorMap& map = *window_->getRootViewOfWindow()->getSectorMap();

  // A render tick before the first paint does nothing.
  ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 create parent 77 at 0,0 size 480x288"));

  ASSERT_EQ(paint(0), "");
  EXPECT_EQ(window_->getLastRenderJobs(), 0);
  EXPECT_GE(window_->getLastFrameWork(), 900'000);
  const std::vector<u32> alone = pixels();
  // The cells show their colours.
  EXPECT_EQ(alone[(24 * 3 + 5) * 480 + 40 * 7 + 5], pixelOf(cells_[7 * 12 + 3]->getAttrInt("fill")));

  // Everything again, with two helping threads.
  window_->getRootViewOfWindow()->invalidate();
  ASSERT_EQ(takeMessage(window_->flushLayout()), "");
  // The kept sector images are blanked, so that only drawing brings the pixels back.
  for (auto* n = map.dirtySectors().first(); n != nullptr; n = map.dirtySectors().next(n))
    map.sector(n->key & 0xFFFF, n->key >> 16)->bitmap.fillRectFixed({0, 0, 240, 144}, 0x000000u, 255);
  ASSERT_EQ(paint(2), "");
  EXPECT_EQ(window_->getLastRenderJobs(), std::min(2, CWorkerThreadPool::getBatchJobCount()));
  EXPECT_TRUE(pixels() == alone);

  // One cell changes: only its sector is drawn again, and the window asks
  // to be painted there.
  platform.calls.clear();
  CFrameView::draws = 0;
  ASSERT_EQ(takeMessage(cells_[0]->setAttrInt(CString("fill"), 0xFF0000)), "");
  cells_[0]->invalidate();
  ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 invalidate 0,0 40x24"));
  EXPECT_EQ(map.dirtySectors().count(), 1);
  ASSERT_EQ(paint(2), "");
  EXPECT_EQ(pixels()[5 * 480 + 5], pixelOf(0xFF0000));
  EXPECT_EQ(pixels()[5 * 480 + 45], alone[5 * 480 + 45]);
  // The sector's layers and cells: the six layers, six columns and their top six cells.
  EXPECT_LE(CFrameView::draws.load(), 6 + 6 + 36);
  EXPECT_EQ(map.dirtySectors().count(), 0);
}

CAttrMap paintRecord(i32 x, i32 y, i32 width, i32 height, bool isInvalidation) {
  CAttrMap data;
  data.findOrInsert(CString("x"))->value.setInt(x);
  data.findOrInsert(CString("y"))->value.setInt(y);
  data.findOrInsert(CString("width"))->value.setInt(width);
  data.findOrInsert(CString("height"))->value.setInt(height);
  if (isInvalidation)
    data.findOrInsert(CString("is-invalidation"))->value.setInt(1);
  return data;
}

// A frame sends the window only what it drew again: two cells in opposite
// corners go as their two sectors (drawn whole), not as the box around
// them, which covers the other two sectors as well, and a paint
// that answers the frame's own invalidation sends nothing more. A paint for
// exposed pixels sends its rectangle, less what the frame has just sent.
TEST_F(CWindowFrameThreads, AFrameSendsWhatItDrewAndAnExposureTheRestOfItsRectangle) {
  CRecordingUIPlatform platform;
  CWinNativeWindow native(window_);
  ASSERT_TRUE(native.open(77, 0, 0, 480, 288));
  ASSERT_EQ(paint(0), "");
  const std::vector<u32> before = pixels();

  platform.calls.clear();
  for (CFrameView* cell : {cells_[0], cells_[11 * 12 + 11]}) {
    ASSERT_EQ(takeMessage(cell->setAttrInt(CString("fill"), 0x00FF00)), "");
    cell->invalidate();
  }
  ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
  CAttrMap asked = paintRecord(0, 0, 480, 288, true);
  ASSERT_EQ(takeMessage(window_->runEvent(CString("paint"), &asked)), "");
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 invalidate 0,0 480x288", "1 present 0,0 240x144 -> 0,0 240x144",
                                                   "1 present 240,144 240x144 -> 240,144 240x144"));
  // Nothing else changed, so the window shows the frame.
  std::vector<u32> expected = before;
  for (i32 y = 0; y < 24; ++y)
    for (i32 x = 0; x < 40; ++x) {
      expected[static_cast<size_t>(y * 480 + x)] = pixelOf(0x00FF00);
      expected[static_cast<size_t>((264 + y) * 480 + 440 + x)] = pixelOf(0x00FF00);
    }
  EXPECT_TRUE(pixels() == expected);

  struct Case {
    const char* name;
    CFrameView* changed; // or null
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"nothing drawn: the whole exposed rectangle", nullptr, {"1 present 0,0 100x50 -> 0,0 100x50"}},
      {"a cell drawn inside it: the strips around it",
       cells_[1],
       {"1 present 0,24 40x24 -> 0,24 40x24", "1 present 40,0 60x50 -> 40,0 60x50", "1 present 0,0 40x24 -> 0,0 40x24",
        "1 present 0,48 40x2 -> 0,48 40x2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.calls.clear();
    if (c.changed != nullptr) {
      ASSERT_EQ(takeMessage(c.changed->setAttrInt(CString("fill"), 0x0000FF)), "");
      c.changed->invalidate();
    }
    CAttrMap exposed = paintRecord(0, 0, 100, 50, false);
    ASSERT_EQ(takeMessage(window_->runEvent(CString("paint"), &exposed)), "");
    EXPECT_THAT(platform.calls, testing::ElementsAreArray(c.calls));
  }
}

// A view that is hidden leaves the screen at the next frame: what lay
// beneath it is drawn again and sent, and sectors it never touched are not
// drawn again.
TEST_F(CWindowFrameThreads, AHiddenViewLeavesTheScreenAtTheNextFrame) {
  CRecordingUIPlatform platform;
  CWinNativeWindow native(window_);
  ASSERT_TRUE(native.open(77, 0, 0, 480, 288));
  ASSERT_EQ(paint(0), "");
  const std::vector<u32> before = pixels();
  // The last cell of the first column: nothing moves up when it goes.
  CFrameView* cell = cells_[11];
  const u32 column = pixelOf(static_cast<i32>(cell->getOwner()->getAttrInt("fill")));
  ASSERT_NE(before[270 * 480 + 5], column);

  platform.calls.clear();
  CFrameView::draws = 0;
  ASSERT_EQ(takeMessage(cell->setAttrInt(CString("is-hidden"), 1)), "");
  ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
  CAttrMap asked = paintRecord(0, 0, 480, 288, true);
  ASSERT_EQ(takeMessage(window_->runEvent(CString("paint"), &asked)), "");
  std::vector<u32> expected = before;
  for (i32 y = 0; y < 24; ++y)
    for (i32 x = 0; x < 40; ++x)
      expected[static_cast<size_t>((264 + y) * 480 + x)] = column;
  EXPECT_TRUE(pixels() == expected);
  EXPECT_THAT(platform.calls,
              testing::ElementsAre("1 invalidate 0,264 40x24", "1 present 0,264 40x24 -> 0,264 40x24"));
  // Only the hidden cell's sector is drawn again: the six layers, six
  // columns and their lower six cells, less the hidden one.
  EXPECT_LE(CFrameView::draws.load(), 6 + 6 + 36 - 1);
}

// On the X server: the window's expose reaches the renderer as "paint",
// which shows what it drew; a changed cell comes back through the render
// tick's invalidation. With TREMBALORN_SHOT_FOLDER set, the screen is saved
// there as a PPM image.
TEST_F(CWindowFrameThreads, OnTheServerTheWindowShowsItsFramesAndTheirChanges) {
  REQUIRE_DISPLAY();
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    ASSERT_TRUE(native.open(0, 0, 0, 480, 288));
    auto shown = [&] {
      return test::readX11Pixels(display, native.getNativeWindow()->getNativeId(), 0, 0, 480, 288,
                                 test::EShotRed::LowByte);
    };
    // Serves the window until it has been painted so often and the screen
    // shows what it should: a loaded machine (this runs under the thread
    // sanitizer too) takes seconds where a quiet one takes milliseconds.
    auto settle = [&](i32 paints, auto showsIt) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline &&
             (window_->getPaintCount() < paints || !showsIt())) {
        XSync(display, False);
        if (platform.pump() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      XSync(display, False);
      platform.pump();
    };
    settle(1, [&] { return shown() == pixels(); });
    ASSERT_GE(window_->getPaintCount(), 1);
    EXPECT_TRUE(shown() == pixels());

    const i32 painted = window_->getPaintCount();
    ASSERT_EQ(takeMessage(cells_[13]->setAttrInt(CString("fill"), 0xFFD000)), "");
    cells_[13]->invalidate();
    ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
    settle(painted + 1, [&] { return shown() == pixels(); });
    const std::vector<u32> after = shown();
    ASSERT_EQ(after.size(), 480u * 288u);
    EXPECT_EQ(after[(24 + 5) * 480 + 45], pixelOf(0xFFD000));
    EXPECT_TRUE(after == pixels());
    if (const char* folder = test::shotFolder()) {
      test::writeShotFile(std::string(folder) + "/window-frame.ppm", 480, 288, after, test::EShotRed::LowByte);
    }
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test

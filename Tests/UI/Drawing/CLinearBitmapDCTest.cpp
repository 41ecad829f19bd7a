/*
 * Checks how a bitmap that can be put on a window keeps its storage, maps a dirty rectangle to a
 * blit, and shows up on screen. The geometry tests need no display: they set scale, alignment and
 * placement on a sized bitmap and compare the source and destination rectangles computed for a
 * request. The window tests fill the bitmap with noise, blit it through the window's presenter and
 * compare what the window then holds, first at scale 1 and then at half size.
 */
#include "UI/Drawing/CLinearBitmapDC.h"

#include <gtest/gtest.h>

#include "Support/CLinearBitmapTestSupport.h"
#include "Support/CX11TestWindow.h"

namespace kel {
namespace {

// A failed ASSERT here returns from this helper only, so the calling test carries on with a bitmap
// of the wrong size.
void sized(CLinearBitmap& bitmap, i32 width, i32 height) {
  CError* error = bitmap.resize(width, height, false);
  ASSERT_EQ(error, nullptr);
}

TEST(CLinearBitmapDCTest, ResizeKeepsPixelsOfTheSameSizeAndEmptiesOnZero) {
  CLinearBitmapDC bitmap;
  sized(bitmap, 64, 32);
  const u8* pixels = bitmap.pixels();
  bitmap.row(3)[5] = 0x12345678u;
  sized(bitmap, 64, 32);
  EXPECT_EQ(bitmap.pixels(), pixels);
  EXPECT_EQ(bitmap.pixel(5, 3), 0x12345678u);
  // One zero dimension is enough to drop the pixels, and the width then reads 0 although the
  // height passed was 32.
  sized(bitmap, 0, 32);
  EXPECT_EQ(bitmap.pixels(), nullptr);
  EXPECT_EQ(bitmap.width(), 0);
  sized(bitmap, 8, 8);
  bitmap.releaseImage();
  EXPECT_EQ(bitmap.pixels(), nullptr);
  EXPECT_EQ(bitmap.height(), 0);
}

TEST(CLinearBitmapDCTest, BlitAreaClipsAlignsAndScales) {
  // rect and placement share one coordinate space; source is relative to the placement's origin,
  // and destination is divided by the scale. For "placed sector", 200..300 by 100..200 meets the
  // placement at 240..300 by 144..200, giving source {0, 0, 60, 56}.
  struct Case {
    const char* name;
    f64 scale;
    i32 alignment;
    CPixelRect placement;
    CPixelRect rect;
    bool drawn;
    CPixelRect source;
    CPixelRect destination;
  };
  const Case cases[] = {
      {"outside the placement", 1.0, 1, {0, 0, 100, 100}, {100, 0, 10, 10}, false, {}, {}},
      {"empty rectangle", 1.0, 1, {0, 0, 100, 100}, {10, 10, 0, 5}, false, {}, {}},
      {"scale 1, no flip", 1.0, 1, {0, 0, 100, 100}, {3, 7, 20, 30}, true, {3, 7, 20, 30}, {3, 7, 20, 30}},
      {"widened to the grid", 1.0, 16, {0, 0, 100, 100}, {17, 0, 2, 1}, true, {16, 0, 16, 16}, {16, 0, 16, 16}},
      {"scale 2", 2.0, 1, {0, 0, 100, 100}, {10, 20, 20, 20}, true, {10, 20, 20, 20}, {5, 10, 10, 10}},
      {"placed sector", 1.0, 1, {240, 144, 240, 144}, {200, 100, 100, 100}, true, {0, 0, 60, 56},
       {240, 144, 60, 56}},
      {"placement past the pixels", 1.0, 16, {0, 0, 112, 112}, {90, 90, 20, 20}, true, {80, 80, 20, 20},
       {80, 80, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLinearBitmapDC bitmap;
    // The 112 wide placement gets only 100 pixels: 90..110 widens to 80..112 on the grid of 16,
    // then is cut at 100, leaving 20.
    sized(bitmap, c.placement.x == 0 ? 100 : 240, c.placement.x == 0 ? 100 : 144);
    bitmap.setScale(c.scale);
    bitmap.setAlignment(c.alignment);
    bitmap.setPlacement(c.placement);
    CLinearBitmapDC::CBlitArea area;
    ASSERT_EQ(bitmap.blitArea(c.rect, area), c.drawn);
    if (!c.drawn)
      continue;
    const CPixelRect* got[] = {&area.source, &area.destination};
    const CPixelRect* want[] = {&c.source, &c.destination};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i]->x, want[i]->x) << i;
      EXPECT_EQ(got[i]->y, want[i]->y) << i;
      EXPECT_EQ(got[i]->width, want[i]->width) << i;
      EXPECT_EQ(got[i]->height, want[i]->height) << i;
    }
  }
  // Never resized, so a placement alone yields nothing to blit.
  CLinearBitmapDC empty;
  empty.setPlacement({0, 0, 10, 10});
  CLinearBitmapDC::CBlitArea area;
  EXPECT_FALSE(empty.blitArea({0, 0, 10, 10}, area));
}

//==== under an X server

TEST(CLinearBitmapDCTest, WindowShowsTheBitmapAtScale1) {
  REQUIRE_X_DISPLAY();
  const int w = 301;
  const int h = 203;
  CX11TestWindow window(w, h);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CLinearBitmapDC bitmap;
  sized(bitmap, w, h);
  test::fillNoise(bitmap, 34);
  bitmap.setPlacement({0, 0, w, h});
  bitmap.blit(presenter, {0, 0, w, h});
  window.expectShows(bitmap);

  // A later dirty rectangle changes only its own pixels.
  bitmap.fillRectFixed({10, 20, 30, 40}, 0x00FF8040u, 32768);
  // The whole window is compared again, so pixels outside this rectangle must survive from the
  // first blit.
  bitmap.blit(presenter, {10, 20, 30, 40});
  window.expectShows(bitmap);
}

TEST(CLinearBitmapDCTest, WindowShowsTheBitmapDownscaled) {
  REQUIRE_X_DISPLAY();
  const int w = 240;
  const int h = 150;
  CX11TestWindow window(w / 2, h / 2);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CLinearBitmapDC bitmap;
  sized(bitmap, w, h);
  test::fillNoise(bitmap, 7);
  bitmap.setScale(2.0);
  bitmap.setAlignment(2);
  bitmap.setPlacement({0, 0, w, h});
  bitmap.blit(presenter, {0, 0, w, h});
  const std::vector<u32> shown = window.read(w / 2, h / 2);
  // Must hold before the loops index into shown.
  ASSERT_EQ(shown.size(), static_cast<size_t>(w / 2 * h / 2));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      u32 expected = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        u32 sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum += (bitmap.pixel(2 * x + dx, 2 * y + dy) >> (8 * c)) & 0xFFu;
        // Adding 2 rounds the mean of four to nearest, halves up: a sum of 6 gives 2. The largest
        // sum, 1020, gives 255, so no channel spills into the next.
        expected |= ((sum + 2) / 4) << (8 * c);
      }
      ASSERT_EQ(shown[static_cast<size_t>(y * (w / 2) + x)], expected) << x << "," << y;
    }
}

} // namespace
} // namespace kel

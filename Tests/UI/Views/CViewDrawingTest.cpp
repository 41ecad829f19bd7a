/*
 * Draws image lists and straight lines into a small black bitmap and reads the lit columns back to
 * check placement, tiling, clipping and opacity. Coordinates go in relative to the window but are
 * checked relative to the job, whose origin is window (25, 100), so y 101 lands in row 1. The
 * remaining tests draw nothing: they check aligned positions, the routine and opacity stored in a
 * fill record, and which image a lookup finds and its size.
 */
#include "UI/Views/CViewDrawing.h"

#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "Core/IO/CMemoryReader.h"
#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/CImageSet.h"

#include "Support/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

// A job over window columns 25..55 of one row band, on black.
struct CDrawFixture {
  CLinearBitmap bitmap;
  CWindowRendererThread job;
  CDrawFixture() {
    EXPECT_EQ(bitmap.resize(30, 4, false), nullptr);
    bitmap.fillRectFixed({0, 0, 30, 4}, 0, 32768);
    job.begin(bitmap, 25, 100);
  }
  std::vector<i32> litColumns(i32 y) const {
    std::vector<i32> out;
    for (i32 x = 0; x < bitmap.width(); ++x)
      if ((bitmap.pixel(x, y) & 0xFFFFFFu) != 0)
        out.push_back(x);
    return out;
  }
};

TEST(CViewDrawingTest, ImageListsTileFromTheGridBeforeTheJob) {
  // A 10 x 1 image whose first pixel alone is opaque marks each tile's start.
  std::vector<u8> pixels(20, 0);
  // Two bytes make one pixel (20 bytes for 10 x 1), so both are set to make the first pixel
  // opaque.
  pixels[0] = 255;
  pixels[1] = 255;
  CImageLayer layer;
  layer.setup(0, 10, 1, 0, 0, 0, 0, 0, 2, 0, pixels.data(), 16, 1.0, 0.0);
  layer.setBitmap(pixels.data(), 16);
  CColor white;
  white.setFlat(255, 255, 255);
  CPreparedImage prepared;
  CLinearBitmap::prepareImage(prepared, &layer, white, false, 1.0);
  CPreparedImageList list;
  list.width = 10;
  list.height = 1;
  list.layers.add(&prepared);

  struct Case {
    i32 x;
    bool tile;
    std::vector<i32> columns; // job columns (window x - 25)
  };
  const Case cases[] = {
      {40, true, {5, 15, 25}},  // tiles at 20 (only its blank part shows), 30, 40, 50
      {25, true, {0, 10, 20}},  // tiles at 25, 35, 45
      {40, false, {15}},        // the single image at its position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    CDrawFixture f;
    drawImageList(f.job, list, c.x, 101, f.job.clip, c.tile, false);
    EXPECT_EQ(f.litColumns(1), c.columns);
    EXPECT_TRUE(f.litColumns(0).empty());
  }
  CDrawFixture f;
  // Neither a list without layers nor one of width 0 may light a pixel, even when tiling, where
  // the width is the step between tiles.
  CPreparedImageList empty;
  drawImageList(f.job, empty, 30, 101, f.job.clip, true, true);
  list.width = 0;
  drawImageList(f.job, list, 30, 101, f.job.clip, true, false);
  EXPECT_TRUE(f.litColumns(1).empty());
}

TEST(CViewDrawingTest, StraightLinesClipAndFade) {
  CColor colour;
  colour.setFlat(200, 100, 50);
  {
    CDrawFixture f;
    // The clip covers job columns 2 to 21, while the line's ends 60 and 10 become columns 35 and
    // -15, so the outermost lit columns are the clip's own edges.
    f.job.clip = {2, 0, 20, 4};
    drawStraightLine(f.job, 60, 101, 10, 101, colour, 255, 1.0); // right to left, past both ends
    EXPECT_EQ(f.litColumns(1).front(), 2);
    EXPECT_EQ(f.litColumns(1).back(), 21);
    // Red is in the low byte: 200, 100, 50 are C8, 64, 32 in hex.
    EXPECT_EQ(f.bitmap.pixel(5, 1) & 0xFFFFFFu, 0x003264C8u);
    // The rows run from 90 - 100 = -10 to 102 - 100 = 2, so the end row is drawn and row 3 stays
    // black.
    drawStraightLine(f.job, 30, 90, 30, 102, colour, 300, 1.0); // vertical, white past shade 255
    EXPECT_EQ(f.bitmap.pixel(5, 0) & 0xFFFFFFu, 0x00FFFFFFu);
    EXPECT_EQ(f.bitmap.pixel(5, 2) & 0xFFFFFFu, 0x00FFFFFFu);
    EXPECT_EQ(f.bitmap.pixel(5, 3) & 0xFFFFFFu, 0u);
  }
  CDrawFixture f;
  drawStraightLine(f.job, 25, 101, 50, 101, colour, 255, 0.003); // 98 of 32768: nothing
  drawStraightLine(f.job, 25, 99, 50, 99, colour, 255, 1.0);     // above the job
  EXPECT_TRUE(f.litColumns(1).empty());
  EXPECT_TRUE(f.litColumns(0).empty());
}

TEST(CViewDrawingTest, AlignedCoordinatesAndFillRoutines) {
  EXPECT_EQ(alignImageCoord(100, 11, 4, 0), 104); // 3.5 rounds to 4
  EXPECT_EQ(alignImageCoord(100, 11, 4, 1), 107);
  EXPECT_EQ(alignImageCoord(100, 11, 4, -1), 100);
  // The image (5) is wider than its space (2), so the offset is negative; rounding halves upward
  // would give -1 and therefore 99.
  EXPECT_EQ(alignImageCoord(100, 2, 5, 0), 98); // -1.5 rounds to -2

  const f64 points[4] = {0, 0, 1, 1};
  struct Case {
    u32 count;
    bool thin, column, area, brush;
    CFillRoutine routine;
    f64 opacity;
  };
  const CBrush brush;
  // The opacity shows how far the choice got: a single point leaves it at 0.8, while two points
  // without a brush still give 0.8 * 0.5 = 0.4 although nothing is drawn. The thin rows get their
  // routine without a brush.
  const Case cases[] = {
      {1, true, false, false, false, &CLinearBitmap::drawNothing, 0.8},
      {2, true, false, false, false, &CLinearBitmap::drawThinPolyline, 0.4},
      {2, true, true, false, false, &CLinearBitmap::traceColumnCurve, 0.4},
      {2, true, true, true, false, &CLinearBitmap::fillColumnCurve, 0.4},
      {2, false, false, false, false, &CLinearBitmap::drawNothing, 0.4},
      {2, false, false, false, true, &CLinearBitmap::strokePolyline, 0.4},
      {2, false, true, false, true, &CLinearBitmap::strokeColumnCurve, 0.4},
  };
  for (const Case& c : cases) {
    CFillRecord record;
    record.points = points;
    record.count = c.count;
    record.opacity = 0.8;
    record.brush = c.brush ? &brush : nullptr;
    chooseFillRoutine(record, c.thin, c.column, c.area, 0.5);
    EXPECT_TRUE(record.routine == c.routine) << c.count << c.thin << c.column << c.area << c.brush;
    EXPECT_DOUBLE_EQ(record.opacity, c.opacity);
  }
}

// An image of one layer of 9 x 5 stored pixels at scale 2, extended by 3 x 1.
CImage* storedImage(i16 fillShade) {
  std::vector<u8> record;
  testing_images::put(record, u16{1});
  testing_images::LayerFields f;
  f.width = 9;
  f.height = 5;
  f.widthExtension = 3;
  f.heightExtension = 1;
  f.fillShade = fillShade;
  const std::vector<u8> layer = testing_images::layerRecord(f, std::vector<u8>(9 * 5 * 2, 0x80));
  record.insert(record.end(), layer.begin(), layer.end());
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  auto* image = new CImage();
  EXPECT_EQ(image->load(in), nullptr);
  return image;
}

TEST(CViewDrawingTest, ImagesAreFoundByNumberOrRangeAndSizedInWindowPixels) {
  CImageSet set;
  set.setImage(0, storedImage(10));
  set.setImage(4, storedImage(40));
  set.setImage(5, new CImage()); // no layers
  // The range starts at 3, so index 1 means image 4 and index 2 means image 5, which counts as
  // missing for want of layers. An unknown or empty range name falls back to the plain number.
  set.setRange(CString("Active"), 3, 5);
  struct Case {
    i32 index;
    bool useRange;
    const char* range;
    i32 shade; // -1: no image
  };
  const Case cases[] = {
      {0, false, "", 10},      {4, false, "", 40},      {2, false, "", -1},  {5, false, "", -1},
      {6, false, "", -1},      {-1, false, "", -1},     {1, true, "Active", 40}, {2, true, "Active", -1},
      {0, true, "Nowhere", 10}, {4, true, "", 40},
  };
  for (const Case& c : cases) {
    const CImage* image = lookUpViewImage(&set, c.index, c.useRange, CString(c.range));
    // Layer 0 is read from any non-null result, so a layerless image must come back as null. The
    // fill shade tells which image was found.
    EXPECT_EQ(image != nullptr ? image->layer(0)->fillShade() : -1, c.shade) << c.index << " " << c.range;
  }
  EXPECT_EQ(lookUpViewImage(nullptr, 0, false, CString()), nullptr);

  // (9 + 3) / 2 = 6 by (5 + 1) / 2 = 3; at UI scale 1.5, 9 by 4.5 truncated to 4.
  f64 w = -1.0;
  f64 h = -1.0;
  viewImageSize(set.image(0), 1.5, false, w, h);
  EXPECT_EQ(w, 6.0);
  EXPECT_EQ(h, 3.0);
  viewImageSize(set.image(0), 1.5, true, w, h);
  EXPECT_EQ(w, 9.0);
  EXPECT_EQ(h, 4.0);
  // w and h still hold 9 and 4 here, so the zero sum shows that a null image overwrites them.
  viewImageSize(nullptr, 1.5, true, w, h);
  EXPECT_EQ(w + h, 0.0);
}

} // namespace
} // namespace kel

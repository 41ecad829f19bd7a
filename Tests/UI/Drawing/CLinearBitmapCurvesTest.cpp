#include "UI/Drawing/CLinearBitmap.h"

#include "Support/CLinearBitmapTestSupport.h"
#include "Other/Graphics/CColor.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace kel {
namespace {

using test::makeNoiseBitmap;
using test::pixelsOf;
using test::refFloored;
using test::refRounded;
using test::clippedExpectation;
using test::samePixels;

constexpr u32 kOrange = 0xFF3264C8u; // setRGB(200, 100, 50), shade 255

CColor orangeRGB() {
  CColor colour;
  colour.setRGB(200, 100, 50);
  return colour;
}

TEST(CLinearBitmapCurves, FillRectAppliesBothOpacitiesAndFallsBackToWhite) {
  struct CCase {
    const char* name;
    f64 colourOpacity;
    u32 shade;
    bool hasTable;
    f64 opacity;
    i32 weight; // 0: nothing, 32768: plain write
    u32 fill;
  } cases[] = {
      {"opacity 0.0039 draws nothing", 1.0, 255, true, 0.0039, 0, kOrange},
      {"opacity 0.00394 blends", 1.0, 255, true, 0.00394, 129, kOrange},
      {"colour opacity 0.0039 draws nothing", 0.0039, 255, true, 1.0, 0, kOrange},
      {"colour opacity 0.5 blends at 16384", 0.5, 255, true, 1.0, 16384, kOrange},
      {"both opacities multiply", 0.5, 255, true, 0.5, 8192, kOrange},
      {"opaque writes", 1.0, 255, true, 1.0, 32768, kOrange},
      {"shade 256 is white", 1.0, 256, true, 1.0, 32768, 0xFFFFFFFFu},
      {"a colour without table is white", 1.0, 128, false, 0.75, 24576, 0xFFFFFFFFu},
      {"shade 128 of the ramp", 1.0, 128, true, 1.0, 32768, 0xFF193264u},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    CColor colour;
    if (c.hasTable)
      colour.setRGBContrast(200, 100, 50, 0.0, c.colourOpacity, 0.0);
    if (c.hasTable && c.shade == 128)
      colour.setRGB(200, 100, 50);
    CLinearBitmap bitmap;
    makeNoiseBitmap(bitmap, 8, 5, 21);
    std::vector<u32> expected = pixelsOf(bitmap);
    for (i32 y = 1; y < 4; ++y)
      for (i32 x = 2; x < 7; ++x) {
        u32& e = expected[static_cast<std::size_t>(y * 8 + x)];
        if (c.weight >= 32768)
          e = c.fill;
        else if (c.weight > 0)
          e = refRounded(e, c.fill, c.weight);
      }
    bitmap.fillRect({2, 1, 5, 3}, colour, c.shade, c.opacity);
    EXPECT_TRUE(samePixels(pixelsOf(bitmap), expected, 8));
  }
}

TEST(CLinearBitmapCurves, ClipSegmentMovesEndsOntoTheWindow) {
  const CClipWindow window{0.0, 0.0, 10.0, 10.0};
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  struct CCase {
    f64 x0, y0, x1, y1;
    bool rejected;
    f64 cx0, cy0, cx1, cy1;
  } cases[] = {
      {1, 2, 3, 4, false, 1, 2, 3, 4},
      {0, 0, 10, 10, false, 0, 0, 10, 10}, // the border is inside
      {-5, 5, 5, 5, false, 0, 5, 5, 5},
      {5, 5, 15, 10, false, 5, 5, 10, 7.5},
      {5, -10, 5, 20, false, 5, 0, 5, 10},
      {-10, -10, 20, 20, false, 0, 0, 10, 10},
      {-1, -1, -5, 20, true, 0, 0, 0, 0}, // both left
      {-5, 8, 8, 21, true, 0, 0, 0, 0},   // passes the corner outside
      {nan, 1, 2, 3, true, 0, 0, 0, 0},
      {1, 2, 3, std::numeric_limits<f64>::infinity(), true, 0, 0, 0, 0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1);
    f64 x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
    ASSERT_EQ(clipSegment(window, x0, y0, x1, y1), c.rejected);
    if (c.rejected)
      continue;
    EXPECT_DOUBLE_EQ(x0, c.cx0);
    EXPECT_DOUBLE_EQ(y0, c.cy0);
    EXPECT_DOUBLE_EQ(x1, c.cx1);
    EXPECT_DOUBLE_EQ(y1, c.cy1);
  }
}

struct CCurve {
  std::vector<f64> points;
  CColor colour = orangeRGB();
  CFillRecord record;
  explicit CCurve(std::vector<f64> xy, f64 opacity = 1.0) : points(std::move(xy)) {
    record.points = points.data();
    record.count = static_cast<u32>(points.size() / 2);
    record.color = &colour;
    record.opacity = opacity;
  }
};

// A column curve of the given sample rows, the first at column firstX.
CCurve columnCurve(const std::vector<f64>& ys, f64 firstX = 0.0, f64 opacity = 1.0) {
  std::vector<f64> xy;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    xy.push_back(firstX + static_cast<f64>(i));
    xy.push_back(ys[i]);
  }
  return CCurve(xy, opacity);
}

std::set<std::pair<i32, i32>> changedPixels(const CLinearBitmap& bitmap, const std::vector<u32>& before) {
  std::set<std::pair<i32, i32>> set;
  const std::vector<u32> after = pixelsOf(bitmap);
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i])
      set.insert({static_cast<i32>(i) % bitmap.width(), static_cast<i32>(i) / bitmap.width()});
  return set;
}

TEST(CLinearBitmapCurves, ThinPolylineDrawsEveryPixelOnce) {
  CCurve curve({0, 0, 4, 0, 4, 4}, 0.25);
  CLinearBitmap bitmap;
  makeNoiseBitmap(bitmap, 40, 30, 22);
  std::vector<u32> expected = pixelsOf(bitmap);
  const std::set<std::pair<i32, i32>> path = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},
                                              {4, 1}, {4, 2}, {4, 3}, {4, 4}};
  for (const auto& [x, y] : path) {
    u32& e = expected[static_cast<std::size_t>((y + 5) * 40 + x + 7)];
    e = refFloored(e, kOrange, 8192, 15);
  }
  bitmap.drawThinPolyline(curve.record, 7, 5, {0, 0, 40, 30});
  EXPECT_TRUE(samePixels(pixelsOf(bitmap), expected, 40));

  // Opaque; no lower threshold for faint curves; one point draws nothing.
  struct CCase {
    f64 opacity;
    u32 count;
    std::size_t changed;
  } cases[] = {{1.0, 3, 9}, {0.001, 3, 9}, {1.0, 1, 0}};
  for (const CCase& c : cases) {
    CCurve other({0, 0, 4, 0, 4, 4}, c.opacity);
    other.record.count = c.count;
    CLinearBitmap b;
    ASSERT_EQ(b.resize(20, 20, false), nullptr);
    b.fillRectFixed({0, 0, 20, 20}, 0xFFFFFFu, 32768);
    const std::vector<u32> before = pixelsOf(b);
    b.drawThinPolyline(other.record, 1, 1, {0, 0, 20, 20});
    EXPECT_EQ(changedPixels(b, before).size(), c.changed) << c.opacity;
    if (c.opacity == 1.0 && c.count == 3) {
      EXPECT_EQ(b.pixel(5, 5), kOrange); // the final point writes bytes 0 to 2 over white
    }
  }
}

TEST(CLinearBitmapCurves, ThinPolylineClippedAtEveryEdge) {
  // A horizontal and a vertical polyline that cross the whole bitmap: every
  // clip draws exactly its own part of the line, end pixel included.
  CCurve across({-5, 4, 30, 4});
  CCurve down({6, -3, 6, 30});
  for (i32 x0 = 0; x0 < 12; ++x0)
    for (i32 x1 = x0 + 1; x1 <= 12; ++x1) {
      CLinearBitmap b;
      ASSERT_EQ(b.resize(12, 12, true), nullptr);
      const std::vector<u32> before = pixelsOf(b);
      b.drawThinPolyline(across.record, 0, 0, {x0, 2, x1 - x0, 5});
      b.drawThinPolyline(down.record, 0, 0, {0, x0, 12, x1 - x0});
      std::set<std::pair<i32, i32>> expected;
      for (i32 i = x0; i < x1; ++i) {
        expected.insert({i, 4});
        expected.insert({6, i});
      }
      ASSERT_EQ(changedPixels(b, before), expected) << "clip edges " << x0 << " " << x1;
    }
  // A last segment outside the clip: no final point, earlier segments drawn.
  CCurve tail({1, 1, 5, 1, 5, 15, 20, 15});
  CLinearBitmap b;
  ASSERT_EQ(b.resize(40, 40, true), nullptr);
  const std::vector<u32> before = pixelsOf(b);
  b.drawThinPolyline(tail.record, 0, 0, {0, 0, 10, 10});
  std::set<std::pair<i32, i32>> drawn = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};
  for (i32 y = 1; y <= 9; ++y)
    drawn.insert({5, y}); // (5, 9): the segment goes on below the clip, so its clipped end is drawn
  EXPECT_EQ(changedPixels(b, before), drawn);
}

// Lines lying on a clip's first or last row or column belong to the clip: each
// of the four draws exactly its pixels inside, once, whatever the clip, opaque
// or blended, also where the clip is one pixel wide or high.
TEST(CLinearBitmapCurves, ThinLinesOnEveryClipEdge) {
  for (const f64 opacity : {0.25, 1.0}) {
    test::forEachClip(12, 12, 1, 2, [&](const CPixelRect& clip) {
      const f64 left = clip.x, top = clip.y;
      const f64 right = clip.x + clip.width - 1, bottom = clip.y + clip.height - 1;
      // Top row left to right, right column downwards, bottom row right to
      // left, left column upwards; each longer than the bitmap.
      const std::vector<f64> lines[] = {
          {-3, top, 15, top}, {right, -3, right, 15}, {15, bottom, -3, bottom}, {left, 15, left, -3}};
      CLinearBitmap b;
      makeNoiseBitmap(b, 12, 12, 25);
      std::vector<u32> expected = pixelsOf(b);
      for (const std::vector<f64>& line : lines) {
        CCurve curve(line, opacity);
        b.drawThinPolyline(curve.record, 0, 0, clip);
        for (i32 y = clip.y; y < clip.y + clip.height; ++y)
          for (i32 x = clip.x; x < clip.x + clip.width; ++x) {
            const bool onLine =
                line[0] == line[2] ? x == static_cast<i32>(line[0]) : y == static_cast<i32>(line[1]);
            u32& e = expected[static_cast<std::size_t>(y * 12 + x)];
            if (onLine)
              e = opacity == 1.0 ? kOrange : refFloored(e, kOrange, 8192, 15);
          }
      }
      ASSERT_TRUE(samePixels(pixelsOf(b), expected, 12))
          << "opacity " << opacity << ", clip " << clip.x << "," << clip.y << " " << clip.width << "x"
          << clip.height;
    });
  }
}

// A polyline drawn clip by clip (as render sectors draw it) gives what drawing
// it whole gives inside each clip: the corner polyline from the origin, a
// staircase, a frame on the bitmap's border, and a path of fractional points
// with a segment of no length that leaves the bitmap and comes back.
TEST(CLinearBitmapCurves, ThinPolylineClipsAddUpToTheWholeDrawing) {
  const std::vector<f64> polylines[] = {
      {0, 0, 4, 0, 4, 4},
      {0, 11, 3, 11, 3, 7, 7, 7, 7, 3, 11, 3, 11, 0},
      {0, 0, 11, 0, 11, 11, 0, 11, 0, 1},
      {2.5, -3, 2.5, 6.2, 6.7, 6.2, 6.7, 6.9, 6.7, 6.9, 9.99, 6.9, 9.99, 20, 5, 20, 5, 10.5, 14, 10.5},
  };
  for (const std::vector<f64>& points : polylines) {
    for (const f64 opacity : {0.3, 1.0}) {
      CCurve curve(points, opacity);
      CLinearBitmap full;
      makeNoiseBitmap(full, 12, 12, 26);
      const std::vector<u32> background = pixelsOf(full);
      full.drawThinPolyline(curve.record, 0, 0, {0, 0, 12, 12});
      const std::vector<u32> fullPixels = pixelsOf(full);
      test::forEachClip(12, 12, 1, 1, [&](const CPixelRect& clip) {
        CLinearBitmap b;
        makeNoiseBitmap(b, 12, 12, 26);
        b.drawThinPolyline(curve.record, 0, 0, clip);
        ASSERT_TRUE(samePixels(pixelsOf(b), clippedExpectation(background, fullPixels, 12, clip), 12))
            << "polyline from " << points[0] << "," << points[1] << ", opacity " << opacity << ", clip "
            << clip.x << "," << clip.y << " " << clip.width << "x" << clip.height;
      });
    }
  }
  // The corner polyline at the bitmap's origin: both segments and the final
  // point, each pixel blended once.
  CCurve corner(polylines[0], 0.25);
  CLinearBitmap b;
  makeNoiseBitmap(b, 40, 30, 27);
  std::vector<u32> expected = pixelsOf(b);
  for (const auto& [x, y] : std::set<std::pair<i32, i32>>{
           {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}) {
    u32& e = expected[static_cast<std::size_t>(y * 40 + x)];
    e = refFloored(e, kOrange, 8192, 15);
  }
  b.drawThinPolyline(corner.record, 0, 0, {0, 0, 40, 30});
  EXPECT_TRUE(samePixels(pixelsOf(b), expected, 40));
}

// Rows drawn per column by a trace: column -> (first row, last row).
std::vector<std::pair<i32, i32>> tracedRows(const CLinearBitmap& b, const std::vector<u32>& before) {
  std::vector<std::pair<i32, i32>> spans(static_cast<std::size_t>(b.width()), {-1, -1});
  for (const auto& [x, y] : changedPixels(b, before)) {
    auto& s = spans[static_cast<std::size_t>(x)];
    s.first = s.first < 0 ? y : std::min(s.first, y);
    s.second = std::max(s.second, y);
  }
  return spans;
}

TEST(CLinearBitmapCurves, ColumnTraceCoversHalfTheStepTowardsEachNeighbour) {
  using S = std::vector<std::pair<i32, i32>>;
  struct CCase {
    std::vector<f64> ys;
    S spans;
  } cases[] = {
      {{10, 14, 18}, S{{10, 11}, {12, 15}, {16, 18}}},
      {{18, 14, 10}, S{{17, 18}, {13, 16}, {10, 12}}},
      {{5.4, 5.6, 5.5}, S{{5, 5}, {6, 6}, {6, 6}}}, // samples round to the integer part of y + 0.5
      {{3, 3}, S{{3, 3}, {3, 3}}},
  };
  for (const CCase& c : cases) {
    CCurve curve = columnCurve(c.ys);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(static_cast<i32>(c.ys.size()), 24, true), nullptr);
    const std::vector<u32> before = pixelsOf(b);
    b.traceColumnCurve(curve.record, 0, 0, {0, 0, b.width(), 24});
    EXPECT_EQ(tracedRows(b, before), c.spans) << c.ys[0];
  }
}

// Clipping a trace at any edge draws exactly the clip's part of the full trace,
// also when the curve starts far left of the clip; blended traces too.
TEST(CLinearBitmapCurves, ColumnTraceClippedAtEveryEdge) {
  std::vector<f64> ys;
  for (i32 i = 0; i < 40; ++i)
    ys.push_back(9.0 + 8.0 * std::sin(i * 0.7) + (i % 5 == 0 ? 4.0 : 0.0));
  for (const f64 opacity : {1.0, 0.4}) {
    CCurve curve = columnCurve(ys, -20.0, opacity);
    CLinearBitmap full;
    makeNoiseBitmap(full, 20, 20, 23);
    const std::vector<u32> background = pixelsOf(full);
    full.traceColumnCurve(curve.record, 0, 1, {0, 0, 20, 20});
    const std::vector<u32> fullPixels = pixelsOf(full);
    test::forEachClip(20, 20, 1, 3, [&](const CPixelRect& clip) {
      CLinearBitmap b;
      makeNoiseBitmap(b, 20, 20, 23);
      b.traceColumnCurve(curve.record, 0, 1, clip);
      ASSERT_TRUE(samePixels(pixelsOf(b), clippedExpectation(background, fullPixels, 20, clip), 20))
          << "clip " << clip.x << "," << clip.y << " " << clip.width << "x" << clip.height;
    });
  }
}

TEST(CLinearBitmapCurves, OnePointDrawsNothingWithEveryRoutine) {
  const CFillRoutine routines[] = {&CLinearBitmap::drawNothing, &CLinearBitmap::drawThinPolyline,
                                   &CLinearBitmap::traceColumnCurve, &CLinearBitmap::fillColumnCurve};
  for (const CFillRoutine routine : routines) {
    for (const bool edge : {false, true}) {
      CCurve curve = columnCurve({5, 6});
      curve.record.count = 1;
      curve.record.hasEdge = edge;
      curve.record.areaHeight = 10.0;
      CLinearBitmap b;
      makeNoiseBitmap(b, 10, 10, 24);
      const std::vector<u32> before = pixelsOf(b);
      (b.*routine)(curve.record, 0, 0, {0, 0, 10, 10});
      EXPECT_EQ(pixelsOf(b), before);
    }
  }
}

//==== area fill

struct CArea {
  f64 top = 0.0, height = 40.0, topValue = 1.0, splitValue = 1.0, splitFraction = 1.0;
  bool alpha = false, edge = false;
};

void setArea(CFillRecord& record, const CArea& area) {
  record.areaTop = area.top;
  record.areaHeight = area.height;
  record.topValue = area.topValue;
  record.splitValue = area.splitValue;
  record.splitFraction = area.splitFraction;
  record.isAlphaGradient = area.alpha;
  record.hasEdge = area.edge;
}

TEST(CLinearBitmapCurves, AreaFillColourGradientRunsFromTopValueToSplitValue) {
  CCurve curve = columnCurve({30, 30, 30});
  setArea(curve.record, {0.0, 40.0, 1.35, 0.85, 1.0});
  CLinearBitmap b;
  ASSERT_EQ(b.resize(3, 41, true), nullptr);
  b.fillColumnCurve(curve.record, 0, 0, {0, 0, 3, 41});
  const auto& table = b.rowTable();
  ASSERT_EQ(table.count(), 41);
  EXPECT_EQ(table[0], packPixel(255, 135, 68));  // times 1.35, limited to 255
  EXPECT_EQ(table[40], packPixel(170, 85, 43)); // times 0.85 at the area's bottom
  EXPECT_EQ(table[20], packPixel(220, 110, 55)); // half way: times 1.1
  // The body below the curve copies the row colours at full opacity (a = 32767).
  for (i32 y = 31; y < 41; ++y)
    EXPECT_EQ(b.pixel(1, y), table[y]) << y;
  EXPECT_EQ(b.pixel(1, 29), 0u);
}

// Opacity-mode row table against the closed form of the gradient, with the
// split line inside, above and below the clip, and a view area of height 0.
TEST(CLinearBitmapCurves, AreaFillRowTableFollowsTheGradient) {
  struct CCase {
    const char* name;
    CArea area;
    i32 clipTop, clipHeight, offsetY;
  } cases[] = {
      {"split inside the clip", {10.0, 60.0, 1.0, 0.2, 0.5, true}, 5, 70, 0},
      {"split above the clip", {10.0, 60.0, 1.0, 0.2, 0.25, true}, 30, 30, 0},
      {"split below the clip", {10.0, 60.0, 1.0, 0.2, 0.75, true}, 12, 30, 0},
      {"offset view", {-20.0, 60.0, 0.9, 0.1, 0.4, true}, 0, 50, 25},
      {"split at the top", {0.0, 50.0, 1.0, 0.5, 0.0, true}, 0, 50, 0},
      {"area of height 0", {10.0, 0.0, 1.0, 0.6, 0.5, true}, 0, 30, 0},
  };
  const f64 opacity = 0.8;
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    CCurve curve = columnCurve({80, 80, 80}, 0.0, opacity);
    setArea(curve.record, c.area);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(3, 100, true), nullptr);
    b.fillColumnCurve(curve.record, 0, c.offsetY, {0, c.clipTop, 3, c.clipHeight});
    const auto& table = b.rowTable();
    const f64 splitPos = c.offsetY + c.area.top + c.area.height * c.area.splitFraction;
    for (i32 k = 0; k < c.clipHeight; ++k) {
      const f64 y = c.clipTop + k;
      f64 value = c.area.splitValue;
      if (c.area.height > 0.0) {
        const f64 topPos = c.offsetY + c.area.top;
        const f64 bottomPos = topPos + c.area.height;
        if (y <= splitPos && splitPos == topPos)
          value = c.area.splitValue;
        else
          value = y <= splitPos ? c.area.topValue + (c.area.splitValue - c.area.topValue) * (y - topPos) / (splitPos - topPos)
                              : c.area.splitValue + (c.area.topValue - c.area.splitValue) * (y - splitPos) /
                                                        (bottomPos - splitPos);
      }
      const f64 expected = std::clamp(std::round(value * opacity * 32768.0), 0.0, 32767.0);
      EXPECT_NEAR(static_cast<f64>(table[k]), expected, 2.0) << "row " << y;
    }
  }
}

TEST(CLinearBitmapCurves, AreaFillOpacityBodyRunsBetweenCurveAndSplitLine) {
  // Flat curves (a one-row span per column) above and below the split line at row 12.
  struct CCase {
    f64 sample;
    i32 first, last; // rows filled, inclusive
  } cases[] = {{5.0, 6, 11}, {20.0, 12, 20}, {12.0, 12, 12}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.sample);
    CCurve curve = columnCurve({c.sample, c.sample, c.sample});
    setArea(curve.record, {0.0, 24.0, 1.0, 1.0, 0.5, true});
    CLinearBitmap b;
    ASSERT_EQ(b.resize(3, 24, true), nullptr);
    b.fillColumnCurve(curve.record, 0, 0, {0, 0, 3, 24});
    for (i32 y = 0; y < 24; ++y)
      EXPECT_EQ(b.pixel(1, y), y >= c.first && y <= c.last ? kOrange : 0u) << "row " << y;
  }
}

TEST(CLinearBitmapCurves, AreaFillEdgeRampsAlongTheCurve) {
  // Colour mode, curve above the split line: the edge span starts one row
  // above the curve's span and ramps from 0 by b / length per row.
  for (const f64 opacity : {1.0, 0.5}) {
    SCOPED_TRACE(opacity);
    CCurve curve = columnCurve({10, 14, 18}, 0.0, opacity);
    setArea(curve.record, {0.0, 30.0, 1.0, 1.0, 1.0, false, true});
    CLinearBitmap b;
    makeNoiseBitmap(b, 3, 30, 25);
    std::vector<u32> expected = pixelsOf(b);
    const i32 a = std::min(fixedOpacity(opacity), 32767);
    const i32 spanStart[] = {10, 12, 16};
    const i32 spanLength[] = {2, 4, 3};
    for (i32 x = 0; x < 3; ++x) {
      const i32 eStart = spanStart[x] - 1;
      const i32 eLength = spanLength[x] + 1;
      const i32 step = a / eLength;
      for (i32 i = 0; i < eLength; ++i) {
        u32& e = expected[static_cast<std::size_t>((eStart + i) * 3 + x)];
        e = refRounded(e, kOrange, i * step);
      }
      for (i32 y = spanStart[x] + spanLength[x]; y < 30; ++y) {
        u32& e = expected[static_cast<std::size_t>(y * 3 + x)];
        e = a >= 32640 ? kOrange : refRounded(e, kOrange, a);
      }
    }
    b.fillColumnCurve(curve.record, 0, 0, {0, 0, 3, 30});
    EXPECT_TRUE(samePixels(pixelsOf(b), expected, 3));
  }
  // Below the split line the ramp falls from b (opacity mode, full weight 32767).
  CCurve low = columnCurve({20, 20, 20});
  setArea(low.record, {0.0, 30.0, 1.0, 1.0, 0.1, true, true});
  CLinearBitmap b;
  ASSERT_EQ(b.resize(3, 30, true), nullptr);
  b.fillColumnCurve(low.record, 0, 0, {0, 0, 3, 30});
  // Edge rows 20 (weight 32767) and 21 (weight 32767 - 16383); the body runs from row 3 to 20.
  EXPECT_EQ(b.pixel(1, 21), refRounded(0u, kOrange, (32767u * 16384u) >> 15));
  EXPECT_EQ(b.pixel(1, 22), 0u);
  EXPECT_EQ(b.pixel(1, 3), kOrange);
  EXPECT_EQ(b.pixel(1, 2), 0u);
}

TEST(CLinearBitmapCurves, AreaFillBetweenTwoCurves) {
  // Identical curves in opacity mode: only the rows below each column's top
  // row down to its end.
  {
    CCurve curve = columnCurve({10, 14, 18});
    const std::vector<f64> second = curve.points;
    curve.record.points2 = second.data();
    curve.record.hasSecondCurve = true;
    setArea(curve.record, {0.0, 30.0, 1.0, 1.0, 0.5, true});
    curve.record.hasSecondCurve = true;
    CLinearBitmap b;
    ASSERT_EQ(b.resize(3, 30, true), nullptr);
    const std::vector<u32> before = pixelsOf(b);
    b.fillColumnCurve(curve.record, 0, 0, {0, 0, 3, 30});
    EXPECT_EQ(tracedRows(b, before), (std::vector<std::pair<i32, i32>>{{11, 11}, {13, 15}, {17, 18}}));
  }
  // A flat curve over a flat zero line: weights run linearly from the upper
  // curve's value (splitValue) to the lower one's (topValue).
  {
    CCurve curve = columnCurve({4, 4, 4}, 0.0, 0.5);
    const CCurve zero = columnCurve({20, 20, 20});
    curve.record.points2 = zero.points.data();
    curve.record.hasSecondCurve = true;
    setArea(curve.record, {0.0, 30.0, 0.2, 1.0, 0.5, true});
    curve.record.hasSecondCurve = true;
    CLinearBitmap b;
    ASSERT_EQ(b.resize(3, 30, true), nullptr);
    b.fillColumnCurve(curve.record, 0, 0, {0, 0, 3, 30});
    // first = 5, end = 21, m = 15, d = -0.8 / 15; alpha0 = 16384, alpha1 = (1 - 16 * 0.8 / 15) * 16384.
    const i32 alpha0 = 16384;
    const i32 alpha1 = static_cast<i32>(std::lround((1.0 - 16.0 * 0.8 / 15.0) * 16384.0));
    const i32 step = (alpha1 - alpha0) / 15;
    for (i32 y = 0; y < 30; ++y) {
      const u32 expected = y >= 5 && y < 21 ? refRounded(0u, kOrange, alpha0 + (y - 5) * step) : 0u;
      EXPECT_EQ(b.pixel(1, y), expected) << "row " << y;
    }
    // Colour mode between the same curves: rows 5 ... 20 take the row colours.
    curve.record.isAlphaGradient = false;
    curve.record.opacity = 1.0;
    CLinearBitmap c;
    ASSERT_EQ(c.resize(3, 30, true), nullptr);
    c.fillColumnCurve(curve.record, 0, 0, {0, 0, 3, 30});
    for (i32 y = 0; y < 30; ++y)
      EXPECT_EQ(c.pixel(1, y), y >= 5 && y < 21 ? c.rowTable()[y] : 0u) << "row " << y;
  }
}

// A clipped area fill touches nothing outside its clip and matches the full
// fill inside it within one step per byte (the row table starts at the clip's top).
TEST(CLinearBitmapCurves, AreaFillClippedAtEveryEdge) {
  std::vector<f64> ys;
  for (i32 i = 0; i < 30; ++i)
    ys.push_back(10.0 + 6.0 * std::sin(i * 0.5));
  for (const bool alpha : {false, true}) {
    CCurve curve = columnCurve(ys, -6.0, 0.7);
    setArea(curve.record, {0.0, 24.0, 1.3, 0.6, 0.7, alpha, true});
    CLinearBitmap full;
    makeNoiseBitmap(full, 20, 24, 26);
    const std::vector<u32> background = pixelsOf(full);
    full.fillColumnCurve(curve.record, 0, 0, {0, 0, 20, 24});
    const std::vector<u32> fullPixels = pixelsOf(full);
    test::forEachClip(20, 24, 2, 5, [&](const CPixelRect& clip) {
      CLinearBitmap b;
      makeNoiseBitmap(b, 20, 24, 26);
      b.fillColumnCurve(curve.record, 0, 0, clip);
      const std::vector<u32> got = pixelsOf(b);
      for (i32 y = 0; y < 24; ++y)
        for (i32 x = 0; x < 20; ++x) {
          const std::size_t i = static_cast<std::size_t>(y * 20 + x);
          const bool inside = x >= clip.x && x < clip.x + clip.width && y >= clip.y && y < clip.y + clip.height;
          if (!inside) {
            ASSERT_EQ(got[i], background[i]) << "outside the clip at " << x << "," << y;
            continue;
          }
          for (int k = 0; k < 32; k += 8) {
            const i32 g = static_cast<i32>((got[i] >> k) & 0xFF);
            const i32 f = static_cast<i32>((fullPixels[i] >> k) & 0xFF);
            ASSERT_LE(std::abs(g - f), 1) << "at " << x << "," << y << ", clip " << clip.x << "," << clip.y << " "
                                          << clip.width << "x" << clip.height;
          }
        }
    });
  }
}

} // namespace
} // namespace kel

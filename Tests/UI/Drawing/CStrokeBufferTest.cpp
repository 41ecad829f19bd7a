#include "UI/Drawing/CStrokeBuffer.h"

#include "Support/CLinearBitmapTestSupport.h"
#include "Core/IO/CMemoryReader.h"
#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/CLinearBitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

using test::makeNoiseBitmap;
using test::pixelsOf;
using test::refFloored;
using test::refRounded;
using test::clippedExpectation;
using test::samePixels;

// The tile byte of a brush at phase (px, py), row r, column c.
u8 tileByte(const CBrush& brush, i32 px, i32 py, i32 r, i32 c) {
  const i32 size = brush.width();
  const i32 stride = size << brush.subPositionExponent();
  return brush.coverage()[(py * size + r) * stride + px * size + c];
}

// A plain coverage grid in buffer coordinates: the larger value per byte of
// every tile stamped so far.
struct CRefCoverage {
  i32 width, height;
  std::vector<u8> bytes;
  CRefCoverage(i32 w, i32 h) : width(w + 32), height(h + 32), bytes(static_cast<std::size_t>(width * height), 0) {}
  u8& at(i32 x, i32 y) { return bytes[static_cast<std::size_t>(y * width + x)]; }
  // A stamp with its corner at sub-pixel position (ux, uy) (units of 1 / 2^shift).
  void stamp(const CBrush& brush, i64 ux, i64 uy) {
    const i32 shift = brush.subPositionExponent();
    const i32 mask = (1 << shift) - 1;
    const i32 px = static_cast<i32>(ux >> shift);
    const i32 py = static_cast<i32>(uy >> shift);
    for (i32 r = 0; r < brush.width(); ++r)
      for (i32 c = 0; c < brush.width(); ++c) {
        u8& b = at(px + c, py + r);
        b = std::max(b, tileByte(brush, static_cast<i32>(ux & mask), static_cast<i32>(uy & mask), r, c));
      }
  }
};

// Every row's span holds the reference bytes, and nothing lies outside a span.
::testing::AssertionResult sameCoverage(const CStrokeBuffer& buffer, CRefCoverage& ref) {
  for (i32 r = 0; r < ref.height; ++r) {
    const i32 first = buffer.rowFirst(r);
    const i32 end = buffer.rowEnd(r);
    for (i32 x = 0; x < ref.width; ++x) {
      const bool inSpan = first >= 0 && x >= first && x < end;
      const u8 got = inSpan ? buffer.rowCoverage(r)[x] : 0;
      if (got != ref.at(x, r))
        return ::testing::AssertionFailure() << "coverage at " << x << "," << r << ": " << int(got) << " instead of "
                                             << int(ref.at(x, r)) << " (span " << first << "-" << end << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Stamps in every order and overlap (left of, inside, right of and across
// existing spans) merge to the larger coverage per byte.
TEST(CStrokeBuffer, StampsMergeByTheLargerCoverage) {
  CBrush brush;
  brush.create(2, 4.5);
  CStrokeBuffer buffer;
  buffer.init(40, 30);
  buffer.setTiles(brush.coverage(), brush.width(), brush.subPositionExponent());
  CRefCoverage ref(40, 30);
  test::CPixelNoise noise(51);
  const i32 fixedShift = 20 - brush.subPositionExponent();
  for (i32 k = 0; k < 60; ++k) {
    const i64 ux = noise.next() % ((40 + 32 - brush.width()) << 2);
    const i64 uy = noise.next() % ((30 + 32 - brush.width()) << 2);
    buffer.stampLine(ux << fixedShift, uy << fixedShift, 0, 0, 1);
    ref.stamp(brush, ux, uy);
    ASSERT_TRUE(sameCoverage(buffer, ref)) << "after stamp " << k;
  }
  // A stamp line advances in fixed point.
  buffer.clearRows();
  CRefCoverage line(40, 30);
  const i64 step = 3 * (1 << 20) / 4 + 5;
  buffer.stampLine(5 << 20, 7 << 20, step, step / 3, 9);
  for (i64 k = 0; k < 9; ++k)
    line.stamp(brush, ((5 << 20) + k * step) >> fixedShift, ((7 << 20) + k * (step / 3)) >> fixedShift);
  EXPECT_TRUE(sameCoverage(buffer, line));
}

CColor orangeWithOpacity(f64 opacity = 1.0) {
  CColor colour;
  colour.setRGBContrast(200, 100, 50, 1.0, opacity, 0.0); // contrast 1: every shade the tone
  return colour;
}

struct CStroke {
  std::vector<f64> points;
  CColor colour;
  CFillRecord record;
  CStroke(std::vector<f64> xy, const CBrush* brush, f64 opacity = 1.0, f64 colourOpacity = 1.0)
      : points(std::move(xy)), colour(orangeWithOpacity(colourOpacity)) {
    record.points = points.data();
    record.count = static_cast<u32>(points.size() / 2);
    record.color = &colour;
    record.opacity = opacity;
    record.brush = brush;
  }
};

// The stamp corner of a point, in sub-pixel units of buffer coordinates.
i64 cornerUnits(const CBrush& brush, f64 v) {
  return static_cast<i64>(std::floor((v + 16.0 - (brush.centreOffset() + 0.5)) * (1 << brush.subPositionExponent())));
}

TEST(CStrokeBuffer, StrokeStampsAlongItsSegments) {
  CBrush brush;
  brush.create(4, 3.0);
  // Two identical points: one stamp and the final stamp at the same place, so
  // the coverage equals one stamp.
  {
    CStroke stroke({10.25, 7.5, 10.25, 7.5}, &brush);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(30, 20, true), nullptr);
    b.strokePolyline(stroke.record, 0, 0, {0, 0, 30, 20});
    CRefCoverage ref(30, 20);
    ref.stamp(brush, cornerUnits(brush, 10.25), cornerUnits(brush, 7.5));
    EXPECT_TRUE(sameCoverage(*b.strokeBuffer(), ref));
  }
  // A segment one brush width long: 3 stamps a third of it apart and the final one.
  {
    CStroke stroke({4.0, 6.0, 7.0, 6.0}, &brush);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(30, 20, true), nullptr);
    b.strokePolyline(stroke.record, 2, 1, {0, 0, 30, 20});
    CRefCoverage ref(30, 20);
    for (const f64 x : {6.0, 7.0, 8.0, 9.0})
      ref.stamp(brush, cornerUnits(brush, x), cornerUnits(brush, 7.0));
    EXPECT_TRUE(sameCoverage(*b.strokeBuffer(), ref));
  }
  // A last segment entirely outside the buffer: no final stamp at the end of
  // the drawn segment before it, which stops one step short of the window edge.
  {
    CBrush wide; // stamps 3.2 pixels apart
    wide.create(4, 12.0);
    CStroke open({5, 5, 9, 5, 100, 5, 200, 5}, &wide);
    CStroke closed({5, 5, 9, 5, 100, 5}, &wide);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(40, 20, true), nullptr);
    b.strokePolyline(closed.record, 0, 0, {0, 0, 40, 20});
    const i32 closedEnd = b.strokeBuffer()->rowEnd(5 + 16);
    b.strokePolyline(open.record, 0, 0, {0, 0, 40, 20});
    EXPECT_EQ(closedEnd, 40 + 32 - 1); // the final stamp's corner lies just inside the window
    EXPECT_LT(b.strokeBuffer()->rowEnd(5 + 16), closedEnd);
  }
}

// A brush of one pixel whose mask holds the given coverage, read from a record.
struct COnePixelBrush {
  std::vector<u8> record;
  CBrush brush;
  explicit COnePixelBrush(u8 coverage) {
    const f64 centre = 0.0, diameter = 1.0;
    const i32 width = 1, exponent = 0;
    const u32 size = 1;
    record.resize(29);
    std::memcpy(record.data(), &centre, 8);
    std::memcpy(record.data() + 8, &diameter, 8);
    std::memcpy(record.data() + 16, &width, 4);
    std::memcpy(record.data() + 20, &exponent, 4);
    std::memcpy(record.data() + 24, &size, 4);
    record[28] = coverage;
    CMemoryReaderStatic in(record.data(), static_cast<i32>(record.size()));
    destroyError(brush.read(in));
  }
};

TEST(CStrokeBuffer, ResolveBlendsThroughCoverageFromThree) {
  struct CCase {
    u8 coverage;
    f64 opacity, colourOpacity;
    u32 weight; // 0: unchanged
  } cases[] = {
      {1, 1.0, 1.0, 0}, {2, 1.0, 1.0, 0}, {3, 1.0, 1.0, 3 * 128}, {255, 1.0, 0.5, 255 * 64},
      {255, 0.25, 1.0, 255 * 32}, {200, 2.0, 1.0, 200 * 128}, {255, -1.0, 1.0, 0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.coverage) << " at " << c.opacity << " x " << c.colourOpacity);
    COnePixelBrush one(c.coverage);
    ASSERT_NE(one.brush.coverage(), nullptr);
    CStroke stroke({6.0, 3.0, 6.0, 3.0}, &one.brush, c.opacity, c.colourOpacity);
    CLinearBitmap b;
    makeNoiseBitmap(b, 10, 8, 52);
    std::vector<u32> expected = pixelsOf(b);
    // The one-pixel disc (radius 0.5) centred on (6, 3) covers pixel (5, 2).
    u32& e = expected[2 * 10 + 5];
    if (c.weight > 0)
      e = refRounded(e, 0xFF3264C8u, c.weight);
    b.strokePolyline(stroke.record, 0, 0, {0, 0, 10, 8});
    EXPECT_TRUE(samePixels(pixelsOf(b), expected, 10));
  }
}

// Resolving with a clip at any edge draws exactly the clip's part of the full
// resolve, each pixel the rounded blend of the colour with weight coverage x o.
TEST(CStrokeBuffer, ResolveClippedAtEveryEdge) {
  CBrush brush;
  brush.create(4, 5.0);
  CStroke stroke({-3.0, 2.0, 8.0, 12.5, 19.5, 4.25, 26.0, 15.0}, &brush, 0.8);
  CLinearBitmap full;
  makeNoiseBitmap(full, 24, 18, 53);
  const std::vector<u32> background = pixelsOf(full);
  full.strokePolyline(stroke.record, 0, 0, {0, 0, 24, 18});
  const CStrokeBuffer& buffer = *full.strokeBuffer();
  std::vector<u32> reference = background;
  for (i32 y = 0; y < 18; ++y)
    for (i32 x = 0; x < 24; ++x) {
      const i32 first = buffer.rowFirst(y + 16);
      const bool inSpan = first >= 0 && x + 16 >= first && x + 16 < buffer.rowEnd(y + 16);
      const u32 c = inSpan ? buffer.rowCoverage(y + 16)[x + 16] : 0;
      if (c >= 3)
        reference[static_cast<std::size_t>(y * 24 + x)] =
            refRounded(background[static_cast<std::size_t>(y * 24 + x)], 0xFF3264C8u, c * 102);
    }
  ASSERT_TRUE(samePixels(pixelsOf(full), reference, 24));
  std::vector<f64> column;
  for (i32 i = 0; i < 60; ++i) {
    column.push_back(-20.0 + i);
    column.push_back(9.0 + 7.0 * std::sin(i * 0.4));
  }
  CStroke curve(column, &brush, 0.8);
  test::forEachClip(24, 18, 1, 4, [&](const CPixelRect& clip) {
    CLinearBitmap b;
    makeNoiseBitmap(b, 24, 18, 53);
    b.strokePolyline(stroke.record, 0, 0, clip);
    const std::vector<u32> expected = clippedExpectation(background, reference, 24, clip);
    ASSERT_TRUE(samePixels(pixelsOf(b), expected, 24))
        << "clip " << clip.x << "," << clip.y << " " << clip.width << "x" << clip.height;
    // A column curve stroked with the same clip reads only the points near
    // it and draws the same pixels.
    CLinearBitmap viaPolyline;
    CLinearBitmap viaColumns;
    makeNoiseBitmap(viaPolyline, 24, 18, 54);
    makeNoiseBitmap(viaColumns, 24, 18, 54);
    viaPolyline.strokePolyline(curve.record, 0, 0, clip);
    viaColumns.strokeColumnCurve(curve.record, 0, 0, clip);
    ASSERT_TRUE(samePixels(pixelsOf(viaColumns), pixelsOf(viaPolyline), 24))
        << "column curve, clip " << clip.x << "," << clip.y << " " << clip.width << "x" << clip.height;
  });
}

TEST(CStrokeBuffer, BufferFollowsTheBitmapSize) {
  CBrush brush;
  brush.create(4, 2.0);
  CStroke stroke({3.0, 3.0, 9.0, 4.0}, &brush);
  CLinearBitmap b;
  ASSERT_EQ(b.resize(20, 10, true), nullptr);
  EXPECT_EQ(b.strokeBuffer(), nullptr);
  b.strokePolyline(stroke.record, 0, 0, {0, 0, 20, 10});
  ASSERT_NE(b.strokeBuffer(), nullptr);
  EXPECT_EQ(b.strokeBuffer()->width(), 20);
  EXPECT_EQ(b.strokeBuffer()->rowStride(), 60);
  ASSERT_EQ(b.resize(50, 30, true), nullptr);
  b.strokePolyline(stroke.record, 0, 0, {0, 0, 50, 30});
  EXPECT_EQ(b.strokeBuffer()->width(), 50);
  EXPECT_EQ(b.strokeBuffer()->height(), 30);
  EXPECT_EQ(b.strokeBuffer()->rowStride(), 90);
  // A brush without masks and a record without brush draw nothing.
  CBrush empty;
  CStroke none({3.0, 3.0, 9.0, 4.0}, &empty);
  CStroke noBrush({3.0, 3.0, 9.0, 4.0}, nullptr);
  const std::vector<u32> before = pixelsOf(b);
  b.strokePolyline(none.record, 0, 0, {0, 0, 50, 30});
  b.strokePolyline(noBrush.record, 0, 0, {0, 0, 50, 30});
  b.stampPolylineDirect(none.record, 0, 0, {0, 0, 50, 30});
  EXPECT_EQ(pixelsOf(b), before);
}

TEST(CStrokeBuffer, DirectStampsAddUpWithTheFlooredBlend) {
  CBrush brush;
  brush.create(2, 3.0);
  for (const f64 opacity : {1.0, 0.5}) {
    SCOPED_TRACE(opacity);
    // Two identical points: the segment's one stamp and the end stamp, at the
    // same place, cut to the clip.
    CStroke stroke({4.5, 4.25, 4.5, 4.25}, &brush, opacity);
    CLinearBitmap b;
    makeNoiseBitmap(b, 10, 10, 55);
    std::vector<u32> expected = pixelsOf(b);
    const CPixelRect clip{3, 0, 7, 10};
    const f64 corner = 4.5 - 1.5; // the stamp's corner: the point minus the radius
    const i32 px = static_cast<i32>(std::floor(corner));
    const i32 py = static_cast<i32>(std::floor(4.25 - 1.5));
    const i32 phaseX = static_cast<i32>((corner - px) * 4);
    const i32 phaseY = static_cast<i32>((4.25 - 1.5 - py) * 4);
    for (int pass = 0; pass < 2; ++pass)
      for (i32 r = 0; r < brush.width(); ++r)
        for (i32 c = 0; c < brush.width(); ++c) {
          const i32 x = px + c;
          const i32 y = py + r;
          if (x < clip.x || x >= clip.x + clip.width)
            continue;
          u32& e = expected[static_cast<std::size_t>(y * 10 + x)];
          const u8 t = tileByte(brush, phaseX, phaseY, r, c);
          e = opacity >= 1.0 ? refFloored(e, 0xFF3264C8u, t, 8) : refFloored(e, 0xFF3264C8u, t * 16384, 23);
        }
    b.stampPolylineDirect(stroke.record, 0, 0, clip);
    EXPECT_TRUE(samePixels(pixelsOf(b), expected, 10));
  }
}

} // namespace
} // namespace kel

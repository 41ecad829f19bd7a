/*
 * Runs the drawing, copying and blending calls of CLinearBitmap and compares the results with
 * expectations built one pixel at a time. Most checks fill a bitmap with noise, copy its pixels
 * into a vector, change there what the call should change, and compare the whole bitmap
 * afterwards, so a write outside the target area fails as well. The reference blends refRounded
 * and refFloored supply the blended values. The line tests share linePixels, which turns a drawn
 * line into a set of coordinates that also serves as the path for the blended line.
 */
#include "UI/Drawing/CLinearBitmap.h"

#include "Support/CLinearBitmapTestSupport.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace kel {
namespace {

using test::makeNoiseBitmap;
using test::pixelsOf;
using test::refFloored;
using test::refRounded;
using test::samePixels;

TEST(CLinearBitmap, ResizeKeepsPixelsAtTheSameSizeAndEmptiesAtZero) {
  CLinearBitmap bitmap;
  EXPECT_EQ(bitmap.pixels(), nullptr);
  ASSERT_EQ(bitmap.resize(3, 2, true), nullptr);
  // The stride is in bytes: 3 pixels of 4 bytes.
  EXPECT_EQ(bitmap.stride(), 12);
  EXPECT_EQ(pixelsOf(bitmap), std::vector<u32>(6, 0u));
  bitmap.row(1)[2] = 0x12345678u;
  // Same size and same arguments as the first call, which gave zeros: the pixel just written must
  // survive, so a resize to the current size does not clear.
  ASSERT_EQ(bitmap.resize(3, 2, true), nullptr);
  EXPECT_EQ(bitmap.pixel(2, 1), 0x12345678u);
  // One zero dimension is enough to drop the pixels, and the other dimension then reads 0 too.
  for (const std::pair<i32, i32>& size : {std::pair{0, 5}, std::pair{5, 0}}) {
    ASSERT_EQ(bitmap.resize(size.first, size.second, true), nullptr);
    EXPECT_EQ(bitmap.pixels(), nullptr);
    EXPECT_EQ(bitmap.width(), 0);
    EXPECT_EQ(bitmap.height(), 0);
    EXPECT_EQ(bitmap.stride(), 0);
    // Gives the bitmap pixels again, so that the second size also starts from a filled bitmap and
    // not from an empty one.
    ASSERT_EQ(bitmap.resize(3, 2, false), nullptr);
  }
}

TEST(CLinearBitmap, BlendFromFollowsTheOpacityThresholds) {
  CLinearBitmap source;
  makeNoiseBitmap(source, 7, 3, 1);
  struct CCase {
    f64 opacity;
    enum { kNothing, kBlend, kCopy } effect;
    // The opacity in units of 1/32768, read for kBlend only. 0.00394 * 32768 = 129.1 gives 129,
    // the lowest weight that blends, while 0.0039 gives 127.8 and draws nothing. 0.9961 gives
    // 32640.2, which reaches the limit of 32640 where blending turns into a plain copy.
    i32 weight;
  } cases[] = {
      {0.0039, CCase::kNothing, 0}, {0.00394, CCase::kBlend, 129}, {0.5, CCase::kBlend, 16384},
      {0.9961, CCase::kCopy, 0},    {-0.25, CCase::kNothing, 0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.opacity);
    CLinearBitmap target;
    makeNoiseBitmap(target, 7, 3, 2);
    std::vector<u32> expected = pixelsOf(target);
    const std::vector<u32> src = pixelsOf(source);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (c.effect == CCase::kBlend)
        expected[i] = refRounded(expected[i], src[i], c.weight);
      else if (c.effect == CCase::kCopy)
        expected[i] = src[i];
    }
    target.blendFrom(source, c.opacity);
    EXPECT_TRUE(samePixels(pixelsOf(target), expected, 7));
  }
  // Sizes that differ: nothing.
  CLinearBitmap other;
  makeNoiseBitmap(other, 6, 3, 3);
  const std::vector<u32> before = pixelsOf(other);
  other.blendFrom(source, 0.5);
  EXPECT_EQ(pixelsOf(other), before);
}

TEST(CLinearBitmap, BlendRectAndCopyRectTouchOnlyTheRectangle) {
  CLinearBitmap source;
  makeNoiseBitmap(source, 9, 6, 4);
  // The whole bitmap, an inner part, the last pixel in the bottom right corner, and a width of 0,
  // for which the loops below change nothing in the expectation.
  const CPixelRect rects[] = {{0, 0, 9, 6}, {2, 1, 5, 3}, {8, 5, 1, 1}, {3, 2, 0, 3}};
  for (const CPixelRect& rect : rects) {
    for (const f64 opacity : {0.3, 1.0}) {
      SCOPED_TRACE(testing::Message() << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height
                                      << " opacity " << opacity);
      CLinearBitmap target;
      makeNoiseBitmap(target, 9, 6, 5);
      std::vector<u32> expected = pixelsOf(target);
      for (i32 y = rect.y; y < rect.y + rect.height; ++y)
        for (i32 x = rect.x; x < rect.x + rect.width; ++x) {
          u32& e = expected[static_cast<std::size_t>(y * 9 + x)];
          e = opacity < 1.0 ? refRounded(e, source.pixel(x, y), fixedOpacity(opacity)) : source.pixel(x, y);
        }
      target.blendRect(source, rect, opacity);
      EXPECT_TRUE(samePixels(pixelsOf(target), expected, 9));
    }
  }
  // copyRect first gives the bitmap the source's size.
  CLinearBitmap empty;
  empty.copyRect(source, {0, 0, 9, 6});
  EXPECT_EQ(pixelsOf(empty), pixelsOf(source));
}

// copyRectOffset over offsets and rectangles that cross every edge of both
// bitmaps: a pixel changes exactly when its source lies inside the rectangle
// and inside the source bitmap.
TEST(CLinearBitmap, CopyRectOffsetClipsToBothBitmaps) {
  CLinearBitmap source;
  makeNoiseBitmap(source, 6, 5, 6);
  const CPixelRect rects[] = {{0, 0, 6, 5}, {-3, -2, 5, 4}, {4, 3, 5, 5}, {-2, 1, 12, 2}, {1, -4, 2, 14},
                              {7, 0, 3, 3}, {0, 6, 3, 3},   {2, 2, 0, 2}, {2, 2, 2, -1}};
  for (const CPixelRect& rect : rects) {
    // At both ends of the two offset ranges the source misses the target completely: with ox = -8
    // its columns 0 ... 5 land on -8 ... -3, with ox = 8 they start right of the 5 target columns.
    for (i32 ox = -8; ox <= 8; ++ox) {
      for (i32 oy = -7; oy <= 7; ++oy) {
        CLinearBitmap target;
        makeNoiseBitmap(target, 5, 4, 7);
        std::vector<u32> expected = pixelsOf(target);
        for (i32 y = 0; y < 4; ++y)
          for (i32 x = 0; x < 5; ++x) {
            // The rectangle is in source coordinates and the offset is added on the way to the
            // target, so the way back subtracts it: with ox = 2, target column 3 reads source
            // column 1. A negative width or height satisfies no coordinate and expects no change.
            const i32 sx = x - ox;
            const i32 sy = y - oy;
            const bool inRect = sx >= rect.x && sx < rect.x + rect.width && sy >= rect.y && sy < rect.y + rect.height;
            if (inRect && sx >= 0 && sx < 6 && sy >= 0 && sy < 5)
              expected[static_cast<std::size_t>(y * 5 + x)] = source.pixel(sx, sy);
          }
        target.copyRectOffset(source, {ox, oy}, rect);
        ASSERT_TRUE(samePixels(pixelsOf(target), expected, 5))
            << "rect " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height << " offset " << ox
            << "," << oy;
      }
    }
  }
}

TEST(CLinearBitmap, LightenStepsBytesBelow240) {
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(2, 1, true), nullptr);
  // Bytes below 0xF0 gain 0x10, the fourth byte included: 0xEF becomes 0xFF and 0x00 becomes 0x10,
  // while 0xF0 and 0xFF stay. The largest stepped byte ends at 0xFF, so nothing carries into its
  // neighbour.
  bitmap.row(0)[0] = 0xFFF0EF00u;
  bitmap.row(0)[1] = 0x0110E0F1u;
  bitmap.lighten();
  EXPECT_EQ(bitmap.pixel(0, 0), 0xFFF0FF10u);
  EXPECT_EQ(bitmap.pixel(1, 0), 0x1120F0F1u);
}

//==== rectangles, lines and spans

// fillRectFixed and xorRect at every width 0 ... 67 and every left edge within a
// 16-byte line, against the per-pixel forms; pixels outside stay.
TEST(CLinearBitmap, RectanglesMatchThePerPixelFormsAtEveryWidth) {
  // The fourth byte is 0 here but 255 in the expected values, so fillRectFixed has to supply it
  // itself.
  const u32 colour = 0x00336699u;
  // The values sit on both sides of the two limits: 128 leaves the pixels alone, 129 and 32639 are
  // blended, 32640 and above are written plainly.
  for (const i32 alpha : {128, 129, 20000, 32639, 32640, 32768}) {
    for (i32 width = 0; width <= 67; ++width) {
      for (i32 left = 0; left < 4; ++left) {
        CLinearBitmap bitmap;
        makeNoiseBitmap(bitmap, 75, 3, 8);
        std::vector<u32> expected = pixelsOf(bitmap);
        for (i32 x = left; x < left + width; ++x) {
          // Row 1 of three, and at most columns 0 ... 69 of 75, so there are untouched pixels
          // above, below and to the right to compare.
          u32& e = expected[static_cast<std::size_t>(75 + x)];
          if (alpha >= 32640)
            e = colour | 0xFF000000u;
          else if (alpha >= 129)
            e = refRounded(e, colour | 0xFF000000u, alpha);
        }
        bitmap.fillRectFixed({left, 1, width, 1}, colour, alpha);
        ASSERT_TRUE(samePixels(pixelsOf(bitmap), expected, 75)) << "alpha " << alpha << " width " << width;
      }
    }
  }
  CLinearBitmap bitmap;
  makeNoiseBitmap(bitmap, 70, 4, 9);
  const std::vector<u32> before = pixelsOf(bitmap);
  bitmap.xorRect({3, 1, 67, 2}, 255, 255, 255, 64);
  EXPECT_EQ(bitmap.pixel(3, 1), before[73] ^ 0xFF40FFFFu);
  EXPECT_EQ(bitmap.pixel(2, 1), before[72]);
  // The same XOR twice restores the pixels. A stray XOR outside the rectangle would cancel out
  // too, which is why column 2 is compared before this call.
  bitmap.xorRect({3, 1, 67, 2}, 255, 255, 255, 64);
  EXPECT_EQ(pixelsOf(bitmap), before);
}

TEST(CLinearBitmap, HorizontalAndVerticalLines) {
  struct CCase {
    i32 from, to, alpha;
  } cases[] = {{5, 5, 32768}, {5, 4, 32768}, {0, 66, 32640}, {3, 40, 1000}, {1, 9, 0}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "-" << c.to << " alpha " << c.alpha);
    CLinearBitmap h;
    CLinearBitmap v;
    makeNoiseBitmap(h, 70, 3, 10);
    makeNoiseBitmap(v, 3, 70, 10);
    std::vector<u32> expectH = pixelsOf(h);
    std::vector<u32> expectV = pixelsOf(v);
    // The colour arguments 0x10, 0x20, 0x30 fill the pixel from the lowest byte up, with 255 in
    // the fourth.
    const u32 colour = 0xFF302010u;
    for (i32 i = c.from; i <= c.to; ++i) {
      // The same run lies in row 1 of the wide bitmap and in column 2 of the tall one.
      u32& eh = expectH[static_cast<std::size_t>(70 + i)];
      u32& ev = expectV[static_cast<std::size_t>(i * 3 + 2)];
      eh = c.alpha >= 32640 ? colour : refRounded(eh, colour, c.alpha);
      ev = c.alpha >= 32640 ? colour : refRounded(ev, colour, c.alpha);
    }
    h.drawHLine(c.from, c.to, 1, 0x10, 0x20, 0x30, c.alpha);
    v.drawVLine(2, c.from, c.to, 0x10, 0x20, 0x30, c.alpha);
    EXPECT_TRUE(samePixels(pixelsOf(h), expectH, 70));
    EXPECT_TRUE(samePixels(pixelsOf(v), expectV, 3));
  }
}

// Draws on a cleared bitmap and returns the coordinates that took the line's colour; other pixels
// must still be 0. The set keeps neither the drawing order nor repeated writes. The resize is
// checked with EXPECT_EQ because gtest's ASSERT macros return without a value and so need a void
// function.
std::set<std::pair<i32, i32>> linePixels(i32 width, i32 height, i32 x0, i32 y0, i32 x1, i32 y1) {
  CLinearBitmap bitmap;
  EXPECT_EQ(bitmap.resize(width, height, true), nullptr);
  bitmap.drawLine(x0, y0, x1, y1, 1, 2, 3);
  std::set<std::pair<i32, i32>> set;
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      if (bitmap.pixel(x, y) == 0xFF030201u)
        set.insert({x, y});
      else
        EXPECT_EQ(bitmap.pixel(x, y), 0u);
    }
  return set;
}

// The line from (0,0) to (5,2) stops at (4,2) in a bitmap 100 wide, but draws (5,2) in one 6 wide,
// where column 5 is the last. The other coordinate is rounded at each step: 2/5 per column gives
// 0.4, 0.8, 1.2, 1.6 and so rows 0, 1, 1, 2. A steep line steps by rows instead, and a line of
// length zero still draws its one pixel.
TEST(CLinearBitmap, DrawLineLeavesOutTheEndPixelExceptAtTheBorder) {
  using P = std::set<std::pair<i32, i32>>;
  struct CCase {
    i32 width, height, x0, y0, x1, y1;
    P pixels;
  } cases[] = {
      {100, 100, 0, 0, 5, 2, P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {6, 100, 0, 0, 5, 2, P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {100, 100, 3, 7, 3, 7, P{{3, 7}}},
      {100, 100, 5, 2, 0, 0, P{{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}}, // ends on column 0
      {100, 100, 2, 1, 2, 4, P{{2, 1}, {2, 2}, {2, 3}}},
      {10, 5, 2, 1, 3, 4, P{{2, 1}, {2, 2}, {3, 3}, {3, 4}}}, // steep, ends on the last row
      {100, 100, 4, 4, 1, 1, P{{4, 4}, {3, 3}, {2, 2}}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ") in "
                                    << c.width << "x" << c.height);
    EXPECT_EQ(linePixels(c.width, c.height, c.x0, c.y0, c.x1, c.y1), c.pixels);
  }
}

TEST(CLinearBitmap, DrawLineBlendedVisitsTheSamePixelsWithTheFlooredBlend) {
  CLinearBitmap bitmap;
  makeNoiseBitmap(bitmap, 12, 9, 11);
  std::vector<u32> expected = pixelsOf(bitmap);
  // The size has to equal that of the blended bitmap, as the border decides whether the end pixel
  // is drawn. Each coordinate occurs once in the set, so a pixel blended twice would not match.
  const std::set<std::pair<i32, i32>> pixels = linePixels(12, 9, 1, 8, 10, 2);
  for (const auto& [x, y] : pixels) {
    u32& e = expected[static_cast<std::size_t>(y * 12 + x)];
    // The colour goes in with a fourth byte of 0, so the blend pulls the pixel's fourth byte
    // towards 0 as well.
    e = refFloored(e, 0x00C08040u, 12345, 15);
  }
  bitmap.drawLineBlended(1, 8, 10, 2, 0x40, 0x80, 0xC0, 12345);
  EXPECT_TRUE(samePixels(pixelsOf(bitmap), expected, 12));
}

// The vertical spans over every length 0 ... 67 against their per-row forms.
TEST(CLinearBitmap, VerticalSpansMatchTheirPerRowForms) {
  // Spans start at row 1 and end before row 68 at the latest, in the middle one of three columns,
  // which leaves untouched pixels on all sides.
  constexpr i32 kRows = 70;
  std::vector<u32> rowValues(kRows);
  test::CPixelNoise noise(12);
  for (u32& v : rowValues)
    v = noise.next();
  std::vector<u32> rowAlphas(kRows);
  for (std::size_t i = 0; i < rowAlphas.size(); ++i)
    rowAlphas[i] = static_cast<u32>(i * 467 % 32768);
  const u32 colour = 0xFF6699CCu;
  for (i32 length = 0; length <= 67; ++length) {
    const i32 y0 = 1;
    const i32 y1 = y0 + length;
    // One span function with its per-row reference. Both are plain function pointers, so the
    // lambdas can't capture and spell out their constants. The end row is exclusive, and i counts
    // from the span's start: values[0] and alphas[0] belong to row y0, not to row 0.
    struct CSpan {
      const char* name;
      void (*draw)(CLinearBitmap&, const u32*, const u32*, i32, i32);
      u32 (*expect)(u32 d, const u32* values, const u32* alphas, i32 i, i32 n);
    } spans[] = {
        {"blendVSpanAlphas", [](CLinearBitmap& b, const u32*, const u32* a, i32 s, i32 e) {
           b.blendVSpanAlphas(a, 0xCC, 0x99, 0x66, 1, s, e);
         },
         [](u32 d, const u32*, const u32* a, i32 i, i32) { return refRounded(d, 0xFF6699CCu, a[i]); }},
        {"blendVSpanAlphaRamp", [](CLinearBitmap& b, const u32*, const u32* a, i32 s, i32 e) {
           b.blendVSpanAlphaRamp(a, 1000, 450, 0xCC, 0x99, 0x66, 1, s, e);
         },
         [](u32 d, const u32*, const u32* a, i32 i, i32) {
           // The row's alpha is scaled by a ramp in units of 1/32768, rounding down: at i = 10,
           // 4670 * 5500 >> 15 = 783.
           return refRounded(d, 0xFF6699CCu, (static_cast<i64>(a[i]) * (1000 + 450 * i)) >> 15);
         }},
        {"blendVSpanColorRamp", [](CLinearBitmap& b, const u32* v, const u32*, i32 s, i32 e) {
           // The ramp outgrows 16 bits on long spans, and the reference wraps it: i = 23 gives
           // 64500, i = 24 gives 66000 - 65536 = 464.
           b.blendVSpanColorRamp(v, 30000, 1500, 1, s, e);
         },
         [](u32 d, const u32* v, const u32*, i32 i, i32) { return refRounded(d, v[i], (30000 + 1500 * i) % 65536); }},
        {"blendVSpanLinear", [](CLinearBitmap& b, const u32*, const u32*, i32 s, i32 e) {
           b.blendVSpanLinear(30000, 200, 0xCC, 0x99, 0x66, 1, s, e);
         },
         [](u32 d, const u32*, const u32*, i32 i, i32 n) {
           // The integer step is cut towards zero, so a long span need not end exactly on 200:
           // over 67 rows it is -29800 / 66 = -451, and the last row gets 30000 - 66 * 451 = 234.
           // A single row divides by 1 instead of 0.
           const i32 step = (200 - 30000) / (n > 1 ? n - 1 : 1);
           return refRounded(d, 0xFF6699CCu, 30000 + i * step);
         }},
        {"drawVSpanColors partial", [](CLinearBitmap& b, const u32* v, const u32*, i32 s, i32 e) {
           b.drawVSpanColors(v, 9000, 1, s, e);
         },
         [](u32 d, const u32* v, const u32*, i32 i, i32) { return refRounded(d, v[i], 9000); }},
        {"drawVSpanColors opaque", [](CLinearBitmap& b, const u32* v, const u32*, i32 s, i32 e) {
           // 32640 is the lowest alpha that copies: the values arrive unchanged, fourth byte
           // included.
           b.drawVSpanColors(v, 32640, 1, s, e);
         },
         [](u32, const u32* v, const u32*, i32 i, i32) { return v[i]; }},
    };
    for (const CSpan& span : spans) {
      CLinearBitmap bitmap;
      makeNoiseBitmap(bitmap, 3, kRows, 13);
      std::vector<u32> expected = pixelsOf(bitmap);
      for (i32 i = 0; i < length; ++i) {
        u32& e = expected[static_cast<std::size_t>((y0 + i) * 3 + 1)];
        e = span.expect(e, rowValues.data(), rowAlphas.data(), i, length);
      }
      span.draw(bitmap, rowValues.data(), rowAlphas.data(), y0, y1);
      ASSERT_TRUE(samePixels(pixelsOf(bitmap), expected, 3)) << span.name << " over " << length << " rows";
    }
  }
  (void)colour;
}

} // namespace
} // namespace kel

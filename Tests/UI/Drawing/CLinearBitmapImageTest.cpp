#include "UI/Drawing/CLinearBitmap.h"

#include "Support/CLinearBitmapTestSupport.h"
#include "Other/Graphics/CColor.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CPreparedImage.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kel {
namespace {

using test::makeNoiseBitmap;
using test::pixelsOf;
using test::refFloored;
using test::refRounded;
using test::samePixels;

// An encoded layer of width x height source pixels (8, 16 or 32 bits each).
std::unique_ptr<CImageLayer> makeLayer(i32 channels, i32 width, i32 height, i32 xOffset, i32 yOffset,
                                       const std::vector<u8>& source) {
  auto layer = std::make_unique<CImageLayer>();
  layer->setup(0, width, height, xOffset, yOffset, 0, 0, 0, channels, 0, source.data(), 8 * channels, 1.0, 0.0);
  layer->setBitmap(source.data(), 8 * channels);
  return layer;
}

// Source pixels that give every run kind: transparent stretches (alpha 0 ... 3),
// translucent ones, opaque pixels that differ and long opaque runs of one
// colour (31, 32 and 40 pixels: one- and two-byte headers), and an empty row.
std::vector<u8> mixedSource(i32 channels, i32 width, i32 height) {
  std::vector<u8> out;
  test::CPixelNoise noise(41);
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      const i32 zone = ((x + 7 * y) / 9) % 6;
      u8 alpha = 255;
      u8 shade = static_cast<u8>(noise.next());
      if (y == 2 || zone == 0)
        alpha = static_cast<u8>(noise.next() % 4);
      else if (zone == 1 || zone == 4)
        alpha = static_cast<u8>(4 + noise.next() % 250);
      else if (zone == 3 || (y == 4 && x >= 3 && x < 43))
        shade = 77; // one colour over the whole stretch
      if (y == 5 && x < 31)
        shade = 90, alpha = 255;
      if (y == 5 && x >= 31 && x < 63)
        shade = 91, alpha = 255;
      if (channels == 1) {
        out.push_back(alpha);
      } else if (channels == 2) {
        out.push_back(shade);
        out.push_back(alpha);
      } else {
        out.push_back(static_cast<u8>(shade ^ 0x5A)); // blue, green, red, alpha
        out.push_back(static_cast<u8>(shade + 3));
        out.push_back(shade);
        out.push_back(alpha);
      }
    }
  }
  return out;
}

// The runs of one row, pixel by pixel: kind and the pixel's data bytes, read
// from the row's start (the reference for entering a row at its clip edge).
struct CRefPixel {
  i32 kind = 0;
  const u8* data = nullptr;
};

std::vector<CRefPixel> refRow(const CImageLayer& layer, i32 row) {
  std::vector<CRefPixel> out(static_cast<std::size_t>(layer.width()));
  const u8* block = layer.pixels();
  u32 offset = 0;
  std::memcpy(&offset, block + 2 + 4 * row, 4);
  if (offset == 0)
    return out;
  const i32 c = layer.bytesPerPixel();
  const i32 opaque = c == 4 ? 4 : c - 1;
  const u8* p = block + offset;
  for (i32 x = 0; x < layer.width();) {
    u32 h = *p++;
    if ((h & 4) != 0)
      h |= static_cast<u32>(*p++) << 8;
    const i32 n = static_cast<i32>(h >> 3);
    const i32 kind = static_cast<i32>(h & 3);
    for (i32 i = 0; i < n; ++i, ++x) {
      out[static_cast<std::size_t>(x)] = {kind, p};
      if (kind == 1)
        p += c;
      else if (kind == 2)
        p += opaque;
    }
    if (kind == 3)
      p += opaque;
  }
  return out;
}

u32 shadeOf(const CColor& colour, u32 i) {
  if (colour.shades() == nullptr)
    return 0xFFFFFFFFu;
  const CColorShade& s = colour.shade(static_cast<i32>(i));
  return static_cast<u32>(s.red) | static_cast<u32>(s.green) << 8 | static_cast<u32>(s.blue) << 16 |
         static_cast<u32>(s.alpha) << 24;
}

u32 read32(const u8* p) {
  u32 v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// The pixel kernels of the image table, one pixel at a time.
u32 refImagePixel(u32 d, const CRefPixel& px, i32 channels, i64 a, const CColor& colour) {
  const bool partial = a < 32640;
  const u8* p = px.data;
  if (px.kind == 0)
    return d;
  if (channels == 1) {
    const u32 c = shadeOf(colour, 255);
    if (px.kind == 1)
      return partial ? refFloored(d, c, p[0] * a, 23) : refFloored(d, c, p[0], 8);
    return partial ? refFloored(d, c, a, 15) : c;
  }
  if (channels == 2) {
    const u32 c = shadeOf(colour, p[0]);
    if (px.kind == 1)
      return partial ? refRounded(d, c, p[1] * (a >> 8)) : refFloored(d, c, p[1], 8);
    if (px.kind == 2)
      return partial ? refRounded(d, c, a) : c;
    return partial ? refFloored(d, c, a, 15) : c;
  }
  if (px.kind == 1)
    return refRounded(d, read32(p), p[3] * (partial ? (a >> 8) : 128));
  if (!partial)
    return px.kind == 2 ? read32(p) : (read32(p) | 0xFF000000u);
  return refRounded(d, read32(p), a);
}

TEST(CLinearBitmapImage, PrepareImageConvertsTheOpacity) {
  CColor colour;
  colour.setRGBContrast(10, 20, 30, 0.5, 0.5, 0.0);
  CColor plain;
  plain.setRGB(10, 20, 30);
  const auto layer = makeLayer(1, 3, 2, -4, 7, std::vector<u8>(6, 200));
  const auto empty = makeLayer(1, 0, 2, 0, 0, {});
  struct CCase {
    const char* name;
    const CImageLayer* layer;
    const CColor* colour;
    bool absolute;
    f64 opacity;
    i32 fixed;
    bool partial;
  } cases[] = {
      {"0.0049 is nothing", layer.get(), &plain, false, 0.0049, 0, false},
      {"0.005 draws", layer.get(), &plain, false, 0.005, 164, true},
      {"1.0 is full", layer.get(), &plain, false, 1.0, 32768, false},
      {"colour opacity 0.5", layer.get(), &colour, false, 1.0, 16384, true},
      {"absolute opacity", layer.get(), &colour, true, 1.0, 32768, false},
      {"above 1 is not limited", layer.get(), &plain, false, 1.5, 49152, false},
      {"not a number", layer.get(), &plain, false, std::nan(""), 0, false},
      {"empty layer", empty.get(), &plain, false, 1.0, 0, false},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPreparedImage prepared;
    CLinearBitmap::prepareImage(prepared, c.layer, *c.colour, c.absolute, c.opacity);
    EXPECT_EQ(prepared.opacity, c.fixed);
    if (c.fixed == 0)
      continue;
    EXPECT_EQ(prepared.isPartial, c.partial);
    EXPECT_EQ(prepared.width, 3);
    EXPECT_EQ(prepared.height, 2);
    EXPECT_EQ(prepared.offsetX, -4);
    EXPECT_EQ(prepared.offsetY, 7);
    EXPECT_EQ(prepared.channels, 1);
    EXPECT_EQ(prepared.shades, c.colour->shades());
    EXPECT_EQ(prepared.rendering, c.layer);
  }
}

// Layers of 1, 2 and 4 channels, tinted, at full and partial opacity, drawn
// with clips whose edges fall on every column (inside runs of every kind and
// header size) and on several rows, against the per-pixel reference.
TEST(CLinearBitmapImage, DrawImageMatchesThePerPixelReferenceAtEveryClipEdge) {
  constexpr i32 kWidth = 70;
  constexpr i32 kHeight = 7;
  CColor tint;
  tint.setRGBContrast(230, 120, 40, 0.5, 1.0, 0.0);
  const CColor untinted; // no shade table: white
  for (const i32 channels : {1, 2, 4}) {
    const auto layer = makeLayer(channels, kWidth, kHeight, 3, -2, mixedSource(channels, kWidth, kHeight));
    for (const CColor* colour : {static_cast<const CColor*>(&tint), &untinted}) {
      for (const f64 opacity : {1.0, 0.6, 0.005}) {
        CPreparedImage prepared;
        CLinearBitmap::prepareImage(prepared, layer.get(), *colour, true, opacity);
        std::vector<std::vector<CRefPixel>> rows;
        for (i32 r = 0; r < kHeight; ++r)
          rows.push_back(refRow(*layer, r));
        for (i32 cx0 = 0; cx0 < 76; ++cx0) {
          for (const i32 cw : {1, 2, 5, 33, 76 - cx0}) {
            if (cx0 + cw > 76)
              continue;
            for (const std::pair<i32, i32>& cy : {std::pair{0, 8}, std::pair{2, 3}, std::pair{4, 8}}) {
              CLinearBitmap b;
              makeNoiseBitmap(b, 76, 8, 42);
              std::vector<u32> expected = pixelsOf(b);
              const i32 left = 4 + 3;
              const i32 top = 3 - 2;
              for (i32 y = cy.first; y < cy.second; ++y)
                for (i32 x = cx0; x < cx0 + cw; ++x) {
                  if (x < left || x >= left + kWidth || y < top || y >= top + kHeight)
                    continue;
                  u32& e = expected[static_cast<std::size_t>(y * 76 + x)];
                  e = refImagePixel(e, rows[static_cast<std::size_t>(y - top)][static_cast<std::size_t>(x - left)],
                                    channels, prepared.opacity, *colour);
                }
              b.drawImage(prepared, 4, 3, {cx0, cy.first, cw, cy.second - cy.first});
              ASSERT_TRUE(samePixels(pixelsOf(b), expected, 76))
                  << channels << " channels, opacity " << opacity << ", clip x " << cx0 << " width " << cw
                  << " rows " << cy.first << "-" << cy.second;
            }
          }
        }
      }
    }
  }
}

TEST(CLinearBitmapImage, GoldenRuns) {
  CColor colour;
  colour.setRGB(200, 100, 50);
  // One opaque shade over 40 pixels (a two-byte header): a clip that starts
  // inside the run draws it from the clip edge on.
  {
    std::vector<u8> source;
    for (i32 i = 0; i < 40; ++i)
      source.insert(source.end(), {128, 255});
    const auto layer = makeLayer(2, 40, 1, 0, 0, source);
    // The run's two-byte header, after the row count and the one row offset: count 40, kind 3.
    EXPECT_EQ(layer->pixels()[6] | layer->pixels()[7] << 8, (40 << 3) + 4 + 3);
    CPreparedImage prepared;
    CLinearBitmap::prepareImage(prepared, layer.get(), colour, false, 1.0);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(40, 1, true), nullptr);
    b.drawImage(prepared, 0, 0, {10, 0, 30, 1});
    for (i32 x = 0; x < 40; ++x)
      EXPECT_EQ(b.pixel(x, 0), x >= 10 ? 0xFF193264u : 0u) << x;
  }
  // Full opacity, two channels: opaque runs write the shade entry with its
  // fourth byte 255, translucent pixels keep the fourth byte.
  {
    const auto layer = makeLayer(2, 2, 1, 0, 0, {255, 255, 255, 128});
    CPreparedImage prepared;
    CLinearBitmap::prepareImage(prepared, layer.get(), colour, false, 1.0);
    CLinearBitmap b;
    ASSERT_EQ(b.resize(2, 1, true), nullptr);
    b.drawImage(prepared, 0, 0, {0, 0, 2, 1});
    EXPECT_EQ(b.pixel(0, 0), 0xFF3264C8u);
    EXPECT_EQ(b.pixel(1, 0), 0x00193264u); // floor(c * 128 / 256) per byte
  }
  // Rows of transparent pixels only (row offset 0) leave the bitmap unchanged.
  {
    const auto layer = makeLayer(1, 5, 3, 0, 0, std::vector<u8>(15, 2));
    CPreparedImage prepared;
    CLinearBitmap::prepareImage(prepared, layer.get(), colour, false, 1.0);
    CLinearBitmap b;
    makeNoiseBitmap(b, 5, 3, 43);
    const std::vector<u32> before = pixelsOf(b);
    b.drawImage(prepared, 0, 0, {0, 0, 5, 3});
    EXPECT_EQ(pixelsOf(b), before);
  }
}

} // namespace
} // namespace kel

// CLinearBitmap: drawing of run-coded image layers (glyphs, image-set images,
// direct-colour images) tinted by a colour, at an opacity, clipped.

#include "UI/Drawing/CLinearBitmap.h"

#include "Other/Graphics/CColor.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CPreparedImage.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <algorithm>
#include <cstring>

namespace kel {

void CLinearBitmap::prepareImage(CPreparedImage& out, const CImageLayer* rendering, const CColor& colour,
                                 bool isAbsoluteOpacity, f64 opacity) {
  out = CPreparedImage{};
  const f64 op = isAbsoluteOpacity ? opacity : opacity * colour.opacity();
  if (!(op >= 0.005) || rendering == nullptr)
    return;
  out.width = rendering->width();
  out.height = rendering->height();
  out.offsetX = rendering->xOffset();
  out.offsetY = rendering->yOffset();
  if (out.width == 0 || out.height == 0)
    return;
  out.channels = rendering->bytesPerPixel();
  out.shades = colour.shades();
  out.rendering = rendering;
  out.opacity = fixedOpacity(op);
  out.isPartial = out.opacity < kOpacityOpaque;
}

namespace {

// The shade table of a colour without one: every shade white.
struct CWhiteShades {
  u32 entries[256];
  CWhiteShades() noexcept {
    for (u32& e : entries)
      e = 0xFFFFFFFFu;
  }
};

// The pixel of shade entry i, all four bytes as the table holds them.
inline u32 shadeAt(const u8* shades, u32 i) noexcept {
  u32 v = 0;
  std::memcpy(&v, shades + 4 * i, 4);
  return v;
}

inline u32 read24(const u8* p) noexcept {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16;
}

inline u32 read32(const u8* p) noexcept {
  u32 v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// A run kernel: count pixels from dst, the run's data (already past the
// pixels skipped), the fixed-point opacity a and the shade table.
using CRunKernel = void (*)(u32* dst, const u8* data, i32 count, u32 a, const u8* shades);

// One channel: coverage masks drawn in shade 255.
void mask1Partial(u32* d, const u8* m, i32 n, u32 a, const u8* s) {
  const u32 c = shadeAt(s, 255);
  for (i32 i = 0; i < n; ++i)
    d[i] = blendFloored(d[i], c, m[i] * a, 23);
}
void mask1Full(u32* d, const u8* m, i32 n, u32, const u8* s) {
  const u32 c = shadeAt(s, 255);
  for (i32 i = 0; i < n; ++i)
    d[i] = blendFloored(d[i], c, m[i], 8);
}
void solid1Partial(u32* d, const u8*, i32 n, u32 a, const u8* s) {
  blendPixelsColourFloored(d, shadeAt(s, 255), static_cast<i32>(a), 15, n);
}
void solid1Full(u32* d, const u8*, i32 n, u32, const u8* s) { fillPixels(d, shadeAt(s, 255), n); }

// Two channels: a shade of the colour per pixel, with its alpha.
void mask2Partial(u32* d, const u8* p, i32 n, u32 a, const u8* s) {
  for (i32 i = 0; i < n; ++i, p += 2)
    d[i] = blendRounded(d[i], shadeAt(s, p[0]), p[1] * (a >> 8));
}
void mask2Full(u32* d, const u8* p, i32 n, u32, const u8* s) {
  for (i32 i = 0; i < n; ++i, p += 2)
    d[i] = blendFloored(d[i], shadeAt(s, p[0]), p[1], 8);
}
// Runs of differing pixels at one weight: their colours are gathered in short
// blocks so that the blend itself runs on whole rows.
constexpr i32 kGatherPixels = 64;

void shades2Partial(u32* d, const u8* p, i32 n, u32 a, const u8* s) {
  u32 colours[kGatherPixels];
  for (i32 i = 0; i < n; i += kGatherPixels) {
    const i32 m = std::min(n - i, kGatherPixels);
    for (i32 k = 0; k < m; ++k)
      colours[k] = shadeAt(s, p[i + k]);
    blendPixelsFrom(d + i, colours, static_cast<i32>(a), m);
  }
}
void shades2Full(u32* d, const u8* p, i32 n, u32, const u8* s) {
  for (i32 i = 0; i < n; ++i)
    d[i] = shadeAt(s, p[i]);
}
void solid2Partial(u32* d, const u8* p, i32 n, u32 a, const u8* s) {
  blendPixelsColourFloored(d, shadeAt(s, p[0]), static_cast<i32>(a), 15, n);
}
void solid2Full(u32* d, const u8* p, i32 n, u32, const u8* s) { fillPixels(d, shadeAt(s, p[0]), n); }

// Four channels: direct colour; rounded blends carry the alpha into the fourth byte.
void mask4Partial(u32* d, const u8* p, i32 n, u32 a, const u8*) {
  for (i32 i = 0; i < n; ++i, p += 4)
    d[i] = blendRounded(d[i], read32(p), p[3] * (a >> 8));
}
void mask4Full(u32* d, const u8* p, i32 n, u32, const u8*) {
  for (i32 i = 0; i < n; ++i, p += 4)
    d[i] = blendRounded(d[i], read32(p), p[3] * 128u);
}
void pixels4Partial(u32* d, const u8* p, i32 n, u32 a, const u8*) {
  u32 colours[kGatherPixels];
  for (i32 i = 0; i < n; i += kGatherPixels) {
    const i32 m = std::min(n - i, kGatherPixels);
    std::memcpy(colours, p + 4 * static_cast<std::size_t>(i), 4 * static_cast<std::size_t>(m));
    blendPixelsFrom(d + i, colours, static_cast<i32>(a), m);
  }
}
void pixels4Full(u32* d, const u8* p, i32 n, u32, const u8*) {
  std::memcpy(d, p, 4 * static_cast<std::size_t>(n));
}
void solid4Partial(u32* d, const u8* p, i32 n, u32 a, const u8*) {
  blendPixelsColour(d, read32(p), static_cast<i32>(a), n);
}
void solid4Full(u32* d, const u8* p, i32 n, u32, const u8*) { fillPixels(d, read24(p) | kPixelFourthByte, n); }

// Kernels of kinds 1, 2 and 3 by channel count and opacity path.
struct CRunKernels {
  CRunKernel kind[4];
};

constexpr CRunKernels kKernels[3][2] = {
    {{{nullptr, mask1Full, solid1Full, solid1Full}}, {{nullptr, mask1Partial, solid1Partial, solid1Partial}}},
    {{{nullptr, mask2Full, shades2Full, solid2Full}}, {{nullptr, mask2Partial, shades2Partial, solid2Partial}}},
    {{{nullptr, mask4Full, pixels4Full, solid4Full}}, {{nullptr, mask4Partial, pixels4Partial, solid4Partial}}},
};

struct CRun {
  i32 count = 0;
  i32 kind = 0;
};

inline CRun readHeader(const u8*& p) noexcept {
  u32 h = *p++;
  if ((h & 4u) != 0)
    h |= static_cast<u32>(*p++) << 8;
  return {static_cast<i32>(h >> 3), static_cast<i32>(h & 3u)};
}

} // namespace

void CLinearBitmap::drawImage(const CPreparedImage& prepared, i32 x, i32 y, const CPixelRect& clip) {
  if (prepared.opacity < 1 || prepared.rendering == nullptr || !prepared.rendering->isEncoded())
    return;
  const i32 left = x + prepared.offsetX;
  const i32 top = y + prepared.offsetY;
  const i32 cx0 = std::max(clip.x, left);
  const i32 cx1 = std::min(left + prepared.width, clip.x + clip.width);
  const i32 cy0 = std::max(clip.y, top);
  const i32 cy1 = std::min(top + prepared.height, clip.y + clip.height);
  if (cx1 <= cx0 || cy1 <= cy0)
    return;

  static const CWhiteShades kWhite;
  const u8* shades = prepared.shades != nullptr ? reinterpret_cast<const u8*>(prepared.shades)
                                                : reinterpret_cast<const u8*>(kWhite.entries);
  const i32 channels = prepared.channels;
  const i32 set = channels == 1 ? 0 : (channels == 2 ? 1 : 2);
  const CRunKernels& kernels = kKernels[set][prepared.isPartial ? 1 : 0];
  // Data bytes per pixel of each kind; a kind-3 run holds its one pixel after the header.
  const i32 opaqueBytes = channels == 4 ? 4 : channels - 1;
  const i32 perPixel[4] = {0, channels, opaqueBytes, 0};
  const u32 a = static_cast<u32>(prepared.opacity);

  const u8* block = prepared.rendering->pixels();
  for (i32 row = cy0; row < cy1; ++row) {
    const u32 rowOffset = read32(block + 2 + 4 * static_cast<std::size_t>(row - top));
    if (rowOffset == 0)
      continue;
    const u8* p = block + rowOffset;
    u32* target = this->row(row);
    i32 tx = left;
    i32 skip = cx0 - left;
    i32 remaining = cx1 - cx0;
    CRun run = readHeader(p);
    while (skip > 0) {
      if (skip >= run.count) {
        p += run.kind == 3 ? opaqueBytes : run.count * perPixel[run.kind];
        tx += run.count;
        skip -= run.count;
        run = readHeader(p);
      } else {
        p += skip * perPixel[run.kind];
        tx += skip;
        run.count -= skip;
        skip = 0;
      }
    }
    for (;;) {
      const i32 n = std::min(remaining, run.count);
      if (run.kind != 0)
        kernels.kind[run.kind](target + tx, p, n, a, shades);
      if (remaining <= run.count)
        break;
      p += run.kind == 3 ? opaqueBytes : run.count * perPixel[run.kind];
      tx += run.count;
      remaining -= run.count;
      run = readHeader(p);
    }
  }
}

} // namespace kel

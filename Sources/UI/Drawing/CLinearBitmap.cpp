/*
 * Holds a block of 4-byte pixels and draws into it by copying, blending, filling, xoring and
 * stepping along lines. resize replaces the block and sets width, height and stride together;
 * copyFrom and copyRect call it to match their source, while the blends do nothing when the sizes
 * differ. In the blends and rectangle fills, an opacity below kOpacityMin draws nothing and one
 * from kOpacityOpaque overwrites instead of mixing. Apart from copyRectOffset, the functions that
 * take coordinates do not clip, so callers must stay inside the bitmap.
 */
#include "UI/Drawing/CLinearBitmap.h"

#include "Core/CError.h"
#include "UI/Drawing/CStrokeBuffer.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kel {

CLinearBitmap::~CLinearBitmap() {
  if (pixels_ != nullptr)
    memPoolFree(pixels_);
}

// An unchanged size returns at once: the pixels stay and clear has no effect. Any other size drops
// the old contents and makes earlier row pointers invalid. A width or height below 1 leaves an
// empty bitmap with every size 0 and no block, so width_ >= 1 also implies height_ >= 1.
CError* CLinearBitmap::resize(i32 width, i32 height, bool clear) {
  if (width == width_ && height == height_)
    return nullptr;
  if (pixels_ != nullptr)
    memPoolFree(pixels_);
  pixels_ = nullptr;
  if (width > 0 && height > 0) {
    width_ = width;
    height_ = height;
    stride_ = 4 * width;
    const std::size_t bytes = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height);
    pixels_ = static_cast<u8*>(memPoolAlloc(bytes));
    if (clear)
      std::memset(pixels_, 0, bytes);
  } else {
    width_ = 0;
    height_ = 0;
    stride_ = 0;
  }
  return nullptr;
}

//==== whole bitmaps and rectangles

namespace {

// Gives target the source's size; false when an overriding resize failed (its
// error is dropped: copying has nobody to report to).
bool matchSize(CLinearBitmap& target, const CLinearBitmap& source) {
  if (source.width() == target.width() && source.height() == target.height())
    return true;
  CError* error = target.resize(source.width(), source.height(), false);
  if (error == nullptr)
    return true;
  destroyError(error);
  return false;
}

bool sameSize(const CLinearBitmap& a, const CLinearBitmap& b) {
  return a.width() == b.width() && a.height() == b.height();
}

} // namespace

void CLinearBitmap::copyFrom(const CLinearBitmap& source) {
  // Two empty bitmaps match in size but have no block to copy.
  if (!matchSize(*this, source) || pixels_ == nullptr)
    return;
  std::memcpy(pixels_, source.pixels(), static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_));
}

void CLinearBitmap::copyRect(const CLinearBitmap& source, const CPixelRect& rect) {
  if (!matchSize(*this, source) || pixels_ == nullptr)
    return;
  // A rectangle of full size that lies inside the bitmap must start at (0, 0), so x and y are not
  // read and one block copy does the work.
  if (rect.width == width_ && rect.height == height_) {
    std::memcpy(pixels_, source.pixels(), static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_));
    return;
  }
  // A negative width would become a huge byte count once cast to size_t; a height below 1 just
  // runs no rows.
  if (rect.width < 1)
    return;
  for (i32 y = rect.y; y < rect.y + rect.height; ++y)
    std::memcpy(row(y) + rect.x, source.row(y) + rect.x, 4 * static_cast<std::size_t>(rect.width));
}

void CLinearBitmap::copyRectOffset(const CLinearBitmap& source, CPixelOffset offset, const CPixelRect& sourceRect) {
  // The rectangle is limited to the source as well as to this bitmap: a
  // caller's rectangle reaching past the source must not read outside its block.
  i64 sx0 = std::max<i64>(sourceRect.x, 0);
  i64 sy0 = std::max<i64>(sourceRect.y, 0);
  // The sums are made in 64 bits so that large positions, sizes or offsets cannot overflow.
  i64 sx1 = std::min<i64>(static_cast<i64>(sourceRect.x) + sourceRect.width, source.width());
  i64 sy1 = std::min<i64>(static_cast<i64>(sourceRect.y) + sourceRect.height, source.height());
  // The same limits seen through the offset: this bitmap's columns and rows.
  sx0 = std::max<i64>(sx0, -static_cast<i64>(offset.x));
  sy0 = std::max<i64>(sy0, -static_cast<i64>(offset.y));
  // Take a source row of 100 pixels, a target 50 wide and offset.x = -20: sx0 becomes 20 and sx1 =
  // min(100, 50 + 20) = 70, so source columns 20 to 69 land in columns 0 to 49.
  sx1 = std::min<i64>(sx1, static_cast<i64>(width_) - offset.x);
  sy1 = std::min<i64>(sy1, static_cast<i64>(height_) - offset.y);
  if (sx1 <= sx0 || sy1 <= sy0)
    return;
  const std::size_t bytes = 4 * static_cast<std::size_t>(sx1 - sx0);
  for (i64 y = sy0; y < sy1; ++y)
    std::memcpy(row(static_cast<i32>(y + offset.y)) + (sx0 + offset.x), source.row(static_cast<i32>(y)) + sx0, bytes);
}

void CLinearBitmap::blendFrom(const CLinearBitmap& source, f64 opacity) {
  if (width_ < 1 || !sameSize(*this, source))
    return;
  const i32 a = fixedOpacity(opacity);
  if (a < kOpacityMin)
    return;
  if (a >= kOpacityOpaque) {
    copyFrom(source);
    return;
  }
  // Rows are contiguous (stride = 4 x width): one pass over the block.
  blendPixelsFrom(row(0), source.row(0), a, width_ * height_);
}

void CLinearBitmap::blendRect(const CLinearBitmap& source, const CPixelRect& rect, f64 opacity) {
  if (rect.width < 1 || !sameSize(*this, source))
    return;
  const i32 a = fixedOpacity(opacity);
  if (a < kOpacityMin)
    return;
  if (a >= kOpacityOpaque) {
    copyRect(source, rect);
    return;
  }
  for (i32 y = rect.y; y < rect.y + rect.height; ++y)
    blendPixelsFrom(row(y) + rect.x, source.row(y) + rect.x, a, rect.width);
}

void CLinearBitmap::lighten() {
  if (width_ < 1 || height_ < 1)
    return;
  lightenBytes(pixels_, stride_ * height_);
}

//==== rectangles, lines and spans

void CLinearBitmap::fillRectFixed(const CPixelRect& rect, u32 colour, i32 alpha) {
  if (alpha < kOpacityMin || rect.width < 1 || rect.height < 1)
    return;
  // The opaque path stores the colour as it is, so the fourth byte is set here whatever the caller
  // passed.
  colour |= kPixelFourthByte;
  for (i32 y = rect.y; y < rect.y + rect.height; ++y) {
    if (alpha >= kOpacityOpaque)
      fillPixels(row(y) + rect.x, colour, rect.width);
    else
      blendPixelsColour(row(y) + rect.x, colour, alpha, rect.width);
  }
}

void CLinearBitmap::xorRect(const CPixelRect& rect, i32 alpha, i32 red, i32 green, i32 blue) {
  if (rect.width < 1 || rect.height < 1)
    return;
  // The first xor cancels the fourth byte set by packPixel, leaving the low 8 bits of alpha there;
  // with alpha 0 the fourth byte of the pixels is unchanged. A second call with the same arguments
  // restores the old pixels.
  const u32 mask = packPixel(red, green, blue) ^ kPixelFourthByte ^ ((static_cast<u32>(alpha) & 0xFFu) << 24);
  for (i32 y = rect.y; y < rect.y + rect.height; ++y)
    xorPixels(row(y) + rect.x, mask, rect.width);
}

void CLinearBitmap::drawHLine(i32 x1, i32 x2, i32 y, i32 red, i32 green, i32 blue, i32 alpha) {
  if (x2 < x1)
    return;
  const u32 colour = packPixel(red, green, blue);
  // Both ends are drawn: x1 = 3 and x2 = 7 give 5 pixels.
  if (alpha >= kOpacityOpaque)
    fillPixels(row(y) + x1, colour, x2 - x1 + 1);
  else
    blendPixelsColour(row(y) + x1, colour, alpha, x2 - x1 + 1);
}

void CLinearBitmap::drawVLine(i32 x, i32 y1, i32 y2, i32 red, i32 green, i32 blue, i32 alpha) {
  const u32 colour = packPixel(red, green, blue);
  // y2 is included, and y2 < y1 draws nothing.
  for (i32 y = y1; y <= y2; ++y) {
    u32& p = row(y)[x];
    p = alpha >= kOpacityOpaque ? colour : blendRounded(p, colour, static_cast<u32>(alpha));
  }
}

namespace {

// Visits the pixels of the one-pixel Bresenham line from (x0, y0) towards
// (x1, y1): the first pixel, then one per step; the last step's pixel only
// when withEnd is set. A line of one pixel visits it once.
template <class Visit>
void visitLine(i32 x0, i32 y0, i32 x1, i32 y1, bool withEnd, Visit visit) {
  visit(x0, y0);
  const i32 dx = std::abs(x1 - x0);
  const i32 dy = std::abs(y1 - y0);
  const i32 sx = x1 >= x0 ? 1 : -1;
  const i32 sy = y1 >= y0 ? 1 : -1;
  i32 x = x0;
  i32 y = y0;
  if (dx > dy) {
    // The sign of e decides when the short axis steps. From (0, 0) to (4, 2), e starts at 0 and
    // the visits are (0, 0), (1, 1), (2, 1), (3, 2), then (4, 2) only with withEnd.
    i32 e = 2 * dy - dx;
    while (x != x1) {
      x += sx;
      if (e >= 0) {
        y += sy;
        e -= 2 * dx;
      }
      e += 2 * dy;
      if (x != x1 || withEnd)
        visit(x, y);
    }
  } else {
    i32 e = 2 * dx - dy;
    while (y != y1) {
      y += sy;
      if (e >= 0) {
        x += sx;
        e -= 2 * dy;
      }
      e += 2 * dx;
      if (y != y1 || withEnd)
        visit(x, y);
    }
  }
}

// drawLine's end pixel: only where the end lies on the bitmap's first or last
// column (row, for steep lines), so that polylines draw their joints once.
bool endsOnBorder(i32 x0, i32 y0, i32 x1, i32 y1, i32 width, i32 height) noexcept {
  // Must pick the long axis as visitLine does, equal distances counting as steep, or the border
  // test would look at the wrong coordinate.
  if (std::abs(x1 - x0) > std::abs(y1 - y0))
    return x1 == 0 || x1 == width - 1;
  return y1 == 0 || y1 == height - 1;
}

} // namespace

void CLinearBitmap::drawLine(i32 x0, i32 y0, i32 x1, i32 y1, i32 red, i32 green, i32 blue) {
  const u32 colour = packPixel(red, green, blue);
  visitLine(x0, y0, x1, y1, endsOnBorder(x0, y0, x1, y1, width_, height_),
            [&](i32 x, i32 y) { row(y)[x] = colour; });
}

void CLinearBitmap::drawLineBlended(i32 x0, i32 y0, i32 x1, i32 y1, i32 red, i32 green, i32 blue, i32 alpha) {
  const u32 colour = packPixel(red, green, blue);
  // Leaving out the end matters more when blending: a joint shared by two segments would be mixed
  // twice and stand out.
  visitLine(x0, y0, x1, y1, endsOnBorder(x0, y0, x1, y1, width_, height_), [&](i32 x, i32 y) {
    u32& p = row(y)[x];
    p = blendFloored(p, colour, static_cast<u32>(alpha), 15);
  });
}

void CLinearBitmap::drawSegment(i32 x0, i32 y0, i32 x1, i32 y1, u32 colour, i32 alpha, bool withEnd) {
  // Any fourth byte in the caller's colour is replaced. Unlike drawLine, the caller decides
  // through withEnd whether the last pixel is drawn.
  colour = (colour & 0x00FFFFFFu) | kPixelFourthByte;
  if (alpha >= kOpacityOpaque) {
    visitLine(x0, y0, x1, y1, withEnd, [&](i32 x, i32 y) { row(y)[x] = colour; });
    return;
  }
  visitLine(x0, y0, x1, y1, withEnd, [&](i32 x, i32 y) {
    u32& p = row(y)[x];
    p = blendFloored(p, colour, static_cast<u32>(alpha), 15);
  });
}

void CLinearBitmap::blendVSpanAlphas(const u32* rowAlphas, i32 red, i32 green, i32 blue, i32 x, i32 y0, i32 y1) {
  const u32 colour = packPixel(red, green, blue);
  // y1 is excluded and rowAlphas[0] belongs to row y0, so the array needs y1 - y0 entries.
  for (i32 y = y0; y < y1; ++y) {
    u32& p = row(y)[x];
    p = blendRounded(p, colour, rowAlphas[y - y0]);
  }
}

void CLinearBitmap::blendVSpanAlphaRamp(const u32* rowAlphas, u32 ramp, u32 step, i32 red, i32 green, i32 blue,
                                        i32 x, i32 y0, i32 y1) {
  const u32 colour = packPixel(red, green, blue);
  u32 r = ramp;
  for (i32 y = y0; y < y1; ++y, r += step) {
    u32& p = row(y)[x];
    // Both factors are fixed point with 32768 as one: 16384 x 16384 >> 15 = 8192, a half of a
    // half.
    p = blendRounded(p, colour, (rowAlphas[y - y0] * r) >> 15);
  }
}

void CLinearBitmap::blendVSpanColorRamp(const u32* rowColours, u32 ramp, u32 step, i32 x, i32 y0, i32 y1) {
  // The ramp is kept modulo 65536, so a falling ramp works with a wrapped step: 1000 plus the u32
  // form of -100 becomes 900.
  u16 r = static_cast<u16>(ramp);
  for (i32 y = y0; y < y1; ++y, r = static_cast<u16>(r + step)) {
    u32& p = row(y)[x];
    p = blendRounded(p, rowColours[y - y0], r);
  }
}

void CLinearBitmap::blendVSpanLinear(i32 alpha0, i32 alpha1, i32 red, i32 green, i32 blue, i32 x, i32 y0, i32 y1) {
  const i32 n = y1 - y0;
  if (n <= 0)
    return;
  // Dividing by n - 1 lets the last row reach alpha1: 100 to 0 over 5 rows steps by -25 through
  // 100, 75, 50, 25, 0. The division truncates, so 0 to 10 over 4 rows steps by 3 and ends at 9. A
  // single row gets alpha0.
  const i32 step = (alpha1 - alpha0) / (n > 1 ? n - 1 : 1);
  const u32 colour = packPixel(red, green, blue);
  u16 w = static_cast<u16>(alpha0);
  for (i32 y = y0; y < y1; ++y, w = static_cast<u16>(w + step)) {
    u32& p = row(y)[x];
    p = blendRounded(p, colour, w);
  }
}

void CLinearBitmap::drawVSpanColors(const u32* rowColours, i32 alpha, i32 x, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    u32& p = row(y)[x];
    // When opaque, the row's colour is stored unchanged, its fourth byte included.
    p = alpha >= kOpacityOpaque ? rowColours[y - y0] : blendRounded(p, rowColours[y - y0], static_cast<u32>(alpha));
  }
}

} // namespace kel

#pragma once
// CLinearBitmap: the drawing surface of the user-interface toolkit, a block of
// 32-bit pixels, row after row (stride 4 x width bytes), origin top left, y
// growing downwards. Pixel bytes in memory: red, green, blue and a fourth byte
// that is never shown; every operation that writes a colour outright writes
// 255 there. Opacity fixed point and the two blend forms are those of
// PixelRowKernels.h.
//
// Call sequence: construct empty, resize, then draw (rectangles, lines, spans,
// prepared images, curve records) and move pixels between bitmaps. Drawing
// operations take coordinates that lie inside the bitmap (and inside the
// caller's clip) and do not clip them themselves, except copyRectOffset and the
// routines that are given a clip rectangle.
//
// Ownership: the pixel block, the stroke buffer (made by the first brush
// stroke) and the row table's pool block belong to the bitmap; objects live in
// pool blocks. Not copyable. Threads: no lock; one thread draws into one
// bitmap at a time, different bitmaps may be drawn into at once.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"
#include "UI/Drawing/CStrokeBuffer.h"

#include <memory>

namespace kel {

class CColor;
class CError;
class CImageLayer;
struct CFillRecord;
struct CPreparedImage;

// A rectangle in bitmap pixels.
struct CPixelRect {
  i32 x = 0;
  i32 y = 0;
  i32 width = 0;
  i32 height = 0;
};

struct CPixelOffset {
  i32 x = 0;
  i32 y = 0;
};

class CLinearBitmap : public CKelMemAllocator {
public:
  CLinearBitmap() = default;
  CLinearBitmap(const CLinearBitmap&) = delete;
  CLinearBitmap& operator=(const CLinearBitmap&) = delete;
  virtual ~CLinearBitmap();

  //==== size and pixels
  // A new size; the same size returns at once and keeps the pixels even with
  // clear set. A width or height of 0 empties the bitmap. Never fails.
  [[nodiscard]] virtual CError* resize(i32 width, i32 height, bool clear);
  u8* pixels() noexcept { return pixels_; }
  const u8* pixels() const noexcept { return pixels_; }
  i32 width() const noexcept { return width_; }
  i32 height() const noexcept { return height_; }
  i32 stride() const noexcept { return stride_; }
  u32* row(i32 y) noexcept { return reinterpret_cast<u32*>(pixels_ + static_cast<std::ptrdiff_t>(y) * stride_); }
  const u32* row(i32 y) const noexcept {
    return reinterpret_cast<const u32*>(pixels_ + static_cast<std::ptrdiff_t>(y) * stride_);
  }
  u32 pixel(i32 x, i32 y) const noexcept { return row(y)[x]; }
  CStrokeBuffer* strokeBuffer() noexcept { return strokeBuffer_.get(); }

  //==== whole bitmaps and rectangles
  void copyFrom(const CLinearBitmap& source);
  void copyRect(const CLinearBitmap& source, const CPixelRect& rect);
  // Copies sourceRect moved by offset, clipped to this bitmap and to the source.
  void copyRectOffset(const CLinearBitmap& source, CPixelOffset offset, const CPixelRect& sourceRect);
  void blendFrom(const CLinearBitmap& source, f64 opacity);
  void blendRect(const CLinearBitmap& source, const CPixelRect& rect, f64 opacity);
  void lighten();

  //==== rectangles, lines and spans
  void fillRect(const CPixelRect& rect, const CColor& colour, u32 shade, f64 opacity);
  // The same with a packed colour (fourth byte ignored) and a fixed-point opacity.
  void fillRectFixed(const CPixelRect& rect, u32 colour, i32 alpha);
  void xorRect(const CPixelRect& rect, i32 alpha, i32 red, i32 green, i32 blue);
  void drawHLine(i32 x1, i32 x2, i32 y, i32 red, i32 green, i32 blue, i32 alpha);
  void drawVLine(i32 x, i32 y1, i32 y2, i32 red, i32 green, i32 blue, i32 alpha);
  // One-pixel Bresenham line without its end pixel, except at the bitmap's border.
  void drawLine(i32 x0, i32 y0, i32 x1, i32 y1, i32 red, i32 green, i32 blue);
  void drawLineBlended(i32 x0, i32 y0, i32 x1, i32 y1, i32 red, i32 green, i32 blue, i32 alpha);
  // Vertical spans of rows y0 <= y < y1 of column x; row arrays start at row y0.
  void blendVSpanAlphas(const u32* rowAlphas, i32 red, i32 green, i32 blue, i32 x, i32 y0, i32 y1);
  void blendVSpanAlphaRamp(const u32* rowAlphas, u32 ramp, u32 step, i32 red, i32 green, i32 blue, i32 x,
                           i32 y0, i32 y1);
  void blendVSpanColorRamp(const u32* rowColours, u32 ramp, u32 step, i32 x, i32 y0, i32 y1);
  void blendVSpanLinear(i32 alpha0, i32 alpha1, i32 red, i32 green, i32 blue, i32 x, i32 y0, i32 y1);
  void drawVSpanColors(const u32* rowColours, i32 alpha, i32 x, i32 y0, i32 y1);

  //==== images
  static void prepareImage(CPreparedImage& out, const CImageLayer* rendering, const CColor& colour,
                           bool isAbsoluteOpacity, f64 opacity);
  void drawImage(const CPreparedImage& prepared, i32 x, i32 y, const CPixelRect& clip);

  //==== curve records (routines of CFillRecord)
  void drawNothing(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);
  void drawThinPolyline(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);
  void traceColumnCurve(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);
  void fillColumnCurve(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);
  void strokePolyline(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);
  void strokeColumnCurve(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);
  void stampPolylineDirect(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip);

  // Per-row values of fillColumnCurve; grows, never shrinks.
  const CSmallArray<u32, 64>& rowTable() const noexcept { return rowTable_; }

private:
  // drawLine's pixels in a packed colour at weight alpha (a plain write from
  // kOpacityOpaque on), the end pixel exactly when withEnd is set.
  void drawSegment(i32 x0, i32 y0, i32 x1, i32 y1, u32 colour, i32 alpha, bool withEnd);
  void strokePoints(const CFillRecord& record, const f64* points, u32 count, i32 offsetX, i32 offsetY,
                    const CPixelRect& clip);

  u8* pixels_ = nullptr;
  i32 width_ = 0;
  i32 height_ = 0;
  i32 stride_ = 0;
  std::unique_ptr<CStrokeBuffer> strokeBuffer_;
  CSmallArray<u32, 64> rowTable_;
};

} // namespace kel

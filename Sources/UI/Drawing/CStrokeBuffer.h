#pragma once
// CStrokeBuffer: the coverage buffer of brush strokes. A stroke stamps the
// brush's precomputed disc tile for each sub-pixel position along the curve
// into the buffer, merging by the larger coverage per byte (overlapping stamps
// never darken a pixel twice), then resolve blends one colour through the
// coverage into the bitmap.
//
// Layout: height + 32 rows of rowStride = width + 40 bytes; each row is
//   +0  i32 first   first meaningful coverage byte, -1 while the row is empty
//   +4  i32 end     one past the last meaningful byte
//   +8  width + 32 coverage bytes
// Buffer coordinates are bitmap coordinates plus 16 in both directions, so a
// stamp whose corner lies in the clip window of addPolyline fits entirely.
// Stroke positions are fixed point with 20 fractional bits (1.0 = 1048576).
//
// Call sequence: init (or reinit when the bitmap's size changed), then per
// stroke addPolyline followed by resolve. Every addPolyline starts from empty
// rows; only the memory is reused.
//
// Ownership: the coverage block is a pool block owned by the buffer; the
// buffer itself belongs to one CLinearBitmap (made by its first stroke) and
// the brush's atlas is only read. Threads: those of its bitmap.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

namespace kel {

class CBrush;
class CColor;
class CLinearBitmap;
struct CPixelRect;

class CStrokeBuffer : public CKelMemAllocator {
public:
  static constexpr i32 kBorder = 16;
  static constexpr i32 kFixedOne = 1 << 20;

  CStrokeBuffer() = default;
  CStrokeBuffer(const CStrokeBuffer&) = delete;
  CStrokeBuffer& operator=(const CStrokeBuffer&) = delete;
  ~CStrokeBuffer();

  // Sets the size and allocates the block; with a size of 0 allocates nothing.
  void init(i32 width, i32 height);
  // Matches a bitmap of a new size: a new block when the size differs.
  void fitTo(i32 width, i32 height);

  // Empties the rows and stamps the brush along the polyline (count pairs).
  void addPolyline(const f64* points, u32 count, const CBrush& brush, f64 offsetX, f64 offsetY);
  // Whether a brush has masks of its size to stamp with.
  static bool canStamp(const CBrush& brush) noexcept;
  // Takes the tiles of a brush atlas for the following stamps.
  void setTiles(const u8* tiles, i32 size, i32 shift) noexcept;
  // Marks every row empty.
  void clearRows() noexcept;
  // n stamps from the fixed-point corner (x, y), advancing by (stepX, stepY).
  // Positions are held in 64 bits so that bitmaps wider than 2000 pixels do not
  // overflow the 20 fractional bits.
  void stampLine(i64 x, i64 y, i64 stepX, i64 stepY, i32 n) noexcept;

  // Blends the colour's shade through the coverage into the bitmap within clip.
  void resolve(CLinearBitmap& bitmap, const CPixelRect& clip, const CColor* colour, u32 shade, f64 opacity) const;
  // The same with a packed colour and a weight o of 0 ... 128 per coverage step.
  void resolvePacked(CLinearBitmap& bitmap, const CPixelRect& clip, u32 colour, i32 o) const noexcept;

  //==== reading (for tests and tools)
  i32 width() const noexcept { return width_; }
  i32 height() const noexcept { return height_; }
  i32 rowStride() const noexcept { return rowStride_; }
  // Buffer row r (bitmap row r - 16): its span and coverage bytes.
  i32 rowFirst(i32 r) const noexcept;
  i32 rowEnd(i32 r) const noexcept;
  const u8* rowCoverage(i32 r) const noexcept { return rowBase(r) + 8; }

private:
  u8* rowBase(i32 r) const noexcept { return rows_ + static_cast<std::ptrdiff_t>(r) * rowStride_; }
  void mergeTileRow(u8* rowStart, const u8* t, i32 px) noexcept;

  const u8* tiles_ = nullptr;
  i32 atlasStride_ = 0;
  i32 size_ = 0;
  i32 shift_ = 0;
  i32 phaseMask_ = 0;
  i32 fixedShift_ = 20;
  i32 width_ = 0;
  i32 height_ = 0;
  u8* block_ = nullptr;
  u8* rows_ = nullptr;
  i32 rowStride_ = 0;
};

} // namespace kel

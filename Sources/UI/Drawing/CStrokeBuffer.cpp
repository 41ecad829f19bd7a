/*
 * Gathers one brush stroke as 8-bit coverage, then blends a single colour through it into a
 * bitmap. addPolyline empties the rows, takes the brush's tiles, clips the segments and passes
 * fixed-point runs to stampLine, which picks a tile for each stamp and merges it row by row. The
 * span at the head of each row is the shared state: merging widens it, and resolving reads no
 * coverage outside it. init has to set the size before a stroke is added, and setTiles has to come
 * before stampLine.
 */
#include "UI/Drawing/CStrokeBuffer.h"

#include "Core/NumberText.h"
#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Drawing/PixelRowKernels.h"
#include "UI/Drawing/detail/CFillRecordDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel {

namespace {

// The stride need not be a multiple of 4 (width 101 gives 141), so a row's span can be unaligned
// and is copied bytewise.
i32 readI32(const u8* p) noexcept {
  i32 v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

void writeI32(u8* p, i32 v) noexcept { std::memcpy(p, &v, 4); }

// A position inside the clip window in fixed point (20 fractional bits).
i64 toFixed(f64 v) noexcept { return static_cast<i64>(std::floor(v * CStrokeBuffer::kFixedOne)); }

} // namespace

CStrokeBuffer::~CStrokeBuffer() {
  if (block_ != nullptr)
    memPoolFree(block_);
}

void CStrokeBuffer::init(i32 width, i32 height) {
  if (block_ != nullptr)
    memPoolFree(block_);
  // Reset before the early return below, so that neither the destructor nor a later init frees the
  // old block again.
  block_ = nullptr;
  rows_ = nullptr;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // 8 bytes of span plus a 16-byte border on both sides: width 100 gives 8 + 132 = 140.
  rowStride_ = width_ + 40;
  if (width_ == 0 && height_ == 0)
    return;
  block_ = static_cast<u8*>(memPoolAlloc(static_cast<std::size_t>(height_ + 32) * static_cast<std::size_t>(rowStride_)));
  rows_ = block_;
  clearRows();
}

void CStrokeBuffer::fitTo(i32 width, i32 height) {
  if (block_ != nullptr && width == width_ && height == height_)
    return;
  init(width, height);
}

void CStrokeBuffer::setTiles(const u8* tiles, i32 size, i32 shift) noexcept {
  tiles_ = tiles;
  size_ = size;
  shift_ = shift;
  // With size 5 and shift 2 the mask is 3, an atlas row holds four tiles in 20 bytes, and
  // fixedShift_ 18 leaves two fractional bits of a position.
  phaseMask_ = (1 << shift) - 1;
  atlasStride_ = size << shift;
  fixedShift_ = 20 - shift;
}

void CStrokeBuffer::clearRows() noexcept {
  if (rows_ == nullptr)
    return;
  // Only the first field is reset. The coverage keeps its old bytes, so mergeTileRow has to zero
  // or overwrite each byte by which it widens a span.
  for (i32 r = 0; r < height_ + 32; ++r)
    writeI32(rowBase(r), -1);
}

i32 CStrokeBuffer::rowFirst(i32 r) const noexcept { return readI32(rowBase(r)); }
// Meaningful only while rowFirst is not -1, since clearRows leaves this field alone.
i32 CStrokeBuffer::rowEnd(i32 r) const noexcept { return readI32(rowBase(r) + 4); }

void CStrokeBuffer::mergeTileRow(u8* rowStart, const u8* t, i32 px) noexcept {
  u8* coverage = rowStart + 8;
  const i32 first = readI32(rowStart);
  const i32 end = readI32(rowStart + 4);
  const i32 size = size_;
  if (first == -1) {
    writeI32(rowStart, px);
    writeI32(rowStart + 4, px + size);
    std::memcpy(coverage + px, t, static_cast<std::size_t>(size));
  } else if (px >= first && px + size <= end) {
    for (i32 c = 0; c < size; ++c)
      coverage[px + c] = std::max(coverage[px + c], t[c]);
  } else if (px >= end) {
    // The gap holds stale bytes: with a span of 10 to 15 and px = 20, bytes 15 to 19 are zeroed
    // before the tile goes in.
    std::memset(coverage + end, 0, static_cast<std::size_t>(px - end));
    std::memcpy(coverage + px, t, static_cast<std::size_t>(size));
    writeI32(rowStart + 4, px + size);
  } else if (px >= first) {
    // With a span of 10 to 15, px = 12 and size 5, the three shared bytes take the maximum; the
    // last two are copied, as what lies there is stale.
    const i32 overlap = end - px;
    for (i32 c = 0; c < overlap; ++c)
      coverage[px + c] = std::max(coverage[px + c], t[c]);
    std::memcpy(coverage + end, t + overlap, static_cast<std::size_t>(size - overlap));
    writeI32(rowStart + 4, px + size);
  } else {
    // A span that starts right of px already reaches past px + size: every
    // stamp of a stroke has the same size, so end stays.
    writeI32(rowStart, px);
    // Zeroing up to the old first lets the loop below take the maximum over all remaining tile
    // bytes, whether or not the tile reaches the old span.
    if (first > px + 1)
      std::memset(coverage + px + 1, 0, static_cast<std::size_t>(first - px - 1));
    coverage[px] = t[0];
    for (i32 c = 1; c < size; ++c)
      coverage[px + c] = std::max(coverage[px + c], t[c]);
  }
}

void CStrokeBuffer::stampLine(i64 x, i64 y, i64 stepX, i64 stepY, i32 n) noexcept {
  for (i32 k = 0; k < n; ++k) {
    // Keeps shift_ fractional bits: at shift 2, x = 5.3 becomes 21, which splits into pixel 5 and
    // phase 1, so the tile in column 1 of the atlas is used.
    const i64 ux = (x + k * stepX) >> fixedShift_;
    const i64 uy = (y + k * stepY) >> fixedShift_;
    const i32 px = static_cast<i32>(ux >> shift_);
    const i32 py = static_cast<i32>(uy >> shift_);
    const u8* tile = tiles_ + static_cast<std::ptrdiff_t>((uy & phaseMask_) * size_) * atlasStride_ +
                     (ux & phaseMask_) * size_;
    for (i32 r = 0; r < size_; ++r)
      mergeTileRow(rowBase(py + r), tile + static_cast<std::ptrdiff_t>(r) * atlasStride_, px);
  }
}

bool CStrokeBuffer::canStamp(const CBrush& brush) noexcept {
  const i32 size = brush.width();
  const i32 shift = brush.subPositionExponent();
  if (brush.coverage() == nullptr || size < 1 || size > CBrush::kMaxWidth || shift < 0 ||
      shift > CBrush::kMaxSubPositionExponent)
    return false;
  // The atlas is a square of (size << shift) bytes a side: size 5 with shift 2 needs 20 * 20 = 400
  // bytes. The range checks above come first because a negative shift count is undefined.
  const u64 side = static_cast<u64>(size) << shift;
  return brush.coverageBytes() >= side * side;
}

void CStrokeBuffer::addPolyline(const f64* points, u32 count, const CBrush& brush, f64 offsetX, f64 offsetY) {
  // Done ahead of the checks, so a stroke that is turned away leaves nothing for resolve to draw.
  clearRows();
  // A brush without masks (or with masks that do not match its size) leaves
  // the stroke empty.
  if (!canStamp(brush) || rows_ == nullptr)
    return;
  setTiles(brush.coverage(), brush.width(), brush.subPositionExponent());
  if (points == nullptr || count < 2)
    return;
  // Points map to the top-left corner of the stamp centred on them, in buffer coordinates.
  const f64 radius = brush.centreOffset() + 0.5;
  const f64 ox = offsetX + kBorder - radius;
  const f64 oy = offsetY + kBorder - radius;
  // Bounds the stamp's corner, not its centre: at width 100 and size 5 the corner stays below 127,
  // and a tile starting at 126 ends at 131 of the 132 coverage bytes.
  const CClipWindow window{0.00001, 0.00001, width_ - size_ + 32 - 0.00001, height_ - size_ + 32 - 0.00001};
  f64 endX = 0.0;
  f64 endY = 0.0;
  const bool lastDrawn = detail::forEachClippedSegment(
      points, count, ox, oy, window,
      [&](f64 x0, f64 y0, f64 x1, f64 y1, bool, bool) {
        // About 3.7 stamps per brush width, from the start up to the end.
        const i32 n = detail::stampCount(x0, y0, x1, y1, 3.7, brush.diameter());
        // Fixed-point units per pixel of segment length: from x = 10 to 14 with n = 8, stepX is 4
        // * 131072 = 524288, half a pixel.
        const f64 step = static_cast<f64>(kFixedOne) / n;
        stampLine(toFixed(x0), toFixed(y0), static_cast<i64>(roundAwayFromZero((x1 - x0) * step)),
                  static_cast<i64>(roundAwayFromZero((y1 - y0) * step)), n);
      },
      endX, endY);
  // stampLine stops one step short of the segment's end, so the final point gets a stamp of its
  // own.
  if (lastDrawn)
    stampLine(toFixed(endX), toFixed(endY), 0, 0, 1);
}

void CStrokeBuffer::resolve(CLinearBitmap& bitmap, const CPixelRect& clip, const CColor* colour, u32 shade,
                            f64 opacity) const {
  const f64 colourOpacity = colour != nullptr ? colour->opacity() : 1.0;
  const f64 o = roundAwayFromZero(opacity * 128.0 * colourOpacity);
  // The negated test also turns NaN into 0, and both limits apply before the cast. At 128, full
  // coverage weighs 255 * 128 = 32640, which still fits in 15 bits.
  resolvePacked(bitmap, clip, packedShade(colour, shade), !(o > 0.0) ? 0 : (o > 128.0 ? 128 : static_cast<i32>(o)));
}

void CStrokeBuffer::resolvePacked(CLinearBitmap& bitmap, const CPixelRect& clip, u32 colour, i32 o) const noexcept {
  if (rows_ == nullptr)
    return;
  colour |= kPixelFourthByte;
  for (i32 y = clip.y; y < clip.y + clip.height; ++y) {
    const u8* base = rowBase(y + kBorder);
    const i32 first = readI32(base);
    if (first == -1)
      continue;
    // Back to bitmap coordinates: a span of 20 to 25 covers x = 4 to 8. Spans may reach into the
    // border, so clip is what keeps target[x] inside the row and must itself lie within the
    // bitmap.
    const i32 x0 = std::max(clip.x, first - kBorder);
    const i32 x1 = std::min(readI32(base + 4) - kBorder, clip.x + clip.width);
    const u8* coverage = base + 8 + kBorder;
    u32* target = bitmap.row(y);
    for (i32 x = x0; x < x1; ++x) {
      const u32 c = coverage[x];
      // Coverage of 1 or 2 is dropped; even at o = 128 it would move a byte by no more than 2.
      if (c >= 3)
        target[x] = blendRounded(target[x], colour, c * static_cast<u32>(o));
    }
  }
}

} // namespace kel

// CLinearBitmap: brush strokes of curve records, through the bitmap's stroke
// buffer (strokePolyline, strokeColumnCurve) or stamped straight into the
// pixels (stampPolylineDirect).

#include "UI/Drawing/CLinearBitmap.h"

#include "Core/NumberText.h"
#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/CStrokeBuffer.h"
#include "UI/Drawing/PixelRowKernels.h"
#include "UI/Drawing/detail/CFillRecordDetail.h"

#include <algorithm>
#include <cmath>

namespace kel {

// Shared end of both buffered strokes: the points enter the buffer first, then resolve carries the
// result into this bitmap within the clip.
void CLinearBitmap::strokePoints(const CFillRecord& record, const f64* points, u32 count, i32 offsetX, i32 offsetY,
                                 const CPixelRect& clip) {
  if (record.brush == nullptr)
    return;
  if (strokeBuffer_ == nullptr) {
    strokeBuffer_ = std::make_unique<CStrokeBuffer>();
    strokeBuffer_->init(width_, height_);
  } else {
    // The bitmap may have been resized since the last stroke, so a kept buffer is matched to the
    // current size first.
    strokeBuffer_->fitTo(width_, height_);
  }
  strokeBuffer_->addPolyline(points, count, *record.brush, offsetX, offsetY);
  strokeBuffer_->resolve(*this, clip, record.color, record.shade, record.opacity);
}

void CLinearBitmap::strokePolyline(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip) {
  strokePoints(record, record.points, record.count, offsetX, offsetY, clip);
}

void CLinearBitmap::strokeColumnCurve(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip) {
  if (record.brush == nullptr)
    return;
  // Only points within a brush size of the clip can reach it.
  detail::CColumnRange range;
  if (!detail::columnRange(record, offsetX, clip, record.brush->width(), range))
    return;
  // Points are x, y pairs, so a skip of 5 points starts at element 10.
  strokePoints(record, record.points + 2 * range.skip, static_cast<u32>(range.count), offsetX, offsetY, clip);
}

// Shifts the points so that they name a tile's top left corner, clips the segments and stamps
// tiles at even steps along each. The clip must lie inside the bitmap, since row() checks nothing.
void CLinearBitmap::stampPolylineDirect(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip) {
  if (record.brush == nullptr || record.points == nullptr || record.count < 2 || !CStrokeBuffer::canStamp(*record.brush))
    return;
  const CBrush& brush = *record.brush;
  const u32 colour = packedShade(record.color, record.shade);
  const i32 a = fixedOpacity(record.opacity * (record.color != nullptr ? record.color->opacity() : 1.0));
  if (a < 1)
    return;
  const i32 size = brush.width();
  const i32 shift = brush.subPositionExponent();
  // The atlas holds 1 << shift tiles per axis, one for each subpixel phase: size 8 and shift 2
  // give 4 tiles across and a stride of 32 bytes.
  const i32 atlasStride = size << shift;
  const f64 phases = static_cast<f64>(1 << shift);
  const u8* tiles = brush.coverage();
  const f64 radius = brush.centreOffset() + 0.5;
  const f64 ox = offsetX - radius;
  const f64 oy = offsetY - radius;
  // The window limits tile corners, not centres. A tile reaches right and down from its corner, so
  // a corner outside the clip can still cover pixels in it.
  const CClipWindow window{clip.x - 15.99999, clip.y - 15.99999, clip.x + clip.width + 15.99999,
                           clip.y + clip.height + 15.99999};
  const i32 clipRight = clip.x + clip.width;
  const i32 clipBottom = clip.y + clip.height;

  // One stamp with its corner at (x, y); the tile is cut to the clip and each
  // byte blended in (overlapping stamps add up).
  const auto stamp = [&](f64 x, f64 y) {
    const i32 px = detail::floorInt(x);
    const i32 py = detail::floorInt(y);
    // A fraction of 0.6 with 4 phases gives phase 2. The clamp matters for a tiny negative x,
    // where x - px rounds to 1.0 and would pick a phase past the last.
    const i32 phaseX = std::clamp(static_cast<i32>((x - px) * phases), 0, (1 << shift) - 1);
    const i32 phaseY = std::clamp(static_cast<i32>((y - py) * phases), 0, (1 << shift) - 1);
    const u8* tile = tiles + static_cast<std::ptrdiff_t>(phaseY * size) * atlasStride + phaseX * size;
    for (i32 r = std::max(0, clip.y - py); r < size && py + r < clipBottom; ++r) {
      u32* target = row(py + r);
      const u8* t = tile + static_cast<std::ptrdiff_t>(r) * atlasStride;
      for (i32 c = std::max(0, clip.x - px); c < size && px + c < clipRight; ++c) {
        u32& p = target[px + c];
        // Coverage has 8 fraction bits and opacity 15, so their product is shifted by 23.
        p = a >= kOpacityOpaque ? blendFloored(p, colour, t[c], 8)
                                : blendFloored(p, colour, static_cast<u32>(t[c]) * static_cast<u32>(a), 23);
      }
    }
  };

  f64 endX = 0.0;
  f64 endY = 0.0;
  const bool lastDrawn = detail::forEachClippedSegment(
      record.points, record.count, ox, oy, window,
      [&](f64 x0, f64 y0, f64 x1, f64 y1, bool, bool) {
        // The segment's end gets no stamp here, so a joint is stamped once, by the segment
        // starting there: from 0 to 6 with n = 3, stamps fall at 0, 2 and 4.
        const i32 n = detail::stampCount(x0, y0, x1, y1, 3.0, brush.diameter());
        const f64 dx = (x1 - x0) / n;
        const f64 dy = (y1 - y0) / n;
        f64 x = x0;
        f64 y = y0;
        for (i32 k = 0; k < n; ++k, x += dx, y += dy)
          stamp(x, y);
      },
      endX, endY);
  // The end of a drawn polyline gets its stamp, as in the buffered strokes.
  if (lastDrawn)
    stamp(endX, endY);
}

} // namespace kel

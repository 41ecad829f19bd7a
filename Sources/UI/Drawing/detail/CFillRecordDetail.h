#pragma once
// Not public: the column bookkeeping shared by the column-curve routines of
// CLinearBitmap (trace, area fill, stroke). Everything else uses UI/Drawing/CFillRecord.h.

#include "Core/KelTypes.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/CLinearBitmap.h"

#include <algorithm>
#include <cmath>

namespace kel::detail {

// Coordinates become integers only within +-2^28 (NaN counts as far below),
// so that the span arithmetic of neighbouring columns cannot overflow.
constexpr f64 kCoordinateLimit = 268435456.0;

inline i32 limitedInt(f64 v) noexcept {
  if (!(v >= -kCoordinateLimit))
    return std::isnan(v) ? static_cast<i32>(kCoordinateLimit) : -static_cast<i32>(kCoordinateLimit);
  return v > kCoordinateLimit ? static_cast<i32>(kCoordinateLimit) : static_cast<i32>(v);
}

inline i32 floorInt(f64 v) noexcept { return limitedInt(std::floor(v)); }

// The row of a column sample: the integer part of y + 0.5.
inline i32 sampleRow(f64 y) noexcept { return limitedInt(std::trunc(y + 0.5)); }

// The points of a column curve near the clip: skip of them are passed over,
// count used, the first used one drawn in bitmap column firstColumn.
struct CColumnRange {
  u32 skip = 0;
  i32 count = 0;
  i32 firstColumn = 0;
};

// false when fewer than 2 points lie within margin columns of the clip.
inline bool columnRange(const CFillRecord& record, i32 offsetX, const CPixelRect& clip, i32 margin,
                        CColumnRange& range) noexcept {
  if (record.points == nullptr || record.count < 2)
    return false;
  const i64 right = static_cast<i64>(clip.x) + clip.width - offsetX + margin;
  const i64 left = static_cast<i64>(clip.x) - offsetX - margin;
  const i64 x0 = floorInt(record.points[0]);
  if (right <= x0)
    return false;
  const i64 skip = std::max<i64>(left - x0, 0);
  i64 count = static_cast<i64>(record.count) - skip;
  if (count < 2)
    return false;
  if (x0 + skip + count > right)
    count = right - x0 - skip;
  if (count < 2)
    return false;
  range.skip = static_cast<u32>(skip);
  range.count = static_cast<i32>(count);
  range.firstColumn = floorInt(offsetX + record.points[2 * skip]);
  return true;
}

// Runs segment(x0, y0, x1, y1, startCut, endCut) on the part inside window of
// each segment of the polyline (count pairs, shifted by ox, oy); segments
// outside are passed over. startCut and endCut tell that the window cut off
// the segment's start or end, so that the rest of the segment lies outside.
// Returns whether the last segment was drawn, with its clipped end in endX,
// endY: the polyline's end point is drawn only then.
template <class Segment>
bool forEachClippedSegment(const f64* points, u32 count, f64 ox, f64 oy, const CClipWindow& window,
                           Segment segment, f64& endX, f64& endY) {
  bool lastDrawn = false;
  for (u32 i = 0; i + 1 < count; ++i) {
    const f64 fullX0 = points[2 * i] + ox;
    const f64 fullY0 = points[2 * i + 1] + oy;
    const f64 fullX1 = points[2 * i + 2] + ox;
    const f64 fullY1 = points[2 * i + 3] + oy;
    f64 x0 = fullX0;
    f64 y0 = fullY0;
    f64 x1 = fullX1;
    f64 y1 = fullY1;
    lastDrawn = !clipSegment(window, x0, y0, x1, y1);
    if (!lastDrawn)
      continue;
    endX = x1;
    endY = y1;
    // The clip moves an end only when it lies outside, and then always onto
    // an edge, away from where it was.
    segment(x0, y0, x1, y1, x0 != fullX0 || y0 != fullY0, x1 != fullX1 || y1 != fullY1);
  }
  return lastDrawn;
}

// Stamps along a segment of a brush stroke: floor(length x perWidth /
// strokeWidth), 1 below 2; bounded so that a degenerate width stays finite.
inline i32 stampCount(f64 x0, f64 y0, f64 x1, f64 y1, f64 perWidth, f64 strokeWidth) noexcept {
  const f64 n = std::floor(std::hypot(x1 - x0, y1 - y0) * perWidth / strokeWidth);
  return n >= 2.0 ? static_cast<i32>(std::min(n, 16777216.0)) : 1;
}

// The rows one column of a one-pixel column curve covers: its own sample and
// about half of the step towards each neighbour, so neighbouring spans meet.
class CColumnSpans {
public:
  explicit CColumnSpans(i32 firstRow) noexcept : end_(firstRow) {}

  // Column with sample row y and the next column's row; gives the span
  // start ... start + length - 1 and carries the half step on.
  void step(i32 y, i32 next, i32& start, i32& length) noexcept {
    const i32 d = y - next;
    i32 h = 1;
    i32 top = y;
    i32 newRest = 1;
    i32 newEnd = y;
    if (d > 0) {
      h = (d + 1) >> 1;
      top = y - h + 1;
      newRest = d + 1 - h;
      newEnd = next;
    } else if (d < 0) {
      const i32 e = -d;
      h = (e + 1) >> 1;
      newRest = e + 1 - h;
      newEnd = y + h;
    }
    start = std::min(top, end_);
    length = std::max((top > end_ ? top - end_ : 0) + h, rest_ + end_ - start);
    end_ = newEnd;
    rest_ = newRest;
  }

private:
  i32 end_;
  i32 rest_ = 1;
};

} // namespace kel::detail

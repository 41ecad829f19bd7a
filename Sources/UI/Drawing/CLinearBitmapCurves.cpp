// CLinearBitmap: filled rectangles in a palette colour and the one-pixel curve
// routines of CFillRecord (thin polyline, column trace, area fill).

#include "UI/Drawing/CLinearBitmap.h"

#include "Other/Graphics/CColor.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/PixelRowKernels.h"
#include "UI/Drawing/detail/CFillRecordDetail.h"

#include "Core/NumberText.h"

#include <algorithm>
#include <cmath>

namespace kel {

using detail::CColumnRange;
using detail::CColumnSpans;
using detail::columnRange;
using detail::floorInt;
using detail::sampleRow;

void CLinearBitmap::fillRect(const CPixelRect& rect, const CColor& colour, u32 shade, f64 opacity) {
  fillRectFixed(rect, packedShade(&colour, shade), fixedOpacity(opacity * colour.opacity()));
}

void CLinearBitmap::drawNothing(const CFillRecord&, i32, i32, const CPixelRect&) {}

namespace {

// The bytes of a packed colour as the line and span operations take them.
struct CRGB {
  i32 r, g, b;
  explicit CRGB(u32 packed) noexcept
      : r(static_cast<i32>(packed & 0xFF)), g(static_cast<i32>((packed >> 8) & 0xFF)),
        b(static_cast<i32>((packed >> 16) & 0xFF)) {}
};

// round(v) limited to lo ... hi; NaN gives lo.
i32 roundLimited(f64 v, i32 lo, i32 hi) noexcept {
  const f64 r = roundAwayFromZero(v);
  if (!(r >= lo))
    return lo;
  return r > hi ? hi : static_cast<i32>(r);
}

} // namespace

void CLinearBitmap::drawThinPolyline(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip) {
  if (record.points == nullptr || record.count < 2 || clip.width < 1 || clip.height < 1)
    return;
  // Exactly the points whose pixel lies in the clip: a line on the clip's
  // first row or column is inside, and the ends floor to the clip's last
  // column and row at most.
  const f64 right = static_cast<f64>(clip.x) + clip.width;
  const f64 bottom = static_cast<f64>(clip.y) + clip.height;
  const CClipWindow window{static_cast<f64>(clip.x), static_cast<f64>(clip.y),
                           std::nextafter(right, static_cast<f64>(clip.x)),
                           std::nextafter(bottom, static_cast<f64>(clip.y))};
  const u32 colour = packedShade(record.color, record.shade);
  // No lower threshold: faint curves still blend. A negative opacity would
  // push the floored blend outside the bytes, so it draws as 0.
  const i32 a = std::max(fixedOpacity(record.opacity), 0);
  f64 endX = 0.0;
  f64 endY = 0.0;
  bool lastCut = false;
  const bool lastDrawn = detail::forEachClippedSegment(
      record.points, record.count, offsetX, offsetY, window,
      [&](f64 x0, f64 y0, f64 x1, f64 y1, bool startCut, bool endCut) {
        // A joint is drawn by the segment that starts there. Where the clip cut
        // a segment's end, nothing inside starts there, so the segment draws
        // its end itself; where it cut the start to the end's own pixel, that
        // pixel is the joint and not this segment's. Drawn clip by clip, the
        // polyline thus gives its whole drawing.
        const i32 px0 = floorInt(x0), py0 = floorInt(y0), px1 = floorInt(x1), py1 = floorInt(y1);
        if (endCut || !startCut || px0 != px1 || py0 != py1)
          drawSegment(px0, py0, px1, py1, colour, a, endCut);
        lastCut = endCut;
      },
      endX, endY);
  // The polyline's own end is set here (bytes 0 to 2).
  if (!lastDrawn || lastCut)
    return;
  u32& p = row(floorInt(endY))[floorInt(endX)];
  p = a >= kOpacityOpaque ? (p & kPixelFourthByte) | (colour & 0x00FFFFFFu)
                          : blendFloored(p, colour, static_cast<u32>(a), 15);
}

void CLinearBitmap::traceColumnCurve(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip) {
  CColumnRange range;
  if (!columnRange(record, offsetX, clip, 1, range))
    return;
  const u32 colour = packedShade(record.color, record.shade);
  const i32 a = std::max(fixedOpacity(record.opacity), 0);
  const f64* ys = record.points + 2 * range.skip + 1;
  const auto rowOf = [&](i32 j) { return sampleRow(ys[2 * j]) + offsetY; };
  const i32 clipEnd = clip.x + clip.width;
  const i32 clipBottom = clip.y + clip.height;
  CColumnSpans spans(rowOf(0));
  for (i32 j = 0; j < range.count; ++j) {
    const i32 x = range.firstColumn + j;
    i32 start = 0;
    i32 length = 0;
    spans.step(rowOf(j), rowOf(j + 1 < range.count ? j + 1 : j), start, length);
    if (x >= clip.x) {
      const i32 y0 = std::max(start, clip.y);
      const i32 y1 = std::min(start + length, clipBottom);
      for (i32 y = y0; y < y1; ++y) {
        u32& p = row(y)[x];
        p = a >= kOpacityOpaque ? colour : blendRounded(p, colour, static_cast<u32>(a));
      }
    }
    if (x + 1 >= clipEnd)
      break;
  }
}

//==== area fill under a column curve

namespace {

// The two gradient slopes (value change per row). A slope whose divisor is 0
// (a view area of height 0) or that is not finite counts as 0, so that no
// infinite or undefined value reaches the row table.
f64 gradientSlope(f64 difference, f64 rows) noexcept {
  if (rows == 0.0)
    return 0.0;
  const f64 slope = difference / rows;
  return std::isfinite(slope) ? slope : 0.0;
}

} // namespace

void CLinearBitmap::fillColumnCurve(const CFillRecord& record, i32 offsetX, i32 offsetY, const CPixelRect& clip) {
  CColumnRange range;
  if (!columnRange(record, offsetX, clip, 1, range))
    return;
  if (record.hasSecondCurve && record.points2 == nullptr)
    return;
  const i32 rows = clip.height;
  const i32 top = clip.y;
  const i32 bottom = clip.y + clip.height;
  if (rows < 1)
    return;
  const u32 colour = packedShade(record.color, record.shade);
  const CRGB c(colour);
  const bool alphaMode = record.isAlphaGradient;
  const i32 a = std::clamp(fixedOpacity(record.opacity), 0, 32767);
  const i32 edgeWeight = alphaMode ? 32767 : a;

  // Per-row gradient values, once per call.
  rowTable_.setCount(rows);
  u32* table = rowTable_.data();
  const f64 splitLine = offsetY - top + record.areaTop + record.areaHeight * record.splitFraction;
  const i32 s = detail::limitedInt(std::isnan(splitLine) ? 0.0 : roundAwayFromZero(splitLine));
  const i32 split = std::clamp(s, 0, rows);
  // Which side of the split line a column lies on is decided against the line
  // itself, not against its row limited to the clip: otherwise a curve near the
  // line would get different edges in neighbouring render sectors.
  const i32 splitRow = top + s;
  const f64 slopeAbove = record.splitFraction > 0.0
                             ? gradientSlope(record.splitValue - record.topValue, record.areaHeight * record.splitFraction)
                             : 0.0;
  const f64 slopeBelow =
      record.splitFraction < 1.0
          ? gradientSlope(record.topValue - record.splitValue, (1.0 - record.splitFraction) * record.areaHeight)
          : 0.0;
  f64 value = record.splitValue - (s >= 0 ? slopeAbove : slopeBelow) * s;
  const f64 opacityScale = record.opacity * kOpacityOne;
  for (i32 k = 0; k < rows; ++k) {
    if (alphaMode)
      table[k] = static_cast<u32>(roundLimited(value * opacityScale, 0, 32767));
    else
      table[k] = packPixel(roundLimited(value * c.r, 0, 255), roundLimited(value * c.g, 0, 255),
                           roundLimited(value * c.b, 0, 255));
    value += k < split ? slopeAbove : slopeBelow;
  }

  const f64* ys1 = record.points + 2 * range.skip + 1;
  const f64* ys2 = record.hasSecondCurve ? record.points2 + 2 * range.skip + 1 : nullptr;
  const auto rowOf = [&](const f64* ys, i32 j) { return sampleRow(ys[2 * j]) + offsetY; };
  CColumnSpans spans1(rowOf(ys1, 0));
  CColumnSpans spans2(ys2 != nullptr ? rowOf(ys2, 0) : bottom);
  const i32 clipEnd = clip.x + clip.width;
  for (i32 j = 0; j < range.count; ++j) {
    const i32 x = range.firstColumn + j;
    const i32 nextJ = j + 1 < range.count ? j + 1 : j;
    const i32 y1 = rowOf(ys1, j);
    i32 start1 = 0;
    i32 length1 = 0;
    spans1.step(y1, rowOf(ys1, nextJ), start1, length1);
    i32 start2 = bottom;
    i32 length2 = 0;
    if (ys2 != nullptr)
      spans2.step(rowOf(ys2, j), rowOf(ys2, nextJ), start2, length2);
    if (x >= clip.x) {
      if (record.hasEdge) {
        const i32 eStart = start1 - (y1 < splitRow ? 1 : 0);
        const i32 eLength = length1 + 1;
        if (eStart < bottom && eStart + eLength >= top) {
          const i32 step = edgeWeight / eLength;
          const bool rising = eStart < splitRow;
          u32 ramp = rising ? 0u : static_cast<u32>(edgeWeight);
          const u32 rampStep = rising ? static_cast<u32>(step) : static_cast<u32>(-step);
          if (eStart < top)
            ramp += static_cast<u32>(top - eStart) * rampStep;
          const i32 r0 = std::max(eStart, top);
          const i32 r1 = std::min(eStart + eLength, bottom);
          if (alphaMode)
            blendVSpanAlphaRamp(table + (r0 - top), ramp, rampStep, c.r, c.g, c.b, x, r0, r1);
          else
            blendVSpanColorRamp(table + (r0 - top), ramp, rampStep, x, r0, r1);
        }
      }
      if (!alphaMode) {
        i32 r0 = start1 + length1;
        i32 r1 = bottom;
        if (ys2 != nullptr) {
          r0 = start1 <= start2 ? start1 + 1 : start2 + 1;
          r1 = start1 <= start2 ? start2 + length2 : start1 + length1;
        }
        r0 = std::max(r0, top);
        r1 = std::min(r1, bottom);
        if (r1 > r0)
          drawVSpanColors(table + (r0 - top), a, x, r0, r1);
      } else if (ys2 == nullptr) {
        i32 r0 = 0;
        i32 r1 = 0;
        if (y1 >= splitRow) {
          r0 = std::max(splitRow, top);
          r1 = std::min(start1 + 1, bottom);
        } else {
          r0 = std::max(start1 + length1, top);
          r1 = std::min(splitRow, bottom);
        }
        if (r1 > r0)
          blendVSpanAlphas(table + (r0 - top), c.r, c.g, c.b, x, r0, r1);
      } else {
        const bool firstUpper = start1 <= start2;
        const i32 upper = firstUpper ? start1 : start2;
        const i32 end = firstUpper ? start2 + length2 : start1 + length1;
        const f64 valueA = firstUpper ? record.splitValue : record.topValue;
        const f64 valueZ = firstUpper ? record.topValue : record.splitValue;
        const i32 first = upper + 1;
        if (first < bottom) {
          const i32 m = end - upper - 2;
          const f64 d = (valueZ - valueA) / (m < 2 ? 1 : m);
          const i32 r0 = std::max(first, top);
          const i32 r1 = std::min(end, bottom);
          if (r1 > r0) {
            const i32 alpha0 = roundLimited((valueA + (r0 - first) * d) * a, 0, 32767);
            const i32 alpha1 = roundLimited((valueA + (r1 - first) * d) * a, 0, 32767);
            blendVSpanLinear(alpha0, alpha1, c.r, c.g, c.b, x, r0, r1);
          }
        }
      }
    }
    if (x + 1 >= clipEnd)
      break;
  }
}

} // namespace kel

/*
 * Puts images, straight lines and curve records onto a render job's bitmap. The drawing functions
 * take window positions, allow for the job's origin and do nothing without a target. The other
 * functions prepare their input: lookUpViewImage picks an image, viewImageSize measures it,
 * alignImageCoord places it, and chooseFillRoutine sets the routine that runFill needs before it
 * can draw a record.
 */
#include "UI/Views/CViewDrawing.h"

#include "Other/Graphics/CColor.h"
#include "Other/Graphics/CImageSet.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// The first tile start on position + k x size not beyond start.
i64 firstTile(i64 position, i64 size, i64 start) {
  // Rounded so that the tile covers start: position 10, size 4, start 3 gives k = -2 and tile 2;
  // position 0, size 4, start 10 gives k = 2 and tile 8. The size must be positive.
  const i64 k = position > start ? -((position - start + size - 1) / size) : (start - position) / size;
  return position + k * size;
}

} // namespace

void drawImageList(CWindowRendererThread& job, const CPreparedImageList& list, i32 x, i32 y,
                   const CPixelRect& clip, bool tileX, bool tileY) {
  if (list.layers.count() == 0 || job.target == nullptr || isEmptyPixelRect(clip))
    return;
  auto drawAt = [&](i64 tx, i64 ty) {
    for (const CPreparedImage* layer : list.layers)
      if (layer != nullptr)
        job.target->drawImage(*layer, static_cast<i32>(tx - job.originX), static_cast<i32>(ty - job.originY), clip);
  };
  if (!tileX && !tileY) {
    drawAt(x, y);
    return;
  }
  // Tiling steps by this size, so with zero or less the loops would never reach their end. The
  // single draw above does not need it.
  if (list.width <= 0 || list.height <= 0)
    return;
  const i64 x0 = tileX ? firstTile(x, list.width, job.originX) : x;
  const i64 y0 = tileY ? firstTile(y, list.height, job.originY) : y;
  const i64 xEnd = tileX ? static_cast<i64>(job.originX) + job.width : x0 + 1;
  const i64 yEnd = tileY ? static_cast<i64>(job.originY) + job.height : y0 + 1;
  for (i64 ty = y0; ty < yEnd; ty += list.height)
    for (i64 tx = x0; tx < xEnd; tx += list.width)
      drawAt(tx, ty);
}

void drawStraightLine(CWindowRendererThread& job, i32 fromX, i32 fromY, i32 toX, i32 toY, const CColor& colour,
                      i32 shade, f64 strength) {
  const i32 alpha = fixedOpacity(strength * colour.opacity());
  if (alpha < kOpacityMin || job.target == nullptr)
    return;
  i32 r = 255;
  i32 g = 255;
  i32 b = 255;
  if (shade <= 255 && shade >= 0 && colour.shades() != nullptr) {
    const CColorShade& s = colour.shade(shade);
    r = s.red;
    g = s.green;
    b = s.blue;
  }
  // The line's fixed coordinate must lie in the clip; its span is cut to it.
  auto clipped = [](i32 at, i32 from, i32 to, i32 clipAt, i32 clipLength, i32 clipFrom, i32 clipSpan, i32& first,
                    i32& last) {
    if (at < clipAt || at >= clipAt + clipLength)
      return false;
    // Both ends are included, hence the - 1 below: a span from 120 to 40 in a clip from 0 with
    // length 100 becomes 40 to 99. A span wholly outside leaves first beyond last.
    first = std::max(std::min(from, to), clipFrom);
    last = std::min(std::max(from, to), clipFrom + clipSpan - 1);
    return first <= last;
  };
  const CPixelRect& c = job.clip;
  i32 first = 0;
  i32 last = 0;
  if (fromX != toX) {
    const i32 y = fromY - job.originY;
    if (clipped(y, fromX - job.originX, toX - job.originX, c.y, c.height, c.x, c.width, first, last))
      job.target->drawHLine(first, last, y, r, g, b, alpha);
  } else {
    const i32 x = fromX - job.originX;
    if (clipped(x, fromY - job.originY, toY - job.originY, c.x, c.width, c.y, c.height, first, last))
      job.target->drawVLine(x, first, last, r, g, b, alpha);
  }
}

const CImage* lookUpViewImage(const CImageSet* set, i32 index, bool useRange, const CString& range) {
  if (set == nullptr)
    return nullptr;
  // Added in 64 bits, so the sum cannot wrap into the valid range. A negative index is accepted as
  // long as the sum is not negative.
  const i64 number = i64(index) + (useRange ? set->findRange(range) : 0);
  if (number < 0 || number >= set->imageCount())
    return nullptr;
  const CImage* image = set->image(static_cast<i32>(number));
  return image != nullptr && image->layerCount() > 0 ? image : nullptr;
}

void viewImageSize(const CImage* image, f64 uiScale, bool scaled, f64& width, f64& height) noexcept {
  width = 0.0;
  height = 0.0;
  if (image == nullptr)
    return;
  // The image must have at least one layer, which lookUpViewImage ensures for what it returns.
  const CImageLayer& layer = *image->layer(0);
  const f64 factor = layer.inverseScale() * (scaled ? uiScale : 1.0);
  width = std::trunc((layer.width() + layer.widthExtension()) * factor);
  height = std::trunc((layer.height() + layer.heightExtension()) * factor);
}

i32 alignImageCoord(i32 position, i32 length, i32 size, i32 align) noexcept {
  if (align == 1)
    return position + length - size;
  if (align == 0) {
    // Length 10 and size 5 give 2.5 and an offset of 3; size 15 gives -2.5 and an offset of -3, so
    // an oversized image sticks out on both sides.
    const f64 half = (length - size) / 2.0;
    return position + static_cast<i32>(half >= 0.0 ? std::floor(half + 0.5) : -std::floor(0.5 - half));
  }
  return position;
}

void chooseFillRoutine(CFillRecord& record, bool isThin, bool isColumnCurve, bool isAreaFill, f64 drawOpacity) {
  if (record.count < 2) {
    record.routine = &CLinearBitmap::drawNothing;
    return;
  }
  // Scales the record in place, so a second call on the same record would apply drawOpacity twice.
  record.opacity *= drawOpacity;
  if (isThin) {
    if (!isColumnCurve)
      record.routine = &CLinearBitmap::drawThinPolyline;
    else
      record.routine = isAreaFill ? &CLinearBitmap::fillColumnCurve : &CLinearBitmap::traceColumnCurve;
  } else if (record.brush == nullptr) {
    // Thick strokes need a brush; the thin routines are chosen without looking at it.
    record.routine = &CLinearBitmap::drawNothing;
  } else {
    record.routine = isColumnCurve ? &CLinearBitmap::strokeColumnCurve : &CLinearBitmap::strokePolyline;
  }
}

void runFill(CWindowRendererThread& job, const CFillRecord& record) {
  if (record.routine == nullptr || job.target == nullptr)
    return;
  (job.target->*record.routine)(record, -job.originX, -job.originY, job.clip);
}

} // namespace kel

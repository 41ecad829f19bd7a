/*
 * Moves drawing requests from window into target coordinates by subtracting the job's origin, then
 * passes them to the job's bitmap with a clip that is already in target coordinates. Without a
 * target nothing is drawn. Curve fills take two steps: chooseFillRoutine stores a bitmap routine
 * in the record, and runFill calls it.
 */
#include "UI/CViewDrawing.h"

#include "Other/CColor.h"
#include "UI/PixelRowKernels.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// The first tile start on position + k x size not beyond start.
i64 firstTile(i64 position, i64 size, i64 start) {
  // Integer division rounds towards zero, so each branch divides a non-negative number. With size
  // 4, position 10 and start 3 give k = -2 and a tile at 2; position 2 and start 11 give k = 2 and
  // a tile at 10.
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
  // Tiling divides and steps by these sizes, so a zero would fail in firstTile or never end the
  // loops below.
  if (list.width <= 0 || list.height <= 0)
    return;
  const i64 x0 = tileX ? firstTile(x, list.width, job.originX) : x;
  const i64 y0 = tileY ? firstTile(y, list.height, job.originY) : y;
  // An untiled axis ends one past its start, which gives exactly one pass.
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
  const CPixelRect& c = job.clip;
  if (fromX != toX) {
    // Ends that differ in x give a horizontal line at fromY; toY goes unused.
    const i32 y = fromY - job.originY;
    if (y < c.y || y >= c.y + c.height)
      return;
    const i32 x1 = std::max(std::min(fromX, toX) - job.originX, c.x);
    const i32 x2 = std::min(std::max(fromX, toX) - job.originX, c.x + c.width - 1);
    if (x2 < x1)
      return;
    job.target->drawHLine(x1, x2, y, r, g, b, alpha);
  } else {
    const i32 x = fromX - job.originX;
    if (x < c.x || x >= c.x + c.width)
      return;
    const i32 y1 = std::max(std::min(fromY, toY) - job.originY, c.y);
    const i32 y2 = std::min(std::max(fromY, toY) - job.originY, c.y + c.height - 1);
    if (y2 < y1)
      return;
    job.target->drawVLine(x, y1, y2, r, g, b, alpha);
  }
}

i32 alignImageCoord(i32 position, i32 length, i32 size, i32 align) noexcept {
  if (align == 1)
    return position + length - size;
  if (align == 0) {
    // Halves round away from zero: length 10 and size 5 give 2.5 and an offset of 3, size 15 gives
    // -2.5 and -3.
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
  // Multiplies in place, so a second call on the same record would apply drawOpacity twice.
  record.opacity *= drawOpacity;
  if (isThin) {
    if (!isColumnCurve)
      record.routine = &CLinearBitmap::drawThinPolyline;
    else
      record.routine = isAreaFill ? &CLinearBitmap::fillColumnCurve : &CLinearBitmap::traceColumnCurve;
  } else if (record.brush == nullptr) {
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

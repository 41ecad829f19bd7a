/*
 * Readies a render job's state for the bitmap it will draw into and computes intersections of
 * pixel rectangles.
 */
#include "UI/Windows/CWindowRendererThread.h"

#include <algorithm>

namespace kel {

void CWindowRendererThread::begin(CLinearBitmap& bitmap, i32 x, i32 y) {
  originX = x;
  originY = y;
  width = bitmap.width();
  height = bitmap.height();
  clip = {0, 0, width, height};
  mainBitmap = &bitmap;
  target = &bitmap;
  // A failed resize is only logged; the job still points at the bitmap.
  for (CLinearBitmap* layer : {&opacityLayer, &morphSourceLayer, &morphTargetLayer})
    logAndDestroyError(layer->resize(width, height, false));
}

CPixelRect intersectPixelRects(const CPixelRect& a, const CPixelRect& b) noexcept {
  const i32 left = std::max(a.x, b.x);
  const i32 right = std::min(a.x + a.width, b.x + b.width);
  // Rectangles that merely touch are empty: 0 to 10 and 10 to 20 give left 10 and right 10.
  if (right <= left)
    return {a.x, a.y, 0, 0};
  const i32 top = std::max(a.y, b.y);
  const i32 bottom = std::min(a.y + a.height, b.y + b.height);
  if (bottom <= top)
    return {a.x, a.y, 0, 0};
  return {left, top, right - left, bottom - top};
}

} // namespace kel

/*
 * Works out which part of the bitmap lies under a dirty window rectangle and hands those pixels to
 * the platform presenter. blitArea does the geometry: it clips to the placement, widens to the
 * alignment grid, clips again to the existing pixels, then converts to bitmap and window
 * coordinates. blit presents that result, or nothing when there is no target or no visible area.
 */
#include "UI/Drawing/CLinearBitmapDC.h"

#include "UI/PlatformInterface/CUIPlatform.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

i32 lroundToInt(f64 v) noexcept {
  return static_cast<i32>(std::lround(v));
}

} // namespace

CError* CLinearBitmapDC::resize(i32 width, i32 height, bool clear) {
  return CLinearBitmap::resize(width, height, clear);
}

void CLinearBitmapDC::releaseImage() {
  CError* none = CLinearBitmap::resize(0, 0, false);
  (void)none; // emptying never fails
}

bool CLinearBitmapDC::blitArea(const CPixelRect& rect, CBlitArea& area) const {
  // The dirty rectangle within the placement, and within the pixels that
  // exist (a placement rounded up past the bitmap must not read beyond it).
  i32 left = std::max(rect.x, placement_.x);
  i32 top = std::max(rect.y, placement_.y);
  i32 right = std::min(rect.x + rect.width, placement_.x + placement_.width);
  i32 bottom = std::min(rect.y + rect.height, placement_.y + placement_.height);
  if (right <= left || bottom <= top)
    return false;
  const i32 a = alignment_;
  // Edges move outward to the grid in window pixels: with alignment 8, left 13 becomes 8 and right
  // 21 becomes 24.
  left -= left % a;
  top -= top % a;
  right = (right + a - 1) - (right + a - 1) % a;
  bottom = (bottom + a - 1) - (bottom + a - 1) % a;
  if (pixels() == nullptr)
    return false;
  // Widening can step outside the placement again, so the edges are cut once more, now against the
  // bitmap's own size.
  left = std::max(left, placement_.x);
  top = std::max(top, placement_.y);
  right = std::min(right, placement_.x + width());
  bottom = std::min(bottom, placement_.y + height());
  if (right <= left || bottom <= top)
    return false;
  area.source = {left - placement_.x, top - placement_.y, right - left, bottom - top};
  if (scale_ == 1.0) {
    area.destination = {left, top, right - left, bottom - top};
  } else {
    // Position and size are rounded separately, halves away from zero: at scale 2, left 3 and
    // width 5 give 2 and 3.
    area.destination = {lroundToInt(left / scale_), lroundToInt(top / scale_),
                        lroundToInt((right - left) / scale_), lroundToInt((bottom - top) / scale_)};
  }
  return true;
}

void CLinearBitmapDC::blit(CUIPlatformPresenter* target, const CPixelRect& rect) {
  CBlitArea area;
  if (target == nullptr || !blitArea(rect, area))
    return;
  const CPixelRect& s = area.source;
  const CPixelRect& d = area.destination;
  target->present(pixels(), stride(), {s.x, s.y, s.width, s.height}, {d.x, d.y, d.width, d.height});
}

} // namespace kel

/*
 * Converts scales, sizes and rectangles given as doubles into bounded whole numbers, so that cell
 * divisions and sector lookups stay in range.
 */
#include "UI/Drawing/CSectorGrid.h"

#include <algorithm>
#include <cmath>

namespace kel {

void CSectorRect::add(const CSectorRect& r) noexcept {
  if (r.isEmpty())
    return;
  if (isEmpty()) {
    *this = r;
    return;
  }
  // Edges are compared, not widths: x 0, width 10 joined with x 20, width 5 gives width 25, gap
  // included.
  const f64 left = std::min(x, r.x);
  const f64 top = std::min(y, r.y);
  const f64 right = std::max(x + width, r.x + r.width);
  const f64 bottom = std::max(y + height, r.y + r.height);
  *this = {left, top, right - left, bottom - top};
}

i32 CSectorGrid::stepOf(f64 scale) noexcept {
  // Far beyond any display's density; keeps the cell arithmetic inside 32 bits.
  const f64 limited = std::clamp(scale, 0.0, 1000.0);
  // The clamp lets NaN through, so it is caught here before lround.
  const i32 s = std::isnan(scale) ? 0 : static_cast<i32>(std::lround(100.0 * limited));
  if (s < 1)
    return 1;
  if (s % 100 == 0)
    return s / 100;
  if (s % 10 == 0)
    return s / 10;
  return s;
}

i32 CSectorGrid::pixelCount(f64 v) noexcept {
  // The negated test also sends NaN to 0.
  if (!(v > 0.0))
    return 0;
  return static_cast<i32>(std::lround(std::min(v, 1e9)));
}

CSectorRange CSectorGrid::getSectorRange(const CSectorRect& rect) const noexcept {
  CSectorRange range;
  if (rect.isEmpty() || columns_ == 0 || rows_ == 0)
    return range;
  // Doubles far outside the window are limited before the integer division;
  // they land on the border sectors either way.
  auto whole = [](f64 v) { return static_cast<i64>(std::clamp(v, -2e9, 2e9)); };
  auto place = [](i64 v, i32 count) { return static_cast<i32>(std::clamp<i64>(v, 0, count - 1)); };
  range.firstColumn = place(whole(std::floor(rect.x)) / cellWidth_, columns_);
  // The right edge is exclusive: with 240-pixel cells, x 230 and width 10 end at 240, and 239 /
  // 240 keeps column 0 last.
  range.lastColumn = place((whole(std::ceil(rect.x + rect.width)) - 1) / cellWidth_, columns_);
  range.firstRow = place(whole(std::floor(rect.y)) / cellHeight_, rows_);
  range.lastRow = place((whole(std::ceil(rect.y + rect.height)) - 1) / cellHeight_, rows_);
  return range;
}

} // namespace kel

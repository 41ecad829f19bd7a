#include "UI/Drawing/CFillRecord.h"

#include "Other/Graphics/CColor.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <cmath>

namespace kel {

namespace {

u32 outCode(const CClipWindow& w, f64 x, f64 y) noexcept {
  return (x < w.xmin ? 8u : 0u) | (x > w.xmax ? 4u : 0u) | (y < w.ymin ? 2u : 0u) | (y > w.ymax ? 1u : 0u);
}

u32 xCode(const CClipWindow& w, f64 x) noexcept { return (x < w.xmin ? 8u : 0u) | (x > w.xmax ? 4u : 0u); }
u32 yCode(const CClipWindow& w, f64 y) noexcept { return (y < w.ymin ? 2u : 0u) | (y > w.ymax ? 1u : 0u); }

} // namespace

bool clipSegment(const CClipWindow& window, f64& x0, f64& y0, f64& x1, f64& y1) noexcept {
  // A point that is not a number has no place on the window; it would reach
  // the pixel loops as an undefined integer otherwise.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return true;
  u32 c0 = outCode(window, x0, y0);
  u32 c1 = outCode(window, x1, y1);
  // Each move puts one end on a window edge; exact arithmetic needs at most
  // four, the bound only guards against rounding that keeps an end outside.
  for (int moves = 0; moves < 16; ++moves) {
    if ((c0 | c1) == 0)
      return false;
    if ((c0 & c1) != 0)
      return true;
    const bool first = c0 != 0;
    const u32 code = first ? c0 : c1;
    f64& x = first ? x0 : x1;
    f64& y = first ? y0 : y1;
    const f64 ax = x0, ay = y0, bx = x1, by = y1;
    u32 newCode = 0;
    if ((code & 12u) != 0) {
      const f64 edge = (code & 8u) != 0 ? window.xmin : window.xmax;
      y = ay + (by - ay) * (edge - ax) / (bx - ax);
      x = edge;
      newCode = yCode(window, y);
    } else {
      const f64 edge = (code & 2u) != 0 ? window.ymin : window.ymax;
      x = ax + (bx - ax) * (edge - ay) / (by - ay);
      y = edge;
      newCode = xCode(window, x);
    }
    (first ? c0 : c1) = newCode;
  }
  return true;
}

u32 packedShade(const CColor* colour, u32 shade) noexcept {
  if (colour == nullptr || colour->shades() == nullptr || shade >= 256)
    return 0xFFFFFFFFu;
  const CColorShade& s = colour->shade(static_cast<i32>(shade));
  return packPixel(s.red, s.green, s.blue);
}

} // namespace kel

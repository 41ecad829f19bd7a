#pragma once
// Rounding half away from zero, in the forms the views use for positions and
// counts. Each form keeps its own arithmetic, since drawn pixels depend on it.

#include "Core/KelTypes.h"
#include "Core/NumberText.h"

#include <cmath>

namespace kel {

// The framework's rounding rule (NumberText.h), under the name the views use.
inline f64 roundHalfAway(f64 v) noexcept { return roundAwayFromZero(v); }

// Equal to roundHalfAway for every number; a NaN keeps its sign.
inline f64 roundHalfAwayKeepingNaNSign(f64 x) noexcept {
  return x < 0.0 ? -std::floor(0.5 - x) : std::floor(x + 0.5);
}

// The caller keeps v inside the range of i32.
inline i32 roundHalfAwayToInt(f64 v) noexcept {
  return static_cast<i32>(roundAwayFromZero(v));
}

// Held within +-2e9.
inline i32 roundHalfAwayClamped(f64 v) noexcept {
  const f64 r = std::round(v);
  return r > 2e9 ? 2000000000 : (r < -2e9 ? -2000000000 : static_cast<i32>(r));
}

// To 1/128 pixel first, then to a whole pixel, so that sums of advances land
// on the same pixel.
inline f64 roundToPixel(f64 v) noexcept {
  return roundHalfAway(roundHalfAway(v * 128.0) / 128.0);
}
inline i32 snapToPixel(f64 v) noexcept {
  return static_cast<i32>(roundToPixel(v));
}

} // namespace kel

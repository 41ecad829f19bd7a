#pragma once
// Relative comparisons of doubles (two values count as equal within a few
// units of the last place of their sum) and the clamp to the unit range.

#include "Core/KelTypes.h"

#include <cmath>

namespace kel {

inline constexpr f64 kEpsilon = 2.2204461e-16;
// The tolerance written to three digits, which some comparisons use.
inline constexpr f64 kShortEpsilon = 2.22e-16;

inline bool nearlyEqual(f64 a, f64 b) noexcept {
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kEpsilon;
}
inline bool differs(f64 a, f64 b) noexcept {
  return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * kEpsilon;
}
// True for 0 only (and for infinities, whose scaled size stays infinite).
inline bool isZero(f64 v) noexcept {
  return std::fabs(v) <= std::fabs(v) * kEpsilon;
}

inline bool nearlyEqualShort(f64 a, f64 b) noexcept {
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kShortEpsilon;
}
inline bool differsShort(f64 a, f64 b) noexcept {
  return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * kShortEpsilon;
}
inline bool isZeroShort(f64 v) noexcept {
  return std::fabs(v) <= std::fabs(v) * kShortEpsilon;
}

// To [0, 1]; NaN passes through.
inline f64 clamp01(f64 v) noexcept {
  return v < 0.0 ? 0.0 : (1.0 < v ? 1.0 : v);
}

} // namespace kel

#pragma once

#include "Core/KelTypes.h"

#include <cmath>
#include <numbers>

namespace kel {

// Start of the recurrence that steps a raised-cosine crossfade over `length`
// samples without calling cos per sample: c <- coefficient * c - previous,
// from c = 0.5 and previous = 0.5 cos(pi / length). The fading weights are
// 0.5 + c (old) and 0.5 - c (new). Crossfades of the delay line, module swaps
// and filter coefficient glides all start here so they fade alike.
struct CRaisedCosineStart {
  f64 weight = 0.5;
  f64 previousWeight = 0.0;
  f64 coefficient = 0.0;
};

inline CRaisedCosineStart raisedCosineStart(i32 length) noexcept {
  const f64 c = std::cos(std::numbers::pi / length);
  return {0.5, 0.5 * c, 2.0 * c};
}

} // namespace kel

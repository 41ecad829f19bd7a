/*
 * Gives pi and two pi as compile-time doubles.
 */
#pragma once

#include "Core/KelTypes.h"

namespace kel {

inline constexpr f64 kPi = 3.141592653589793;
inline constexpr f64 kTwoPi = 6.283185307179586;

} // namespace kel

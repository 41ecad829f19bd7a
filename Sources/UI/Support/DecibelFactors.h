#pragma once
// Factors between natural logarithms of amplitudes and decibels.

#include "Core/KelTypes.h"

namespace kel {

inline constexpr f64 kDbPerLn = 8.685889638065037;   // 20 / ln 10
inline constexpr f64 kLnPerDb = 0.11512925464970229; // ln 10 / 20

} // namespace kel

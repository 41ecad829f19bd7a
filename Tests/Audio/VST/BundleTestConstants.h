#pragma once
// The product's host parameters the bundle tests address by identifier, and
// the sample rate of the tests that do not vary it.

#include "Core/KelTypes.h"

namespace kel::bundletest {

// Oversampling: "Auto;1X;2X;4X;8X", plain 0 to 4.
constexpr u32 kOversampling = 1;

// The program-change parameter, listed after the exposed ones, and the
// number of programs it selects from.
constexpr u32 kProgramId = 999;
constexpr i32 kProgramCount = 18;

constexpr f64 kRate = 44100.0;

} // namespace kel::bundletest

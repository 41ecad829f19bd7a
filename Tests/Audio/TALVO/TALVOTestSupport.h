#pragma once
// What the TALVO tests share: the lengths and offsets the kernel tests run
// at, and a noise signal.

#include "Core/KelTypes.h"

#include <vector>

namespace kel::talvotest {

// The kernel tests run every block length from 0 to kMaxLength at every start
// offset below kOffsets (in doubles); kRoom doubles hold the longest block at
// the last offset, and one more.
constexpr u32 kMaxLength = 67;
constexpr u32 kOffsets = 4;
constexpr u32 kRoom = kMaxLength + kOffsets + 1;

// n samples of noise in [-1, 1), the same for the same seed and salt; tests
// that draw from the same seeds keep their signals apart by the salt.
inline std::vector<f64> noise(u32 n, u32 seed, u32 salt = 3) {
  std::vector<f64> out(n);
  u32 s = seed * 2654435761u + salt;
  for (f64& v : out) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<f64>(s >> 8) / static_cast<f64>(1u << 24) * 2.0 - 1.0;
  }
  return out;
}

} // namespace kel::talvotest

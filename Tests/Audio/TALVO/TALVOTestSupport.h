#pragma once
// What the TALVO tests share: the lengths and offsets the kernel tests run
// at, a noise signal and the plain primed convolution the block filters
// stand in for.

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

// y[t] = sum_k h[k] x[t - delay - k], x before its start taken as x[0] (the
// block filters' priming).
inline std::vector<f64> primedConvolution(const std::vector<f64>& h, const std::vector<f64>& x, u32 delay) {
  std::vector<f64> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    f64 sum = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k) {
      const i64 at = static_cast<i64>(t) - static_cast<i64>(delay) - static_cast<i64>(k);
      sum += h[k] * (at < 0 ? x[0] : x[static_cast<std::size_t>(at)]);
    }
    y[t] = sum;
  }
  return y;
}

} // namespace kel::talvotest

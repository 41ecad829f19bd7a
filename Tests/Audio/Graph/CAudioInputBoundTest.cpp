// The input bound the wrapper runs over every host input buffer, against a
// plain sample-by-sample reference, at lengths around the vector width, on
// and off a vector boundary, with every kind of sample at every place.

#include "Audio/Graph/CAudioInputBound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kel {
namespace {

f64 reference(f64 x) {
  if (!std::isfinite(x))
    return 0.0;
  if (x > kInputSampleBound)
    return kInputSampleBound;
  if (x < -kInputSampleBound)
    return -kInputSampleBound;
  return x;
}

TEST(CAudioInputBoundTest, MatchesThePlainReferenceAtEveryLength) {
  constexpr f64 kMax = std::numeric_limits<f64>::max();
  constexpr f64 kInf = std::numeric_limits<f64>::infinity();
  const f64 kinds[] = {0.0,     -0.0,     0.25,  -0.75,  1e-310, -1e-310,  kInputSampleBound, -kInputSampleBound,
                       1.0e6 + 1.0, -2.0e6, 1e160, -1e300, kMax,   -kMax,    kInf,              -kInf,
                       std::numeric_limits<f64>::quiet_NaN(), -std::numeric_limits<f64>::quiet_NaN()};
  const size_t kindCount = std::size(kinds);
  // Starting on a 16-byte boundary (as pool buffers do) and off it.
  for (const u32 start : {2u, 1u}) {
    for (const u32 n : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 64u, 257u}) {
      for (size_t shift = 0; shift < kindCount; ++shift) {
        alignas(16) f64 x[257 + 4];
        for (u32 i = 0; i < n; ++i)
          x[start + i] = kinds[(i + shift) % kindCount];
        // Guards on both sides: the bound writes nothing outside its range.
        x[start - 1] = x[start + n] = kInf;
        f64 original[257 + 4];
        std::memcpy(original, x, sizeof x);
        boundInputSamples(x + start, n);
        EXPECT_TRUE(std::isinf(x[start - 1]) && std::isinf(x[start + n]));
        for (u32 i = 0; i < n; ++i) {
          const f64 expected = reference(original[start + i]);
          // Bit for bit, so the sign of a zero and the tiniest values pass as they are.
          EXPECT_EQ(std::memcmp(&x[start + i], &expected, sizeof(f64)), 0)
              << "start " << start << ", length " << n << ", sample " << i << ": " << original[start + i]
              << " gave " << x[start + i];
        }
      }
    }
  }
}

} // namespace
} // namespace kel

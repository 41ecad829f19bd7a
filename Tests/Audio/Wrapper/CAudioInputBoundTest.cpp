// The input bound the wrapper runs over every host input buffer, against a
// plain sample-by-sample reference, at lengths around the vector widths the
// compiler may use, with every kind of sample at every place.

#include "Audio/Wrapper/CAudioInputBound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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
  for (const u32 n : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 64u, 257u}) {
    for (size_t shift = 0; shift < kindCount; ++shift) {
      std::vector<f64> x(n + 2);
      for (u32 i = 0; i < n; ++i)
        x[i + 1] = kinds[(i + shift) % kindCount];
      // Guards on both sides: the bound writes nothing outside its range.
      x[0] = x[n + 1] = kInf;
      const std::vector<f64> original = x;
      boundInputSamples(x.data() + 1, n);
      EXPECT_TRUE(std::isinf(x[0]) && std::isinf(x[n + 1]));
      for (u32 i = 0; i < n; ++i) {
        const f64 expected = reference(original[i + 1]);
        // Bit for bit, so the sign of a zero and the tiniest values pass as they are.
        EXPECT_EQ(std::memcmp(&x[i + 1], &expected, sizeof(f64)), 0)
            << "length " << n << ", sample " << i << ": " << original[i + 1] << " gave " << x[i + 1];
      }
    }
  }
}

} // namespace
} // namespace kel

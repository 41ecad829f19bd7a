// The spectrum analysis kernels against their plain formulas, one value at a
// time: every length and start offset, bit for bit, and nothing written
// outside the values asked for.

#include "Audio/TALVO/TALVOSpectrumKernels.h"
#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

using talvotest::kMaxLength;
using talvotest::kOffsets;
using talvotest::kRoom;
using talvotest::noise;

// Bitwise equality that also holds for two NaNs of the same bits.
::testing::AssertionResult sameBitsAs(f64 got, f64 want) {
  // Comparing bytes also tells 0.0 from -0.0, which == would not.
  if (std::memcmp(&got, &want, sizeof got) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " instead of " << want;
}

TEST(TALVOSpectrumKernelsTest, WindowingDivisionAndMagnitudesAreTheirFormulasBitForBit) {
  for (u32 n = 0; n <= kMaxLength; ++n) {
    for (u32 offset = 0; offset < kOffsets; ++offset) {
      // The arrays are longer than the values asked for, so the places around them can be checked
      // as well.
      const std::vector<f64> x = noise(kRoom, n, 11);
      const std::vector<f64> w = noise(kRoom, n + 50, 11);
      std::vector<f64> windowed(kRoom, 7.0);
      windowFrame(windowed.data() + offset, w.data() + offset, x.data() + offset, n);
      std::vector<f64> divided(kRoom, 7.0);
      // Bit for bit this has to be a true division: multiplying by a rounded 1 / 3.7 could differ
      // in the last bit.
      divideSpectrum(divided.data() + offset, x.data() + offset, 3.7, n);
      for (u32 i = 0; i < kRoom; ++i) {
        const bool inside = i >= offset && i < offset + n;
        ASSERT_TRUE(sameBitsAs(windowed[i], inside ? w[i] * x[i] : 7.0)) << n << " " << offset << " " << i;
        ASSERT_TRUE(sameBitsAs(divided[i], inside ? x[i] / 3.7 : 7.0)) << n << " " << offset << " " << i;
      }
      if (n < 2 || n % 2 != 0)
        continue;
      // A packed spectrum of n values has n/2 + 1 magnitudes.
      std::vector<f64> m(kRoom, 7.0);
      packedMagnitudes(m.data() + offset, x.data() + offset, n);
      const f64* p = x.data() + offset;
      // With n = 8 and offset 1, m[1] is the size of p[0], m[5] that of p[1], and m[2] to m[4]
      // come from the pairs p[2] p[3] to p[6] p[7]. The two end values are real and share the
      // first pair; the rest must still be 7.0.
      for (u32 i = 0; i < kRoom; ++i) {
        f64 want = 7.0;
        if (i == offset)
          want = std::fabs(p[0]);
        else if (i == offset + n / 2)
          want = std::fabs(p[1]);
        else if (i > offset && i < offset + n / 2)
          want = std::sqrt(p[2 * (i - offset)] * p[2 * (i - offset)] +
                           p[2 * (i - offset) + 1] * p[2 * (i - offset) + 1]);
        ASSERT_TRUE(sameBitsAs(m[i], want)) << n << " " << offset << " " << i;
      }
    }
  }
}

TEST(TALVOSpectrumKernelsTest, EachAccumulationRuleIsItsFormulaBitForBitOverFrames) {
  // Rule 3 keeps m or averages, rule 1 keeps the larger: frames whose
  // magnitudes equal the accumulation test the ties; an unknown rule averages.
  const f64 c = 0.37;
  for (const i32 type : {0, 1, 2, 3, 4, -1, 9}) {
    for (u32 n = 0; n <= kMaxLength; ++n) {
      for (u32 offset = 0; offset < kOffsets; ++offset) {
        std::vector<f64> a(kRoom, 7.0), b(kRoom, 5.0);
        std::vector<f64> wantA = a, wantB = b;
        // Only the values in range start from zero; 7.0 and 5.0 remain around them as markers.
        for (u32 i = offset; i < offset + n; ++i)
          a[i] = wantA[i] = b[i] = wantB[i] = 0.0;
        // Later frames build on the accumulation of earlier ones, so an error in what is kept
        // shows.
        for (u32 frame = 0; frame < 4; ++frame) {
          std::vector<f64> m = noise(kRoom, 31 * n + frame, 13);
          for (f64& v : m)
            v = std::fabs(v);
          // By now the accumulation is no longer zero; every second magnitude is set equal to it
          // to make the ties.
          if (frame == 2)
            for (u32 i = offset; i < offset + n; i += 2)
              m[i] = wantA[i];
          accumulateSpectrum(type, a.data() + offset, b.data() + offset, m.data() + offset, c, n);
          for (u32 i = offset; i < offset + n; ++i) {
            f64& A = wantA[i];
            f64& B = wantB[i];
            switch (type) {
            case 1:
              A = std::max(A, m[i]);
              break;
            case 2:
              A += m[i];
              break;
            case 3:
              // Rises at once and falls slowly: from 1, a magnitude of 0.5 gives 1 - 0.5 * 0.37 =
              // 0.815.
              A = m[i] > A ? m[i] : A + (m[i] - A) * c;
              break;
            case 4: {
              // B is a running mean and must move first, since the deviation is taken from the new
              // mean. A holds a root, so it is squared before averaging: from zero, m = 1 gives B
              // = 0.37, d = 0.63 and A about 0.383.
              B += (m[i] - B) * c;
              const f64 d = m[i] - B;
              A = std::sqrt(std::fabs((d * d - A * A) * c + A * A));
              break;
            }
            default:
              // The grouping is part of what is tested: A * (1 - c) + m * c is equal on paper but
              // rounds differently.
              A += (m[i] - A) * c;
            }
          }
          // Covers the whole of both arrays, so b must also stay unchanged under every rule but 4.
          for (u32 i = 0; i < kRoom; ++i) {
            ASSERT_TRUE(sameBitsAs(a[i], wantA[i])) << type << " " << n << " " << offset << " " << frame << " " << i;
            ASSERT_TRUE(sameBitsAs(b[i], wantB[i])) << type << " " << n << " " << offset << " " << frame << " " << i;
          }
        }
      }
    }
  }
}

} // namespace
} // namespace kel

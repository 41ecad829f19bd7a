// The direct-form FIR sums in every form this processor can run: the sums of
// a plain loop to rounding, the same bits in each form at every tap count,
// output count, start, stride and address alignment, no write outside the
// places asked for, and the two-phase sums equal to the full sums over a
// zero-stuffed window bit for bit; the same for the folded sums of
// symmetric taps, which also equal their phases' sums over zero-stuffed
// windows.

#include "Audio/TALVO/TALVOFIRKernels.h"
#include "Audio/TALVO/TALVOProcessor.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

using talvotest::noise;

bool sameBits(f64 a, f64 b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

using CCorrelate = void (*)(const f64*, u32, const f64*, f64*, u32, u32, u32) noexcept;
using CCorrelatePhases = void (*)(const f64*, u32, const f64*, f64*, u32) noexcept;

std::vector<CCorrelate> correlateForms() {
  std::vector<CCorrelate> forms = {firCorrelate, talvo::firCorrelateBaseline};
  if (talvoHaveAVX2())
    forms.push_back(talvo::firCorrelateAVX2);
  return forms;
}

std::vector<CCorrelatePhases> phaseForms() {
  std::vector<CCorrelatePhases> forms = {firCorrelatePhases, talvo::firCorrelatePhasesBaseline};
  if (talvoHaveAVX2())
    forms.push_back(talvo::firCorrelatePhasesAVX2);
  return forms;
}

// Tap counts of the short filters and around the widths the forms work in;
// output counts around their group sizes (eight and sixteen, and the two
// together) and a block's worth.
constexpr u32 kTaps[] = {1, 2, 3, 5, 8, 35, 36, 71, 96};
constexpr u32 kCounts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 31, 32, 33, 64, 67};

TEST(TALVOFIRKernelsTest, EveryFormGivesThePlainSumsToRoundingAndTheSameBits) {
  const std::vector<CCorrelate> forms = correlateForms();
  constexpr f64 kUntouched = 1234.5;
  for (u32 taps : kTaps)
    for (u32 count : kCounts)
      for (u32 stride : {1u, 2u, 3u})
        for (u32 first : {0u, 1u})
          for (u32 misalign : {0u, 1u, 3u}) {
            const u32 span = count == 0 ? first : (count - 1) * stride + first + 1;
            const std::vector<f64> r = noise(taps + misalign, taps, 11);
            const std::vector<f64> x = noise(span + taps + misalign, count + 7 * taps, 11);
            std::vector<f64> want(span, kUntouched);
            for (u32 k = 0; k < count; ++k) {
              long double sum = 0.0L;
              for (u32 j = 0; j < taps; ++j)
                sum += static_cast<long double>(r[misalign + j]) * x[misalign + first + k * stride + j];
              want[first + k * stride] = static_cast<f64>(sum);
            }
            std::vector<f64> baseline;
            for (std::size_t f = 0; f < forms.size(); ++f) {
              std::vector<f64> y(span + misalign, kUntouched);
              forms[f](r.data() + misalign, taps, x.data() + misalign, y.data() + misalign, count, first,
                       stride);
              y.erase(y.begin(), y.begin() + misalign);
              for (u32 i = 0; i < span; ++i) {
                SCOPED_TRACE(::testing::Message()
                             << "form " << f << " taps " << taps << " count " << count << " stride " << stride
                             << " first " << first << " misalign " << misalign << " at " << i);
                const bool computed = i >= first && (i - first) % stride == 0;
                if (!computed) {
                  ASSERT_EQ(y[i], kUntouched);
                  continue;
                }
                ASSERT_NEAR(y[i], want[i], 1e-14 * taps);
                if (f > 0) {
                  ASSERT_TRUE(sameBits(y[i], baseline[i])) << y[i] << " " << baseline[i];
                }
              }
              if (f == 0)
                baseline = y;
            }
          }
}

TEST(TALVOFIRKernelsTest, PhaseSumsRunTapAfterTapAndEqualTheFullSumsOverZeroStuffedWindows) {
  const std::vector<CCorrelatePhases> forms = phaseForms();
  for (u32 phaseTaps : {1u, 2u, 3u, 5u, 18u, 36u, 48u})
    for (u32 count : kCounts)
      for (u32 misalign : {0u, 1u, 2u}) {
        const std::vector<f64> h = noise(2 * phaseTaps, phaseTaps, 11);
        // r0011 as the filter lays it out: phase q holds h[2i + q], reversed,
        // each tap twice.
        std::vector<f64> r0011(4 * phaseTaps + misalign);
        for (u32 i = 0; i < phaseTaps; ++i) {
          const u32 k0 = 2 * (phaseTaps - 1 - i);
          r0011[misalign + 4 * i] = r0011[misalign + 4 * i + 1] = h[k0];
          r0011[misalign + 4 * i + 2] = r0011[misalign + 4 * i + 3] = h[k0 + 1];
        }
        const std::vector<f64> x = noise(count + phaseTaps + misalign, count + phaseTaps, 11);
        // The same window zero-stuffed, and each phase's taps interleaved with
        // the other's: the full sum at every even place is that phase's output.
        std::vector<f64> stuffed(2 * (count + phaseTaps), 0.0);
        for (u32 t = 0; t < count + phaseTaps; ++t)
          stuffed[2 * t] = x[misalign + t];
        std::vector<f64> full[2];
        for (u32 q = 0; q < 2; ++q) {
          std::vector<f64> g(2 * phaseTaps);
          for (u32 j = 0; j < phaseTaps; ++j) {
            g[2 * j] = r0011[misalign + 4 * j + 2 * q];
            g[2 * j + 1] = r0011[misalign + 4 * j + 2 * (1 - q)];
          }
          full[q].assign(2 * count, 0.0);
          if (count > 0)
            talvo::firCorrelateBaseline(g.data(), 2 * phaseTaps, stuffed.data(), full[q].data(), count, 0, 2);
        }
        for (std::size_t f = 0; f < forms.size(); ++f) {
          std::vector<f64> y(2 * count + misalign, 0.0);
          forms[f](r0011.data() + misalign, phaseTaps, x.data() + misalign, y.data() + misalign, count);
          for (u32 i = 0; i < count; ++i) {
            f64 s0 = 0.0, s1 = 0.0;
            for (u32 j = 0; j < phaseTaps; ++j) {
              s0 += r0011[misalign + 4 * j] * x[misalign + i + j];
              s1 += r0011[misalign + 4 * j + 2] * x[misalign + i + j];
            }
            SCOPED_TRACE(::testing::Message() << "form " << f << " taps " << phaseTaps << " count " << count
                                              << " misalign " << misalign << " at " << i);
            ASSERT_TRUE(sameBits(y[misalign + 2 * i], s0)) << y[misalign + 2 * i] << " " << s0;
            ASSERT_TRUE(sameBits(y[misalign + 2 * i + 1], s1)) << y[misalign + 2 * i + 1] << " " << s1;
            ASSERT_TRUE(sameBits(y[misalign + 2 * i], full[0][2 * i]));
            ASSERT_TRUE(sameBits(y[misalign + 2 * i + 1], full[1][2 * i]));
          }
        }
      }
}

std::vector<CCorrelate> symmetricForms() {
  std::vector<CCorrelate> forms = {firCorrelateSymmetric, talvo::firCorrelateSymmetricBaseline};
  if (talvoHaveFMA())
    forms.push_back(talvo::firCorrelateSymmetricFMA);
  if (talvoHaveAVX512())
    forms.push_back(talvo::firCorrelateSymmetricAVX512);
  return forms;
}

using CCorrelateSymmetricPhases = void (*)(const f64*, const f64*, u32, const f64*, f64*, u32) noexcept;

std::vector<CCorrelateSymmetricPhases> symmetricPhaseForms() {
  std::vector<CCorrelateSymmetricPhases> forms = {firCorrelateSymmetricPhases,
                                                   talvo::firCorrelateSymmetricPhasesBaseline};
  if (talvoHaveFMA())
    forms.push_back(talvo::firCorrelateSymmetricPhasesFMA);
  if (talvoHaveAVX512())
    forms.push_back(talvo::firCorrelateSymmetricPhasesAVX512);
  return forms;
}

// taps values of noise, mirrored: r[j] == r[taps - 1 - j].
std::vector<f64> symmetricNoise(u32 taps, u32 seed) {
  std::vector<f64> r = noise(taps, seed, 13);
  for (u32 j = 0; j < taps / 2; ++j)
    r[taps - 1 - j] = r[j];
  return r;
}

TEST(TALVOFIRKernelsTest, SymmetricFormsGiveThePlainSumsToRoundingAndTheSameBits) {
  const std::vector<CCorrelate> forms = symmetricForms();
  constexpr f64 kUntouched = 1234.5;
  // Past the shared counts, the ones that reach the lane-major form of kept
  // outputs at each of its sizes, and lengths up to and past its longest.
  std::vector<u32> counts(std::begin(kCounts), std::end(kCounts));
  counts.insert(counts.end(), {128u, 129u, 200u, 256u, 450u, 512u, 1000u});
  for (u32 taps : {1u, 2u, 3u, 4u, 5u, 7u, 32u, 33u, 65u, 67u, 71u, 96u, 128u, 129u})
    for (u32 count : counts)
      for (u32 stride : {1u, 2u, 3u})
        for (u32 first : {0u, 1u})
          for (u32 misalign : {0u, 1u, 3u}) {
            const u32 span = count == 0 ? first : (count - 1) * stride + first + 1;
            const std::vector<f64> r = symmetricNoise(taps, taps + misalign);
            const std::vector<f64> x = noise(span + taps + misalign, count + 7 * taps, 17);
            std::vector<f64> baseline;
            for (std::size_t f = 0; f < forms.size(); ++f) {
              std::vector<f64> y(span + misalign, kUntouched);
              forms[f](r.data(), taps, x.data() + misalign, y.data() + misalign, count, first, stride);
              y.erase(y.begin(), y.begin() + misalign);
              for (u32 i = 0; i < span; ++i) {
                SCOPED_TRACE(::testing::Message()
                             << "form " << f << " taps " << taps << " count " << count << " stride " << stride
                             << " first " << first << " misalign " << misalign << " at " << i);
                if (i < first || (i - first) % stride != 0) {
                  ASSERT_EQ(y[i], kUntouched);
                  continue;
                }
                long double sum = 0.0L;
                for (u32 j = 0; j < taps; ++j)
                  sum += static_cast<long double>(r[j]) * x[misalign + i + j];
                ASSERT_NEAR(y[i], static_cast<f64>(sum), 1e-14 * taps);
                if (f > 0) {
                  ASSERT_TRUE(sameBits(y[i], baseline[i])) << y[i] << " " << baseline[i];
                }
              }
              if (f == 0)
                baseline = y;
            }
          }
}

// An odd-length symmetric filter over a zero-stuffed window: its phases
// summed over the non-zero samples alone give the full folded sums bit for
// bit, at every even and odd place, in every form and alignment.
TEST(TALVOFIRKernelsTest, SymmetricPhaseSumsEqualTheFullFoldedSumsOverZeroStuffedWindows) {
  // Counts past 64, 128, 256 and 512 and lengths up to and past a 64-tap phase reach
  // every form the processors take, the lane-major one at each of its sizes.
  for (u32 taps : {3u, 5u, 7u, 33u, 65u, 67u, 71u, 97u, 127u, 129u})
    for (u32 count : {0u, 1u, 3u, 4u, 5u, 8u, 15u, 16u, 17u, 33u, 64u, 128u, 200u, 256u, 321u, 512u, 1000u}) {
      const std::vector<f64> h = symmetricNoise(taps, taps);
      const u32 phase0 = (taps + 1) / 2;
      std::vector<f64> h0, h1;
      for (u32 j = 0; j < taps; ++j)
        (j % 2 == 0 ? h0 : h1).push_back(h[j]);
      const std::vector<f64> x = noise(count + phase0, count + 1, 23);
      std::vector<f64> stuffed(2 * (count + phase0), 0.0);
      for (u32 t = 0; t < count + phase0; ++t)
        stuffed[2 * t] = x[t];
      std::vector<f64> full(2 * count);
      talvo::firCorrelateSymmetricBaseline(h.data(), taps, stuffed.data(), full.data(), 2 * count, 0, 1);
      for (const CCorrelateSymmetricPhases form : symmetricPhaseForms())
        for (u32 misalign : {0u, 1u, 3u}) {
          std::vector<f64> shifted(misalign, 0.0), y(2 * count + misalign, 1234.5);
          shifted.insert(shifted.end(), x.begin(), x.end());
          form(h0.data(), h1.data(), phase0, shifted.data() + misalign, y.data() + misalign, count);
          for (u32 i = 0; i < 2 * count; ++i)
            ASSERT_TRUE(sameBits(y[misalign + i], full[i]))
                << "taps " << taps << " count " << count << " misalign " << misalign << " at " << i << ": "
                << y[misalign + i] << " " << full[i];
        }
    }
}

// The rate stages' moves and the interleaving of two phases: the plain
// loops' values bit for bit (zero-stuffing by 2 is x + x) in every form, at
// every count and alignment, nothing written past the places asked for,
// nothing read past the last even source value (the source ends there: a
// sanitizer build sees any read beyond).
TEST(TALVOFIRKernelsTest, StuffingEvenCopiesAndInterleavingMoveTheValuesExactly) {
  using CStuff = void (*)(f64*, const f64*, f64, u32) noexcept;
  using CEvens = void (*)(f64*, const f64*, u32) noexcept;
  using CInterleave = void (*)(f64*, const f64*, const f64*, u32) noexcept;
  std::vector<CStuff> stuffs = {stuffZeros, talvo::stuffZerosBaseline};
  std::vector<CEvens> evens = {copyEvens, talvo::copyEvensBaseline};
  std::vector<CInterleave> interleaves = {interleavePhases, talvo::interleavePhasesBaseline};
  if (talvoHaveAVX2()) {
    stuffs.push_back(talvo::stuffZerosAVX2);
    evens.push_back(talvo::copyEvensAVX2);
    interleaves.push_back(talvo::interleavePhasesAVX2);
  }
  if (talvoHaveAVX512()) {
    stuffs.push_back(talvo::stuffZerosAVX512);
    evens.push_back(talvo::copyEvensAVX512);
    interleaves.push_back(talvo::interleavePhasesAVX512);
  }
  constexpr f64 kUntouched = 1234.5;
  for (u32 count = 0; count <= 41; ++count)
    for (u32 misalign : {0u, 1u, 3u}) {
      std::vector<f64> x = noise(misalign + count, count + 3, 29);
      if (count > 2)
        x[misalign + 2] = -0.0;
      for (const CStuff form : stuffs) {
        std::vector<f64> y(misalign + 2 * count + 1, kUntouched);
        form(y.data() + misalign, x.data() + misalign, 2.0, count);
        for (u32 i = 0; i < count; ++i) {
          ASSERT_TRUE(sameBits(y[misalign + 2 * i], x[misalign + i] + x[misalign + i])) << count << " at " << i;
          ASSERT_TRUE(sameBits(y[misalign + 2 * i + 1], 0.0)) << count << " at " << i;
        }
        ASSERT_EQ(y.back(), kUntouched) << count;
        for (u32 i = 0; i < misalign; ++i)
          ASSERT_EQ(y[i], kUntouched) << count;
      }
      const std::vector<f64> source = noise(misalign + (count == 0 ? 0 : 2 * count - 1), count + 5, 31);
      for (const CEvens form : evens) {
        std::vector<f64> y(misalign + count + 1, kUntouched);
        form(y.data() + misalign, source.data() + misalign, count);
        for (u32 i = 0; i < count; ++i)
          ASSERT_TRUE(sameBits(y[misalign + i], source[misalign + 2 * i])) << count << " at " << i;
        ASSERT_EQ(y.back(), kUntouched) << count;
      }
      const std::vector<f64> a = noise(misalign + count, count + 7, 37);
      const std::vector<f64> b = noise(count, count + 9, 41);
      for (const CInterleave form : interleaves) {
        std::vector<f64> y(misalign + 2 * count + 1, kUntouched);
        form(y.data() + misalign, a.data() + misalign, b.data(), count);
        for (u32 i = 0; i < count; ++i) {
          ASSERT_TRUE(sameBits(y[misalign + 2 * i], a[misalign + i])) << count << " at " << i;
          ASSERT_TRUE(sameBits(y[misalign + 2 * i + 1], b[i])) << count << " at " << i;
        }
        ASSERT_EQ(y.back(), kUntouched) << count;
        for (u32 i = 0; i < misalign; ++i)
          ASSERT_EQ(y[i], kUntouched) << count;
      }
    }
}

} // namespace
} // namespace kel

// The dynamics and shaping kernels held against plain per-sample forms at
// every length from 0 to 67 and every start offset of four doubles; stateful
// kernels run in two calls (split in the middle) against one pass of the
// reference, so their state carries over between blocks.

#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Audio/TALVO/TALVOElementKernels.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kel {
namespace {

using talvotest::kMaxLength;
using talvotest::kOffsets;
using talvotest::kRoom;

// in[k] points at input k; out gets n samples.
using Run = std::function<void(f64* out, const f64* const* in, u32 first, u32 n)>;

// A repeatable signal; arg changes the phase of one part and the frequency of the other, so the
// inputs differ and a kernel that mixes them up is noticed. For example, sample(0, 0) is 0.7, and
// a bias of -0.6 centres the signals on zero.
f64 sample(u32 i, u32 arg) {
  return 0.6 + 0.55 * std::sin(1.3 * i + 0.7 * arg) + 0.1 * std::cos(0.37 * i * (arg + 1));
}

// The kernel (called over [0, n/2) and [n/2, n)) against the reference over
// [0, n), on positive inputs (or signed ones, shifted by bias), and nothing
// written outside.
void expectMatches(const std::string& name, const Run& kernel, const Run& reference, f64 bias = 0.0,
                   f64 tolerance = 0.0) {
  for (u32 n = 0; n <= kMaxLength; ++n) {
    for (u32 offset = 0; offset < kOffsets; ++offset) {
      std::vector<f64> inputs[4];
      const f64* in[4];
      for (u32 k = 0; k < 4; ++k) {
        inputs[k].assign(kRoom, 0.0);
        for (u32 i = 0; i < n; ++i)
          inputs[k][offset + i] = sample(i, k) + bias;
        in[k] = inputs[k].data() + offset;
      }
      // Both buffers start with the same marker and are compared over their whole length, so a
      // write before or after the block shows up as a difference from -7.
      std::vector<f64> got(kRoom, -7.0);
      std::vector<f64> want(kRoom, -7.0);
      const u32 half = n / 2;
      // Passes first = 0, which stateful kernels take as the sign to reset. For n of 0 or 1 the
      // half is empty and the second call gets first = 0 as well; that second reset changes
      // nothing, since no sample has been processed yet. For n = 67 the calls take 33 and 34
      // samples.
      kernel(got.data() + offset, in, 0, half);
      const f64* rest[4] = {in[0] + half, in[1] + half, in[2] + half, in[3] + half};
      kernel(got.data() + offset + half, rest, half, n - half);
      reference(want.data() + offset, in, 0, n);
      for (u32 i = 0; i < kRoom; ++i) {
        const f64 g = got[i], w = want[i];
        // Plain equality comes first because the difference of two equal infinities is NaN and
        // would fail the tolerance test. The tolerance is absolute up to a magnitude of 1 and
        // relative above it; the default of 0 demands equal values.
        const bool same = g == w || (std::isnan(g) && std::isnan(w)) ||
                          std::fabs(g - w) <= tolerance * std::max(1.0, std::fabs(w));
        ASSERT_TRUE(same) << name << " n " << n << " offset " << offset << " at " << i << ": " << g << " vs " << w;
      }
    }
  }
}

TEST(TALVODynamicsKernels, GainCurveMatchesItsPlainFormInEveryVariant) {
  const CTALVOGainCurve curve = makeGainCurve(-6.0, 0.25, 4.0);
  for (bool downward : {false, true})
    for (bool inverse : {false, true}) {
      const TALVOGainCurveKernel kernel = TALVO_gainCurveKernel(downward, inverse);
      // The bias of -0.3 pushes some levels below zero: sample(4, 0) is about 0.12 and becomes
      // about -0.18. Its logarithm is NaN, both knee comparisons fail, g stays 0 and the expected
      // output is 1, so the kernel has to treat such levels the same way.
      expectMatches(
          "curve" + std::to_string(downward) + std::to_string(inverse),
          [&](f64* out, const f64* const* in, u32, u32 n) { kernel(out, in[0], curve, n); },
          [&](f64* out, const f64* const* in, u32, u32 n) {
            for (u32 i = 0; i < n; ++i) {
              // The factor is 20 / ln 10, so an amplitude of 0.5 becomes about -6.02 dB; the
              // factor in the last line, ln 10 / 20, turns the gain back into an amplitude ratio.
              const f64 level = std::log(in[0][i]) * 8.685889638065037;
              // The distance past the threshold, counted positive below it for a downward curve
              // and above it otherwise, so one knee formula serves both directions.
              const f64 v = downward ? curve.threshold - level : level - curve.threshold;
              f64 g = 0.0;
              // Three regions: a straight line from kneeEnd on, a circular arc inside the knee,
              // and no gain change at or below kneeStart. The line is tested first, so v equal to
              // kneeEnd belongs to it.
              if (v >= curve.kneeEnd)
                g = curve.slope * v;
              else if (v > curve.kneeStart)
                g = curve.centre + std::sqrt(curve.radiusSquared - std::pow(v - curve.kneeStart, 2.0));
              out[i] = std::exp((inverse ? -g : g) * 0.11512925464970228);
            }
          },
          -0.3, 1e-13);
    }
}

// Every two-channel routine of the stereo modules against its one-channel
// routine run on each channel alone: the same bits at every length and start
// offset, nothing written past the block, with the destinations apart and in
// place (each channel's first source).
TEST(TALVODynamicsKernels, PairRoutinesGiveEachChannelItsOneChannelResult) {
  using PairRun = std::function<void(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                                     u32 n)>;
  // The one-channel routine with channel c's settings.
  using OneRun = std::function<void(u32 c, f64* out, const f64* a, const f64* x, u32 n)>;
  // One routine in both forms with a common signature; those that need a single source ignore x.
  // The settings are bound inside the callables, and c selects the channel's settings in the
  // one-channel form.
  struct CRoutine {
    std::string name;
    PairRun pair;
    OneRun one;
  };
  // The channels get different factors, one of them negative, so a pair routine that applied one
  // channel's setting to both would fail.
  const f64 scales[2] = {0.75, -1.5};
  std::vector<CRoutine> routines = {
      {"scale",
       [&](f64* oA, const f64* a, const f64*, f64* oB, const f64* b, const f64*, u32 n) {
         TALVO_scaleBufferPair(oA, a, scales[0], oB, b, scales[1], n);
       },
       [&](u32 c, f64* o, const f64* a, const f64*, u32 n) { TALVO_scaleBuffer(o, a, scales[c], n); }},
      {"mul", &TALVO_mulBuffersPair, [](u32, f64* o, const f64* a, const f64* x, u32 n) { TALVO_mulBuffers(o, a, x, n); }},
      {"div", &TALVO_divBuffersPair, [](u32, f64* o, const f64* a, const f64* x, u32 n) { TALVO_divBuffers(o, a, x, n); }},
      {"mulcomplement", &TALVO_mulcomplementPair,
       [](u32, f64* o, const f64* a, const f64* x, u32 n) { TALVO_mulcomplement(o, a, x, n); }},
  };
  const CTALVOGainCurve curves[2] = {makeGainCurve(-6.0, 0.25, 4.0), makeGainCurve(-2.0, 0.5, 0.0)};
  for (bool downward : {false, true})
    for (bool inverse : {false, true}) {
      const TALVOGainCurvePairKernel pair = TALVO_gainCurvePairKernel(downward, inverse);
      const TALVOGainCurveKernel one = TALVO_gainCurveKernel(downward, inverse);
      // The kernel pointers are captured by value because pair and one end with each turn of the
      // loop, while the list is used after it. The curves live until the end of the test, so a
      // reference to them is enough.
      routines.push_back({"curve" + std::to_string(downward) + std::to_string(inverse),
                          [&curves, pair](f64* oA, const f64* a, const f64*, f64* oB, const f64* b, const f64*,
                                          u32 n) { pair(oA, a, curves[0], oB, b, curves[1], n); },
                          [&curves, one](u32 c, f64* o, const f64* a, const f64*, u32 n) { one(o, a, curves[c], n); }});
    }
  for (const CRoutine& routine : routines)
    for (bool inPlace : {false, true})
      for (u32 n = 0; n <= kMaxLength; ++n)
        for (u32 offset = 0; offset < kOffsets; ++offset) {
          // Sources 0 and 1 are channel A's, 2 and 3 channel B's.
          std::vector<f64> src[4];
          for (u32 k = 0; k < 4; ++k) {
            // The surroundings carry the same marker as the outputs, so a source value picked up
            // from outside the block would disturb the result.
            src[k].assign(kRoom, -7.0);
            for (u32 i = 0; i < n; ++i)
              src[k][offset + i] = sample(i, k) - (k % 2 == 0 ? 0.3 : 0.0);
          }
          std::vector<f64> got[2] = {std::vector<f64>(kRoom, -7.0), std::vector<f64>(kRoom, -7.0)};
          std::vector<f64> want[2] = {got[0], got[1]};
          // The pair routine works on copies of the first sources. In place it overwrites them,
          // while src stays intact for the one-channel runs and for the check of the slots around
          // the block.
          std::vector<f64> firsts[2] = {src[0], src[2]};
          f64* outA = inPlace ? firsts[0].data() : got[0].data();
          f64* outB = inPlace ? firsts[1].data() : got[1].data();
          routine.pair(outA + offset, firsts[0].data() + offset, src[1].data() + offset, outB + offset,
                       firsts[1].data() + offset, src[3].data() + offset, n);
          routine.one(0, want[0].data() + offset, src[0].data() + offset, src[1].data() + offset, n);
          routine.one(1, want[1].data() + offset, src[2].data() + offset, src[3].data() + offset, n);
          for (u32 c = 0; c < 2; ++c) {
            const f64* result = c == 0 ? outA : outB;
            for (u32 i = 0; i < kRoom; ++i) {
              // In place, the slots outside the block keep the source's.
              const f64 w = i >= offset && i < offset + n ? want[c][i] : (inPlace ? src[2 * c][i] : -7.0);
              const bool same = result[i] == w || (std::isnan(result[i]) && std::isnan(w));
              ASSERT_TRUE(same) << routine.name << " in place " << inPlace << " n " << n << " offset " << offset
                                << " channel " << c << " at " << i << ": " << result[i] << " vs " << w;
            }
          }
        }
}

// The bounds beyond which a level is left unchanged are only a shortcut: a
// curve without them (set up field by field) gives the same bits.
TEST(TALVODynamicsKernels, GainCurveGivesTheSameBitsWithoutItsUnchangedBounds) {
  const CTALVOGainCurve curve = makeGainCurve(-6.0, 0.25, 4.0);
  CTALVOGainCurve plain = curve;
  // Ordered comparisons with NaN are false, so neither bound can declare a level unchanged and the
  // full curve calculation has to decide.
  plain.unchangedAbove = std::numeric_limits<f64>::quiet_NaN();
  plain.unchangedBelow = std::numeric_limits<f64>::quiet_NaN();
  std::vector<f64> level(400), got(level.size()), want(level.size());
  // The levels run from -40 dB to 39.8 dB in steps of 0.2 dB, as amplitudes from 0.01 to about 98,
  // so they cover the curve on both sides of its threshold.
  for (std::size_t i = 0; i < level.size(); ++i)
    level[i] = std::exp((static_cast<f64>(i) * 0.05 - 10.0) * 0.11512925464970228 * 4.0);
  for (bool downward : {false, true})
    for (bool inverse : {false, true}) {
      const TALVOGainCurveKernel kernel = TALVO_gainCurveKernel(downward, inverse);
      kernel(got.data(), level.data(), curve, static_cast<u32>(level.size()));
      kernel(want.data(), level.data(), plain, static_cast<u32>(level.size()));
      for (std::size_t i = 0; i < level.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << downward << inverse << " at " << i;
    }
}

TEST(TALVODynamicsKernels, MeanSquareSmoothersMatchTheirPlainForms) {
  const f64 a = 0.3;
  // The state lives outside the kernel callables, so the second half of a block continues where
  // the first stopped; restart clears it whenever a new block begins.
  f64 s1 = 0.0, s2 = 0.0;
  const auto restart = [&](u32 first) {
    if (first == 0)
      s1 = 0.0, s2 = 0.0;
  };
  const auto reference = [a](bool two) {
    // Captures by value, since the returned callable outlives the parameter two.
    return [a, two](f64* out, const f64* const* in, u32, u32 n) {
      f64 m1 = 0.0, m2 = 0.0;
      for (u32 i = 0; i < n; ++i) {
        m1 += a * (in[0][i] * in[0][i] - m1);
        m2 += a * (m1 - m2);
        // The second smoother follows the first one's already updated value. A first input of 0.1
        // with a = 0.3 gives m1 = 0.003 and m2 = 0.0009, so the outputs are about 0.055 and 0.03.
        // The small addend keeps the result above zero even for silence.
        out[i] = std::sqrt(two ? m2 : m1) + 1e-15;
      }
    };
  };
  expectMatches(
      "rms1",
      [&](f64* out, const f64* const* in, u32 first, u32 n) {
        restart(first);
        TALVO_rms1(out, in[0], a, s1, n);
      },
      reference(false), -0.6);
  expectMatches(
      "rms2",
      [&](f64* out, const f64* const* in, u32 first, u32 n) {
        restart(first);
        TALVO_rms2(out, in[0], a, s1, s2, n);
      },
      reference(true), -0.6);
  // Pairs: channel A against the plain form, channel B (another coefficient,
  // another signal) against the one-channel routine to the bit.
  const f64 b = 0.07;
  // t1 and t2 are channel B's state in the pair, u1 and u2 that of the lone routine. They are
  // separate so that each carries its own history across the split and an error in one cannot leak
  // into the other.
  f64 t1 = 0.0, t2 = 0.0, u1 = 0.0, u2 = 0.0;
  std::vector<f64> gotB(kRoom), wantB(kRoom);
  for (bool two : {false, true})
    expectMatches(
        two ? "rms2 pair" : "rms1 pair",
        [&](f64* out, const f64* const* in, u32 first, u32 n) {
          restart(first);
          if (first == 0)
            t1 = t2 = u1 = u2 = 0.0;
          if (two) {
            TALVO_rms2Pair(out, in[0], a, s1, s2, gotB.data() + first, in[1], b, t1, t2, n);
            TALVO_rms2(wantB.data() + first, in[1], b, u1, u2, n);
          } else {
            TALVO_rms1Pair(out, in[0], a, s1, gotB.data() + first, in[1], b, t1, n);
            TALVO_rms1(wantB.data() + first, in[1], b, u1, n);
          }
          // Only this call's samples are compared. A failed ASSERT here leaves the lambda, not the
          // whole test, so the comparison of channel A still goes on.
          for (u32 i = first; i < first + n; ++i)
            ASSERT_EQ(gotB[i], wantB[i]) << "channel B at " << i;
        },
        reference(two), -0.6);
}

// The smoother's settings of a test: distinct coefficients per stage, a
// "Normal" attack and a "Slow" release, weights of a punch of 40 %.
CTALVOEnvelope envelopeSettings(bool inverse) {
  CTALVOEnvelope e;
  for (int k = 0; k < 4; ++k) {
    e.attack[k] = 0.5 / (k + 1);
    e.release[k] = 0.08 / (k + 1);
    // The smoother starts at rest: 1 for the inverse form, which follows dips below unity, and 0
    // otherwise.
    e.y[k] = inverse ? 1.0 : 0.0;
  }
  e.previous = inverse ? 1.0 : 0.0;
  e.pa0 = 0.0, e.pa1 = 1.0, e.pr0 = 1.0, e.pr1 = -1.0;
  // The last stage has a fixed weight of 1, so the weights add up to 0.25 + 1 + 0.75 + 1 = 3 and
  // the norm of 1/3 makes four equal stages average to their own value.
  e.w0 = 0.25, e.w1 = 1.0, e.w2 = 0.75;
  e.norm = 1.0 / 3.0;
  e.minRate = 0.1;
  return e;
}

// The smoother written out sample by sample; held null for the one-input form.
void envelopeReference(f64* out, const f64* in, const f64* held, bool inverse, bool feedback, u32 n) {
  CTALVOEnvelope e = envelopeSettings(inverse);
  for (u32 i = 0; i < n; ++i) {
    f64 x = in[i];
    f64 z = held != nullptr ? held[i] : 0.0;
    if (feedback) {
      // Feedback divides the input by the previous average. The one-input form that is not inverse
      // starts with an average of 0, so the small addend prevents a division by zero on the first
      // sample; the other forms start at 1.
      const f64 p = held == nullptr && !inverse ? e.previous + 1e-15 : e.previous;
      x /= p;
      z /= p;
    }
    for (int k = 0; k < 4; ++k) {
      f64& y = e.y[k];
      f64 g = 0.0, a = 0.0;
      const bool falling = inverse || held != nullptr;
      // Equality counts as attack in both directions. The two comparisons differ for NaN, which
      // takes the attack branch in the falling forms and the release branch in the rising one.
      bool attack = falling ? !(x > y) : x >= y;
      // The hold applies to the first stage only: with y = 0.5, x = 0.8 and z = 0.3 the input asks
      // for a release but the held value is still below y, so the stage stays at 0.5 and passes
      // that on. The later stages keep moving towards it.
      if (k == 0 && held != nullptr && x > y && y > z) {
        x = y;
        continue;
      }
      // The ratio is arranged so that the smaller value is on top. Falling from y = 1 to x = 0.5
      // gives g = 0.5, and with the first attack coefficient of 0.5 y moves to 0.875.
      if (attack) {
        g = falling ? e.pa0 + e.pa1 * x / (1e-15 + y) : e.pa0 + e.pa1 * y / (1e-15 + x);
        a = e.attack[k];
      } else {
        g = falling ? e.pr0 + e.pr1 * y / x : e.pr0 + e.pr1 * x / y;
        a = e.release[k];
      }
      // Near the target the release factor 1 - ratio tends to 0, so minRate keeps the stage from
      // stalling. The updated y then becomes the next stage's input, which makes the four stages a
      // cascade.
      y = y + std::max(g, e.minRate) * a * (x - y);
      x = y;
    }
    const f64 avg = e.norm * (e.w0 * e.y[0] + e.w1 * e.y[1] + e.w2 * e.y[2] + e.y[3]);
    // The feedback output is scaled with the old average, the one the input was divided by, so it
    // must be computed before previous is replaced.
    out[i] = feedback ? avg * e.previous : avg;
    e.previous = avg;
  }
}

TEST(TALVODynamicsKernels, AttackReleaseSmootherMatchesItsPlainFormInEveryForm) {
  for (bool inverse : {false, true})
    for (bool feedback : {false, true}) {
      CTALVOEnvelope e;
      const TALVOEnvelopeKernel kernel = TALVO_envelopeKernel(inverse, feedback);
      expectMatches(
          "envelope" + std::to_string(inverse) + std::to_string(feedback),
          [&](f64* out, const f64* const* in, u32 first, u32 n) {
            if (first == 0)
              e = envelopeSettings(inverse);
            kernel(out, in[0], e, n);
          },
          [&](f64* out, const f64* const* in, u32, u32 n) { envelopeReference(out, in[0], nullptr, inverse, feedback, n); });
    }
  for (bool feedback : {false, true}) {
    CTALVOEnvelope e;
    // The held form has no inverse switch: it always tracks downwards, so both its settings and
    // its reference use the inverse start at 1.
    const TALVOHeldEnvelopeKernel kernel = TALVO_heldEnvelopeKernel(feedback);
    expectMatches(
        "held" + std::to_string(feedback),
        [&](f64* out, const f64* const* in, u32 first, u32 n) {
          if (first == 0)
            e = envelopeSettings(true);
          kernel(out, in[0], in[1], e, n);
        },
        [&](f64* out, const f64* const* in, u32, u32 n) { envelopeReference(out, in[0], in[1], true, feedback, n); });
  }
}

// Channel A of the pair against the plain form, and channel B, on other
// settings and another signal, against the one-channel routine bit for bit.
TEST(TALVODynamicsKernels, PairedSmootherGivesEachChannelItsOwnResult) {
  for (bool inverse : {false, true})
    for (bool feedback : {false, true}) {
      const TALVOEnvelopePairKernel pair = TALVO_envelopePairKernel(inverse, feedback);
      const TALVOEnvelopeKernel single = TALVO_envelopeKernel(inverse, feedback);
      CTALVOEnvelope a, b, alone;
      std::vector<f64> gotB(kRoom), wantB(kRoom);
      expectMatches(
          "pair" + std::to_string(inverse) + std::to_string(feedback),
          [&](f64* out, const f64* const* in, u32 first, u32 n) {
            if (first == 0) {
              a = envelopeSettings(inverse);
              b = envelopeSettings(inverse);
              for (int k = 0; k < 4; ++k)
                b.attack[k] *= 0.3, b.release[k] *= 2.0;
              // Channel B's attack factor is constant here, and its average takes only the first
              // and last stages: weights 1 and 1 with a norm of 0.5.
              b.pa0 = 1.0, b.pa1 = 0.0, b.w0 = 1.0, b.w1 = b.w2 = 0.0, b.norm = 0.5;
              // Copied after the changes above, so the lone routine starts from exactly the
              // settings and state of channel B.
              alone = b;
            }
            pair(out, in[0], a, gotB.data() + first, in[1], b, n);
            single(wantB.data() + first, in[1], alone, n);
            for (u32 i = first; i < first + n; ++i)
              ASSERT_EQ(gotB[i], wantB[i]) << "channel B at " << i;
            EXPECT_EQ(b.previous, alone.previous);
          },
          [&](f64* out, const f64* const* in, u32, u32 n) {
            envelopeReference(out, in[0], nullptr, inverse, feedback, n);
          });
    }
}

TEST(TALVODynamicsKernels, LinkingReductionsAndBlendsMatchTheirPlainForms) {
  using K = CTALVOLevelReduction;
  for (K kind : {K::kMinimum, K::kMaximum, K::kSum, K::kSumOfSquares})
    for (u32 count = 1; count <= 4; ++count)
      for (bool squared : {false, true}) {
        expectMatches(
            "reduce" + std::to_string(static_cast<int>(kind)) + std::to_string(count) + std::to_string(squared),
            [&](f64* out, const f64* const* in, u32, u32 n) {
              TALVO_reduceLevels(out, in, count, kind, squared, 0.25, n);
            },
            [&](f64* out, const f64* const* in, u32, u32 n) {
              for (u32 i = 0; i < n; ++i) {
                // With squared set, the first input counts as already squared and is taken as it
                // is, while the others are still squared. Inputs 2 and 3 give (4 + 9) * 0.25 =
                // 3.25 without the flag and (2 + 9) * 0.25 = 2.75 with it.
                f64 r = kind == K::kSumOfSquares && !squared ? in[0][i] * in[0][i] : in[0][i];
                for (u32 k = 1; k < count; ++k) {
                  const f64 x = in[k][i];
                  if (kind == K::kMinimum)
                    r = std::min(r, x);
                  else if (kind == K::kMaximum)
                    r = std::max(r, x);
                  else
                    r += kind == K::kSum ? x : x * x;
                }
                // The scale applies to the two sums only; a minimum or maximum is passed on
                // unscaled.
                out[i] = kind == K::kMinimum || kind == K::kMaximum ? r : r * 0.25;
              }
            });
      }
  for (bool shaped : {false, true}) {
    expectMatches(
        "amplitude" + std::to_string(shaped),
        [&](f64* out, const f64* const* in, u32, u32 n) { TALVO_linkAmplitude(out, in[0], in[1], 0.85, shaped, n); },
        [&](f64* out, const f64* const* in, u32, u32 n) {
          for (u32 i = 0; i < n; ++i) {
            // Moves the channel's own level 85 % of the way to the linked one: 0.2 and 1.0 give
            // 0.88, or about 0.774 when shaped squares it.
            const f64 v = in[0][i] + (in[1][i] - in[0][i]) * 0.85;
            out[i] = shaped ? v * v : v;
          }
        });
    expectMatches(
        "power" + std::to_string(shaped),
        [&](f64* out, const f64* const* in, u32, u32 n) { TALVO_linkPower(out, in[0], in[1], 0.85, shaped, n); },
        [&](f64* out, const f64* const* in, u32, u32 n) {
          for (u32 i = 0; i < n; ++i) {
            // Here the first input is an amplitude and the second already a power, so only the
            // first is squared before the blend: 0.2 and 1.0 give 0.856, whose root is about
            // 0.925.
            const f64 v = in[0][i] * in[0][i] + (in[1][i] - in[0][i] * in[0][i]) * 0.85;
            out[i] = shaped ? std::sqrt(v) : v;
          }
        });
  }
  expectMatches(
      "mulcomplement", [](f64* out, const f64* const* in, u32, u32 n) { TALVO_mulcomplement(out, in[0], in[1], n); },
      [](f64* out, const f64* const* in, u32, u32 n) {
        for (u32 i = 0; i < n; ++i)
          out[i] = in[0][i] - in[0][i] * in[1][i];
      },
      -0.5, 1e-15);
}

// The one-pass stereo link gives the bits of the reduction followed by the
// link, ties and NaNs included (the reduction keeps the first input unless
// the second beats it).
TEST(TALVODynamicsKernels, PairedAmplitudeLinkIsTheReductionAndTheLink) {
  const u32 n = 67;
  std::vector<f64> a(n), b(n);
  for (u32 i = 0; i < n; ++i) {
    a[i] = std::fabs(std::sin(0.37 * i)) + 1e-15;
    // Every fifth pair is a tie, so a comparison that favours the wrong side on equal values is
    // exercised.
    b[i] = i % 5 == 0 ? a[i] : std::fabs(std::cos(0.23 * i)) + 1e-15;
  }
  // By the rule above, a NaN in the first input stays in the extreme and reaches both outputs at
  // 7. The one in b at 11 loses against a, so it spoils only channel B.
  a[7] = std::numeric_limits<f64>::quiet_NaN();
  b[11] = std::numeric_limits<f64>::quiet_NaN();
  for (bool minimum : {false, true})
    for (bool square : {false, true}) {
      std::vector<f64> gotA(n), gotB(n), extreme(n), wantA(n), wantB(n);
      TALVO_linkAmplitudePair(gotA.data(), gotB.data(), a.data(), b.data(), minimum, 0.85, square, n);
      // Channel A has to come first, since the reduction's treatment of NaN depends on the order.
      const f64* in[2] = {a.data(), b.data()};
      TALVO_reduceLevels(extreme.data(), in, 2,
                         minimum ? CTALVOLevelReduction::kMinimum : CTALVOLevelReduction::kMaximum, false, 1.0, n);
      TALVO_linkAmplitude(wantA.data(), a.data(), extreme.data(), 0.85, square, n);
      TALVO_linkAmplitude(wantB.data(), b.data(), extreme.data(), 0.85, square, n);
      for (u32 i = 0; i < n; ++i) {
        const auto same = [](f64 x, f64 y) { return x == y || (std::isnan(x) && std::isnan(y)); };
        ASSERT_TRUE(same(gotA[i], wantA[i]) && same(gotB[i], wantB[i]))
            << minimum << square << " at " << i;
      }
    }
}

// F(u; t, d) written as the polynomial's terms.
f64 shape(f64 u, f64 t, f64 d) {
  // p(0) is 24, so the curved part starts at zero and joins the line without a step; its slope
  // there is 1. For t = 0, d = 1 and u = 1 the argument is 2, p is 112 and the result about 0.786.
  // Large inputs approach t + d.
  const auto p = [](f64 r) { return std::pow(r, 4) + 3 * std::pow(r, 3) + 6 * r * r + 12 * r + 24; };
  if (u > t)
    return t + d * (1 - 24 / p(2 * (u - t) / d));
  if (u < -t)
    return -t - d * (1 - 24 / p(-2 * (u + t) / d));
  return u;
}

TEST(TALVODynamicsKernels, WaveshaperMatchesItsPlainFormInEveryOutputForm) {
  CTALVOSarpexConsts k;
  k.offset0 = 0.05, k.gain0 = 2.0, k.norm0 = 0.6, k.kneeStart0 = 0.3, k.kneeWidth0 = 0.7;
  // Each Diff value is added in proportion to lambda, which runs from 0 to 1: the gain moves from
  // 2.0 to 3.5 and the knee start from 0.3 to 0.2.
  k.offsetDiff = 0.2, k.gainDiff = 1.5, k.normDiff = -0.2, k.kneeStartDiff = -0.1, k.kneeWidthDiff = 0.2;
  k.highpass = 0.01, k.lowpass = 0.9;
  k.b0 = 0.05, k.b1 = 0.1, k.b2 = 0.05, k.f1 = 1.3, k.f2 = -0.5;
  k.xoverGain = 3.0, k.xoverBias = -0.2;
  // A non-zero start for h1 shows that the kernel uses the state it is given; the reference begins
  // with the same value.
  const f64 rest = 0.02;
  using F = CTALVOSarpexOutput;
  for (F form : {F::kHighPasses, F::kServo, F::kMonitorHighPasses, F::kMonitorServo}) {
    const bool servo = form == F::kServo || form == F::kMonitorServo;
    const bool monitor = form == F::kMonitorHighPasses || form == F::kMonitorServo;
    CTALVOSarpexState s;
    const TALVOSarpexKernel kernel = TALVO_sarpexKernel(form);
    expectMatches(
        "sarpex" + std::to_string(static_cast<int>(form)),
        [&](f64* out, const f64* const* in, u32 first, u32 n) {
          if (first == 0) {
            s = CTALVOSarpexState();
            s.h1 = rest;
          }
          kernel(out, in[0], k, s, n);
        },
        [&](f64* out, const f64* const* in, u32, u32 n) {
          f64 A = 0, B = 0, l = 0, h1 = rest, h2 = 0, prev = 0;
          for (u32 i = 0; i < n; ++i) {
            // The filter is driven by the previous result, not by the current input, so lambda for
            // a sample depends on earlier output alone. The update of B and A must follow z, which
            // needs the old values.
            const f64 a2 = prev + k.f1 * A + k.f2 * B;
            const f64 z = k.b0 * a2 + k.b1 * A + k.b2 * B;
            B = A;
            A = a2;
            // The shape with t = 0 and d = 1 stays between -1 and 1, which keeps lambda between 0
            // and 1. On the first sample z is 0, so the bias of -0.2 alone gives a lambda of about
            // 0.4 and a gain of about 2.6.
            const f64 lambda = 0.5 + 0.5 * shape(k.xoverGain * z + k.xoverBias, 0, 1);
            const f64 G = k.gain0 + lambda * k.gainDiff, o = k.offset0 + lambda * k.offsetDiff;
            const f64 t = k.kneeStart0 + lambda * k.kneeStartDiff, d = k.kneeWidth0 + lambda * k.kneeWidthDiff;
            const f64 N = k.norm0 + lambda * k.normDiff;
            l = l + k.lowpass * (in[0][i] - l);
            f64 result = 0;
            // The servo form subtracts its correction before the shaper and accumulates the shaped
            // signal into it. The other form removes the slow part after the shaper with two
            // high-passes, the second one after the norm has been applied.
            if (servo) {
              const f64 y = shape(G * (l - h1) + o, t, d);
              h1 += k.highpass * y;
              result = N * y;
            } else {
              const f64 y = shape(G * l + o, t, d);
              h1 += k.highpass * (y - h1);
              const f64 v = N * (y - h1);
              h2 += k.highpass * (v - h2);
              result = v - h2;
            }
            // The feedback takes the audio result even in the monitor forms, so they report the
            // lambda that the matching audio form would use.
            prev = result;
            out[i] = monitor ? lambda : result;
          }
        },
        -0.6, 1e-12);
  }
  // Odd, slope 1 at the joins, tending to t + d.
  EXPECT_EQ(softShape(0.2, 0.25, 0.75), 0.2);
  EXPECT_EQ(softShape(-0.7, 0.25, 0.75), -softShape(0.7, 0.25, 0.75));
  // A step of 1e-7 past the knee start must raise the output by almost the same amount, which
  // confirms that the curve leaves the line with slope 1.
  EXPECT_NEAR((softShape(0.25 + 1e-7, 0.25, 0.75) - 0.25) / 1e-7, 1.0, 1e-6);
  EXPECT_NEAR(softShape(1e6, 0.25, 0.75), 1.0, 1e-5);
}

// Channel A of the pair against the one-channel routine on the same
// constants, channel B on other constants and another signal, both bit for
// bit, in every output form.
TEST(TALVODynamicsKernels, PairedWaveshaperGivesEachChannelItsOwnResult) {
  CTALVOSarpexConsts k;
  k.offset0 = 0.05, k.gain0 = 2.0, k.norm0 = 0.6, k.kneeStart0 = 0.3, k.kneeWidth0 = 0.7;
  k.offsetDiff = 0.2, k.gainDiff = 1.5, k.normDiff = -0.2, k.kneeStartDiff = -0.1, k.kneeWidthDiff = 0.2;
  k.highpass = 0.01, k.lowpass = 0.9;
  k.b0 = 0.05, k.b1 = 0.1, k.b2 = 0.05, k.f1 = 1.3, k.f2 = -0.5;
  k.xoverGain = 3.0, k.xoverBias = -0.2;
  CTALVOSarpexConsts kB = k;
  // A lowpass of 1.0 makes that stage follow its input at once, and the other changes give channel
  // B a clearly different path, so settings shared between channels by mistake would show.
  kB.gain0 = 8.0, kB.offset0 = -0.1, kB.xoverGain = 1.0, kB.lowpass = 1.0, kB.highpass = 0.002;
  using F = CTALVOSarpexOutput;
  for (F form : {F::kHighPasses, F::kServo, F::kMonitorHighPasses, F::kMonitorServo}) {
    const TALVOSarpexPairKernel pair = TALVO_sarpexPairKernel(form);
    const TALVOSarpexKernel single = TALVO_sarpexKernel(form);
    CTALVOSarpexState a, b, aloneB;
    std::vector<f64> gotB(kRoom), wantB(kRoom);
    expectMatches(
        "sarpexPair" + std::to_string(static_cast<int>(form)),
        [&](f64* out, const f64* const* in, u32 first, u32 n) {
          if (first == 0) {
            a = CTALVOSarpexState(), b = CTALVOSarpexState();
            a.h1 = 0.02, b.h1 = -0.01;
            // Copied once the starting value is set, so the lone run and channel B begin alike and
            // stay comparable across both halves of the block.
            aloneB = b;
          }
          pair(out, in[0], k, a, gotB.data() + first, in[1], kB, b, n);
          single(wantB.data() + first, in[1], kB, aloneB, n);
          for (u32 i = first; i < first + n; ++i)
            ASSERT_EQ(gotB[i], wantB[i]) << "channel B at " << i;
          // The stored feedback value must agree too, as a difference there would otherwise appear
          // only in the next block.
          EXPECT_EQ(b.previous, aloneB.previous);
        },
        [&](f64* out, const f64* const* in, u32, u32 n) {
          // A fresh state and a single pass over the block, against a pair that runs in two
          // halves: the exact match also proves that the split leaves no trace in channel A.
          CTALVOSarpexState s;
          s.h1 = 0.02;
          single(out, in[0], k, s, n);
        },
        -0.6);
  }
}

} // namespace
} // namespace kel

// The filter curve: the grid's usable points, flat and analytic curves from
// real generators, the exact centre point, FIR records against a direct DFT
// (one thread and several), the summary and the faded curve.

#include "UI/Meters/CFilterCurve.h"
#include "UI/Meters/CFIRResponseJobs.h"
#include "UI/Support/CircleConstants.h"

#include "Audio/Filters/CAudioFilterRBJGen.h"

#include "Support/CAudioFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace kel {
namespace {

using filtertest::CFilterTree;
using filtertest::CSettings;

CFilterGrid audioGrid() {
  CFilterGrid g;
  g.pointCount = 640;
  g.freqMin = 20.0;
  g.freqMax = 20000.0;
  return g;
}

// Works out a point's frequency on its own, as a reference for the grid: point 0 gives freqMin,
// the last point freqMax, and neighbours differ by a constant factor. It needs at least two
// points, since it divides by pointCount - 1.
f64 gridHz(const CFilterGrid& g, i32 k) {
  return g.freqMin * std::exp(std::log(g.freqMax / g.freqMin) * k / (g.pointCount - 1));
}

// At 32000 Hz the limit is 16000 Hz, which falls at 639 x ln(800) / ln(1000), about 618.4, so
// points 0 to 618 are usable: 619 of them. At 39 Hz even the first point, 20 Hz, is above the
// limit of 19.5. Grids of one point or none have no usable points.
TEST(CFilterCurveTest, OnlyPointsBelowHalfTheSampleRateAreUsable) {
  struct Case {
    u32 points;
    f64 rate;
    i32 usable;
  } cases[] = {{640, 44100.0, 640}, {640, 32000.0, 619}, {640, 39.0, 0}, {1, 44100.0, 0}, {0, 44100.0, 0}};
  for (const Case& c : cases) {
    CFilterGrid g = audioGrid();
    g.pointCount = c.points;
    f64 w0 = 0.0, ratio = 0.0;
    EXPECT_EQ(g.usableCount(c.rate, w0, ratio), c.usable) << c.points << " points at " << c.rate;
    if (c.usable > 0) {
      EXPECT_DOUBLE_EQ(w0, kTwoPi * 20.0 / c.rate);
      // The last usable point lies below half the rate, the next one does not.
      EXPECT_LT(gridHz(g, c.usable - 1), c.rate / 2);
      // With the whole grid usable there is no next point to check. The tiny factor allows for
      // rounding when a point falls right on the limit.
      if (c.usable < static_cast<i32>(c.points)) {
        EXPECT_GE(gridHz(g, c.usable), c.rate / 2 * (1 - 1e-12));
      }
    }
  }
}

class CFilterCurveGenTest : public testing::Test {
protected:
  CAudioFilterGen* rbj(const char* type) {
    return tree_.make<CAudioFilterRBJGen>("audio:fltgen-rbj", "rbj", {{"type", type}});
  }
  CFilterTree tree_;
  CFilterFreqTable table_;
};

TEST_F(CFilterCurveGenTest, ABypassGeneratorGivesAFlatCurveAndNoGeneratorNone) {
  auto* bypass = tree_.make<CAudioFilterGen>("audio:fltgen-bypass", "bypass");
  ASSERT_NE(bypass, nullptr);
  // The gain of 2.0 must have no effect: a bypass gives exactly power 1 and 0 dB at each point.
  CSettings s{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 1.0}};
  CFilterCurve curve;
  curve.compute(bypass, s.settings, 44100.0, audioGrid(), table_, 1000.0);
  ASSERT_EQ(curve.response.count(), 640);
  for (i32 k = 0; k < 640; ++k) {
    ASSERT_EQ(curve.power[k], 1.0);
    ASSERT_EQ(curve.response[k], 0.0);
  }
  // The same curve object is used again, so this also shows that the 640 earlier points are
  // dropped.
  curve.compute(nullptr, s.settings, 44100.0, audioGrid(), table_, 1000.0);
  EXPECT_EQ(curve.response.count(), 0);
}

// A peaking band at 1234 Hz: every point follows the section's analytic
// response, and the point nearest 1234 Hz shows the band's own gain exactly.
TEST_F(CFilterCurveGenTest, APeakingBandMatchesItsAnalyticResponseAndHitsItsGainAtTheCentre) {
  const f64 rate = 44100.0, freq = 1234.0, gain = 4.0;
  CSettings s{{"freq", freq}, {"gain", gain}, {"bw", 1.0}};
  CAudioFilterGen* peak = rbj("6");
  CAudioFilterGenResultList list;
  // The section made here serves as the reference: its magnitude is evaluated directly at each
  // frequency and compared with the curve.
  peak->addToChain(&list, &s.settings, nullptr, rate);
  ASSERT_EQ(list.count(), 1);

  const CFilterGrid grid = audioGrid();
  CFilterCurve curve;
  curve.compute(peak, s.settings, rate, grid, table_, freq);
  ASSERT_EQ(curve.response.count(), 640);
  const i32 centre = grid.nearestPoint(freq);
  for (i32 k = 0; k < 640; ++k) {
    // The point nearest the band is evaluated at the band's own frequency instead of its grid
    // frequency, so the peak is not missed between two points.
    const f64 hz = k == centre ? freq : gridHz(grid, k);
    const f64 expected = 20.0 * std::log10(filtertest::magnitudeAt(*list[0], hz, rate));
    ASSERT_NEAR(curve.response[k], expected, 1e-9) << k;
  }
  EXPECT_NEAR(curve.response[centre], 20.0 * std::log10(gain), 1e-9);
  // Makes sure that 1234 Hz does not fall on a grid point, as the centre check would otherwise
  // prove nothing.
  EXPECT_NE(gridHz(grid, centre), freq);
}

// The direct DFT of taps at omega.
f64 dftPower(const std::vector<f64>& taps, f64 omega) {
  // std::norm() gives the squared magnitude, so the result is a power and converts to decibels
  // with a factor of 10, not 20.
  std::complex<f64> sum = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i)
    sum += taps[i] * std::polar(1.0, -omega * static_cast<f64>(i));
  return std::norm(sum);
}

class CFIRResponseThreads : public testing::Test {};

TEST_F(CFIRResponseThreads, TapsOfAnyCountEqualADirectDFTOnOneThreadOrMany) {
  // The fixed seed gives the same taps on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<f64> tap(-1.0, 1.0);
  const CFilterGrid grid = audioGrid();
  f64 w0 = 0.0, ratio = 0.0;
  // Half of 48000 Hz lies above the grid's 20000 Hz, so all 640 points are used. The call also
  // fills in w0 and ratio, from which point k gets the angle w0 x ratio^k.
  const i32 m = grid.usableCount(48000.0, w0, ratio);
  for (u32 n : {1u, 2u, 7u, 64u, 257u}) {
    std::vector<f64> taps(n);
    for (f64& t : taps)
      t = tap(random);
    std::vector<f64> power(static_cast<std::size_t>(m)), db(static_cast<std::size_t>(m));
    evaluateFIRResponse(taps.data(), n, power.data(), db.data(), m, true, w0, ratio, 0);
    for (i32 k = 0; k < m; ++k) {
      const f64 expected = dftPower(taps, w0 * std::pow(ratio, k));
      // The tolerance grows with the tap count and the expected power, as rounding errors add up
      // over the sum.
      ASSERT_NEAR(power[static_cast<std::size_t>(k)], expected, 1e-9 * (1.0 + expected) * n) << n << " taps, " << k;
      ASSERT_NEAR(db[static_cast<std::size_t>(k)], 10.0 * std::log10(power[static_cast<std::size_t>(k)]), 1e-9);
    }
    for (i32 jobs : {1, 2, 8}) {
      std::vector<f64> p2(power.size()), d2(db.size());
      evaluateFIRResponse(taps.data(), n, p2.data(), d2.data(), m, true, w0, ratio, jobs);
      // Compared exactly, without a tolerance: how the points are divided among jobs must not
      // change a single bit of the result.
      ASSERT_EQ(p2, power) << n << " taps, " << jobs << " jobs";
      ASSERT_EQ(d2, db);
    }
  }
}

TEST(CFIRResponseTest, LaterRecordsMultiplyAndNoTapsStayFinite) {
  const f64 taps[2] = {0.5, 0.5};
  std::vector<f64> power(5, 0.0), db(5, 0.0);
  const f64 w0 = 0.1, ratio = 1.5;
  // The first record overwrites what the arrays hold; had it multiplied, the initial zeros would
  // have stayed zero.
  evaluateFIRResponse(taps, 2, power.data(), db.data(), 5, true, w0, ratio, 0);
  const std::vector<f64> once = power;
  // A later record multiplies into the power, so the same taps twice give the square, and the
  // decibels are worked out from the product.
  evaluateFIRResponse(taps, 2, power.data(), db.data(), 5, false, w0, ratio, 0);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(power[k], once[k] * once[k]);
    EXPECT_NEAR(db[k], 20.0 * std::log10(once[k]), 1e-9);
  }
  // One point only: the last chunk holds it.
  evaluateFIRResponse(taps, 0, power.data(), db.data(), 1, true, w0, ratio, 0);
  // Without taps the power would be zero and its logarithm infinite. The floor keeps it finite, at
  // -2000 dB.
  EXPECT_EQ(power[0], CFIRJob::kMinPower);
  EXPECT_NEAR(db[0], -2000.0, 1e-9);
  // The count of 1 limits the writing to point 0, so point 1 still holds the earlier product.
  EXPECT_DOUBLE_EQ(power[1], once[1] * once[1]);
}

TEST(CFilterCurveTest, TheSummaryAddsCurvesOverTheShortestLengthFromCurveZero) {
  CFilterCurve a, b, c, empty;
  for (f64 v : {1.0, 2.0, 3.0})
    a.response.add(v);
  for (f64 v : {10.0, 20.0})
    b.response.add(v);
  for (f64 v : {100.0, 200.0, 300.0})
    c.response.add(v);
  // With all three curves the shortest has two values, giving 1 + 10 + 100 = 111 and 2 + 20 + 200
  // = 222. An empty curve in a later place is skipped and does not shorten the sum, but an empty
  // first curve leaves the summary empty.
  struct Case {
    std::vector<CFilterCurve*> curves;
    // Leaves out the last curve together with its length, so a short one no longer limits the
    // summary. A single curve is kept even so.
    bool ignoreLast;
    std::vector<f64> summary;
  } cases[] = {
      {{&a, &b, &c}, false, {111.0, 222.0}},
      {{&a, &c, &b}, true, {101.0, 202.0, 303.0}},
      {{&a, &b}, true, {1.0, 2.0, 3.0}},
      {{&a}, true, {1.0, 2.0, 3.0}},
      {{&a, &empty, &c}, false, {101.0, 202.0, 303.0}},
      {{&empty, &a}, false, {}},
  };
  for (const Case& t : cases) {
    CFilterValues summary;
    buildFilterSummary(t.curves.data(), static_cast<i32>(t.curves.size()), t.ignoreLast, summary);
    EXPECT_EQ(std::vector<f64>(summary.begin(), summary.end()), t.summary);
  }
}

// The blend works on magnitudes, not powers or decibels: power 4 is magnitude 2, and halfway to 1
// is 1.5; power 0.25 is 0.5 and becomes 0.75. A gain of 0 gives a flat 0 dB line.
TEST(CFilterCurveTest, TheFadedCurveBlendsTheMagnitudeTowardsUnity) {
  CFilterCurve curve;
  curve.power.add(4.0);
  curve.power.add(0.25);
  struct Case {
    f64 gain;
    std::vector<f64> faded;
  } cases[] = {
      {0.5, {20.0 * std::log10(1.5), 20.0 * std::log10(0.75)}},
      {0.0, {0.0, 0.0}},
      {0.99, {}},
      {1.0, {}},
  };
  for (const Case& t : cases) {
    curve.gain = t.gain;
    curve.updateFaded();
    // At gains of 0.99 and 1.0 no faded curve is kept. The curve still holds values from the case
    // before, so they have to be cleared.
    ASSERT_EQ(curve.fadedResponse.count(), static_cast<i32>(t.faded.size())) << t.gain;
    for (std::size_t k = 0; k < t.faded.size(); ++k)
      EXPECT_NEAR(curve.fadedResponse[static_cast<i32>(k)], t.faded[k], 1e-12);
  }
}

} // namespace
} // namespace kel

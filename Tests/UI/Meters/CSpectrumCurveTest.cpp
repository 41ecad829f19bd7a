// The spectrum curve: combining channels, the tilt and block-size
// correction, fractional-octave smoothing, the cut at half the sample rate,
// the mapping to rows and the offset modes.

#include "UI/Meters/CSpectrumCurve.h"

#include "Other/Link/CAudioVizData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kel {
namespace {

CAudioVizDataSpectrum* makeRecord(i32 bins, f64 value, f64 rate = 48000.0, u32 block = 2048, u32 mode = 0) {
  auto* r = new CAudioVizDataSpectrum();
  r->bins.setCount(bins);
  for (i32 k = 0; k < bins; ++k)
    r->bins[k] = value;
  r->sampleRate = rate;
  r->transformSize = block;
  r->averagingMode = mode;
  return r;
}

void addChannel(CSpectrumCurve& curve, CAudioVizDataSpectrum* record, bool on = true) {
  curve.channels.add(record);
  curve.enabled.add(on ? 1 : 0);
}

// Rows are minus the level: levels -100..0 dB over rows 100..0.
void setGeometry(CSpectrumCurve& curve, f64 low, f64 high, i32 columns) {
  curve.freqLow = low;
  curve.freqHigh = high;
  curve.pointCount = columns;
  curve.levelMin = -100.0;
  curve.levelMax = 0.0;
  curve.topY = 0.0;
  curve.bottomY = 100.0;
}

constexpr f64 kDb2 = 6.020599913279624; // 20 log10 2

TEST(CSpectrumCurveTest, ChannelsCombineByMeanOrMaximumOfMatchingRecords) {
  struct Case {
    const char* what;
    u32 mode;
    i32 thirdBins;
    f64 thirdRate;
    f64 expected;
  } cases[] = {
      {"RT Avg", 0, 8, 48000.0, 3.0}, // the third channel of 5.0 joins the mean
      {"RT Avg, third of other bin count", 0, 9, 48000.0, 2.0},
      {"Avg, third of other rate", 2, 8, 44100.0, 2.0},
      {"Max", 1, 8, 48000.0, 5.0},
      {"RT Max, third of other rate", 3, 8, 44100.0, 3.0},
      {"RT Sigma, third of other bin count", 4, 9, 48000.0, 2.0},
  };
  for (const Case& c : cases) {
    CSpectrumCurve curve;
    addChannel(curve, makeRecord(8, 0.5), false); // a disabled slot leads and is passed over
    addChannel(curve, makeRecord(8, 1.0, 48000.0, 2048, c.mode));
    addChannel(curve, makeRecord(8, 3.0, 48000.0, 2048, c.mode));
    addChannel(curve, makeRecord(c.thirdBins, 5.0, c.thirdRate, 2048, c.mode));
    curve.combineChannels();
    ASSERT_EQ(curve.combined->bins.count(), 8) << c.what;
    EXPECT_NEAR(curve.linear[3], c.expected, 1e-12) << c.what;
    EXPECT_NEAR(curve.combined->bins[3], 20 * std::log10(c.expected), 1e-9) << c.what;
    EXPECT_EQ(curve.combined->averagingMode, c.mode);
  }
  CSpectrumCurve two;
  addChannel(two, makeRecord(8, 1.0));
  addChannel(two, makeRecord(8, 3.0));
  two.combineChannels();
  EXPECT_NEAR(two.combined->bins[0], kDb2, 1e-9);
}

TEST(CSpectrumCurveTest, UnusableInputGivesNoPoints) {
  struct Case {
    const char* what;
    i32 bins;
    bool on;
    f64 low, high;
    i32 columns;
  } cases[] = {
      {"no enabled channel", 64, false, 20.0, 20000.0, 100},
      {"one bin", 1, true, 20.0, 20000.0, 100},
      {"lowest above half the rate", 64, true, 24001.0, 30000.0, 100},
      {"lowest not above 0", 64, true, 0.0, 20000.0, 100},
      {"inverted range", 64, true, 2000.0, 1000.0, 100},
      {"one column", 64, true, 20.0, 20000.0, 1},
  };
  for (const Case& c : cases) {
    CSpectrumCurve curve;
    addChannel(curve, makeRecord(c.bins, 0.1), c.on);
    setGeometry(curve, c.low, c.high, c.columns);
    curve.points.setCount(5);
    curve.update();
    EXPECT_EQ(curve.points.count(), 0) << c.what;
  }
  CSpectrumCurve empty;
  setGeometry(empty, 20.0, 20000.0, 100);
  empty.update();
  EXPECT_EQ(empty.points.count(), 0);
}

TEST(CSpectrumCurveTest, TiltIsSlopePerOctaveAroundOneKilohertzPlusBlockCorrection) {
  struct Case {
    f64 slope;
    u32 block;
    bool align;
    f64 at500, at1k, at2k;
  } cases[] = {
      {0.0, 2048, false, 0.0, 0.0, 0.0},
      {0.0, 4096, false, 3.0103, 3.0103, 3.0103},
      {0.0, 512, true, 3.01, 3.01, 3.01},
      {4.5, 2048, false, -4.5, 0.0, 4.5},
      {-3.0, 1024, false, 3.0 - 3.0103, -3.0103, -3.0 - 3.0103},
  };
  for (const Case& c : cases) {
    CSpectrumCurve curve;
    addChannel(curve, makeRecord(1025, 0.01, 48000.0, c.block)); // -40 dB
    setGeometry(curve, 500.0, 2000.0, 3);
    curve.slope = c.slope;
    curve.align0dB = c.align;
    curve.update();
    ASSERT_EQ(curve.points.count(), 3);
    const f64 expected[] = {c.at500, c.at1k, c.at2k};
    for (i32 i = 0; i < 3; ++i) {
      EXPECT_NEAR(curve.tilt[i], expected[i], 1e-4) << c.slope << " dB/oct, block " << c.block << ", column " << i;
      EXPECT_NEAR(curve.points[i].y, 40.0 - expected[i], 1e-4);
      EXPECT_EQ(curve.points[i].x, i);
    }
  }
}

TEST(CSpectrumCurveTest, ThirdOctaveSmoothingKeepsAFlatSpectrumFlatOnItsOwnGrid) {
  CSpectrumCurve curve;
  addChannel(curve, makeRecord(1025, 0.01, 48000.0));
  setGeometry(curve, 20.0, 20000.0, 640);
  curve.smoothingIndex = 4;
  curve.update();
  EXPECT_EQ(curve.smoothed.count(), 278);
  ASSERT_EQ(curve.points.count(), 640);
  for (i32 i = 0; i < 640; i += 13)
    EXPECT_NEAR(curve.points[i].y, 40.0, 0.05) << "column " << i;
  EXPECT_NEAR(curve.smoothed[277], -40.0, 0.05);

  // A window that starts at or beyond the last bin reads silence.
  CSpectrumCurve coarse;
  addChannel(coarse, makeRecord(16, 0.01, 48000.0));
  setGeometry(coarse, 20.0, 20000.0, 300);
  coarse.smoothingIndex = 11; // 2.5 octaves reach past 24 kHz
  coarse.update();
  ASSERT_GT(coarse.smoothed.count(), 2);
  for (i32 k = 0; k < coarse.smoothed.count(); ++k)
    EXPECT_TRUE(std::isfinite(coarse.smoothed[k])) << k;
}

TEST(CSpectrumCurveTest, FewBinsAndWideWindowsStayInsideTheBins) {
  // Fewer than eight bins: the extrapolation past the last bin repeats bin 0
  // for the indexes below it.
  for (i32 bins : {2, 3, 5, 7, 8}) {
    for (i32 index : {1, 8, 11, 15, 16, -1}) {
      CSpectrumCurve curve;
      addChannel(curve, makeRecord(bins, 0.1, 48000.0));
      setGeometry(curve, 20.0, 20000.0, 200);
      curve.smoothingIndex = index;
      curve.update();
      for (const CSpectrumPoint& p : curve.points)
        ASSERT_TRUE(std::isfinite(p.y)) << bins << " bins, smoothing " << index;
      for (const f64 v : curve.smoothed)
        ASSERT_GE(v, -300.0) << bins << " bins, smoothing " << index;
    }
  }
}

TEST(CSpectrumCurveTest, ColumnsFromHalfTheSampleRateUpAreCutOff) {
  for (i32 smoothing : {0, 4}) {
    CSpectrumCurve curve;
    addChannel(curve, makeRecord(1025, 0.01, 32000.0));
    setGeometry(curve, 20.0, 20000.0, 1000);
    curve.smoothingIndex = smoothing;
    curve.update();
    const i32 n = curve.points.count();
    ASSERT_GT(n, 900) << smoothing;
    ASSERT_LT(n, 1000) << smoothing;
    const f64 ratio = std::pow(1000.0, 1.0 / 999);
    EXPECT_LT(20.0 * std::pow(ratio, n - 1), 16000.0 * 1.001) << smoothing;
    EXPECT_GE(20.0 * std::pow(ratio, n), 16000.0 * 0.999) << smoothing;
  }
}

TEST(CSpectrumCurveTest, PeaksKeepTheirHeightAsColumnsWiden) {
  // Few columns over many bins: each column takes the maximum of its bins,
  // so a single-bin peak still shows.
  CSpectrumCurve curve;
  CAudioVizDataSpectrum* r = makeRecord(4097, 0.001, 48000.0, 8192);
  r->bins[1000] = 0.1; // -20 dB near 5.86 kHz
  addChannel(curve, r);
  setGeometry(curve, 20.0, 20000.0, 50);
  curve.align0dB = true;
  curve.update();
  ASSERT_EQ(curve.points.count(), 50);
  f64 highest = 1e9;
  for (const CSpectrumPoint& p : curve.points)
    highest = std::min(highest, p.y);
  EXPECT_NEAR(highest, 20.0 - 3.01, 1e-6);
}

TEST(CSpectrumCurveTest, ColumnsNarrowerThanABinFollowTheCubicThroughTheBins) {
  // Tens of columns a bin at the low end, the bins far apart in level: each
  // column lies on the monotone cubic of its own pair of bins.
  CSpectrumCurve curve;
  CAudioVizDataSpectrum* r = makeRecord(1025, 0.0);
  std::vector<f64> db(1025);
  for (i32 k = 0; k < 1025; ++k) {
    db[static_cast<std::size_t>(k)] = -40.0 + 20.0 * std::sin(k * 1.3);
    r->bins[k] = std::pow(10.0, db[static_cast<std::size_t>(k)] / 20.0);
  }
  addChannel(curve, r);
  setGeometry(curve, 20.0, 400.0, 300);
  curve.align0dB = true; // a flat 3.01 dB on every column
  curve.update();
  ASSERT_EQ(curve.points.count(), 300);
  const f64 binsPerHz = 2.0 * 1025 / 48000.0;
  for (i32 i = 0; i < 300; ++i) {
    const f64 hz = 20.0 * std::pow(400.0 / 20.0, i / 299.0);
    const f64 expected = CSpectrumCurve::interpolate(db.data(), 1025, hz * binsPerHz) + 3.01;
    EXPECT_NEAR(curve.points[i].y, -expected, 1e-6) << "column " << i;
  }
}

TEST(CSpectrumCurveTest, ACurveUpdatedAgainMatchesANewOneAfterEveryChange) {
  // Record after record a display updates the same curve; whatever it kept
  // from the last update (where columns read the bins) must follow a change
  // of range, width, bin count, rate or smoothing.
  struct Step {
    f64 low, high;
    i32 columns, bins;
    f64 rate;
    i32 smoothing;
  } steps[] = {
      {20.0, 20000.0, 695, 1025, 48000.0, 0}, {20.0, 20000.0, 695, 1025, 48000.0, 0},
      {25.0, 20000.0, 695, 1025, 48000.0, 0}, {25.0, 18000.0, 695, 1025, 48000.0, 0},
      {25.0, 18000.0, 400, 1025, 48000.0, 0}, {25.0, 18000.0, 400, 257, 48000.0, 0},
      {25.0, 18000.0, 400, 257, 44100.0, 0},  {25.0, 18000.0, 400, 257, 44100.0, 3},
      {20.0, 20000.0, 695, 1025, 48000.0, 0},
  };
  CSpectrumCurve reused;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.low << "-" << step.high << " Hz, " << step.columns << " columns, "
                                    << step.bins << " bins at " << step.rate << ", smoothing " << step.smoothing);
    CSpectrumCurve fresh;
    for (CSpectrumCurve* curve : {&reused, &fresh}) {
      for (CAudioVizDataSpectrum* record : curve->channels)
        record->release();
      curve->channels.setCount(0);
      curve->enabled.setCount(0);
      CAudioVizDataSpectrum* r = makeRecord(step.bins, 0.0, step.rate);
      for (i32 k = 0; k < step.bins; ++k)
        r->bins[k] = 1e-3 * (1.5 + std::sin(k * 0.7 + step.columns)) + (k % 41 == 0 ? 0.2 : 0.0);
      addChannel(*curve, r);
      setGeometry(*curve, step.low, step.high, step.columns);
      curve->smoothingIndex = step.smoothing;
      curve->update();
    }
    ASSERT_GT(fresh.points.count(), 100);
    ASSERT_EQ(reused.points.count(), fresh.points.count());
    for (i32 i = 0; i < fresh.points.count(); ++i) {
      ASSERT_EQ(reused.points[i].x, fresh.points[i].x) << "column " << i;
      ASSERT_EQ(reused.points[i].y, fresh.points[i].y) << "column " << i;
    }
  }
}

TEST(CSpectrumCurveTest, CompletedRecordAfterUpdateHoldsEveryBinInDb) {
  // update works out only the bins its points read; a reader of the whole
  // combined record (the stored spectrum) gets every bin, as combining gives.
  for (const i32 smoothing : {0, 3}) {
    CSpectrumCurve curve, reference;
    for (CSpectrumCurve* c : {&curve, &reference}) {
      CAudioVizDataSpectrum* r = makeRecord(4097, 0.0, 48000.0, 8192);
      for (i32 k = 0; k < 4097; ++k)
        r->bins[k] = 1e-3 * (1 + (k * 7919) % 1000);
      r->bins[3000] = std::nextafter(r->bins[3001], 1.0); // a tie but for the last digit
      addChannel(*c, r);
      addChannel(*c, makeRecord(4097, 0.25, 48000.0, 8192));
      setGeometry(*c, 20.0, 20000.0, 300);
      c->smoothingIndex = smoothing;
    }
    curve.update();
    ASSERT_GT(curve.points.count(), 0);
    curve.completeCombined();
    reference.combineChannels();
    ASSERT_EQ(curve.combined->bins.count(), reference.combined->bins.count());
    for (i32 k = 0; k < reference.combined->bins.count(); ++k)
      ASSERT_EQ(curve.combined->bins[k], reference.combined->bins[k]) << "bin " << k << ", smoothing " << smoothing;
  }
}

TEST(CSpectrumCurveTest, OffsetModesShiftTheCurve) {
  // -70 dB tilted by 10 dB per octave: rows 70, 60, 50 before the shift.
  struct Case {
    i32 mode;
    f64 gain;
    f64 rows[3];
  } cases[] = {
      {0, 0.0, {70.0, 60.0, 50.0}},  {0, 10.0, {60.0, 50.0, 40.0}}, {3, 10.0, {60.0, 50.0, 40.0}},
      {4, -5.0, {75.0, 65.0, 55.0}}, {1, 0.0, {20.0, 10.0, 0.0}},   {1, 5.0, {15.0, 5.0, -5.0}},
      {2, 0.0, {60.0, 50.0, 40.0}},  {2, 10.0, {50.0, 40.0, 30.0}},
  };
  for (const Case& c : cases) {
    CSpectrumCurve curve;
    addChannel(curve, makeRecord(1025, std::pow(10.0, -3.5), 48000.0));
    setGeometry(curve, 1000.0, 4000.0, 3);
    curve.slope = 10.0;
    curve.offsetMode = c.mode;
    curve.gainShift = c.gain;
    curve.update();
    ASSERT_EQ(curve.points.count(), 3);
    for (i32 i = 0; i < 3; ++i)
      EXPECT_NEAR(curve.points[i].y, c.rows[i], 1e-9) << "mode " << c.mode << " gain " << c.gain << " column " << i;
  }
  CSpectrumCurve flat;
  addChannel(flat, makeRecord(1025, 0.1, 48000.0));
  setGeometry(flat, 1000.0, 4000.0, 3);
  flat.levelMin = flat.levelMax = -30.0; // equal levels map with a unit scale
  flat.update();
  ASSERT_EQ(flat.points.count(), 3);
  EXPECT_NEAR(flat.points[0].y, 100.0 * (1 + (-30.0 + 20.0)), 1e-9);
}

TEST(CSpectrumCurveTest, InterpolationPassesThroughTheValuesAndHoldsTheEnds) {
  const f64 v[] = {0.0, 1.0, 4.0, 4.0, 2.0};
  for (i32 j = 0; j < 5; ++j)
    EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(v, 5, j), v[j]);
  // Rising run: the slopes keep it between its neighbours.
  f64 previous = 0.0;
  for (f64 x = 0.0; x <= 2.0; x += 0.05) {
    const f64 y = CSpectrumCurve::interpolate(v, 5, x);
    EXPECT_GE(y, previous - 1e-12) << x;
    EXPECT_LE(y, 4.0) << x;
    previous = y;
  }
  // Between two equal values the curve bulges towards the outer trend:
  // 4 + 0.45 t - 0.6 t^2 + 0.15 t^3.
  EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(v, 5, 2.5), 4.09375);
  // Positions outside the values hold the end values.
  EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(v, 5, 7.5), 2.0);
  EXPECT_DOUBLE_EQ(CSpectrumCurve::interpolate(v, 5, -3.0), 0.0);
}

} // namespace
} // namespace kel

/*
 * Turns the newest spectrum records of several channels into the polyline of one display. An
 * update merges the matching records into linear values, places one point per pixel column, either
 * from the bins or from a smoothed log grid, and then shifts all rows together. The unsmoothed
 * path converts just the bins its interpolated points read to dB and leaves dbPartial_ set;
 * completeCombined converts the record in full before smoothing or for another reader. The column
 * plan and the tilt are kept until their inputs change.
 */
#include "UI/Meters/CSpectrumCurve.h"

#include "Other/Link/CAudioVizData.h"
#include "UI/Support/CircleConstants.h"
#include "UI/Support/DecibelFactors.h"
#include "UI/Support/FloatTolerance.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Keeps the logarithm finite for a silent bin: toDb(0) is 20 log10(1e-15) = -300 dB, the level
// smooth also gives to windows without bins.
constexpr f64 kFloor = 1e-15;
constexpr f64 kInvLn2 = 1.4426950408889634;
constexpr f64 kSixteenPerLn2 = 23.083120654223414;
constexpr f64 kLn2 = 0.6931471805599453;

struct CSmoothingRow {
  f64 width;
  f64 extension;
};

// Index 0 is "Off"; rows 12 to 15 were added after the octave fractions
// above one, so the table is not ordered by width.
constexpr CSmoothingRow kSmoothing[CSpectrumCurve::kSmoothingCount] = {
    {0.0, 0.0},         {1.0 / 6, 1.0},  {1.0 / 5, 1.0},  {1.0 / 4, 1.0},  {1.0 / 3, 1.01}, {1.0 / 2, 1.04},
    {2.0 / 3, 1.06},    {3.0 / 4, 1.09}, {1.0, 1.13},     {1.5, 1.19},     {2.0, 1.22},     {2.5, 1.27},
    {1.0 / 9, 1.0},     {1.0 / 12, 1.0}, {1.0 / 24, 1.0}, {1.0 / 48, 1.0},
};

f64 sgn(f64 a) noexcept { return a < 0.0 ? -1.0 : 1.0; }

f64 toDb(f64 v) noexcept { return kDbPerLn * std::log(std::fabs(v) + kFloor); }

// The largest toDb of linear values [lo, hi) (at least value lo). The
// logarithm keeps the order of its arguments, except maybe between
// neighbouring doubles; so only the values within a hair of the largest
// magnitude need theirs, and the result is the one over every value.
f64 maxDb(const f64* linear, i32 lo, i32 hi) noexcept {
  f64 top = std::fabs(linear[lo]) + kFloor;
  // A NaN turns the shortcut off, so std::max meets every value in order: a NaN in front stays the
  // result, a later one is passed over.
  bool nan = std::isnan(top);
  for (i32 j = lo + 1; j < hi; ++j) {
    const f64 v = std::fabs(linear[j]) + kFloor;
    nan = nan || std::isnan(v);
    top = v > top ? v : top;
  }
  f64 value = toDb(linear[lo]);
  const f64 near = top * (1.0 - 1e-9);
  for (i32 j = lo + 1; j < hi; ++j)
    if (nan || !(std::fabs(linear[j]) + kFloor < near))
      value = std::max(value, toDb(linear[j]));
  return value;
}

} // namespace

CSpectrumCurve::~CSpectrumCurve() {
  for (CAudioVizDataSpectrum* record : channels)
    if (record != nullptr)
      record->release();
  if (combined != nullptr)
    combined->release();
}

bool CSpectrumCurve::smoothingRow(i32 index, f64& width, f64& extension) noexcept {
  if (index < 1 || index >= kSmoothingCount)
    return false;
  width = kSmoothing[index].width;
  extension = kSmoothing[index].extension;
  return true;
}

f64 CSpectrumCurve::interpolate(const f64* v, i32 n, f64 x) noexcept {
  if (n < 1)
    return 0.0;
  i32 j = 0;
  const f64 t = cubicPosition(n, x, j);
  CCubicSpan span;
  cubicSpan(v, n, j, span);
  return span.at(t);
}

f64 CSpectrumCurve::cubicPosition(i32 n, f64 x, i32& j) noexcept {
  // Positions outside the values hold the end values.
  if (!(x > 0.0))
    x = 0.0;
  if (x > n - 1)
    x = n - 1;
  // x is not negative here, so the cast rounds down. With 5 values, x = 2.25 gives j = 2 and t =
  // 0.25, and x = 9 gives j = 4 and t = 0.
  j = static_cast<i32>(x);
  return x - j;
}

void CSpectrumCurve::cubicSpan(const f64* v, i32 n, i32 j, CCubicSpan& span) noexcept {
  const f64 y0 = v[j];
  const f64 ym = j > 0 ? v[j - 1] : v[j];
  f64 y1, y2;
  // Near the end the last value stands in for missing neighbours. So j = n - 1 is allowed too;
  // cubicPosition pairs it with t = 0, which returns y0.
  if (j < n - 2) {
    y1 = v[j + 1];
    y2 = v[j + 2];
  } else {
    y1 = y2 = j + 1 < n ? v[j + 1] : v[j];
  }
  const f64 d1 = y1 - y0;
  // The two signs add up to 0 where the values turn, which removes this part of the slope at a
  // peak or dip, and to 2 or -2 where they keep their direction.
  const f64 m0 = std::min({std::fabs(y0 - ym), std::fabs(d1), std::fabs(y1 - ym) / 4}) * (sgn(y0 - ym) + sgn(d1));
  const f64 m1 = std::min({std::fabs(y2 - y1), std::fabs(d1), std::fabs(y2 - y0) / 4}) * (sgn(y2 - y1) + sgn(d1));
  const f64 a = (y1 - 0.4 * y0 - 0.6 * ym) / 2;
  const f64 b = a + y0 - y1;
  const f64 e = (0.6 * y2 + 0.4 * y1 - y0) / 2 + (y0 - y1) + b;
  span.index = j;
  span.y0 = y0;
  // The three coefficients add up to 2 (y1 - y0), so at() leads from y0 at t = 0 to y1 at t = 1
  // and neighbouring spans meet. A change to one must be balanced in the others.
  span.linear = m0 + a;
  span.square = 3 * d1 - 2 * m0 - m1 - b - e;
  span.cube = m0 + m1 + e - 2 * d1;
}

void CSpectrumCurve::combineChannels() {
  combineLinear();
  completeCombined();
}

void CSpectrumCurve::completeCombined() const {
  if (!dbPartial_)
    return;
  dbPartial_ = false;
  for (i32 k = 0; k < combined->bins.count(); ++k)
    combined->bins[k] = toDb(linear[k]);
}

void CSpectrumCurve::combineLinear() {
  dbPartial_ = false;
  if (combined == nullptr)
    combined = new CAudioVizDataSpectrum();
  sampleRate = 0.0;
  binCount = 0;
  const i32 limit = std::min(channels.count(), enabled.count());
  i32 first = 0;
  while (first < limit && (enabled[first] == 0 || channels[first] == nullptr))
    ++first;
  if (first == limit) {
    combined->bins.setCount(0);
    return;
  }
  const CAudioVizDataSpectrum& head = *channels[first];
  combined->sampleRate = head.sampleRate;
  combined->transformSize = head.transformSize;
  combined->averagingMode = head.averagingMode;
  combined->averagingTime = head.averagingTime;
  combined->windowType = head.windowType;
  sampleRate = head.sampleRate;
  binCount = head.bins.count();
  const i32 n = binCount;
  if (n < 2) {
    combined->bins.setCount(0);
    return;
  }
  // True for modes 1 and 3, since the mask drops bit 1; other modes are averaged.
  const bool takeMax = (head.averagingMode & ~2u) == 1;
  // One pass over the bins, each bin's records in slot order: the same sums
  // and maxima as record after record, without a pass per record.
  CSmallArray<const f64*, 8 * sizeof(void*)> sources;
  for (i32 i = first; i < limit; ++i) {
    const CAudioVizDataSpectrum* record = channels[i];
    // A record of another size or rate is left out because its bins stand for other frequencies:
    // at 48000 Hz, bin 100 is 2343.75 Hz in a record of 1024 bins but 1171.875 Hz in one of 2048.
    if (enabled[i] != 0 && record != nullptr && record->bins.count() == n && record->sampleRate == sampleRate)
      sources.add(record->bins.data());
  }
  linear.setCount(n);
  f64* out = linear.data();
  const i32 count = sources.count();
  // None only when the first record's rate is not a number (not even equal
  // to itself): the bins are left as they were.
  const f64* a = count > 0 ? sources[0] : nullptr;
  if (count == 0) {
  } else if (count == 1) {
    std::copy(a, a + n, out);
  } else if (takeMax) {
    for (i32 k = 0; k < n; ++k) {
      f64 v = a[k];
      for (i32 j = 1; j < count; ++j)
        v = std::max(v, sources[j][k]);
      out[k] = v;
    }
  } else if (count == 2) {
    const f64* b = sources[1];
    for (i32 k = 0; k < n; ++k)
      out[k] = (a[k] + b[k]) / 2;
  } else {
    for (i32 k = 0; k < n; ++k) {
      f64 v = a[k];
      for (i32 j = 1; j < count; ++j)
        v += sources[j][k];
      out[k] = v / count;
    }
  }
  // The bins get their size here but not yet their dB; the flag lets completeCombined supply them
  // on demand.
  combined->bins.setCount(n);
  dbPartial_ = true;
}

void CSpectrumCurve::updateTilt(f64 ratio) {
  const i32 block = static_cast<i32>(combined->transformSize);
  // The ratio is missing from this test because it follows from freqLow, freqHigh and pointCount,
  // which are in it.
  if (tilt.count() == pointCount && !differs(slope, tiltSlope_) && !differs(freqLow, tiltLow_) &&
      !differs(freqHigh, tiltHigh_) && block == tiltBlock_ && align0dB == tiltAlign_)
    return;
  tiltSlope_ = slope;
  tiltLow_ = freqLow;
  tiltHigh_ = freqHigh;
  tiltBlock_ = block;
  tiltAlign_ = align0dB;
  // A record without a block size (an imported table) takes no correction
  // rather than an infinite one.
  const f64 correction = align0dB ? 3.01 : (block > 0 ? kDbPerLn * std::log(1.0 / std::sqrt(2048.0 / block)) : 0.0);
  tilt.setCount(pointCount);
  f64 f = freqLow;
  for (i32 i = 0; i < pointCount; ++i) {
    // A slope of 3 adds 6 dB at 4000 Hz and takes 3 dB away at 500 Hz. Without align0dB, a block
    // of 4096 adds 10 log10(2) = 3.01 dB everywhere.
    tilt[i] = slope * kInvLn2 * std::log(f * 0.001) + correction;
    f *= ratio;
  }
}

void CSpectrumCurve::smooth(f64 width, f64 extension, f64 binsPerHz, f64& pointsPerOctave) {
  const f64 range = std::log(freqHigh / freqLow);
  // The grid has about 16 / sqrt(width) points per octave: a width of 1/4 over 10 octaves gives
  // about 10 x 32 + 1 = 321 points. Rounding up changes the density, so pointsPerOctave is worked
  // out again from m.
  const i32 m = static_cast<i32>(std::ceil(range * kSixteenPerLn2 / std::sqrt(width) + 1));
  pointsPerOctave = (m - 1) / (range * kInvLn2);
  const f64 ratio = std::exp2(1.0 / pointsPerOctave);
  const i32 n = binCount;
  const f64* lin = linear.data();
  const f64* db = combined->bins.data();
  const f64 lowFactor = std::exp2(-1.5 * width);
  smoothed.setCount(m);
  f64 t = binsPerHz * freqLow;
  for (i32 k = 0; k < m; ++k, t *= ratio) {
    // The window around position t, in bins. For a width of 1/3 at t = 100, lo is 70.7 and hi is
    // 100 + 1.01 x 29.3 = 129.6.
    const f64 lo = t * lowFactor;
    const f64 hi = t + extension * (t - lo);
    const f64 span = hi - lo;
    if (std::ceil(lo) >= n) {
      smoothed[k] = -300.0;
      continue;
    }
    const i32 j0 = static_cast<i32>(std::ceil(lo));
    const f64 hiFloor = std::floor(hi);
    // Limited before the cast, as hi may lie far above the last bin. The test above ensures j0 <=
    // n - 1, so j0 to j1 is a non-empty range inside linear.
    const i32 j1 = std::max(j0, static_cast<i32>(std::min(hiFloor, static_cast<f64>(n - 1))));
    f64 a = 0.0;
    if (span > 5.0) {
      // Weights 0.5 - 0.5 cos(2 pi (j - lo) / span) by the cosine recurrence.
      const f64 step = 2 * kPi / span;
      const f64 twoCos = 2 * std::cos(step);
      f64 cPrev = std::cos((j0 - lo) * step - step);
      f64 c = std::cos((j0 - lo) * step);
      f64 sum = 0.0;
      f64 weights = 1e-300;
      const auto take = [&](f64 value) {
        const f64 w = 0.5 - 0.5 * c;
        sum += w * value;
        weights += w;
        // Uses cos(a + s) = 2 cos(s) cos(a) - cos(a - s). Each call moves the window on by one
        // bin, so take must be called once per bin, in order and without gaps.
        const f64 next = twoCos * c - cPrev;
        cPrev = c;
        c = next;
      };
      for (i32 j = j0; j <= j1; ++j)
        take(lin[j]);
      if (hiFloor > j1) {
        // Past the last bin the window sees the trend of the top eight bins;
        // with fewer bins the indexes stop at bin 0.
        const auto at = [&](i32 j) { return lin[j < 0 ? 0 : j]; };
        const f64 upper = at(j1 - 3) + at(j1 - 2) + at(j1 - 1) + at(j1);
        const f64 lower = at(j1 - 7) + at(j1 - 6) + at(j1 - 5) + at(j1 - 4);
        // The mean of the upper four plus its difference from the mean of the lower four: means of
        // 2 and 3 give 1. The loop below continues the same recurrence to the window's end.
        const f64 extrapolated = (2 * upper - lower) / 4;
        for (f64 j = j1 + 1; j <= hiFloor; j += 1.0)
          take(extrapolated);
      }
      a = toDb(sum / weights);
    }
    f64 b = 0.0;
    if (span < 10.0) {
      const f64 sub = span / 12;
      f64 sum = 0.0;
      f64 weights = 1e-300;
      i32 step = 0;
      for (f64 x = lo; x < hi && static_cast<i32>(std::floor(x)) < n; x += sub, ++step) {
        const f64 w = 0.5 - 0.5 * std::cos(step * kPi / 6);
        sum += w * interpolate(db, n, x);
        weights += w;
        if (step > 24)
          break; // span / 12 vanishing against lo cannot advance x
      }
      b = sum / weights;
    }
    // Between 5 and 10 bins both results are blended, so the curve does not jump where the method
    // changes: a span of 6 gives 0.2 a + 0.8 b.
    smoothed[k] = span >= 10.0 ? a : (span <= 5.0 ? b : a * (span / 5 - 1) + b * (2 - span / 5));
  }
}

void CSpectrumCurve::planColumns(f64 start, f64 q, i32 bins, i32 columns) {
  if (start == planStart_ && q == planRatio_ && bins == planBins_ && columns == planColumns_)
    return;
  planStart_ = start;
  planRatio_ = q;
  planBins_ = bins;
  planColumns_ = columns;
  columnReads_.setCount(0);
  columnsInterpolated_ = 0;
  const f64 limit = bins;
  f64 x = start;
  // A column reaches from x / sqrt(q) to x sqrt(q), so the end of one is the start of the next.
  f64 edge = x / std::sqrt(q);
  bool takeMaximum = false;
  for (i32 i = 0; i < columns && x < limit; ++i) {
    const f64 nextEdge = edge * q;
    // Columns widen by q from one to the next, so once one spans a whole bin the choice holds for
    // the rest.
    if (!takeMaximum && nextEdge - edge >= 1.0)
      takeMaximum = true;
    CColumnRead read;
    if (!takeMaximum) {
      const i32 j = static_cast<i32>(std::min(x > 0.0 ? x : 0.0, static_cast<f64>(bins - 1)));
      // cubicSpan reads up to two bins past j, so the bins up to j + 2 need their dB.
      read.end = std::min(j + 3, bins);
      read.t = cubicPosition(bins, x, read.first);
      ++columnsInterpolated_;
    } else {
      // Adding 0.5 before the cast rounds to the nearest bin. Edges of 10.2 and 11.4 give first =
      // 10 and end = 11, and the next column starts at bin 11.
      const f64 loPos = edge + 0.5;
      read.first = loPos > 0.0 ? static_cast<i32>(std::min(loPos, static_cast<f64>(bins - 1))) : 0;
      const f64 hiPos = nextEdge + 0.5;
      read.end = hiPos > 0.0 ? static_cast<i32>(std::min(hiPos, static_cast<f64>(bins))) : 0;
    }
    columnReads_.add(read);
    x *= q;
    edge = nextEdge;
  }
}

void CSpectrumCurve::update() {
  combineLinear();
  const f64 fs = sampleRate;
  const i32 n = binCount;
  const i32 columns = pointCount;
  // The frequency tests are negated so that a NaN fails them too. The logarithm of the range and
  // the division by columns - 1 below rely on these checks.
  if (!(freqLow > 0.0) || 2 * freqLow > fs || !(freqHigh > freqLow) || columns < 2 || n < 2 ||
      combined->bins.count() != n) {
    points.setCount(0);
    return;
  }
  const f64 range = std::log(freqHigh / freqLow);
  // Puts the first column on freqLow and the last on freqHigh: 4 columns from 20 to 20000 Hz give
  // q = 10, hence 20, 200, 2000 and 20000 Hz.
  const f64 q = std::exp(range / (columns - 1));
  updateTilt(q);
  const f64 binsPerHz = 2.0 * n / fs;

  const f64 h = bottomY - topY;
  const f64 u = levelMax != levelMin ? 1.0 / (levelMax - levelMin) : 1.0;
  // With topY 0, bottomY 200 and levels from -90 to 0, a value of -45 after the tilt lands on row
  // 200 x (1 - 45 / 90) = 100.
  const auto row = [&](i32 i, f64 value) { return topY + h * (1 + u * (levelMin - (value + tilt[i]))); };
  f64 width = 0.0, extension = 0.0;
  const bool smoothing = smoothingRow(smoothingIndex, width, extension);
  if (!smoothing) {
    planColumns(binsPerHz * freqLow, q, n, columns);
    const i32 shown = columnReads_.count();
    points.setCount(shown);
    const f64* db = combined->bins.data();
    // Columns narrower than a bin share the cubic of their interval: it is
    // made once for all the columns in one interval (at the low end, tens
    // of them).
    CCubicSpan span;
    i32 ready = 0; // bins [0, ready) of combined hold their dB
    for (i32 i = 0; i < columnsInterpolated_; ++i) {
      const CColumnRead& read = columnReads_[i];
      // The ends do not fall from column to column, so ready moves forward and a bin shared by
      // many columns is converted once.
      for (; ready < read.end; ++ready)
        combined->bins[ready] = toDb(linear[ready]);
      if (read.first != span.index)
        cubicSpan(db, n, read.first, span);
      points[i] = {i + xOrigin, row(i, span.at(read.t))};
    }
    // A wide column needs the dB of its loudest bin only.
    for (i32 i = columnsInterpolated_; i < shown; ++i)
      points[i] = {i + xOrigin, row(i, maxDb(linear.data(), columnReads_[i].first, columnReads_[i].end))};
    shiftPoints(h, u);
    return;
  }
  // Smoothed: the log grid's values, the same interpolation and maximum.
  completeCombined();
  f64 perOctave = 0.0;
  smooth(width, extension, binsPerHz, perOctave);
  const f64* source = smoothed.data();
  const i32 sourceCount = smoothed.count();
  const f64 step = (sourceCount - 1) / static_cast<f64>(columns - 1);
  // Half the sample rate as a grid position: with freqLow 93.75 Hz, a rate of 48000 Hz and 32
  // points per octave it is 8 x 32 = 256.
  const f64 limit = std::log(fs * 0.5 / freqLow) / (kLn2 / perOctave);
  f64 x = 0.0;
  f64 edge = -step / 2;
  CCubicSpan span;
  points.setCount(columns);
  bool takeMaximum = false;
  for (i32 i = 0; i < columns; ++i) {
    if (!(x < limit)) {
      points.setCount(i);
      break;
    }
    const f64 nextEdge = edge + step;
    if (!takeMaximum && nextEdge - edge >= 1.0)
      takeMaximum = true;
    f64 value;
    if (!takeMaximum) {
      i32 j = 0;
      const f64 t = cubicPosition(sourceCount, x, j);
      if (j != span.index)
        cubicSpan(source, sourceCount, j, span);
      value = span.at(t);
    } else {
      const f64 loPos = edge + 0.5;
      const i32 lo = loPos > 0.0 ? static_cast<i32>(std::min(loPos, static_cast<f64>(sourceCount - 1))) : 0;
      const f64 hiPos = nextEdge + 0.5;
      const i32 hi = hiPos > 0.0 ? static_cast<i32>(std::min(hiPos, static_cast<f64>(sourceCount))) : 0;
      value = source[lo];
      for (i32 j = lo + 1; j < hi; ++j)
        value = std::max(value, source[j]);
    }
    points[i] = {i + xOrigin, row(i, value)};
    x += step;
    edge = nextEdge;
  }
  shiftPoints(h, u);
}

void CSpectrumCurve::shiftPoints(f64 h, f64 u) {
  // A smaller y is higher on the display, so a gain moves the curve by a negative amount: h = 200,
  // u = 1 / 100 and a gain of 6 give -12.
  f64 shift = -h * u * gainShift;
  const i32 shown = points.count();
  if (shown > 0 && offsetMode == 1) {
    f64 highest = points[0].y;
    for (const CSpectrumPoint& p : points)
      highest = std::min(highest, p.y);
    // The smallest y is the highest point; it ends on topY, moved on by the gain shift.
    shift = shift - highest + topY;
  } else if (shown > 0 && offsetMode == 2) {
    f64 sum = 0.0;
    for (const CSpectrumPoint& p : points)
      sum += p.y;
    shift = shift + h / 2 - sum / shown + topY;
  }
  if (std::fabs(shift) > std::fabs(shift) * kEpsilon)
    for (CSpectrumPoint& p : points)
      p.y += shift;
}

} // namespace kel

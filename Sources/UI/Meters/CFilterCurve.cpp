/*
 * Turns a generator's filter records into a level curve on a logarithmic grid. compute asks the
 * grid for its usable points, lets the generator append its records, brings the shared sine and
 * cosine table up to date and folds the records in one by one, FIR records through
 * evaluateFIRResponse and recursive sections through sectionPower. updateFaded derives a weaker
 * curve from the stored power, and buildFilterSummary adds the dB curves of several bands.
 */
#include "UI/Meters/CFilterCurve.h"

#include "UI/Meters/CFIRResponseJobs.h"
#include "UI/Support/CircleConstants.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// 10 / ln 10, which turns the natural log of a power into dB: ln 0.01 = -4.605 gives -20 dB.
constexpr f64 kPowerToDb = 4.3429448190325175;

f64 floored(f64 p) noexcept {
  // NaN from a degenerate section falls to the floor too.
  return p > CFilterCurve::kMinPower ? p : CFilterCurve::kMinPower;
}

// The denominator's leading 1 is implied, so second starts at the first feedback coefficient. The
// sine terms lack the minus sign of z^-1 in numerator and denominator alike, which leaves the
// squared magnitudes unchanged.
f64 sectionPower(const CAudioFilterGenResult& r, f64 c1, f64 s1, f64 c2, f64 s2) noexcept {
  const f64* b = r.first.data();
  const f64* a = r.second.data();
  if (r.second.count() == 1 && r.first.count() == 2) {
    const f64 nr = b[0] + b[1] * c1, ni = b[1] * s1;
    const f64 dr = 1.0 + a[0] * c1, di = a[0] * s1;
    return floored((nr * nr + ni * ni) / (dr * dr + di * di));
  }
  const f64 nr = b[0] + b[1] * c1 + b[2] * c2, ni = b[1] * s1 + b[2] * s2;
  const f64 dr = 1.0 + a[0] * c1 + a[1] * c2, di = a[0] * s1 + a[1] * s2;
  return floored((nr * nr + ni * ni) / (dr * dr + di * di));
}

// 0 unknown, 1 FIR, 2 first-order section, 3 second-order section.
int recordKind(const CAudioFilterGenResult& r) noexcept {
  if (r.second.count() == 0)
    return 1;
  if (r.second.count() == 1 && r.first.count() == 2)
    return 2;
  if (r.second.count() == 2 && r.first.count() == 3)
    return 3;
  return 0;
}

} // namespace

i32 CFilterGrid::usableCount(f64 sampleRate, f64& omega0, f64& ratio) const noexcept {
  omega0 = 0.0;
  ratio = 1.0;
  // The comparisons are negated so that a NaN frequency or rate is rejected as well.
  if (pointCount < 2 || !(freqMin > 0.0) || !(freqMax > freqMin) || !(sampleRate >= 2.0 * freqMin))
    return 0;
  omega0 = kTwoPi * freqMin / sampleRate;
  const f64 step = std::log(freqMax / freqMin) / static_cast<f64>(pointCount - 1);
  ratio = std::exp(step);
  // Counts the points strictly below pi. For 11 points from 100 to 102400 Hz ratio is 2; at 48000
  // Hz log2(240) = 7.9 rounds up to 8, so points 0 to 7 (up to 12800 Hz) stay and 25600 Hz is
  // dropped.
  const f64 below = std::ceil(std::log(3.141592653589793 / omega0) / step);
  return static_cast<i32>(std::min<f64>(pointCount, std::max(0.0, below)));
}

i32 CFilterGrid::nearestPoint(f64 freq) const noexcept {
  if (pointCount < 2 || !(freq > 0.0) || !(freqMin > 0.0) || !(freqMax > freqMin))
    return -1;
  // A frequency outside the range can give an index below 0 or past the last point, so the caller
  // must check it, as compute does.
  const f64 k = static_cast<f64>(pointCount - 1) * std::log(freq / freqMin) / std::log(freqMax / freqMin);
  if (!(std::fabs(k) < 2e9))
    return -1;
  return static_cast<i32>(std::round(k));
}

void CFilterFreqTable::update(i32 n, f64 w0, f64 r) {
  // Curves on the same grid and rate can share the table, so only the first of them pays for the
  // sines and cosines.
  if (n == count && w0 == omega0 && r == ratio)
    return;
  if (n != count) {
    cos1.setCount(n);
    sin1.setCount(n);
    cos2.setCount(n);
    sin2.setCount(n);
  }
  count = n;
  omega0 = w0;
  ratio = r;
  f64 w = w0;
  for (i32 k = 0; k < n; ++k, w *= r) {
    cos1[k] = std::cos(w);
    sin1[k] = std::sin(w);
    cos2[k] = std::cos(2.0 * w);
    sin2[k] = std::sin(2.0 * w);
  }
}

f64 CFilterCurve::recordPowerAt(const CAudioFilterGenResult& record, f64 omega) noexcept {
  switch (recordKind(record)) {
  case 1:
    return CFIRJob::powerAt(record.first.data(), static_cast<u32>(record.first.count()), omega);
  case 2:
  case 3:
    return sectionPower(record, std::cos(omega), std::sin(omega), std::cos(2.0 * omega), std::sin(2.0 * omega));
  default:
    return 0.0;
  }
}

bool CFilterCurve::addRecordResponse(const CAudioFilterGenResult& record, bool isFirst, i32 m, f64 omega0,
                                     f64 ratio, const CFilterFreqTable* table, f64* power, f64* response,
                                     i32 firJobs) {
  const int kind = recordKind(record);
  // Returning false lets compute keep first set, so the next known record writes the arrays
  // instead of multiplying into values not yet written.
  if (kind == 0)
    return false;
  if (kind == 1) {
    evaluateFIRResponse(record.first.data(), static_cast<u32>(record.first.count()), power, response, m, isFirst,
                        omega0, ratio, firJobs);
    return true;
  }
  for (i32 k = 0; k < m; ++k) {
    // Without a table the point is evaluated at omega0, so a null table fits only m == 1, the one
    // case in which compute passes it.
    const f64 p = table != nullptr ? sectionPower(record, table->cos1[k], table->sin1[k], table->cos2[k],
                                                  table->sin2[k])
                                   : recordPowerAt(record, omega0);
    const f64 db = std::log(p) * kPowerToDb;
    if (isFirst) {
      power[k] = p;
      response[k] = db;
    } else {
      power[k] *= p;
      response[k] += db;
    }
  }
  return true;
}

void CFilterCurve::compute(CAudioFilterGen* gen, const CAudioFilterGenSettings& settings, f64 sampleRate,
                           const CFilterGrid& grid, CFilterFreqTable& table, f64 exactFreq, i32 firJobs) {
  f64 omega0 = 0.0, ratio = 1.0;
  const i32 m = gen != nullptr ? grid.usableCount(sampleRate, omega0, ratio) : 0;
  if (m <= 0) {
    power.clear();
    response.clear();
    return;
  }
  CAudioFilterGenResultList records;
  gen->addToChain(&records, &settings, nullptr, sampleRate);
  power.setCount(m);
  response.setCount(m);
  if (records.count() == 0) {
    std::fill(power.begin(), power.end(), 1.0);
    std::fill(response.begin(), response.end(), 0.0);
  } else {
    const CFilterFreqTable* cached = nullptr;
    if (m >= 2) {
      table.update(m, omega0, ratio);
      cached = &table;
    }
    bool first = true;
    for (i32 i = 0; i < records.count(); ++i)
      if (addRecordResponse(*records[i], first, m, omega0, ratio, cached, power.data(), response.data(), firJobs))
        first = false;
    if (first) {
      // Only records of no known kind: nothing shapes the curve.
      std::fill(power.begin(), power.end(), 1.0);
      std::fill(response.begin(), response.end(), 0.0);
    }
  }
  if (exactFreq > 0.0 && records.count() > 0) {
    // A narrow peak may lie between two grid points; storing the exact value at the nearest one
    // keeps its height visible. Points at or above the usable count are left out.
    const i32 k = grid.nearestPoint(exactFreq);
    if (k >= 0 && k < m) {
      const f64 omega = kTwoPi * exactFreq / sampleRate;
      f64 p = 1.0;
      bool any = false;
      for (i32 i = 0; i < records.count(); ++i) {
        const f64 one = recordPowerAt(*records[i], omega);
        if (one > 0.0) {
          p *= one;
          any = true;
        }
      }
      if (any) {
        // Floored again because the product can underflow: two records at 1e-200 each would give
        // 0, whose log is -infinity.
        p = floored(p);
        power[k] = p;
        response[k] = std::log(p) * kPowerToDb;
      }
    }
  }
}

void CFilterCurve::updateFaded() {
  if (!(gain < 0.99) || power.count() == 0) {
    fadedResponse.clear();
    return;
  }
  // The curve blends the filtered with the unfiltered signal: g = 0.5 and power 4 (|H| = 2) give
  // 0.5 * 2 + 0.5 = 1.5, about 3.5 dB instead of 6 dB.
  const f64 g = gain;
  fadedResponse.setCount(power.count());
  for (i32 k = 0; k < power.count(); ++k)
    fadedResponse[k] = std::log(g * std::sqrt(power[k]) + (1.0 - g)) * 8.685889638065035;
}

void buildFilterSummary(CFilterCurve* const* curves, i32 count, bool ignoreLast, CFilterValues& summary) {
  summary.clear();
  if (count <= 0)
    return;
  // With a single curve and ignoreLast m is 0, yet the summary is still curve 0, because it is
  // copied before the loop over the others.
  const i32 m = ignoreLast ? count - 1 : count;
  i32 length = curves[0]->response.count();
  if (length == 0)
    return;
  for (i32 i = 1; i < m; ++i) {
    // Empty curves do not shorten the sum: lengths 500, 0 and 480 give 480.
    const i32 n = curves[i]->response.count();
    if (n != 0 && n < length)
      length = n;
  }
  summary.setCount(length);
  std::copy(curves[0]->response.begin(), curves[0]->response.begin() + length, summary.begin());
  for (i32 i = 1; i < m; ++i) {
    const CFilterValues& r = curves[i]->response;
    if (r.count() == 0)
      continue;
    for (i32 k = 0; k < length; ++k)
      summary[k] += r[k];
  }
}

} // namespace kel

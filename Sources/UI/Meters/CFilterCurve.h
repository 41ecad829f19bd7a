#pragma once
// The frequency-response curve of one equaliser band and the pieces that
// compute it: the logarithmic grid (CFilterGrid), the cached cosines and
// sines of its points (CFilterFreqTable) and the curve record (CFilterCurve)
// with its magnitude per point, its level in dB and its faded level.
//
// Grid: N points from freqMin to freqMax in Hz, equally spaced in log
// frequency; at the sample rate fs point k has omega = omega0 x ratio^k with
// omega0 = 2 pi freqMin / fs. Only the points below fs / 2 are computed (the
// usable count M). A generator's records are evaluated in order; the first
// writes the arrays, later ones multiply |H|^2 and add dB. |H|^2 is raised to
// at least 1e-200 for every kind of record, so no level is -infinity.
//
// Ownership: the arrays belong to the curve; callers read them until the next
// computation. Threads: the user-interface thread (FIR records use workers
// for the duration of one call, CFIRResponseJobs.h).

#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

using CFilterValues = CSmallArray<f64, 8 * sizeof(f64)>;

struct CFilterGrid {
  u32 pointCount = 0;
  f64 freqMin = 0.1;
  f64 freqMax = 1.0;

  // omega0, ratio and the usable count M at sampleRate; M is 0 for fewer
  // than two points, a non-positive range or fs below 2 x freqMin.
  i32 usableCount(f64 sampleRate, f64& omega0, f64& ratio) const noexcept;
  // The grid point nearest freq on the log scale (halves away from zero).
  i32 nearestPoint(f64 freq) const noexcept;
};

// cos omega, sin omega, cos 2 omega and sin 2 omega at the grid points.
struct CFilterFreqTable {
  CFilterValues cos1, sin1, cos2, sin2;
  i32 count = 0;
  f64 omega0 = 0.0;
  f64 ratio = 0.0;

  // Recomputes unless count, omega0 and ratio are the cached ones.
  void update(i32 n, f64 w0, f64 r);
};

struct CFilterCurve : public CKelMemAllocator {
  static constexpr f64 kMinPower = 1e-200;

  bool isDirty = true;
  bool isFadePending = false;
  f64 lastLevelTime = 0.0;
  f64 activeTime = 0.0;
  f64 gain = 1.0;
  CFilterValues power;
  CFilterValues response;
  CFilterValues fadedResponse;

  // Builds power and response from the records gen makes with settings at
  // sampleRate on grid (see the header comment); exactFreq >= 0 replaces the
  // grid point nearest it by the exact value there. No generator, or no
  // usable point, empties the arrays; a generator without records gives a
  // flat 0 dB curve. firJobs as for evaluateFIRResponse.
  void compute(CAudioFilterGen* gen, const CAudioFilterGenSettings& settings, f64 sampleRate,
               const CFilterGrid& grid, CFilterFreqTable& table, f64 exactFreq, i32 firJobs = -1);
  // Rebuilds fadedResponse from power and gain: 20 log10(g |H| + 1 - g),
  // or empty when gain is 0.99 or more or there is no power.
  void updateFaded();

  // |H|^2 of one record at omega; 0 for a record of no known kind.
  static f64 recordPowerAt(const CAudioFilterGenResult& record, f64 omega) noexcept;
  // Adds one record over M points; false (nothing written) for a record of
  // no known kind.
  static bool addRecordResponse(const CAudioFilterGenResult& record, bool isFirst, i32 m, f64 omega0, f64 ratio,
                                const CFilterFreqTable* table, f64* power, f64* response, i32 firJobs);
};

// The sum of the responses of curves 0 .. m - 1 (m = count, minus 1 with
// ignoreLast) over the shortest non-empty length, curve 0 always the base;
// empty when curve 0 is.
void buildFilterSummary(CFilterCurve* const* curves, i32 count, bool ignoreLast, CFilterValues& summary);

} // namespace kel

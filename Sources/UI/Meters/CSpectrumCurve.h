#pragma once
// CSpectrumCurve: the latest spectrum record of every channel slot of one
// spectrum display, and the polyline the display draws from them.
//
// update() runs, in order:
//   1. combineChannels: the enabled slots with the first enabled slot's bin
//      count and (exactly) its sample rate are averaged bin by bin, or, for
//      the maximum types ("Max", "RT Max"), reduced to their maximum; the
//      result is kept linear and in dB;
//   2. optional fractional-octave smoothing onto a log grid of M points that
//      depends only on the frequency range and the width (raised-cosine mean
//      of the linear bins for wide windows, of interpolated dB for narrow
//      ones, a blend in between);
//   3. one value per pixel column on a log axis from freqLow to freqHigh:
//      monotone cubic interpolation while a column spans less than one
//      source value, the source maximum over the column from then on;
//   4. a tilt of slope dB/octave around 1 kHz plus the block-size correction
//      10 log10(B / 2048) (or a flat 3.01 dB with align0dB), cached with the
//      inputs it was built from;
//   5. levels to rows (levelMax on topY, levelMin on bottomY) and a shift:
//      the gain shift, plus for offsetMode 1 the highest point moved to the
//      top row, for 2 the mean row moved to the middle row.
// Bin k stands for k x sampleRate / (2 x binCount); columns at or beyond half
// the sample rate (or beyond the last bin) are cut off, so the curve may end
// before the right edge. Unusable input (no enabled slot, fewer than two
// bins or columns, an empty or inverted range, freqLow above half the rate)
// gives no points.
//
// Ownership: the curve owns its channel records and the combined record.
// Threads: the user-interface thread; a render job may read the points
// between two updates.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioVizDataSpectrum;

struct CSpectrumPoint {
  f64 x = 0.0;
  f64 y = 0.0;
};

class CSpectrumCurve : public CKelMemAllocator {
public:
  static constexpr i32 kSmoothingCount = 16; // index 0 is "Off"

  CSpectrumCurve() = default;
  ~CSpectrumCurve();
  CSpectrumCurve(const CSpectrumCurve&) = delete;
  CSpectrumCurve& operator=(const CSpectrumCurve&) = delete;

  void update();
  // combined from the enabled channels, every bin in dB.
  void combineChannels();
  // The bins of combined that update left out (those no point reads) in dB,
  // for a reader of the whole record.
  void completeCombined() const;

  // Smoothing width in octaves and upper extension of smoothing row index
  // (1 to 15); false for "Off" and for indexes beyond the table.
  static bool smoothingRow(i32 index, f64& width, f64& extension) noexcept;
  // Monotone cubic through v (n values) at x; the ends repeat their value.
  static f64 interpolate(const f64* v, i32 n, f64 x) noexcept;

  //==== set by the display
  CSmallArray<CAudioVizDataSpectrum*, 8 * sizeof(void*)> channels; // owned, one per slot
  CSmallArray<u8, 64> enabled;
  f64 slope = 0.0;
  i32 smoothingIndex = 0;
  i32 offsetMode = 0;
  bool align0dB = false;
  f64 freqLow = 0.0;
  f64 freqHigh = 0.0;
  i32 pointCount = 0;
  f64 levelMin = 0.0;
  f64 levelMax = 0.0;
  f64 gainShift = 0.0;
  f64 xOrigin = 0.0;
  f64 topY = 0.0;
  f64 bottomY = 0.0;

  //==== made by update
  CSmallArray<CSpectrumPoint, 4 * sizeof(CSpectrumPoint)> points;
  f64 sampleRate = 0.0;
  i32 binCount = 0;
  CAudioVizDataSpectrum* combined = nullptr;
  CSmallArray<f64, 8 * sizeof(f64)> linear;
  CSmallArray<f64, 8 * sizeof(f64)> smoothed;
  CSmallArray<f64, 8 * sizeof(f64)> tilt;

private:
  // The cubic of interpolate between values index and index + 1, by the
  // powers of the position t within them: y0 + t l / 2 + t^2 s / 2 + t^3 c / 2.
  struct CCubicSpan {
    i32 index = -1;
    f64 y0 = 0.0;
    f64 linear = 0.0;
    f64 square = 0.0;
    f64 cube = 0.0;
    f64 at(f64 t) const noexcept { return y0 + t * linear / 2 + t * t * square / 2 + t * t * t * cube / 2; }
  };
  // x held within the n values; sets j to its interval and returns t.
  static f64 cubicPosition(i32 n, f64 x, i32& j) noexcept;
  static void cubicSpan(const f64* v, i32 n, i32 j, CCubicSpan& span) noexcept;

  // combineChannels up to linear: combined's bins are left to the caller.
  void combineLinear();
  void updateTilt(f64 ratio);
  void smooth(f64 width, f64 extension, f64 binsPerHz, f64& pointsPerOctave);

  // Where each column of the unsmoothed curve reads the bins: the cubic's
  // interval and position while columns are narrower than a bin, the bins
  // of its maximum from then on. It depends on the geometry and the bin
  // count alone, so record after record of one display reuse it.
  struct CColumnRead {
    i32 first = 0; // the interval, or the first bin of the maximum
    i32 end = 0;   // bins [0, end) must hold their dB, or the end of the maximum
    f64 t = 0.0;   // the position within the interval
  };
  // Makes columnReads_ for the bins from start on, a column q times the last.
  void planColumns(f64 start, f64 q, i32 bins, i32 columns);
  // Step 5's shift of the rows (h: bottomY - topY, u: 1 / the level range).
  void shiftPoints(f64 h, f64 u);

  CSmallArray<CColumnRead, 4 * sizeof(CColumnRead)> columnReads_;
  i32 columnsInterpolated_ = 0; // columns before the first that takes a maximum
  f64 planStart_ = 0.0;
  f64 planRatio_ = 0.0;
  i32 planBins_ = -1;
  i32 planColumns_ = -1;

  f64 tiltSlope_ = 0.0;
  f64 tiltLow_ = 0.0;
  f64 tiltHigh_ = 0.0;
  i32 tiltBlock_ = 0;
  bool tiltAlign_ = false;
  // Some bins of combined do not hold their dB (see completeCombined).
  mutable bool dbPartial_ = false;
};

} // namespace kel

#pragma once
// The level meter family ("audio:modMeter"): one module per channel measures
// its input and posts a meter record per display interval with a smoothed
// (RMS-type) level and a held (peak-type) level.
//
//   level       mean square, smoothed (integration "rms-time", release
//               "release"); peak of the squares held for "peak-time"
//   loudness    ("use-ebu128") K-weighted mean square over a sliding window
//               of "rms-time"; held peak of the plain absolute samples
//   difference  ("is-diff") ratio of the smoothed mean squares of input and
//               second input, optionally over its own slow average ("use-bias")
//   gain        ("is-compression") the input is a gain factor: minima are
//               smoothed and held, so the record shows the deepest reduction
//
// Holding works on 25 ms sub-intervals: each sub-interval's extreme goes to
// a ring of H = round(peak-time / 25 ms) entries whose extreme is the held
// value, rescanned only when the held entry leaves the ring.
//
// Slots: 0 "peak-time", 1 "rms-time", 2 "gain", 3 "bias-time", 4 "use-bias",
// 5 "release", 6 "peak-gain", 7 "rms-time2", 8 "release2", 9 "use-time2",
// 10 "use-ebu128" (seconds and linear factors). A change of any slot but
// "gain" and "peak-gain" restarts the measurement.
//
// The two channels of a terminal that measure alike (every routine but
// loudness) run together, one in each lane of an SSE2 register.
//
// Threads: the audio thread; per-sample work only multiplies, adds and
// compares; the ring and the window are pooled buffers that grow only at a restart.

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModStats.h"

namespace kel {

// The measuring state of one meter.
struct CMeterStats {
  enum class Routine : u8 { kLevel, kLoudness, kGain, kDifference };

  // Coefficients and routine for the sample rate; the times and flags are set.
  void configure(f64 fs) noexcept;
  // Runs the routine over n samples of x (and y, the second input).
  void run(const f64* x, const f64* y, i32 n) noexcept;
  // Whether other measures with the routine of this one and in step with
  // its sub-intervals, so that runPair can run the two.
  bool pairsWith(const CMeterStats& other) const noexcept;
  // a.run(xa, ya, n) and b.run(xb, yb, n) at once, each in one lane of an
  // SSE2 register: the same operations per stats, so the same values.
  static void runPair(CMeterStats& a, const f64* xa, const f64* ya, CMeterStats& b, const f64* xb, const f64* yb,
                      i32 n) noexcept;
  // The record's two values.
  void getValues(f64& v1, f64& v2) const noexcept;
  // Smoothing coefficient of a one-pole for the time T in seconds.
  static f64 coefficient(f64 fs, f64 seconds) noexcept;

  u8 difference = 0;
  u8 gainMode = 0;
  u8 inverted = 0;
  u8 useBias = 0;
  u8 loudness = 0;
  f64 g = 1.0;
  f64 gp = 1.0;
  u32 holdLength = 1; // H
  i32 subLength = 0;  // Ls
  f64 integrationTime = 0.15;
  f64 releaseTime = 0.0;
  f64 biasTime = 1.0;
  Routine routine = Routine::kLevel;
  f64 start = 0.0; // u
  f64 aR = 1.0;
  f64 aL = 1.0;
  f64 aB = 1.0;
  f64 m = 0.0;
  f64 m2 = 0.0;
  f64 r = 0.0;
  f64 b = 0.0;
  f64 h = 0.0;
  f64 c = 0.0;
  i32 subLeft = 0;
  f64* ring = nullptr;
  i32 writeIndex = 0;
  i32 holdLeft = 0;
  i32 lastIndex = 0;
  // Loudness: the two biquads (b0, b1, b2, -a1, -a2 each) and their states.
  f64 coeffs[10] = {};
  f64 states[4] = {};
  f64* window = nullptr;
  i32 windowLength = 0; // N
  i32 windowIndex = 0;
  i32 fillLeft = 0;
  i32 exactLeft = 0;
  f64 exactSum = 0.0; // E

private:
  bool isMaxHold() const noexcept { return routine == Routine::kLevel || routine == Routine::kLoudness; }
  void endSubInterval() noexcept;
  void runSamples(const f64* x, const f64* y, i32 n) noexcept;
  static void runPairSamples(CMeterStats& a, const f64* xa, const f64* ya, CMeterStats& b, const f64* xb,
                             const f64* yb, i32 n) noexcept;
};

class CModMeterModule : public CModStatsModule {
public:
  static constexpr i32 kSlotCount = 11;

  CModMeterModule() noexcept { pairsWithNext = true; }
  ~CModMeterModule() override;

  void init() noexcept override;
  void bindParams() override;
  void prepare() noexcept override;
  void resetStats() noexcept override;
  void accumulate() noexcept override;
  [[nodiscard]] CAudioVizData* makeVizData() noexcept override;
  bool pairsWith(const CModStatsModule& other) const noexcept override;
  void accumulateWith(CModStatsModule& other) noexcept override;

  const CMeterStats& getStats() const noexcept { return stats_; }

private:
  struct CSlot {
    const CAudioParamStorage* storage = nullptr;
    bool changed = false;
  };
  f64 slot(i32 index, f64 fallback) const noexcept { return readSlot(slots_[index].storage, fallback); }
  const f64* secondInput() const noexcept { return second_ != nullptr ? (*second_)->buffer : input(0); }

  CAudioSignal* const* second_ = nullptr;
  CSlot slots_[kSlotCount];
  CMeterStats stats_;
  f64* ring_ = nullptr;
  f64* window_ = nullptr;
};

using CModMeter = CAudioProcessTerminal<CModMeterModule>;
using CModMeterDef = CAudioProcessDefOf<CModMeter>;

} // namespace kel

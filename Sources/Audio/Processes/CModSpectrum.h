#pragma once
// The spectrum family ("audio:modSpectrum"): one module per channel frames
// its input with a chosen overlap, windows each frame, takes a real FFT,
// turns it into bin magnitudes and accumulates them; every R frames it posts
// a spectrum record (and, with "sec-enable", a second spectrum of its own
// accumulation under the name + "-sec").
//
//   slots   0 "block-size" (N = 2^(value + 6)), 1 "window" (Hann, Blackman,
//           Hi-Res, Dome), 2 "overlap" (fraction), 3 "avg-time" (seconds),
//           4 "type", 5 "reset", 6 "sec-type", 7 "sec-enable"
//   hop     H = round(N x (1 - overlap)), at least 1 so framing always moves on
//   record  every R = floor(fs / (H x F)) frames, F the display rate (every
//           frame when R is 0)
//
//   accumulation per bin (m the frame's magnitude):
//     0 RT Avg    A += (m - A) a1              1 Max    A = max(A, m)
//     2 Avg       A += m, frames counted       3 RT Max A = m if larger, else as RT Avg
//     4 RT Sigma  B += (m - B) a2; A = sqrt(|((m - B)^2 - A^2) a2 + A^2|)
//   a1 and a2 fall by 20 dB per averaging time.
//
// makeSpectrumWindow is shared with the displays, so both analyse alike.
//
// Threads: the audio thread; the FFT object is acquired at a restart (under
// its lists' mutex), never per block; buffers grow only at a restart.

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Viz/CAudioVizCollector.h"

namespace kel {

class CRealFFT;

// Fills n coefficients of window type (0 Hann, 1 Blackman, 2 Hi-Res, 3 Dome;
// periodic, each summing to about sqrt(2)); another type fills nothing.
void makeSpectrumWindow(i32 type, f64* w, i32 n) noexcept;

class CModSpectrumModule : public CAudioModule {
public:
  static constexpr i32 kSlotCount = 8;

  CModSpectrumModule() = default;
  ~CModSpectrumModule() override;

  void init() noexcept override;
  void bindParams() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;

  //==== inspection
  i32 getSize() const noexcept { return size_; }
  i32 getHop() const noexcept { return hop_; }
  i32 getFramesPerRecord() const noexcept { return framesPerRecord_; }

private:
  struct CSlot {
    const CAudioParamStorage* storage = nullptr;
    bool changed = false;
  };
  struct CAccumulation {
    f64* a = nullptr;
    f64* b = nullptr;
    i32 frames = 0;
  };
  f64 slot(i32 index, f64 fallback) const noexcept { return readSlot(slots_[index].storage, fallback); }
  f64 streamTime() const noexcept;
  f64 displayRate() const noexcept;
  void computeFramesPerRecord() noexcept;
  void restartAnalysis() noexcept;
  void clearAccumulation(CAccumulation& acc) noexcept;
  void accumulate(CAccumulation& acc, i32 type) noexcept;
  void analyseFrame() noexcept;
  void post(CAudioVizCollector::CVizEntry* entry, const CAccumulation& acc, i32 type) noexcept;

  CSlot slots_[kSlotCount];
  i32 size_ = 2048;
  i32 order_ = 11;
  i32 bins_ = 1025;
  i32 windowType_ = 0;
  f64 hopFraction_ = 0.5;
  i32 hop_ = 1024;
  i32 hopLeft_ = 1024;
  f64 a1_ = 0.0;
  f64 a2_ = 0.0;
  i32 framesPerRecord_ = 1;
  i32 frameCounter_ = 0;
  i32 mainType_ = 0;
  i32 secondType_ = 0;
  u8 secondOn_ = 0;
  f64 averagingTime_ = 0.3;
  f64 time_ = 0.0;
  f64 startTime_ = 0.0;
  CAudioVizCollector::CVizEntry* mainEntry_ = nullptr;
  CAudioVizCollector::CVizEntry* secondEntry_ = nullptr;
  CRealFFT* fft_ = nullptr;
  u32 plansServedSeen_ = 0;
  f64* frame_ = nullptr;
  f64* window_ = nullptr;
  f64* ring_ = nullptr;
  i32 writePosition_ = 0;
  f64* magnitudes_ = nullptr;
  CAccumulation main_;
  CAccumulation second_;
};

using CModSpectrum = CAudioProcessTerminal<CModSpectrumModule>;
using CModSpectrumDef = CAudioProcessDefOf<CModSpectrum>;

} // namespace kel

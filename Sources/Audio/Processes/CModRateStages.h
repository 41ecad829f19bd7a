#pragma once
// The rate stages of oversampling, processes of their own (no modules):
//
//   CModInterpolator ("audio:modInterpolator")  twice the rate: every input
//       sample x becomes 2x, 0.0 (the gain of 2 makes up for the zeros, so the
//       pass band keeps unit gain after the anti-imaging low-pass); the
//       latency in samples doubles
//   CModDecimator ("audio:modDecimator")  half the rate: keeps the even
//       samples; the latency halves, rounded up. An odd input latency L first
//       gets one more sample of delay per channel (the last sample of the
//       block before, zero after a reset), so the output latency is exactly
//       (L + 1) / 2: it keeps x(2j - 1). It does no filtering: the stage
//       before it removes the upper half band.
//
// Both re-announce their layout only when their input layout changed.
// Threads: the audio thread; blocks take only pooled buffers.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"

namespace kel {

class CModInterpolator : public CAudioProcessBase {
public:
  void prepare() noexcept override;
  void process() noexcept override;
};

class CModDecimator : public CAudioProcessBase {
public:
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;

  // Channels that take the sample of delay (all of them for an odd input
  // latency, none for an even one).
  i32 getDelayLineCount() const noexcept { return static_cast<i32>(delayed_); }

private:
  u32 delayed_ = 0;
  // Per delayed channel: the last sample of the block before.
  f64 carried_[kAudioPortMaxSlots] = {};
};

using CModInterpolatorDef = CAudioProcessDefOf<CModInterpolator>;
using CModDecimatorDef = CAudioProcessDefOf<CModDecimator>;

} // namespace kel

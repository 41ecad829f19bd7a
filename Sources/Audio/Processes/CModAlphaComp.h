#pragma once
// The gain computer family ("audio:modAlphaComp"): the static curve of every
// dynamics stage. A level signal (positive linear amplitude per sample) in,
// one linear gain factor per sample out: a threshold with a ratio, worked in
// dB, with a soft knee shaped as a circular arc.
//
//   slot 0 "threshold" dB (no value: 0)     slot 3 "inverse" (output 1 / gain)
//   slot 1 "ratio" 1/ratio (no value: 1)    slot 4 "downward" (act below the threshold)
//   slot 2 "knee" dB (no value: 6)          slot 5 "threshold-shift" dB, added
//
// Preparation turns the slots into the curve's constants and picks one of
// four kernels; process runs it over the block. No latency, no state.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"

namespace kel {

class CModAlphaCompModule : public CAudioModule {
public:
  CModAlphaCompModule() noexcept { pairsWithNext = true; }
  const CTALVOGainCurve& getCurve() const noexcept { return curve_; }

  void bindParams() override;
  void prepare() noexcept override;
  void process() noexcept override;
  // Two channels of one variant run as one call, each on its own curve.
  bool processWith(CAudioModule& partner) noexcept override;

private:
  static constexpr i32 kSlots = 6;
  const CAudioParamStorage* slots_[kSlots] = {};
  bool changed_[kSlots] = {};
  CTALVOGainCurve curve_;
  TALVOGainCurveKernel kernel_ = TALVO_gainCurveKernel(false, false);
  TALVOGainCurvePairKernel pairKernel_ = TALVO_gainCurvePairKernel(false, false);
};

using CModAlphaComp = CAudioProcessTerminal<CModAlphaCompModule>;
using CModAlphaCompDef = CAudioProcessDefOf<CModAlphaComp>;

} // namespace kel

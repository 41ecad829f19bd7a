#pragma once
// The band saturator ("audio:modSarpex"): a soft-limiting waveshaper whose
// shape, gain and bias are interpolated between two parameter sets by a
// factor that a low-passed copy of the module's own previous output drives
// (the crossover control), with an optional input low-pass, a DC stage (two
// output high-passes, or a servo at the shaper input) and an output gain
// compensation that follows the drive.
//
//   slots 0-2   "limit1" "bias1" "knee1"            shape 0
//   slots 3-6   "limit2" "bias2" "knee2" "gain2"    shape 1 (extra input gain)
//   slots 7-8   "hpfreq" "hpfeedback"               DC stage
//   slots 9-10  "lpenable" "lpfreq"                 input low-pass
//   slots 11-14 "xovergain" "xoverbias" "xoverfltfreq" "xoverfltbw"   control
//   slots 15-16 "ingain" "inbias"                   drive of both shapes
//   slot 17     "xovermon"                          output the factor instead
//   slots 18-23 "outgain1" "ogenable" "outgaincorr1" "outgaincorr2"
//               "outgaincorr3" "outgain"            output gains
//
// Gains are linear factors, biases fractions, frequencies Hz, the control
// bandwidth octaves. Every preparation computes the constants (normalisers,
// filter design, bisection of the input low-pass) and restarts the state;
// the declared process crossfades smooth changes. No latency.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"

namespace kel {

class CModSarpexModule : public CAudioModule {
public:
  static constexpr i32 kSlots = 24;

  CModSarpexModule() noexcept { pairsWithNext = true; }

  const CTALVOSarpexConsts& getConsts() const noexcept { return consts_; }
  f64 getRestValue() const noexcept { return rest_; }

  void bindParams() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  // Both channels' recursions in one loop, when they run the same form.
  bool processWith(CAudioModule& partner) noexcept override;

  // The normaliser of a shape: 1/G where the curve is linear.
  static f64 shapeNormaliser(f64 offset, f64 gain, f64 kneeStart, f64 kneeWidth) noexcept;
  // The coefficient of the one-pole low-pass l += a (x - l) that is e^-0.1
  // down in power at the angle w, by bisection.
  static f64 lowpassCoefficient(f64 w) noexcept;

private:
  f64 slot(i32 index, f64 fallback) const noexcept { return readSlot(slots_[index], fallback); }

  const CAudioParamStorage* slots_[kSlots] = {};
  bool changed_[kSlots] = {};
  CTALVOSarpexConsts consts_;
  CTALVOSarpexState state_;
  f64 rest_ = 0.0;
  TALVOSarpexKernel kernel_ = TALVO_sarpexKernel(CTALVOSarpexOutput::kHighPasses);
  TALVOSarpexPairKernel pairKernel_ = TALVO_sarpexPairKernel(CTALVOSarpexOutput::kHighPasses);
};

using CModSarpex = CAudioProcessTerminal<CModSarpexModule>;
using CModSarpexDef = CAudioProcessDefOf<CModSarpex>;

} // namespace kel

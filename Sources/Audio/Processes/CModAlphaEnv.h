#pragma once
// The programme-dependent attack/release smoother ("audio:modAlphaEnv"):
// four cascaded one-pole stages, each twice as fast as the next, whose rate
// factors follow the attack and release modes, blended by "punch", with an
// optional feedback form (doubled time constants, output settles at the
// input) and an optional second input (port 1) that holds the release.
// "inverse" on: the input is a gain factor, so a falling input is the attack.
//
//   slot 0 "attack" s (0.01)  slot 3 "release-mode" (1)  slot 6 "punch" (1.0)
//   slot 1 "release" s (0.25) slot 4 "inverse" (off)     slot 7 "feedback" (off)
//   slot 2 "attack-mode" (1)  slot 5 "min-rate" (0.2)    (values without a parameter)
//   modes rounded: 0 "Fast", 1 "Normal", any other "Slow"
//
// A full preparation (and always the first) finds the second input and
// restarts the stages from 0 (1.0 inverse); a preparation after parameter
// changes only recomputes the coefficients, so the movement continues.
// Two channels of the one-input form, of the same orientation and both with
// or both without feedback, run together (each on its own settings), their recursions
// interleaved; the outputs are the same as channel by channel.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"

namespace kel {

class CModAlphaEnvModule : public CAudioModule {
public:
  CModAlphaEnvModule() noexcept { pairsWithNext = true; }

  const CTALVOEnvelope& getEnvelope() const noexcept { return env_; }
  bool hasHeldInput() const noexcept { return held_ != nullptr; }

  void bindParams() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool processWith(CAudioModule& partner) noexcept override;

  // The punch weights w0, w1, w2 and the normaliser for a punch fraction.
  static void punchWeights(f64 punch, f64& w0, f64& w1, f64& w2, f64& norm) noexcept;

private:
  // The pair kernel when this block runs the one-input form.
  TALVOEnvelopePairKernel pairKernelNow() const noexcept;

  static constexpr i32 kSlots = 8;
  const CAudioParamStorage* slots_[kSlots] = {};
  bool changed_[kSlots] = {};
  CTALVOEnvelope env_;
  bool prepared_ = false;
  bool inverse_ = false;
  TALVOEnvelopeKernel kernel_ = nullptr;
  TALVOHeldEnvelopeKernel heldKernel_ = nullptr;
  TALVOEnvelopePairKernel pairKernel_ = nullptr;
  CAudioSignal* const* held_ = nullptr;
};

using CModAlphaEnv = CAudioProcessTerminal<CModAlphaEnvModule>;
using CModAlphaEnvDef = CAudioProcessDefOf<CModAlphaEnv>;

} // namespace kel

#pragma once
// The product of two inputs ("audio:modMult"): applies a gain signal (input
// port 1) to audio (input port 0), sample by sample.
//
//   declaration "is-inverted": out = a (1 - b) (takes precedence)
//   declaration "is-division": out = a / b
//   otherwise                  out = a b
//
// Without a second input the first one is handed on by reference. No
// parameters, no latency, no state.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/TALVO/TALVOElementKernels.h"

namespace kel {

class CModMultModule : public CAudioModule {
public:
  enum class CForm : u8 { kProduct, kQuotient, kComplement };
  CModMultModule() noexcept { pairsWithNext = true; }
  CForm getForm() const noexcept { return form_; }

  void init() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  // Two channels that both have a second input run as one call.
  bool processWith(CAudioModule& partner) noexcept override;

private:
  // The second input's buffer for output k; null without one.
  const f64* second(u32 k) const noexcept {
    return second_[k] != nullptr && *second_[k] != nullptr ? (*second_[k])->buffer : nullptr;
  }

  CForm form_ = CForm::kProduct;
  // The two-channel routine of the form.
  TALVOProductPairRun pairRun_ = &TALVO_mulBuffersPair;
  CAudioSignal* const* second_[kMaxInputs] = {};
};

using CModMult = CAudioProcessTerminal<CModMultModule>;
using CModMultDef = CAudioProcessDefOf<CModMult>;

} // namespace kel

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

namespace kel {

class CModMultModule : public CAudioModule {
public:
  enum class CForm : u8 { kProduct, kQuotient, kComplement };
  CForm getForm() const noexcept { return form_; }

  void init() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;

private:
  CForm form_ = CForm::kProduct;
  CAudioSignal* const* second_[kMaxInputs] = {};
};

using CModMult = CAudioProcessTerminal<CModMultModule>;
using CModMultDef = CAudioProcessDefOf<CModMult>;

} // namespace kel

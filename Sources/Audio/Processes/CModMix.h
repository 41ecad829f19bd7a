#pragma once
// The mix family ("audio:modMix"): crossfades, per channel, from input port 0
// to input port 1 with the equal-sum weight w = 0.5 - 0.5 cos(pi m) of its
// slot 0 "mix" value m (0 = port 0 only, 1 = port 1 only). At either end
// position, or without a port 1 slot for the channel, the chosen input is
// handed on by reference. No latency, no state.
//
// mixBuffers is the kernel: out = (b - a) x w + a.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

void mixBuffers(const f64* a, const f64* b, f64 w, f64* out, u32 n) noexcept;

class CModMixModule : public CAudioModule {
public:
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;
  // At the end that passes port 0 (or without port 1) the block hands input
  // k on as output k; a crossfade between positions is the terminal's swap,
  // so nothing of the module's own runs at rest.
  bool passesInputsOn() const noexcept override { return passFirst_ != 0; }

  //==== inspection
  f64 getWeight() const noexcept { return weight_; }
  bool passesFirst() const noexcept { return passFirst_ != 0; }
  bool passesSecond() const noexcept { return passSecond_ != 0; }

private:
  const CAudioParamStorage* mix_ = nullptr;
  bool mixChanged_ = false;
  CAudioSignal* const* second_[kMaxInputs] = {};
  f64 weight_ = 0.0;
  u8 passFirst_ = 1;
  u8 passSecond_ = 0;
};

using CModMix = CAudioProcessTerminal<CModMixModule>;
using CModMixDef = CAudioProcessDefOf<CModMix>;

} // namespace kel

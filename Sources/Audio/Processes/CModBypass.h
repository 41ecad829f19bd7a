#pragma once
// The bypass family ("audio:modBypass"): per channel, chooses between input
// port 0 (the processed signal) and input port 1 (the alternative), and
// silences the channels of every group while another group is soloed.
// Computes no samples: the output is one of the inputs, shared, or tiny
// noise. No latency.
//
//   slot 0 "enable"      on: output input port 1 (noise when the process
//                        has no port 1 slot for the channel)
//   slot 1 "group-solo"  per group, first element: on = the group is soloed;
//                        a channel of a group not soloed while another is
//                        outputs noise
//
// Switches take the terminal process's crossfade where the declaration asks
// for smooth updates.

#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

class CModBypassModule : public CAudioModule {
public:
  void init() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;
  bool passesInputsOn() const noexcept override { return passInput0_ != 0; }

  //==== inspection
  bool passesInput0() const noexcept { return passInput0_ != 0; }
  bool outputsNoise() const noexcept { return noise_ != 0; }

private:
  const CAudioParamStorage* enable_ = nullptr;
  bool enableChanged_ = false;
  const CAudioParamStorage* solo_ = nullptr;
  bool soloChanged_ = false;
  CAudioSignal* const* alternative_[kMaxInputs] = {};
  u8 passInput0_ = 1;
  u8 noise_ = 0;
  CDenormalNoiseState noiseState_;
};

using CModBypass = CAudioProcessTerminal<CModBypassModule>;
using CModBypassDef = CAudioProcessDefOf<CModBypass>;

} // namespace kel

#pragma once
// The static gain family ("audio:modGain"): output = input x gain, with mute
// and polarity inversion.
//
//   slot 0 "gain" linear (no value: 1)  slot 1 "mute"  slot 2 "phase-invert"
//
// A gain of exactly 1 hands the input buffer on by reference; a muted module
// writes low-level noise of its own (about +-2.3e-13) instead of exact zeros,
// so nothing downstream decays into denormals. No latency.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

class CModGainModule : public CAudioModule {
public:
  CModGainModule() noexcept { pairsWithNext = true; }

  f64 getGain() const noexcept { return gain_; }
  bool isActive() const noexcept { return active_; }
  bool isMuted() const noexcept { return mute_; }

  void init() noexcept override;
  void bindParams() override;
  void prepare() noexcept override;
  void process() noexcept override;
  // Two channels that both scale their one input run as one call.
  bool processWith(CAudioModule& partner) noexcept override;
  bool passesInputsOn() const noexcept override { return !active_; }

private:
  const CAudioParamStorage* slots_[3] = {};
  bool changed_[3] = {};
  f64 gain_ = 1.0;
  bool mute_ = false;
  bool active_ = false;
  bool scales_ = false; // active and not muted
  CDenormalNoiseState noise_;
};

using CModGain = CAudioProcessTerminal<CModGainModule>;
using CModGainDef = CAudioProcessDefOf<CModGain>;

} // namespace kel

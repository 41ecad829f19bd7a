#pragma once
// The delay family ("audio:modDelay"): a delay line whose time comes from
// parameters, measured against a declared latency. The process reports the
// declared latency L on top of its input latency whatever the delay is, so
// a delay shorter than L makes a look-ahead: the compensation downstream
// delays the other paths by L while this one runs ahead by L - d.
//
//   declaration "is-latency-seconds" "latency" (seconds or samples, negative
//   counts as 0) "is-latency-positive" (the delay adds to L, else is taken
//   from it) and "is-comp-input" (a fresh line starts with the first sample)
//   slot 0 "time" s, or a distance with slot 4 "time-mode" 1 Meter, 2 Foot
//   slot 1 "samples" added   slot 2 "trans-time" crossfade s (no value 0.01)
//   slot 3 "block-size" page length (no value 64)
//
// The delay is limited to 12 seconds; a change is crossfaded by the line.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CDSPModDelay.h"

namespace kel {

class CModDelayModule : public CAudioModule {
public:
  const CDSPModDelay& getLine() const noexcept { return line_; }
  u32 getDeclaredLatency() const noexcept { return declared_; }

  void init() noexcept override;
  void reset() noexcept override;
  void bindParams() override;
  void prepare() noexcept override;
  void process() noexcept override;

  // Output 0 of module: input 0 through line (a fresh line with the fill
  // option first takes the block's first sample as its fill value).
  static void runLine(CAudioModule& module, CDSPModDelay& line) noexcept;

private:
  static constexpr i32 kSlots = 5;
  const CAudioParamStorage* slots_[kSlots] = {};
  bool changed_[kSlots] = {};
  bool latencySeconds_ = false;
  f64 latencyInSeconds_ = 0.0;
  u32 latencyInSamples_ = 0;
  bool latencyPositive_ = false;
  bool fillOption_ = false;
  u32 declared_ = 0;
  CDSPModDelay line_;
};

using CModDelay = CAudioProcessTerminal<CModDelayModule>;
using CModDelayDef = CAudioProcessDefOf<CModDelay>;

} // namespace kel

#pragma once
// The hard clipper ("audio:modClip"): every sample limited to +-E, E = the
// declaration's "clip-level" (at least 0.01; 0.01 when missing) times slot 0
// "gain" (linear, no value: 1). The minimum is taken first, so a NaN sample
// comes out at +E. No latency, no state.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

class CModClipModule : public CAudioModule {
public:
  f64 getClipLevel() const noexcept { return clipLevel_; }
  f64 getLevel() const noexcept { return level_; }

  void init() noexcept override;
  void bindParams() override;
  void prepare() noexcept override;
  void process() noexcept override;

private:
  const CAudioParamStorage* gain_ = nullptr;
  bool gainChanged_ = false;
  f64 clipLevel_ = 0.01;
  f64 level_ = 0.01;
};

using CModClip = CAudioProcessTerminal<CModClipModule>;
using CModClipDef = CAudioProcessDefOf<CModClip>;

} // namespace kel

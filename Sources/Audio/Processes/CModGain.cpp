/*
 * Applies one constant factor to each input channel. prepare folds the three slots into gain_ and
 * the flags active_ and scales_; process and processWith read only those, so a parameter change
 * has no effect until prepare runs. Each output is then the input itself, noise or a scaled copy.
 */
#include "Audio/Processes/CModGain.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Audio/TALVO/TALVOElementKernels.h"

#include <cmath>

namespace kel {

void CModGainModule::init() noexcept {
  noise_ = makeDenormalNoiseState();
}

void CModGainModule::bindParams() {
  for (i32 i = 0; i < 3; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModGainModule::prepare() noexcept {
  mute_ = readSlot(slots_[1], 0.0) >= 0.5;
  gain_ = mute_ ? 0.0 : readSlot(slots_[0], 1.0);
  if (!mute_ && readSlot(slots_[2], 0.0) >= 0.5)
    gain_ = -gain_;
  // The tolerance is a few rounding steps around 1. Muting sets gain_ to 0, so a muted module
  // counts as active and does not pass its input on.
  active_ = std::fabs(gain_ - 1.0) > std::fabs(gain_) * 2.2204461e-16 + 2.2204461e-16;
  scales_ = active_ && !mute_;
}

void CModGainModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    if (!active_) {
      passInput(k);
      continue;
    }
    f64* out = pool->allocSamples(blockLength);
    if (mute_) {
      fillDenormalNoise(noise_, out, blockLength);
    } else {
      TALVO_scaleBuffer(out, input(k), gain_, blockLength);
    }
    outputs[k].buffer = out;
  }
}

bool CModGainModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModGainModule&>(partner);
  // takePairOutputs stands last, so it is called only once both modules are known to scale a
  // single output.
  if (!scales_ || !other.scales_ || outputCount != 1 || other.outputCount != 1 || !takePairOutputs(*this, other))
    return false;
  TALVO_scaleBufferPair(outputs[0].buffer, input(0), gain_, other.outputs[0].buffer, other.input(0), other.gain_,
                        blockLength);
  return true;
}

} // namespace kel

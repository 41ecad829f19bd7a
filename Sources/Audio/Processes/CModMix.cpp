/*
 * Preparation turns the mix value into a weight and two pass flags, and each block then either
 * shares one input's buffer or blends both into a new one.
 */
#include "Audio/Processes/CModMix.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"

#include <cmath>
#include <numbers>

namespace kel {

void mixBuffers(const f64* a, const f64* b, f64 w, f64* out, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i)
    out[i] = (b[i] - a[i]) * w + a[i];
}

void CModMixModule::bindParams() { bindSlot(0, &mix_, &mixChanged_); }

void CModMixModule::prepare() noexcept {
  if (fullPreparation)
    owner->findInputChannels(second_, *this, 1);
  if (fullPreparation || isSlotChanged(0))
    weight_ = 0.5 - 0.5 * std::cos(std::numbers::pi * readSlot(mix_, 0.0));
  // One channel without a second source makes the whole module pass its first inputs. The
  // pass-second and blend paths dereference second_ unchecked and rely on this.
  bool haveSecond = inputCount > 0;
  for (u32 k = 0; k < inputCount; ++k)
    haveSecond = haveSecond && second_[k] != nullptr;
  // Near either end a share replaces the blend: weight 0.5 blends, weight 1 passes the second
  // input.
  passFirst_ = !haveSecond || weight_ <= 1e-10 ? 1 : 0;
  passSecond_ = passFirst_ == 0 && weight_ >= 0.9999999999 ? 1 : 0;
}

void CModMixModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    f64* a = (*inputs[k])->buffer;
    if (passFirst_ != 0 || passSecond_ != 0) {
      outputs[k].buffer = shareBuffer(passFirst_ != 0 ? a : (*second_[k])->buffer);
      continue;
    }
    f64* out = pool->allocSamples(blockLength);
    mixBuffers(a, (*second_[k])->buffer, weight_, out, blockLength);
    outputs[k].buffer = out;
  }
}

} // namespace kel

/*
 * Preparation boils the enable and solo parameters down to two flags, and each block only reads
 * them: passInput0_ is tested first, then noise_, and with both clear the port 1 buffer is shared.
 * Preparation must therefore never leave both clear while an input channel has no port 1 entry.
 */
#include "Audio/Processes/CModBypass.h"

#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/Processes/ModParamIndex.h"

namespace kel {

void CModBypassModule::bindParams() {
  bindSlot(0, &enable_, &enableChanged_);
  bindSlot(1, &solo_, &soloChanged_);
}

void CModBypassModule::init() noexcept { noiseState_ = makeDenormalNoiseState(); }

void CModBypassModule::prepare() noexcept {
  if (fullPreparation)
    owner->findInputChannels(alternative_, *this, 1);
  noise_ = 0;
  passInput0_ = 1;
  if (hasParamValues(enable_) && isSwitchOn(readSlot(enable_, 0.0))) {
    passInput0_ = 0;
    // One channel without a port 1 entry turns the whole module to noise. Returning before the
    // solo check loses nothing, as solo could only set these same values.
    for (u32 k = 0; k < inputCount; ++k)
      if (alternative_[k] == nullptr) {
        noise_ = 1;
        return;
      }
  }
  if (!hasParamValues(solo_))
    return;
  bool any = false;
  bool self = false;
  for (i32 g = 0; g < solo_->getGroupCount(); ++g) {
    if (solo_->getElementCount(g) < 1 || !isSwitchOn(solo_->getGroupValues(g)[0]))
      continue;
    any = true;
    self = self || g == static_cast<i32>(group);
  }
  if (any && !self) {
    noise_ = 1;
    passInput0_ = 0;
  }
}

void CModBypassModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k)
    outputs[k].buffer = passInput0_ != 0 ? shareBuffer((*inputs[k])->buffer)
                        : noise_ != 0    ? noiseBuffer(*pool, noiseState_, blockLength)
                                         : shareBuffer((*alternative_[k])->buffer);
}

} // namespace kel

/*
 * Decides during preparation, from the mute, solo and solo count values, whether the channel is
 * silenced, and each block then shares the input or emits noise accordingly.
 */
#include "Audio/Processes/CModMute.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/Processes/ModParamIndex.h"

namespace kel {

void CModMuteModule::bindParams() {
  bindSlot(0, &mute_, &muteChanged_);
  bindSlot(1, &solo_, &soloChanged_);
  bindSlot(2, &soloCount_, &soloCountChanged_);
}

void CModMuteModule::init() noexcept { noiseState_ = makeDenormalNoiseState(); }

bool CModMuteModule::computeMuted() const noexcept {
  // The channel's own mute wins, whatever the solos say.
  if (isSwitchOn(readSlot(mute_, 0.0)))
    return true;
  const i32 g = static_cast<i32>(group);
  const i32 n = paramIndex(CAudioProcessBase::readParam(soloCount_, g, 0, 0.0), 0, kMaxSoloCount);
  if (n < 1 || !hasParamValues(solo_))
    return false;
  bool any = false;
  for (i32 e = 0; e < n && !any; ++e)
    any = isSwitchOn(CAudioProcessBase::readParam(solo_, g, e, 0.0));
  // With a count of 4 and only element 2 soloed, elements 0, 1 and 3 are muted. A solo on element
  // 5 alone lies outside the scan and mutes nothing.
  return any && !isSwitchOn(CAudioProcessBase::readParam(solo_, g, static_cast<i32>(element), 0.0));
}

void CModMuteModule::prepare() noexcept {
  if (fullPreparation || isSlotChanged(0) || isSlotChanged(1) || isSlotChanged(2))
    muted_ = computeMuted() ? 1 : 0;
}

void CModMuteModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k)
    outputs[k].buffer =
        muted_ == 0 ? shareBuffer((*inputs[k])->buffer) : noiseBuffer(*pool, noiseState_, blockLength);
}

} // namespace kel

/*
 * Converts pairs of channels between left/right and mid/side form and shares the remaining
 * channels unchanged. prepare copies the input layout to the output and, when the layout or a
 * parameter has changed, rebuilds two lists: complete pairs and passed slots. process only walks
 * these lists, so together they must name each slot exactly once.
 */
#include "Audio/Processes/CModMSCoder.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/Processes/ModParamIndex.h"

namespace kel {

void msEncode(const f64* a, const f64* b, f64* first, f64* second, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i) {
    // s equals (a - b) / 2, so b + s is (a + b) / 2. With a = 1 and b = 0.5 this gives 0.75 and
    // 0.25, from which msDecode gets 1 and 0.5 back.
    const f64 s = (b[i] - a[i]) * -0.5;
    first[i] = b[i] + s;
    second[i] = s;
  }
}

void msDecode(const f64* a, const f64* b, f64* first, f64* second, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i) {
    const f64 x = a[i];
    const f64 y = b[i];
    first[i] = y + x;
    second[i] = x - y;
  }
}

void CModMSCoder::bindParams() {
  allocParam(0, &pairsParam_, &pairsMask_);
  allocParam(1, &mode_, &modeMask_);
  allocParam(2, &bypass_, &bypassMask_);
}

void CModMSCoder::rebuildLists() noexcept {
  pairCount_ = 0;
  passCount_ = 0;
  const CAudioProcessPort* port = getPortCount() > 0 ? getMainPort() : nullptr;
  const u32 slots = port != nullptr ? port->getSlotCount() : 0;
  const bool bypassed =
      hasParamValues(bypass_) && isSwitchOn(readParam(bypass_, getGroupIndex(), getElementIndex(), 0.0));
  bool paired[kAudioPortMaxSlots] = {};
  const bool hasPairs = !bypassed && hasParamValues(pairsParam_) && pairsParam_->getGroupCount() > 0;
  // Zero elements, as when bypassed, makes the loop skip each slot, and all of them end up in the
  // pass list.
  const i32 elements = hasPairs ? pairsParam_->getElementCount(0) : 0;
  for (u32 i = 0; i < slots; ++i) {
    const i32 s = port->getSlot(i).channel;
    if (s >= elements)
      continue;
    // The pair number is looked up by the slot's channel, while the lists store the slot's index
    // in the port; the two can differ.
    const f64 p = roundAwayFromZero(pairsParam_->getGroupValues(0)[static_cast<std::size_t>(s) *
                                                                 pairsParam_->getElementSize()]);
    // NaN names no pair.
    if (!(p < 0.0 || p > 0.0))
      continue;
    CPair* pair = nullptr;
    for (i32 k = 0; k < pairCount_ && pair == nullptr; ++k)
      if (pairs_[k].number == p - 1.0)
        pair = &pairs_[k];
    if (pair == nullptr) {
      // The first member opens an incomplete pair and is not marked yet, so it still passes if no
      // partner follows. Values 1, 2, 1, 0 pair slots 0 and 2 and pass slots 1 and 3. A third
      // channel with the same number matches neither branch and passes too.
      pairs_[pairCount_++] = {p - 1.0, static_cast<i32>(i), -1};
    } else if (pair->second < 0) {
      pair->second = static_cast<i32>(i);
      paired[pair->first] = paired[i] = true;
    }
  }
  i32 complete = 0;
  // Compacts in place; complete never runs ahead of k, so no unread pair is overwritten.
  for (i32 k = 0; k < pairCount_; ++k)
    if (pairs_[k].second >= 0)
      pairs_[complete++] = pairs_[k];
  pairCount_ = complete;
  for (u32 i = 0; i < slots; ++i)
    if (!paired[i])
      pass_[passCount_++] = i;
}

void CModMSCoder::prepare() noexcept {
  const bool full = haveInputsChanged();
  if (full) {
    CAudioLayoutEntry layout[kAudioPortMaxSlots];
    const u32 count = getPortCount() > 0 ? getMainPort()->getLayout(layout) : 0;
    setOutputLayout(layout, count, getInputSampleRate());
  }
  // The lists hold slot indices, so a new layout makes them stale even when no parameter changed.
  if (full || pairsMask_ != 0 || bypassMask_ != 0)
    rebuildLists();
  if (full || modeMask_ != 0)
    decoder_ = roundAwayFromZero(readParam(mode_, 0, 0, 0.0)) != 0.0 ? 1 : 0;
}

void CModMSCoder::process() noexcept {
  if (getPortCount() == 0)
    return;
  const CAudioProcessPort* port = getMainPort();
  const u32 n = getBlockLength();
  for (u32 k = 0; k < passCount_; ++k) {
    deliverOutput(pass_[k], shareBuffer(port->getSource(pass_[k])->buffer), n);
  }
  for (i32 k = 0; k < pairCount_; ++k) {
    const CPair& pair = pairs_[k];
    // Both results go to new buffers, which leaves the source buffers untouched.
    f64* first = getBufferPool()->allocSamples(n);
    f64* second = getBufferPool()->allocSamples(n);
    (decoder_ != 0 ? msDecode : msEncode)(port->getSource(static_cast<u32>(pair.first))->buffer,
                                          port->getSource(static_cast<u32>(pair.second))->buffer, first,
                                          second, n);
    deliverOutput(static_cast<u32>(pair.first), first, n);
    deliverOutput(static_cast<u32>(pair.second), second, n);
  }
}

} // namespace kel

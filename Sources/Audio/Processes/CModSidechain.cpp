/*
 * Routes channels by reference, either as key copies or with selected channels removed. In both
 * processes prepare reads the switches, fixes which sources go out and declares the output layout;
 * process then delivers in exactly that order, because a delivery names its target only by layout
 * index. Outputs without a source carry tiny noise, and the layout holds at least one entry even
 * when nothing is left to pass.
 */
#include "Audio/Processes/CModSidechain.h"

#include "Audio/Processes/ModOutputs.h"
#include "Audio/Processes/ModParamIndex.h"
#include "Core/CLog.h"

namespace kel {

namespace {

// A per-channel switch at the channel's slot: the value of group 0, element
// slot, else the declared default of that element; off without values.
bool channelSwitch(const CAudioParamStorage* v, i32 slot) noexcept {
  return hasParamValues(v) && isSwitchOn(CAudioProcessBase::readParam(v, 0, slot, 0.0));
}

// A new buffer of tiny noise to every output link under layout entry i.
void deliverNoise(CAudioProcessBase& p, CDenormalNoiseState& state, u32 i) noexcept {
  p.deliverOutput(i, noiseBuffer(*p.getBufferPool(), state, p.getBlockLength()), p.getBlockLength());
}

// Hands the block's buffer of source on to every output link under entry i.
void deliverShared(CAudioProcessBase& p, const CAudioSignal* source, u32 i) noexcept {
  p.deliverOutput(i, shareBuffer(source->buffer), p.getBlockLength());
}

} // namespace

//==== CModSidechain

void CModSidechain::bindParams() {
  allocParam(0, &source_, &sourceMask_);
  allocParam(1, &mute_, &muteMask_);
}

CError* CModSidechain::init() {
  noise_ = makeDenormalNoiseState();
  return nullptr;
}

// Sorts the unmuted channels into copies and noise outputs. With input on slots 0, 1 and 2, a
// source of 2 for slot 0 makes it a copy of channel 2, while a source of 5 for slot 1 finds no
// entry in bySlot and yields noise.
void CModSidechain::prepare() noexcept {
  const CAudioProcessPort* port = getPortCount() > 0 ? getMainPort() : nullptr;
  const u32 slots = port != nullptr ? port->getSlotCount() : 0;
  CAudioSignal* bySlot[kAudioPortMaxSlots] = {};
  for (u32 i = 0; i < slots; ++i)
    bySlot[port->getSlot(i).channel] = port->getSource(i);
  copyCount_ = noiseCount_ = 0;
  const u32 latency = getInputLatency();
  const bool hasSource = hasParamValues(source_);
  for (u32 i = 0; i < slots; ++i) {
    const CAudioPortSlot& slot = port->getSlot(i);
    if (channelSwitch(mute_, slot.channel))
      continue;
    // The output keeps the identity of the channel that asked for the key, not that of the channel
    // it is copied from.
    const CAudioLayoutEntry identity{static_cast<u32>(slot.channel), slot.group, latency};
    const i32 key = hasSource ? paramIndex(readParam(source_, 0, slot.channel, slot.channel), 0,
                                           static_cast<i32>(kAudioPortMaxSlots) - 1)
                              : slot.channel;
    if (bySlot[key] != nullptr) {
      // This keeps the address of the source field inside copies_, which getRestingSources hands
      // out later; the field is filled on the next line.
      copyPlaces_[copyCount_] = &copies_[copyCount_].source;
      copies_[copyCount_++] = {bySlot[key], identity};
    } else {
      noiseOutputs_[noiseCount_++] = identity;
    }
  }
  // Reached when all channels are muted or there are none: a single noise channel on slot 0 of
  // group 0 keeps the layout from being empty.
  if (copyCount_ + noiseCount_ == 0)
    noiseOutputs_[noiseCount_++] = {0, 0, latency};
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  u32 count = 0;
  // Copies come first and noise after them, so noise output i has layout index copyCount_ + i. The
  // loops in process rely on this order.
  for (u32 i = 0; i < copyCount_; ++i)
    layout[count++] = copies_[i].identity;
  for (u32 i = 0; i < noiseCount_; ++i)
    layout[count++] = noiseOutputs_[i];
  setOutputLayout(layout, count, getInputSampleRate());
}

CAudioSignal* const* const* CModSidechain::getRestingSources(i32& count) const noexcept {
  // A single noise output is enough to report no sources, since noise has to be generated anew for
  // each block.
  const bool hands = noiseCount_ == 0 && copyCount_ > 0;
  count = hands ? static_cast<i32>(copyCount_) : 0;
  return hands ? copyPlaces_ : nullptr;
}

void CModSidechain::process() noexcept {
  for (u32 i = 0; i < copyCount_; ++i)
    deliverShared(*this, copies_[i].source, i);
  for (u32 i = 0; i < noiseCount_; ++i)
    deliverNoise(*this, noise_, copyCount_ + i);
}

//==== CModSidechainMute

void CModSidechainMute::bindParams() { allocParam(0, &enable_, &enableMask_); }

CError* CModSidechainMute::init() {
  noise_ = makeDenormalNoiseState();
  return nullptr;
}

// Keeps the channels whose switch is off, in port order. A missing or empty port is logged as a
// routing error, but the process still ends up with a valid layout of one noise channel.
void CModSidechainMute::prepare() noexcept {
  const CAudioProcessPort* port = getPortCount() > 0 ? getMainPort() : nullptr;
  const u32 slots = port != nullptr ? port->getSlotCount() : 0;
  if (slots == 0) {
    CString text("Routing config error in CModSidechainMute!");
    if (!getFullName().isEmpty()) {
      text.append(" // ");
      text.append(getFullName());
    }
    logMessage(text.toStdString().c_str(), true);
  }
  const u32 latency = getInputLatency();
  // A port without channels has no first identity: the one channel of
  // noise then takes slot 0 of group 0.
  firstIdentity_ = {0, 0, latency};
  // The slot number is tested before the cast, because a negative channel would turn into a huge
  // unsigned one.
  if (port != nullptr && port->getSlot(0).channel >= 0)
    firstIdentity_ = {static_cast<u32>(port->getSlot(0).channel), port->getSlot(0).group, latency};
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  keptCount_ = 0;
  for (u32 i = 0; i < slots; ++i) {
    const CAudioPortSlot& slot = port->getSlot(i);
    if (channelSwitch(enable_, slot.channel))
      continue;
    layout[keptCount_] = {static_cast<u32>(slot.channel), slot.group, latency};
    // Both arrays use the same index, so the count may only advance once the layout entry and the
    // place have been written.
    keptPlaces_[keptCount_] = &kept_[keptCount_];
    kept_[keptCount_++] = port->getSource(i);
  }
  // When every channel is removed, the noise goes out under the identity of the first input
  // channel, although that channel's own switch is on.
  if (keptCount_ == 0)
    layout[0] = firstIdentity_;
  setOutputLayout(layout, keptCount_ > 0 ? keptCount_ : 1, getInputSampleRate());
}

// Kept channels and noise exclude each other here, so the count alone decides whether there are
// sources to report.
CAudioSignal* const* const* CModSidechainMute::getRestingSources(i32& count) const noexcept {
  count = static_cast<i32>(keptCount_);
  return keptCount_ > 0 ? keptPlaces_ : nullptr;
}

void CModSidechainMute::process() noexcept {
  for (u32 i = 0; i < keptCount_; ++i)
    deliverShared(*this, kept_[i], i);
  if (keptCount_ == 0)
    deliverNoise(*this, noise_, 0);
}

} // namespace kel

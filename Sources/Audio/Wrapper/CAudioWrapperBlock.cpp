// The audio side of CAudioWrapper: processing state, the block loop with its
// sub-blocks, host input and output conversion, and the latency notice.
//
// A host block of n samples runs as sub-blocks of at most kMaxSubBlock
// samples, each ending at the next event offset: every event is applied
// before the first sample at its offset. Events at offset n or later are
// dropped with the block.

#include "Audio/Wrapper/CAudioWrapper.h"


#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Graph/CAudioInputBound.h"
#include "Audio/Wrapper/CAudioInterfaceLink.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/TALVO/CRealFFT.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Audio/Processes/CModNode.h"
#include "Core/System/CMainLoop.h"
#include "Platform/CDenormalGuard.h"
#include "Platform/CSpinLock.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kel {

namespace {

bool compareHostEvents(const CAudioHostEvent& a, const CAudioHostEvent& b) noexcept {
  return a.offset != b.offset ? a.offset < b.offset : a.arrival < b.arrival;
}

// count samples from (null: zeros) into channel ch of the host's outputs
// (per-channel pointers, or one interleaved buffer of channels), from sample
// index on.
template <bool kInterleaved, bool kDouble>
[[gnu::always_inline]] inline void storeOutput(void* const* outputs, u32 channels, u32 ch, u32 index, const f64* from,
                                               u32 count) noexcept {
  using T = std::conditional_t<kDouble, f64, f32>;
  if constexpr (!kInterleaved) {
    T* to = static_cast<T*>(outputs[ch]);
    if (to == nullptr)
      return;
    to += index;
    if constexpr (kDouble) {
      if (from != nullptr)
        std::memcpy(to, from, sizeof(f64) * count);
      else
        std::fill_n(to, count, 0.0);
    } else {
      for (u32 i = 0; i < count; ++i)
        to[i] = from != nullptr ? static_cast<f32>(from[i]) : 0.0f;
    }
  } else {
    T* to = static_cast<T*>(outputs[0]);
    if (to == nullptr)
      return;
    for (u32 i = 0; i < count; ++i)
      to[static_cast<u64>(index + i) * channels + ch] = from != nullptr ? static_cast<T>(from[i]) : T{0};
  }
}

} // namespace

// The output port's slots into the host's outputs, each slot after those of
// its channel before it (at most held samples a slot); what no slot filled
// up to n becomes zeros.
template <bool kInterleaved, bool kDouble>
void CAudioWrapper::writeOutputs(const CAudioProcessPort* port, u32 held, void* const* outputs, u32 channels, u32 n,
                                 u32 offset) noexcept {
  // Zeroed whole: a few stores, where a count-long fill becomes a call.
  u32 written[kMaxChannels] = {};
  if (port != nullptr) {
    for (u32 s = 0; s < port->getSlotCount(); ++s) {
      const i32 channel = port->getSlot(s).channel;
      const CAudioSignal* source = port->getSource(s);
      if (channel < 0 || static_cast<u32>(channel) >= channels || source == nullptr)
        continue;
      const u32 ch = static_cast<u32>(channel);
      const u32 m = std::min(n - written[ch], held);
      if (source->buffer != nullptr)
        storeOutput<kInterleaved, kDouble>(outputs, channels, ch, offset + written[ch], source->buffer, m);
      written[ch] += m;
    }
  }
  for (u32 ch = 0; ch < channels; ++ch)
    if (written[ch] < n)
      storeOutput<kInterleaved, kDouble>(outputs, channels, ch, offset + written[ch], nullptr, n - written[ch]);
}

//==== block description

void CAudioWrapper::setChannelCounts(i32 inputs, i32 outputs, i32 sidechains) {
  inputs = std::clamp(inputs, 0, kMaxChannels);
  outputs = std::clamp(outputs, 0, kMaxChannels);
  sidechains = std::clamp(sidechains, 0, inputs);
  CSpinLockGuard guard(env_->getLock());
  if (inputs != inputChannelCount_ || outputs != outputChannelCount_ || sidechains != sidechainChannelCount_)
    channelConfigChanged_ = 1;
  inputChannelCount_ = inputs;
  outputChannelCount_ = outputs;
  sidechainChannelCount_ = sidechains;
  if (outputModule_ != nullptr)
    outputModule_->setOutputFormat(static_cast<u32>(outputs), outputIsDouble_ != 0, outputInterleaved_ != 0);
}

void CAudioWrapper::applySampleFormats(u8 formats) noexcept {
  sampleFormats_ = formats;
  mainInputIsDouble_ = formats & 1;
  mainInputInterleaved_ = (formats >> 1) & 1;
  sidechainIsDouble_ = (formats >> 2) & 1;
  sidechainInterleaved_ = (formats >> 3) & 1;
  outputIsDouble_ = (formats >> 4) & 1;
  outputInterleaved_ = (formats >> 5) & 1;
  if (outputModule_ != nullptr)
    outputModule_->setOutputFormat(static_cast<u32>(outputChannelCount_), outputIsDouble_ != 0, outputInterleaved_ != 0);
}

void CAudioWrapper::addHostEvent(const CAudioHostEvent& event) {
  events_.add(event);
  events_[events_.count() - 1].arrival = nextArrival_++;
}

void CAudioWrapper::replaceHostEvent(const CAudioHostEvent& event) {
  for (CAudioHostEvent& queued : events_) {
    if (queued.kind == event.kind && queued.index == event.index) {
      queued.offset = event.offset;
      queued.value = event.value;
      queued.arrival = nextArrival_++;
      return;
    }
  }
  addHostEvent(event);
}

void CAudioWrapper::clearEvents() noexcept {
  events_.clear();
  nextArrival_ = 0;
}

void CAudioWrapper::reserveHostEvents(i32 count) {
  if (count <= 0 || static_cast<u32>(count) <= events_.capacity())
    return;
  const i32 queued = events_.count();
  events_.setCount(count);
  events_.setCount(queued);
}

void CAudioWrapper::setSampleRate(f64 rate) {
  {
    CSpinLockGuard guard(env_->getLock());
    if (rate == env_->getSampleRate())
      return;
    env_->setSampleRate(rate);
    channelConfigChanged_ = 1;
  }
  if (interfaceLink_ != nullptr)
    interfaceLink_->sendSampleRate(-1);
}

void CAudioWrapper::applyChannelCounts() {
  CAudioLayoutEntry layout[kMaxChannels];
  i32 count = 0;
  f64 rate = 0.0;
  {
    CSpinLockGuard guard(env_->getLock());
    if (channelConfigChanged_ == 0)
      return;
    channelConfigChanged_ = 0;
    count = inputChannelCount_;
    rate = env_->getSampleRate();
  }
  if (interfaceLink_ != nullptr)
    interfaceLink_->sendIOChannelCounts(-1);
  for (i32 i = 0; i < count; ++i)
    layout[i] = CAudioLayoutEntry{static_cast<u32>(i), 0, 0};
  mainInputConnection_->setLayout(layout, static_cast<u32>(count), rate);
}

//==== processing state

void CAudioWrapper::startProcessing() {
  CDenormalGuard guard;
  {
    CSpinLockGuard lock(env_->getLock());
    if (env_->isProcessing())
      return;
    env_->setProcessing(true);
  }
  if (interfaceLink_ != nullptr) {
    interfaceLink_->sendStartViz(-1);
    if (vizAlwaysActive_ == 0)
      interfaceLink_->sendClearClient();
  }
  runPrimingPass();
}

void CAudioWrapper::reserveBlockBuffers(u32 hostBlock) {
  const u32 count = kReservedBlockBuffersPerChannel * static_cast<u32>(std::max(inputChannelCount_, 2));
  const u32 shorter = std::clamp(hostBlock, 1u, kMaxSubBlock);
  for (u32 factor = 1; factor <= kMaxRateFactor; factor *= 2) {
    bufferPool_->reserve(static_cast<std::size_t>(kMaxSubBlock) * factor * sizeof(f64), count);
    bufferPool_->reserve(static_cast<std::size_t>(shorter) * factor * sizeof(f64), count);
  }
}

void CAudioWrapper::stopProcessing() {
  CDenormalGuard guard;
  {
    CSpinLockGuard lock(env_->getLock());
    if (!env_->isProcessing())
      return;
    env_->setProcessing(false);
  }
  runPrimingPass();
  mainProcess_->reset();
  outputProcess_->reset();
  if (interfaceLink_ != nullptr && vizAlwaysActive_ == 0)
    interfaceLink_->sendStopViz(-1);
  vizCollector_->discardPendingData();
  if (interfaceLink_ != nullptr && vizAlwaysActive_ != 0)
    interfaceLink_->sendClearClient();
}

//==== the block loop

void CAudioWrapper::sortEvents() noexcept {
  // Offsets come from the host as they are; a negative one would make a
  // negative sub-block, so offsets are clamped to the block's start.
  for (CAudioHostEvent& e : events_)
    e.offset = std::max(e.offset, 0);
  if (events_.count() > 1)
    std::sort(events_.begin(), events_.end(), compareHostEvents);
}

void CAudioWrapper::applyEventsAt(i32 position, i32* applied) noexcept {
  while (eventCursor_ < events_.count() && events_[eventCursor_].offset == position) {
    const CAudioHostEvent& e = events_[eventCursor_];
    if (e.kind == CAudioHostEvent::kParamChange)
      onParamChangeEvent(e);
    else if (e.kind == CAudioHostEvent::kGeneric)
      onHostEvent(e);
    ++eventCursor_;
    if (applied != nullptr)
      ++*applied;
  }
}

// The steps of a sub-block below are inline in the block loop (and the
// priming pass): as calls, each would cost its call, its saved registers
// and its reloads of the wrapper's fields in every block, however short.

// The clocks, the rate and the display rates are lone atomics, and only the
// audio thread writes the clocks: a block takes no lock for them.
[[gnu::always_inline]] inline void CAudioWrapper::advanceTime(u32 samples) noexcept {
  env_->setAudioTimeSeconds(env_->getAudioTimeSeconds() + static_cast<f64>(samples) / env_->getSampleRate());
}

[[gnu::always_inline]] inline void CAudioWrapper::beginSubBlock(bool first, u32 length) noexcept {
  if (first) {
    env_->setUpdateTimeSeconds(env_->getAudioTimeSeconds() + static_cast<f64>(length) / env_->getSampleRate());
    env_->setLatchedDisplayRate(env_->getRequestedDisplayRate());
  }
  // Listeners that arrived or left since the last host block switch their
  // modules before this block's parameter changes are dispatched.
  if (first)
    vizCollector_->applyListenChanges();
  // The collector takes its queue under the same spin lock.
  paramCollector_->processQueue();
}

[[gnu::always_inline]] inline void CAudioWrapper::clearInputSlots() noexcept {
  // A slot the host does not fill this block must not keep the buffer the
  // graph released at the end of the previous one.
  for (u32 c = 0; c < mainInputConnection_->getChannelCount(); ++c)
    mainInputConnection_->getChannel(c).buffer = nullptr;
}

[[gnu::always_inline]] inline void CAudioWrapper::runMainProcess() noexcept {
  mainProcess_->gatherInputs();
  mainProcess_->process();
  mainProcess_->releaseBuffers();
}

void CAudioWrapper::importInput(void* const* channels, u32 n, u32 offset, bool interleaved, bool isDouble,
                                u32 firstSlot, u32 count) noexcept {
  const u32 slots = mainInputConnection_->getChannelCount();
  for (u32 c = 0; c < count && firstSlot + c < slots; ++c) {
    CDenormalNoiseState& noise = noiseStates_[(firstSlot + c) % kMaxChannels];
    f64* out = bufferPool_->allocSamples(n);
    if (out == nullptr)
      continue;
    const void* base = channels == nullptr ? nullptr : (interleaved ? channels[0] : channels[c]);
    // Host samples are bounded after their noise, in the noise's pass where
    // there is one for doubles, else in a pass of their own.
    bool bounded = false;
    if (base == nullptr) {
      if (useDenorm_ != 0)
        fillDenormalNoise(noise, out, n);
      else
        std::memset(out, 0, sizeof(f64) * n);
    } else if (!interleaved || count == 1) {
      if (isDouble) {
        const f64* in = static_cast<const f64*>(base) + offset;
        if (useDenorm_ != 0) {
          addDenormalNoiseBounded(noise, in, out, n, kInputSampleBound);
          bounded = true;
        } else {
          std::memcpy(out, in, sizeof(f64) * n);
        }
      } else {
        const f32* in = static_cast<const f32*>(base) + offset;
        if (useDenorm_ != 0)
          addDenormalNoiseFloat(noise, in, out, n);
        else
          for (u32 i = 0; i < n; ++i)
            out[i] = static_cast<f64>(in[i]);
      }
    } else {
      const u64 start = static_cast<u64>(offset) * count + c;
      if (isDouble) {
        const f64* in = static_cast<const f64*>(base) + start;
        for (u32 i = 0; i < n; ++i)
          out[i] = in[static_cast<u64>(i) * count];
      } else {
        const f32* in = static_cast<const f32*>(base) + start;
        for (u32 i = 0; i < n; ++i)
          out[i] = static_cast<f64>(in[static_cast<u64>(i) * count]);
      }
      if (useDenorm_ != 0)
        addDenormalNoise(noise, out, out, n);
    }
    if (base != nullptr && !bounded)
      boundInputSamples(out, n);
    mainInputConnection_->getChannel(firstSlot + c).buffer = out;
  }
  mainInputConnection_->setSampleCount(n);
}

[[gnu::always_inline]] inline void CAudioWrapper::exportOutput(void* const* outputs, u32 n, u32 offset) noexcept {
  const u32 channels = std::min(outputModule_->getOutputChannelCount(), static_cast<u32>(kMaxChannels));
  outputModule_->gatherInputs();
  if (outputs != nullptr) {
    const CAudioProcessPort* port = outputModule_->getOutputPort();
    const u32 held = outputModule_->getBlockLength();
    // One copy of the loop per layout: the common one (a buffer of doubles
    // per channel) then stores with one copy call, and no sample asks for
    // the layout again.
    if (outputModule_->isOutputInterleaved()) {
      if (outputModule_->isOutputDouble())
        writeOutputs<true, true>(port, held, outputs, channels, n, offset);
      else
        writeOutputs<true, false>(port, held, outputs, channels, n, offset);
    } else if (outputModule_->isOutputDouble()) {
      writeOutputs<false, true>(port, held, outputs, channels, n, offset);
    } else {
      writeOutputs<false, false>(port, held, outputs, channels, n, offset);
    }
  }
  outputModule_->releaseBuffers();
}

void CAudioWrapper::processBlock(void* const* mainInputs, void* const* outputs, i32 n) {
  CDenormalGuard guard;
  // Parameter changes made here never wait for a scope the main thread holds.
  CAudioParamRealtimeScope realtime;
  // A live instance never plans a transform in its block: the main loop does
  // and the filters waiting for it arrive a block or a few later. An offline
  // render (or one with no main loop to ask) plans in place, so its output
  // does not depend on the main thread's timing.
  CMainLoop* loop = CMainLoop::getMain();
  CRealFFT::CDeferPlanning planning(offline_ == 0 && loop != nullptr && !loop->isMainThread());
  if (n <= 0) {
    clearEvents();
    return;
  }
  const u32 latency = env_->getGraphLatency();
  // Most blocks bring no events: asked here, they cost no call.
  if (events_.count() > 0)
    sortEvents();
  eventCursor_ = 0;
  blockPosition_ = 0;
  bool first = true;
  u32 remaining = static_cast<u32>(n);
  u32 position = 0;
  while (remaining > 0) {
    u32 length = std::min(remaining, kMaxSubBlock);
    i32 applied = 0;
    if (eventCursor_ < events_.count()) {
      applyEventsAt(blockPosition_, &applied);
      if (eventCursor_ < events_.count())
        length = std::min(length, static_cast<u32>(events_[eventCursor_].offset - blockPosition_));
    }
    if (first || applied > 0)
      beginSubBlock(first, length);
    first = false;

    const u32 main = static_cast<u32>(std::max(inputChannelCount_ - sidechainChannelCount_, 0));
    clearInputSlots();
    importInput(mainInputs, length, position, mainInputInterleaved_ != 0, mainInputIsDouble_ != 0, 0, main);
    if (sidechainChannelCount_ > 0)
      importInput(sidechainChannels_, length, position, sidechainInterleaved_ != 0, sidechainIsDouble_ != 0, main,
                  static_cast<u32>(sidechainChannelCount_));
    runMainProcess();
    exportOutput(outputs, length, position);

    blockPosition_ += static_cast<i32>(length);
    advanceTime(length);
    position += length;
    remaining -= length;
  }
  if (env_->getGraphLatency() != latency)
    onLatencyChanged();
  clearEvents();
}

void CAudioWrapper::runPrimingPass() noexcept {
  applyChannelCounts();
  sortEvents();
  eventCursor_ = 0;
  blockPosition_ = 0;
  const u32 latency = env_->getGraphLatency();
  applyEventsAt(0, nullptr);
  beginSubBlock(true, 1);
  clearInputSlots();
  const u32 slots = std::min(mainInputConnection_->getChannelCount(), static_cast<u32>(inputChannelCount_));
  for (u32 c = 0; c < slots; ++c) {
    f64* one = bufferPool_->allocSamples(1);
    if (one != nullptr)
      one[0] = 0.0;
    mainInputConnection_->getChannel(c).buffer = one;
  }
  mainInputConnection_->setSampleCount(1);
  runMainProcess();
  outputModule_->gatherInputs();
  outputModule_->releaseBuffers();
  advanceTime(1);
  if (env_->getGraphLatency() != latency)
    onLatencyChanged();
  clearEvents();
}

//==== host events

void CAudioWrapper::onHostEvent(const CAudioHostEvent&) {}

void CAudioWrapper::onParamChangeEvent(const CAudioHostEvent& event) {
  if (CAudioExtParam* ext = extParamList_->getExtParam(event.index))
    ext->setNormalized(event.value);
}

//==== latency

void CAudioWrapper::onLatencyChanged() {
  // Audio thread: only flags here; the parameter write and the host call
  // happen on the main thread (deliverLatencyChange).
  latencyChangePending_.store(1);
  latencyAcknowledged_.store(0);
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr || latencyNotice_->posted.exchange(1) != 0)
    return;
  if (!loop->tryPost(&CAudioWrapper::deliverLatencyChange, latencyNotice_))
    latencyNotice_->posted.store(0);
}

void CAudioWrapper::deliverLatencyChange(void* context) {
  auto* notice = static_cast<CLatencyNotice*>(context);
  CAudioWrapper* owner = notice->owner;
  if (owner == nullptr) {
    delete notice;
    return;
  }
  notice->posted.store(0);
  // A host that read the latency meanwhile has the new value, so the
  // parameter stays acknowledged; the restart still goes out, since a host
  // applies a new latency when it is told to restart, not when it reads it.
  if (owner->latencyChangePending_.load() != 0)
    owner->hostLatencyChange_->setValue(0, owner, nullptr, 1.0);
  if (owner->ready_ != 0)
    owner->hostLatencyChanged();
}

void CAudioWrapper::acknowledgeLatency() {
  if (latencyAcknowledged_.exchange(1) != 0)
    return;
  latencyChangePending_.store(0);
  hostLatencyChange_->setValue(0, this, nullptr, 0.0);
}

} // namespace kel

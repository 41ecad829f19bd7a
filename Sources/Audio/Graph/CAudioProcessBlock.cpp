// Block processing of CAudioProcessBase: gatherInputs, the input update and
// its latency compensation, the combination of multi-source slots and
// releaseBuffers.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/NumberText.h"

#include <algorithm>

namespace kel {

namespace {

void addInto(f64* dst, const f64* a, const f64* b, const f64* c, const f64* d, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i)
    dst[i] = a[i] + b[i] + (c != nullptr ? c[i] : 0.0) + (d != nullptr ? d[i] : 0.0);
}

void maxInto(f64* dst, const f64* a, const f64* b, const f64* c, const f64* d, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i) {
    f64 v = std::max(a[i], b[i]);
    if (c != nullptr)
      v = std::max(v, c[i]);
    if (d != nullptr)
      v = std::max(v, d[i]);
    dst[i] = v;
  }
}

} // namespace

//==== block

void CAudioProcessBase::gatherInputsWork() noexcept {
  // Left out at rest, the process runs the block of a change as usual.
  if (flags_.skipped != 0)
    endLeaveOutAtRest();
  bool updated = false;
  if (flags_.changeCounter > 0) {
    updated = updateInputs();
    // Where the block's length lies may have moved with the update: a
    // producer left out at rest hands on its input's count, and the count
    // read before, from the producer's own connection, is the last block's.
    blockLength_ = *blockLengthPlace_;
    // The update may have ended block work that kept the process in the blocks.
    noteRestChange();
  }
  if (updated) {
    inputsChanged_ = 1;
    forceAll_ = 1;
    applyParamChanges();
  } else if (flags_.paramsChanged != 0) {
    applyParamChanges();
  }
  // The input update above may have changed the kinds of work.
  const u8 work = flags_.blockWork;
  if ((work & kWorkDelays) != 0)
    for (CAudioLatencyDelay* record : latencyDelays_)
      runLatencyDelay(record);
  if ((work & kWorkCombinations) != 0)
    for (CAudioPortSlot* slot = multiSourceSlots_; slot != nullptr; slot = slot->nextMultiSource)
      combineSlot(slot);
  if ((work & kWorkCopies) != 0)
    passCopiesOn();
  if ((work & kWorkEmptyPasses) != 0)
    for (const CPassThrough& entry : passThrough_)
      entry.link->setSampleCount(blockLength_);
}

void CAudioProcessBase::releaseBuffersWork() noexcept {
  if (flags_.unmoved == kReleasedInside && flags_.changeCounter == 0) {
    // Released inside the block's work; nothing arrived since (producers
    // run before their consumers).
    flags_.unmoved = movesAny_;
    return;
  }
  for (CAudioPortSlot* slot = multiSourceSlots_; slot != nullptr; slot = slot->nextMultiSource) {
    if (slot->buffer != nullptr)
      CAudioBufferPool::release(slot->buffer);
    slot->buffer = nullptr;
  }
  // A connection handed on whole is its consumer's to release, once this
  // block's gatherInputs ran; without it (a child off its owner's order)
  // nothing reads it, and after the block's own release inside its work
  // the consumer already let go of it. Most processes here combine inputs
  // and hand nothing on: their walk stays as short as it was.
  if (flags_.unmoved == 0 && passThrough_.count() > 0) {
    releaseBuffersHandingOn();
    return;
  }
  for (CAudioProcessLink* link : incoming_)
    if (!handsOnAtRest(link))
      releaseLinkBuffers(*link);
  // The next block's gatherInputs moves again what its copies move.
  flags_.unmoved = movesAny_;
}

void CAudioProcessBase::releaseBuffersHandingOn() noexcept {
  for (CAudioProcessLink* link : incoming_)
    if (!handsOnAtRest(link) && !handsOnWhole(link))
      releaseLinkBuffers(*link);
  flags_.unmoved = movesAny_;
}

void CAudioProcessBase::reset() noexcept {
  endLeaveOutAtRest();
  for (CAudioLatencyDelay* record : latencyDelays_)
    record->line.reset();
}

//==== input update

bool CAudioProcessBase::updateInputs() {
  flags_.changeCounter = 0;
  const f64 oldRate = inputSampleRate_;
  const u32 oldLatency = inputLatency_;
  inputLatency_ = 0;
  multiSourceSlots_ = nullptr;
  multiSources_.clear();
  bool changed = false;
  bool firstConnection = true;
  for (i32 p = 0; p < ports_.count();) {
    CAudioProcessPort* port = ports_[p];
    if (port->id_ != 0 && port->connections_.count() == 0 && port->targets_.count() == 0) {
      delete port;
      ports_.removeAt(p);
      changed = true;
      continue;
    }
    for (CAudioProcessLink* link : port->connections_) {
      if (firstConnection)
        inputSampleRate_ = link->getSampleRate();
      firstConnection = false;
      for (u32 i = 0; i < link->getChannelCount(); ++i) {
        const CAudioChannelDesc& d = link->getChannel(i);
        if (d.bus == static_cast<i32>(link->getBusSelector()))
          inputLatency_ = std::max(inputLatency_, d.latency);
      }
    }
    fillPortSlots(port, changed);
    ++p;
  }
  const bool rateChanged = inputSampleRate_ != oldRate;
  const bool latencyChanged = inputLatency_ != oldLatency;
  // After compensation every channel is aligned to the input latency.
  for (CAudioProcessPort* port : ports_) {
    for (u32 i = 0; i < port->slotCount_; ++i)
      port->slots_[i].latency = inputLatency_;
    if (rateChanged || latencyChanged || port->version_ > 0) {
      port->version_ = 0;
      announcePort(port);
    }
  }
  updateLatencyCompensation(rateChanged);
  // Ports may have gone, the slots' sources may have changed without an
  // announcement (a channel gaining a second source), an announcement moves
  // the targets' descriptors, and the delays and combinations are new.
  refreshDerivedLists();
  return rateChanged || changed || latencyChanged;
}

void CAudioProcessBase::fillPortSlots(CAudioProcessPort* port, bool& slotChanged) {
  u32 n = 0;
  for (u32 channel = 0; channel < kAudioPortMaxSlots; ++channel) {
    CAudioChannelDesc* first = nullptr;
    CAudioChannelDesc* firstBuffer = nullptr;
    i32 k = 0;
    for (CAudioProcessLink* link : port->connections_) {
      for (u32 i = 0; i < link->getChannelCount(); ++i) {
        CAudioChannelDesc& d = link->getChannel(i);
        if (d.bus != static_cast<i32>(link->getBusSelector()) || d.channel != channel)
          continue;
        if (k++ == 0) {
          first = &d;
          firstBuffer = &link->getBufferChannel(i);
        }
      }
    }
    if (k == 0)
      continue;
    CAudioPortSlot& slot = port->slots_[n];
    if (slot.channel != static_cast<i32>(channel) || slot.group != first->group) {
      ++port->version_;
      slotChanged = true;
    }
    slot.channel = static_cast<i32>(channel);
    slot.group = first->group;
    slot.sourceCount = k;
    if (k == 1) {
      port->sources_[n] = firstBuffer;
    } else {
      port->sources_[n] = &slot;
      slot.nextMultiSource = multiSourceSlots_;
      multiSourceSlots_ = &slot;
      slot.firstSource = multiSources_.count();
      for (CAudioProcessLink* link : port->connections_)
        for (u32 i = 0; i < link->getChannelCount(); ++i) {
          CAudioChannelDesc& d = link->getChannel(i);
          if (d.bus == static_cast<i32>(link->getBusSelector()) && d.channel == channel)
            multiSources_.add(&link->getBufferChannel(i));
        }
    }
    ++n;
  }
  if (n != port->slotCount_) {
    ++port->version_;
    slotChanged = true;
  }
  for (u32 s = n; s < kAudioPortMaxSlots; ++s) {
    port->slots_[s].channel = -1;
    port->sources_[s] = nullptr;
  }
  port->slotCount_ = n;
}

void CAudioProcessBase::updateLatencyCompensation(bool rebuild) {
  latencyDelays_.clear();
  // At least one sample, so a process that never saw a real rate still gets a line.
  const i32 fade = std::max(1, static_cast<i32>(roundAwayFromZero(inputSampleRate_ * kLatencyCrossfadeSeconds)));
  for (CAudioProcessPort* port : ports_) {
    for (CAudioProcessLink* link : port->connections_) {
      CPtrArray<CAudioLatencyDelay>& records = link->getDelays();
      i32 m = 0;
      for (u32 i = 0; i < link->getChannelCount(); ++i) {
        CAudioChannelDesc& d = link->getChannel(i);
        if (d.bus != static_cast<i32>(link->getBusSelector()) || d.latency >= inputLatency_)
          continue;
        CAudioLatencyDelay* record = m < records.count() ? records[m] : nullptr;
        if (record == nullptr || rebuild) {
          CAudioLatencyDelay* made = new CAudioLatencyDelay;
          made->line.init(pool_, kLatencyPageLength, fade, 0.0, compensationFill_ != 0, fade);
          delete record;
          if (m < records.count())
            records[m] = made;
          else
            records.add(made);
          record = made;
        } else if (record->channel != d.channel || record->group != d.group) {
          record->line.reset();
        }
        record->channel = d.channel;
        record->group = d.group;
        record->desc = &link->getBufferChannel(i);
        record->line.setDelay(static_cast<i32>(inputLatency_ - d.latency), 0.5);
        latencyDelays_.add(record);
        ++m;
      }
      for (i32 r = records.count() - 1; r >= m; --r) {
        delete records[r];
        records.removeAt(r);
      }
    }
  }
}

void CAudioProcessBase::runLatencyDelay(CAudioLatencyDelay* record) noexcept {
  CDSPModDelay& line = record->line;
  f64* src = record->desc->buffer;
  const u32 n = blockLength_;
  if (line.isFresh()) {
    if (!line.hasFillOption()) {
      line.clearFresh();
    } else if (n > 0) {
      line.setFillValue(src[0]);
      line.clearFresh();
    }
  }
  if (CAudioBufferPool::getRefCount(src) == 1) {
    line.processBlock(src, src, static_cast<i32>(n));
    return;
  }
  // Other holders keep the undelayed samples.
  f64* dst = pool_->allocSamples(n);
  line.processBlock(src, dst, static_cast<i32>(n));
  CAudioBufferPool::release(src);
  record->desc->buffer = dst;
}

//==== combination

void CAudioProcessBase::combineInputs(f64** out, const CAudioCombineContext& ctx, f64 gain) noexcept {
  const u32 n = ctx.sampleCount;
  f64* dst = ctx.pool->allocSamples(n);
  const f64* a = ctx.a;
  const f64* b = ctx.b;
  const f64* c = ctx.c;
  switch (ctx.bufferCount) {
  case 1:
    for (u32 i = 0; i < n; ++i)
      dst[i] = a[i] * gain;
    break;
  case 2:
    if (ctx.squared)
      for (u32 i = 0; i < n; ++i)
        dst[i] = (a[i] + b[i] * b[i]) * gain;
    else
      for (u32 i = 0; i < n; ++i)
        dst[i] = (a[i] + b[i]) * gain;
    break;
  default:
    if (ctx.squared)
      for (u32 i = 0; i < n; ++i)
        dst[i] = (a[i] + b[i] * b[i] + c[i] * c[i]) * gain;
    else
      for (u32 i = 0; i < n; ++i)
        dst[i] = (a[i] + b[i] + c[i]) * gain;
    break;
  }
  if (ctx.releaseA)
    CAudioBufferPool::release(const_cast<f64*>(a));
  *out = dst;
}

void CAudioProcessBase::combineSlot(CAudioPortSlot* slot) noexcept {
  const u32 n = blockLength_;
  const bool maximum = inputCombination_ == CAudioInputCombination::kMaximum;
  // Up to three pending inputs are held by reference; a fourth folds all
  // four into a new buffer that becomes the (owned) first pending input.
  f64* pending[3] = {};
  i32 count = 0;
  bool ownsFirst = false;
  const i32 k = slot->sourceCount;
  for (i32 s = k - 1; s >= 0; --s) {
    f64* x = multiSources_[slot->firstSource + s]->buffer;
    if (count < 3) {
      pending[count++] = x;
      continue;
    }
    f64* y = pool_->allocSamples(n);
    (maximum ? maxInto : addInto)(y, pending[0], pending[1], pending[2], x, n);
    if (ownsFirst)
      CAudioBufferPool::release(pending[0]);
    pending[0] = y;
    pending[1] = pending[2] = nullptr;
    ownsFirst = true;
    count = 1;
  }
  if (inputCombination_ == CAudioInputCombination::kAverage) {
    const CAudioCombineContext ctx{pool_, n, false, pending[0], pending[1], pending[2], count, ownsFirst};
    combineInputs(&slot->buffer, ctx, 1.0 / k);
    return;
  }
  if (count == 1) {
    if (!ownsFirst)
      CAudioBufferPool::addRef(pending[0]);
    slot->buffer = pending[0];
    return;
  }
  f64* y = pool_->allocSamples(n);
  (maximum ? maxInto : addInto)(y, pending[0], pending[1], pending[2], nullptr, n);
  if (ownsFirst)
    CAudioBufferPool::release(pending[0]);
  slot->buffer = y;
}

} // namespace kel

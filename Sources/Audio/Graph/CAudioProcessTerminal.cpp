#include "Audio/Graph/CAudioProcessTerminal.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Processes/RaisedCosine.h"
#include "Core/CLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kel {

//==== CAudioModule

void CAudioModule::bindSlot(i32 index, const CAudioParamStorage** storage, bool* flag) {
  if (index >= 0 && index < changedFlags.count())
    changedFlags[index] = flag;
  owner->regModuleParam(index, storage);
}

f64 CAudioModule::readSlot(const CAudioParamStorage* storage, f64 fallback) const noexcept {
  return CAudioProcessBase::readParam(storage, static_cast<i32>(group), static_cast<i32>(element), fallback);
}

void CAudioModule::passInput(u32 k) noexcept {
  f64* buffer = (*inputs[k])->buffer;
  CAudioBufferPool::addRef(buffer);
  outputs[k].buffer = buffer;
}

//==== set-up

CAudioProcessTerminalBase::~CAudioProcessTerminalBase() {
  for (CChannelEntry* entry : entries_)
    deleteEntry(entry);
  for (CAudioModule* module : spare_)
    delete module;
}

void CAudioProcessTerminalBase::deleteEntry(CChannelEntry* entry) noexcept {
  delete entry->previous;
  delete entry->module;
  delete entry;
}

CError* CAudioProcessTerminalBase::init() {
  const auto* declaration = dynamic_cast<const CAudioProcessDefBase*>(getDeclaration());
  highestIndex_ = -1;
  slots_.clear();
  if (declaration != nullptr) {
    const auto& allocations = declaration->getAllocations();
    // The listeners keep the slots' addresses: no growth after binding.
    slots_.setCount(static_cast<i32>(allocations.size()));
    i32 k = 0;
    for (const auto& [index, allocation] : allocations) {
      CSlot& slot = slots_[k++];
      slot = CSlot();
      slot.index = index;
      slot.smooth = allocation->isSmoothUpdate() ? 1 : 0;
      slot.allGroups = allocation->usesAllGroups() ? 1 : 0;
      slot.storage = &emptyStorage();
      allocParam(index, &slot.storage, &slot.mask);
      highestIndex_ = std::max(highestIndex_, index);
    }
    smoothDeclared_ = declaration->isSmoothUpdate() ? 1 : 0;
    wholeMode_ = declaration->isTerminalWhole() ? 1 : 0;
    crossfadeSeconds_ = declaration->getAttrDouble("xfade-length");
  }
  crossfadeSeconds_ = std::max(crossfadeSeconds_, 0.0001);
  active_.clear();
  return nullptr;
}

void CAudioProcessTerminalBase::regModuleParam(i32 index, const CAudioParamStorage** storage) {
  for (const CSlot& slot : slots_)
    if (slot.index == index) {
      *storage = slot.storage;
      return;
    }
  char line[64];
  std::snprintf(line, sizeof line, "regModuleParam error %i", index);
  logLine(line);
}

void CAudioProcessTerminalBase::findInputChannels(CAudioSignal* const** results, const CAudioModule& module,
                                                  u32 portId) const noexcept {
  const CAudioProcessPort* port = findPort(portId);
  for (u32 k = 0; k < module.inputCount; ++k) {
    results[k] = nullptr;
    if (port == nullptr)
      continue;
    results[k] = findPortSlot(portId, static_cast<i32>(module.inputChannels[k]), module.inputGroups[k]);
    if (results[k] == nullptr && module.inputCount == 1)
      for (u32 i = port->getSlotCount(); i-- > 0;)
        if (port->getSlot(i).group == module.inputGroups[k]) {
          results[k] = findPortSlot(portId, port->getSlot(i).channel, port->getSlot(i).group);
          break;
        }
  }
}

CAudioModule* CAudioProcessTerminalBase::makeModule(CChannelEntry& entry) {
  if (spare_.count() > 0) {
    CAudioModule* module = spare_[spare_.count() - 1];
    spare_.removeAt(spare_.count() - 1);
    return module;
  }
  CAudioModule* module = createModule(entry);
  module->owner = this;
  module->kernelContext = getInstanceContext() != nullptr ? getInstanceContext()->kernelContext : nullptr;
  module->pool = getBufferPool();
  module->element = static_cast<u32>(getElementIndex());
  module->changedFlags.setCount(highestIndex_ + 1);
  for (bool*& place : module->changedFlags)
    place = nullptr;
  module->bindParams();
  return module;
}

//==== preparation

void CAudioProcessTerminalBase::setAllSlotFlags(CAudioModule& module, bool on) noexcept {
  for (bool* flag : module.changedFlags)
    if (flag != nullptr)
      *flag = on;
}

void CAudioProcessTerminalBase::prepareModule(CAudioModule& module, bool full) noexcept {
  module.fullPreparation = full;
  module.changed = true;
  module.prepare();
  module.fullPreparation = false;
  module.changed = false;
}

void CAudioProcessTerminalBase::mirrorInputs(CAudioModule& module) noexcept {
  module.sampleRate = getInputSampleRate();
  module.inputLatency = getInputLatency();
  module.outputCount = module.inputCount;
  for (u32 k = 0; k < module.inputCount; ++k) {
    CAudioChannelDesc& out = module.outputs[k];
    out.channel = module.inputChannels[k];
    out.group = module.inputGroups[k];
    out.latency = getInputLatency();
    out.bus = 0;
    out.buffer = nullptr;
  }
}

void CAudioProcessTerminalBase::prepare() noexcept {
  if (haveInputsChanged())
    fullPrepare();
  else
    paramPrepare();
}

void CAudioProcessTerminalBase::buildModules() noexcept {
  const CAudioProcessPort* port = getPortCount() > 0 ? getMainPort() : nullptr;
  const u32 slotCount = port != nullptr ? port->getSlotCount() : 0;
  const i32 firstNew = entries_.count();
  i32 made = firstNew;
  if (wholeMode_ != 0) {
    if (entries_.count() == 0) {
      CChannelEntry* entry = entries_.add(new CChannelEntry);
      entry->module = makeModule(*entry);
      entry->module->group = static_cast<u32>(getGroupIndex());
      entry->module->channel = -1;
      made = 0;
    }
    CAudioModule& module = *entries_[0]->module;
    module.inputCount = slotCount;
    for (u32 i = 0; i < slotCount; ++i) {
      const CAudioPortSlot& slot = port->getSlot(i);
      module.inputs[i] = findPortSlot(port->getId(), slot.channel, slot.group);
      module.inputChannels[i] = static_cast<u32>(slot.channel);
      module.inputGroups[i] = slot.group;
    }
  } else {
    i32 slotOf[kAudioPortMaxSlots];
    bool taken[kAudioPortMaxSlots] = {};
    std::fill(std::begin(slotOf), std::end(slotOf), -1);
    for (u32 i = 0; i < slotCount; ++i) {
      const i32 channel = port->getSlot(i).channel;
      if (channel >= 0 && channel < static_cast<i32>(kAudioPortMaxSlots))
        slotOf[channel] = static_cast<i32>(i);
    }
    for (i32 e = 0; e < entries_.count();) {
      CChannelEntry* entry = entries_[e];
      const i32 channel = entry->module->channel;
      if (channel >= 0 && channel < static_cast<i32>(kAudioPortMaxSlots) && slotOf[channel] >= 0) {
        entry->module->group = port->getSlot(static_cast<u32>(slotOf[channel])).group;
        taken[channel] = true;
        ++e;
        continue;
      }
      spare_.add(entry->module);
      entry->module = nullptr;
      deleteEntry(entry);
      entries_.removeAt(e);
    }
    made = entries_.count();
    for (i32 c = 0; c < static_cast<i32>(kAudioPortMaxSlots); ++c) {
      if (slotOf[c] < 0 || taken[c])
        continue;
      CChannelEntry* entry = entries_.add(new CChannelEntry);
      entry->module = makeModule(*entry);
      entry->module->channel = c;
      entry->module->group = port->getSlot(static_cast<u32>(slotOf[c])).group;
    }
    for (CChannelEntry* entry : entries_) {
      CAudioModule& module = *entry->module;
      module.inputCount = 1;
      module.inputs[0] = findPortSlot(port->getId(), module.channel, module.group);
      module.inputChannels[0] = static_cast<u32>(module.channel);
      module.inputGroups[0] = module.group;
    }
  }
  for (CChannelEntry* entry : entries_)
    mirrorInputs(*entry->module);
  for (i32 e = made; e < entries_.count(); ++e)
    entries_[e]->module->init();
}

void CAudioProcessTerminalBase::fullPrepare() noexcept {
  endAllSwaps();
  buildModules();
  dropDeferredFlags();
  crossfadeSamples_ = static_cast<i32>(std::round(getInputSampleRate() * crossfadeSeconds_));
  for (CChannelEntry* entry : entries_) {
    setAllSlotFlags(*entry->module, true);
    prepareModule(*entry->module, true);
    setAllSlotFlags(*entry->module, false);
  }
  finishPreparation();
}

void CAudioProcessTerminalBase::paramPrepare() noexcept {
  bool any = false;
  bool smooth = smoothDeclared_ != 0;
  for (const CSlot& slot : slots_) {
    if (slot.mask == 0)
      continue;
    any = true;
    smooth = smooth || slot.smooth != 0;
    const bool grouped = slot.storage->hasLayout() && !slot.storage->isSingleGroup();
    for (CChannelEntry* entry : entries_) {
      CAudioModule& module = *entry->module;
      const u32 bit = grouped && module.group < 32 ? module.group : 0;
      if (slot.allGroups == 0 && (slot.mask & (1u << bit)) == 0)
        continue;
      module.changed = true;
      if (bool* flag = module.slotFlag(slot.index))
        *flag = true;
    }
  }
  if (any) {
    for (CChannelEntry* entry : entries_) {
      CAudioModule& module = *entry->module;
      if (!module.changed)
        continue;
      if (!smooth) {
        prepareModule(module, false);
      } else if (entry->swapping != 0) {
        entry->swapAgain = 1;
        module.changed = false;
      } else {
        module.changed = false;
        if (startSwap(*entry))
          swaps_.add(entry);
      }
    }
    for (CChannelEntry* entry : entries_)
      setAllSlotFlags(*entry->module, false);
  }
  upkeepSwaps();
  finishPreparation();
}

//==== swaps

bool CAudioProcessTerminalBase::startSwap(CChannelEntry& entry) noexcept {
  if (entry.previous != nullptr)
    spare_.add(entry.previous);
  CAudioModule* previous = entry.module;
  entry.previous = previous;
  CAudioModule* module = makeModule(entry);
  entry.module = module;
  module->group = previous->group;
  module->channel = previous->channel;
  module->inputCount = previous->inputCount;
  for (u32 k = 0; k < previous->inputCount; ++k) {
    module->inputs[k] = previous->inputs[k];
    module->inputChannels[k] = previous->inputChannels[k];
    module->inputGroups[k] = previous->inputGroups[k];
  }
  mirrorInputs(*module);
  module->sampleRate = previous->sampleRate;
  module->inputLatency = previous->inputLatency;
  module->init();
  setAllSlotFlags(*module, true);
  prepareModule(*module, true);
  setAllSlotFlags(*module, false);

  bool same = module->outputCount == previous->outputCount;
  i32 latest = 0;
  for (u32 k = 0; same && k < module->outputCount; ++k) {
    same = module->outputs[k].channel == previous->outputs[k].channel &&
           module->outputs[k].group == previous->outputs[k].group;
    latest = std::max(latest, static_cast<i32>(module->outputs[k].latency));
  }
  if (!same || crossfadeSamples_ < 1) {
    spare_.add(previous);
    entry.previous = nullptr;
    entry.swapping = 0;
    entry.fadeStates.clear();
    return false;
  }
  const CRaisedCosineStart start = raisedCosineStart(crossfadeSamples_);
  entry.fadeStates.clear();
  for (u32 k = 0; k < module->outputCount; ++k) {
    entry.fadeStates.add(start.weight);
    entry.fadeStates.add(start.previousWeight);
    entry.fadeStates.add(start.coefficient);
  }
  entry.holdSamples = std::max(0, latest - static_cast<i32>(getInputLatency()));
  entry.fadeSamples = crossfadeSamples_;
  entry.swapping = 1;
  entry.swapOver = 0;
  entry.swapAgain = 0;
  addDeferredFlag(static_cast<f64>(entry.holdSamples + crossfadeSamples_) / getInputSampleRate(), &entry.swapOver);
  return true;
}

void CAudioProcessTerminalBase::endSwap(CChannelEntry& entry) noexcept {
  entry.swapping = 0;
  entry.swapOver = 0;
  entry.swapAgain = 0;
  entry.fadeStates.clear();
  if (entry.previous != nullptr)
    spare_.add(entry.previous);
  entry.previous = nullptr;
}

void CAudioProcessTerminalBase::endAllSwaps() noexcept {
  for (CChannelEntry* entry : swaps_)
    endSwap(*entry);
  swaps_.clear();
}

void CAudioProcessTerminalBase::upkeepSwaps() noexcept {
  for (i32 i = 0; i < swaps_.count();) {
    CChannelEntry& entry = *swaps_[i];
    if (entry.swapOver == 0) {
      ++i;
      continue;
    }
    const bool again = entry.swapAgain != 0;
    if (again && startSwap(entry)) {
      ++i;
      continue;
    }
    if (!again)
      endSwap(entry);
    swaps_.removeAt(i);
  }
}

//==== publishing

void CAudioProcessTerminalBase::finishPreparation() noexcept {
  outputDescs_.clear();
  active_.clear();
  CAudioLayoutEntry layout[kAudioLinkMaxChannels];
  u32 count = 0;
  for (CChannelEntry* entry : entries_) {
    CAudioModule& module = *entry->module;
    for (u32 k = 0; k < module.outputCount; ++k) {
      CAudioChannelDesc& out = module.outputs[k];
      outputDescs_.add(&out);
      if (count < kAudioLinkMaxChannels)
        layout[count++] = {out.channel, out.group, out.latency};
    }
    active_.add(entry->module);
    if (entry->swapping != 0)
      active_.add(entry->previous);
  }
  // Announcing an unchanged layout changes nothing downstream, so every
  // preparation announces: a changed output count, identity or latency then
  // always reaches the consumers.
  setOutputLayout(layout, count, getInputSampleRate());
}

//==== blocks

void CAudioProcessTerminalBase::mix(CChannelEntry& entry) noexcept {
  CAudioModule& module = *entry.module;
  CAudioModule& previous = *entry.previous;
  const i32 n = static_cast<i32>(getBlockLength());
  const i32 hold = std::min(n, entry.holdSamples);
  const i32 fade = std::min(n - hold, entry.fadeSamples);
  entry.holdSamples -= hold;
  entry.fadeSamples -= fade;
  for (u32 k = 0; k < module.outputCount; ++k) {
    f64* now = module.outputs[k].buffer;
    f64* before = previous.outputs[k].buffer;
    previous.outputs[k].buffer = nullptr;
    if (hold == 0 && fade == 0) {
      CAudioBufferPool::release(before);
      continue;
    }
    f64* result = getBufferPool()->allocSamples(static_cast<u32>(n));
    std::copy(before, before + hold, result);
    f64* state = entry.fadeStates.data() + 3 * k;
    f64 c = state[0];
    f64 cp = state[1];
    const f64 kk = state[2];
    for (i32 i = hold; i < hold + fade; ++i) {
      result[i] = (0.5 + c) * before[i] + (0.5 - c) * now[i];
      const f64 t = kk * c - cp;
      cp = c;
      c = t;
    }
    state[0] = c;
    state[1] = cp;
    std::copy(now + hold + fade, now + n, result + hold + fade);
    CAudioBufferPool::release(before);
    CAudioBufferPool::release(now);
    module.outputs[k].buffer = result;
  }
}

void CAudioProcessTerminalBase::process() noexcept {
  if (active_.count() == 0)
    return;
  const u32 n = getBlockLength();
  for (CAudioModule* module : active_) {
    module->blockLength = n;
    module->process();
  }
  for (CChannelEntry* entry : swaps_)
    mix(*entry);
  for (i32 i = 0; i < outputDescs_.count(); ++i) {
    f64* buffer = outputDescs_[i]->buffer;
    outputDescs_[i]->buffer = nullptr;
    if (i < static_cast<i32>(kAudioLinkMaxChannels))
      deliverOutput(static_cast<u32>(i), buffer, n);
    else
      CAudioBufferPool::release(buffer);
  }
}

void CAudioProcessTerminalBase::reset() noexcept {
  CAudioProcessBase::reset();
  dropDeferredFlags();
  for (CChannelEntry* entry : entries_)
    entry->module->reset();
  endAllSwaps();
  finishPreparation();
}

} // namespace kel

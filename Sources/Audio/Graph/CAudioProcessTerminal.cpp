/*
 * Runs a process's block through modules, one per channel of the main port or a single one for the
 * whole port in whole mode. Preparation rebuilds the modules after an input change, or carries
 * parameter changes to the modules they concern, in place or by crossfading to a new successor.
 * Both ways end in finishPreparation(), which lists the outputs and running modules and picks the
 * block's path. Those lists point into modules, so they must be rebuilt whenever an entry changes
 * its module. The block then runs the modules, mixes fading entries and delivers the outputs;
 * modules taken out wait in spare_ for reuse.
 */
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
  // An index outside the declared slots gets no change flag; the array was sized from the highest
  // declared index in newModule().
  if (index >= 0 && index < changedFlags.count())
    changedFlags[index] = flag;
  owner->regModuleParam(index, storage);
}

// Reads with the module's own group and element, so modules of different groups can get different
// values from one storage.
f64 CAudioModule::readSlot(const CAudioParamStorage* storage, f64 fallback) const noexcept {
  return CAudioProcessBase::readParam(storage, static_cast<i32>(group), static_cast<i32>(element), fallback);
}

// Hands input k on without copying. The added reference belongs to the output, so the input's
// reference and the output's can be dropped independently.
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

// Deletes the entry together with the modules it still holds. Code that wants to keep a module has
// to clear the entry's pointer first, as buildModules() does before it recycles one.
void CAudioProcessTerminalBase::deleteEntry(CChannelEntry* entry) noexcept {
  delete entry->next;
  delete entry->previous;
  delete entry->module;
  delete entry;
}

CError* CAudioProcessTerminalBase::init() {
  const auto* declaration = dynamic_cast<const CAudioProcessDefBase*>(getDeclaration());
  // With no declared parameters this stays -1, which gives each module an empty changedFlags
  // array.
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
      // Set before allocParam() gets the slot's address, so the pointer that modules copy on
      // binding has a defined start.
      slot.storage = &emptyStorage();
      allocParam(index, &slot.storage, &slot.mask);
      highestIndex_ = std::max(highestIndex_, index);
    }
    smoothDeclared_ = declaration->isSmoothUpdate() ? 1 : 0;
    wholeMode_ = declaration->isTerminalWhole() ? 1 : 0;
    crossfadeSeconds_ = declaration->getAttrDouble("xfade-length");
  }
  // The lower bound is 0.1 ms: at 48000 Hz that is 4.8, rounded to 5 samples. At very low rates it
  // can still round to 0, and beginFade() then refuses to fade.
  crossfadeSeconds_ = std::max(crossfadeSeconds_, 0.0001);
  active_.clear();
  runKind_ = kRunList; // the direct runs read active_[0] and [1]
  return nullptr;
}

// Copies the pointer the slot holds at this moment into the module. An undeclared index is logged
// and leaves the module's pointer as it was.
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

// Finds, for each input of the module, the signal with the same channel and group on another port;
// results needs room for inputCount entries. An input without a match gets null, as does each
// input when the port does not exist.
void CAudioProcessTerminalBase::findInputChannels(CAudioSignal* const** results, const CAudioModule& module,
                                                  u32 portId) const noexcept {
  const CAudioProcessPort* port = findPort(portId);
  for (u32 k = 0; k < module.inputCount; ++k) {
    results[k] = nullptr;
    if (port == nullptr)
      continue;
    // A module with one input falls back to a channel of its group when its own is not there,
    // searching from the last slot down. With a module on channel 1 and a port that carries just
    // channel 0 of that group, the module gets channel 0.
    results[k] = findPortSlot(portId, static_cast<i32>(module.inputChannels[k]), module.inputGroups[k]);
    if (results[k] == nullptr && module.inputCount == 1)
      for (u32 i = port->getSlotCount(); i-- > 0;)
        if (port->getSlot(i).group == module.inputGroups[k]) {
          results[k] = findPortSlot(portId, port->getSlot(i).channel, port->getSlot(i).group);
          break;
        }
  }
}

// Takes the most recently returned spare before making a new module. A spare still carries the
// group, channel, inputs and state of its former use, so callers set these again and run init()
// and a full preparation.
CAudioModule* CAudioProcessTerminalBase::makeModule(CChannelEntry& entry) {
  if (spare_.count() > 0) {
    CAudioModule* module = spare_[spare_.count() - 1];
    spare_.removeAt(spare_.count() - 1);
    return module;
  }
  return newModule(entry);
}

// The order matters: bindParams() can reach bindSlot(), which registers through owner and stores
// flags only within the size of changedFlags, so both must be set before it is called.
CAudioModule* CAudioProcessTerminalBase::newModule(CChannelEntry& entry) {
  CAudioModule* module = createModule(entry);
  module->owner = this;
  module->kernelContext = getInstanceContext() != nullptr ? getInstanceContext()->kernelContext : nullptr;
  module->pool = getBufferPool();
  module->element = static_cast<u32>(getElementIndex());
  module->changedFlags.setCount(highestIndex_ + 1);
  // Slots the module does not bind keep a null flag, which the flag loops skip.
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

// The two marks are up just for the length of the module's prepare() call. Clearing changed here
// also keeps the next paramPrepare() from taking the module as changed again.
void CAudioProcessTerminalBase::prepareModule(CAudioModule& module, bool full) noexcept {
  module.fullPreparation = full;
  module.changed = true;
  module.prepare();
  module.fullPreparation = false;
  module.changed = false;
}

// Starts the module with one output per input, with the same channel, group and latency.
// buildModules() repeats this for kept modules without calling their init(), so a module with
// other outputs or added latency has to set them again in prepare().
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

// Brings the entries in line with the main port's slots and keeps the modules of channels that are
// still there. If the port had channels 0 and 1 and now has 0 and 2, the module of 0 stays, that
// of 1 goes to the spares and channel 2 gets a new entry.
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
      // The channel -1 marks a module that stands for the whole port.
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
    // Maps a channel number to its slot index, -1 when absent. If two slots carry the same channel
    // number, the later one wins and the channel still gets one entry.
    i32 slotOf[kAudioPortMaxSlots];
    bool taken[kAudioPortMaxSlots] = {};
    std::fill(std::begin(slotOf), std::end(slotOf), -1);
    for (u32 i = 0; i < slotCount; ++i) {
      const i32 channel = port->getSlot(i).channel;
      if (channel >= 0 && channel < static_cast<i32>(kAudioPortMaxSlots))
        slotOf[channel] = static_cast<i32>(i);
    }
    // The index advances only past kept entries, since a removal puts another entry at position e.
    for (i32 e = 0; e < entries_.count();) {
      CChannelEntry* entry = entries_[e];
      const i32 channel = entry->module->channel;
      if (channel >= 0 && channel < static_cast<i32>(kAudioPortMaxSlots) && slotOf[channel] >= 0) {
        entry->module->group = port->getSlot(static_cast<u32>(slotOf[channel])).group;
        taken[channel] = true;
        ++e;
        continue;
      }
      // The module must leave the entry before deleteEntry(), which would delete it.
      spare_.add(entry->module);
      entry->module = nullptr;
      deleteEntry(entry);
      entries_.removeAt(e);
    }
    // Entries from this index on are new and get init() below; kept modules do not run it again.
    made = entries_.count();
    // New channels are appended, so entries need not be in channel order: with 0 and 2 kept and 1
    // arriving, the order is 0, 2, 1, and the outputs follow it.
    for (i32 c = 0; c < static_cast<i32>(kAudioPortMaxSlots); ++c) {
      if (slotOf[c] < 0 || taken[c])
        continue;
      CChannelEntry* entry = entries_.add(new CChannelEntry);
      entry->module = makeModule(*entry);
      entry->module->channel = c;
      entry->module->group = port->getSlot(static_cast<u32>(slotOf[c])).group;
    }
    // Without a port there are no slots, so the loops above have emptied entries_ and port is not
    // dereferenced here.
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
  // A smooth change while a fade runs holds three modules of an entry at
  // once (fading out, fading in, waiting for the fade to end), and changes
  // can come every few samples. So every module a swap can take is made
  // here, with the entries, in the build the set-up's reserve was measured
  // on: a swap then only ever takes a spare.
  if (swapsModules() && entries_.count() > 0)
    while (spare_.count() < 2 * entries_.count())
      spare_.add(newModule(*entries_[0]));
}

// Uses the same two conditions that make a change smooth in paramPrepare(), so spares are reserved
// whenever a swap is possible.
bool CAudioProcessTerminalBase::swapsModules() const noexcept {
  if (smoothDeclared_ != 0)
    return true;
  for (const CSlot& slot : slots_)
    if (slot.smooth != 0)
      return true;
  return false;
}

void CAudioProcessTerminalBase::fullPrepare() noexcept {
  // Swaps end before the rebuild because swaps_ points at entries that buildModules() may delete.
  // It also returns the extra modules to the spares before the build takes from them.
  endAllSwaps();
  buildModules();
  // Depends on the input's sample rate, so it is worked out anew here: 0.01 s at 48000 Hz gives
  // 480 samples.
  crossfadeSamples_ = static_cast<i32>(std::round(getInputSampleRate() * crossfadeSeconds_));
  for (CChannelEntry* entry : entries_) {
    setAllSlotFlags(*entry->module, true);
    prepareModule(*entry->module, true);
    setAllSlotFlags(*entry->module, false);
  }
  finishPreparation();
}

// Works in three passes: mark the modules that the changed slots concern, prepare or swap each
// marked module, then lower the flags.
void CAudioProcessTerminalBase::paramPrepare() noexcept {
  bool any = false;
  bool smooth = smoothDeclared_ != 0;
  for (const CSlot& slot : slots_) {
    if (slot.mask == 0)
      continue;
    any = true;
    // One smooth slot among the changed ones makes this whole update smooth, for modules marked by
    // other slots as well.
    smooth = smooth || slot.smooth != 0;
    const bool grouped = slot.storage->hasLayout() && !slot.storage->isSingleGroup();
    for (CChannelEntry* entry : entries_) {
      CAudioModule& module = *entry->module;
      // The mask has one bit per group. For a grouped storage, a module of group 2 reacts to mask
      // 4 but not to mask 2; groups from 32 up and storages without separate groups use bit 0.
      const u32 bit = grouped && module.group < 32 ? module.group : 0;
      if (slot.allGroups == 0 && (slot.mask & (1u << bit)) == 0)
        continue;
      module.changed = true;
      if (bool* flag = module.slotFlag(slot.index))
        *flag = true;
      // A module waiting to fade in must not miss a change made in place.
      if (entry->next != nullptr)
        if (bool* flag = entry->next->slotFlag(slot.index))
          *flag = true;
    }
  }
  if (!any) {
    finishPreparation();
    return;
  }
  for (CChannelEntry* entry : entries_) {
    CAudioModule& module = *entry->module;
    if (!module.changed)
      continue;
    // A change that is not smooth is made in place, also while a fade runs. The waiting module is
    // prepared too, or the old value would come back when it takes over.
    if (!smooth) {
      prepareModule(module, false);
      if (entry->next != nullptr)
        prepareModule(*entry->next, false);
    } else if (entry->swapping != 0) {
      // The running module is not prepared here, its successor is. Left set, the mark would make
      // the next update queue another swap without a new change.
      module.changed = false;
      queueSwap(*entry);
    } else {
      module.changed = false;
      // A refused fade has already ended in startSwap() with the new module in place, so the entry
      // is listed for mixing only when a fade began.
      if (startSwap(*entry))
        swaps_.add(entry);
    }
  }
  for (CChannelEntry* entry : entries_) {
    setAllSlotFlags(*entry->module, false);
    if (entry->next != nullptr)
      setAllSlotFlags(*entry->next, false);
  }
  finishPreparation();
}

//==== swaps

CAudioModule* CAudioProcessTerminalBase::makeSuccessor(CChannelEntry& entry, const CAudioModule& from) {
  // The successor reads the same inputs as the module it follows and gets a full preparation with
  // its flags raised, since a spare may hold settings from an earlier use.
  CAudioModule* module = makeModule(entry);
  module->group = from.group;
  module->channel = from.channel;
  module->inputCount = from.inputCount;
  for (u32 k = 0; k < from.inputCount; ++k) {
    module->inputs[k] = from.inputs[k];
    module->inputChannels[k] = from.inputChannels[k];
    module->inputGroups[k] = from.inputGroups[k];
  }
  mirrorInputs(*module);
  module->sampleRate = from.sampleRate;
  module->inputLatency = from.inputLatency;
  module->init();
  setAllSlotFlags(*module, true);
  prepareModule(*module, true);
  setAllSlotFlags(*module, false);
  return module;
}

// Latency is left out of the comparison on purpose of the hold: beginFade() covers a difference in
// latency by waiting, while a different channel or group cannot be mixed sample by sample.
bool CAudioProcessTerminalBase::sameOutputs(const CAudioModule& a, const CAudioModule& b) noexcept {
  if (a.outputCount != b.outputCount)
    return false;
  for (u32 k = 0; k < a.outputCount; ++k)
    if (a.outputs[k].channel != b.outputs[k].channel || a.outputs[k].group != b.outputs[k].group)
      return false;
  return true;
}

// Starts the fade from entry.previous to entry.module. On false the entry's fade state is
// unchanged, and the caller has to finish with endSwap().
bool CAudioProcessTerminalBase::beginFade(CChannelEntry& entry) noexcept {
  const CAudioModule& module = *entry.module;
  if (!sameOutputs(module, *entry.previous) || crossfadeSamples_ < 1)
    return false;
  i32 latest = 0;
  for (u32 k = 0; k < module.outputCount; ++k)
    latest = std::max(latest, static_cast<i32>(module.outputs[k].latency));
  const CRaisedCosineStart start = raisedCosineStart(crossfadeSamples_);
  // Three values per output: weight, previous weight and coefficient. mix() finds those of output
  // k at index 3 * k.
  entry.fadeStates.clear();
  for (u32 k = 0; k < module.outputCount; ++k) {
    entry.fadeStates.add(start.weight);
    entry.fadeStates.add(start.previousWeight);
    entry.fadeStates.add(start.coefficient);
  }
  // Until the new module's own delay has passed, mix() plays the old one alone. With an input
  // latency of 100 and a largest output latency of 164, the hold is 64 samples.
  entry.holdSamples = std::max(0, latest - static_cast<i32>(getInputLatency()));
  entry.fadeSamples = crossfadeSamples_;
  entry.swapping = 1;
  return true;
}

bool CAudioProcessTerminalBase::startSwap(CChannelEntry& entry) noexcept {
  if (entry.previous != nullptr)
    spare_.add(entry.previous);
  // The old module moves to previous first, because the successor is made from it and beginFade()
  // compares the two.
  entry.previous = entry.module;
  entry.module = makeSuccessor(entry, *entry.previous);
  if (beginFade(entry))
    return true;
  endSwap(entry);
  return false;
}

void CAudioProcessTerminalBase::queueSwap(CChannelEntry& entry) noexcept {
  // The newest change wins: a module already waiting starts again from the
  // current values, as a fresh one would.
  if (entry.next != nullptr) {
    // Returned before the successor is made, so makeModule() picks up this very module again and
    // repeated changes during one fade need no further modules.
    spare_.add(entry.next);
    entry.next = nullptr;
  }
  CAudioModule* next = makeSuccessor(entry, *entry.module);
  if (sameOutputs(*next, *entry.module)) {
    entry.next = next;
    return;
  }
  // Outputs that change shape cannot be crossfaded: the new module takes
  // over at once, as a swap without crossfade does.
  spare_.add(entry.module);
  // entry.next is null at this point, so endSwap() returns just the outgoing module and leaves the
  // new one in charge.
  entry.module = next;
  endSwap(entry);
  // The entry no longer swaps and must leave the list, or the next block would still mix it.
  for (i32 i = 0; i < swaps_.count(); ++i)
    if (swaps_[i] == &entry) {
      swaps_.removeAt(i);
      break;
    }
}

// Leaves entry.module as the sole module and returns the others to the spares. The entry stays in
// swaps_; taking it out is up to the caller.
void CAudioProcessTerminalBase::endSwap(CChannelEntry& entry) noexcept {
  entry.swapping = 0;
  entry.holdSamples = 0;
  entry.fadeSamples = 0;
  entry.fadeStates.clear();
  if (entry.previous != nullptr)
    spare_.add(entry.previous);
  entry.previous = nullptr;
  if (entry.next != nullptr)
    spare_.add(entry.next);
  entry.next = nullptr;
}

void CAudioProcessTerminalBase::endAllSwaps() noexcept {
  for (CChannelEntry* entry : swaps_)
    endSwap(*entry);
  swaps_.clear();
}

//==== publishing

void CAudioProcessTerminalBase::finishPreparation() noexcept {
  // Both lists hold pointers to modules or their outputs and are built afresh. For an entry in a
  // swap, active_ gets the current module, the outgoing one and the waiting one, while
  // outputDescs_ gets the current module's outputs alone.
  outputDescs_.clear();
  active_.clear();
  CAudioLayoutEntry layout[kAudioLinkMaxChannels];
  u32 count = 0;
  for (CChannelEntry* entry : entries_) {
    CAudioModule& module = *entry->module;
    // A waiting module's latency is announced from the change that made it,
    // so consumers align to it at a time that does not depend on blocks.
    const CAudioModule& newest = entry->next != nullptr ? *entry->next : module;
    for (u32 k = 0; k < module.outputCount; ++k) {
      CAudioChannelDesc& out = module.outputs[k];
      outputDescs_.add(&out);
      // The announced layout stops at the link's channel limit, but outputDescs_ keeps the surplus
      // outputs so that runModuleList() can release their buffers.
      if (count < kAudioLinkMaxChannels)
        layout[count++] = {out.channel, out.group, newest.outputs[k].latency};
    }
    active_.add(entry->module);
    if (entry->previous != nullptr)
      active_.add(entry->previous);
    if (entry->next != nullptr)
      active_.add(entry->next);
  }
  // Announcing an unchanged layout changes nothing downstream, so every
  // preparation announces: a changed output count, identity or latency then
  // always reaches the consumers.
  setOutputLayout(layout, count, getInputSampleRate());
  notePassingOn();
}

void CAudioProcessTerminalBase::notePassingOn() noexcept {
  // Decides whether the block can skip the modules and move input buffers straight to the outputs.
  // The sources are gathered in the order of outputDescs_, so source i belongs to output i. They
  // are places that hold signals, read again in each block.
  passSources_.clear();
  bool passing = swaps_.count() == 0 && outputDescs_.count() <= static_cast<i32>(kAudioLinkMaxChannels);
  for (i32 e = 0; passing && e < entries_.count(); ++e) {
    const CChannelEntry& entry = *entries_[e];
    const CAudioModule& module = *entry.module;
    passing = entry.previous == nullptr && entry.next == nullptr && module.passesInputsOn() &&
              module.outputCount <= module.inputCount;
    for (u32 k = 0; passing && k < module.outputCount; ++k) {
      // An input handed on twice could not move its reference.
      passing = module.inputs[k] != nullptr;
      for (CAudioSignal* const* known : passSources_)
        passing = passing && known != module.inputs[k];
      passSources_.add(module.inputs[k]);
    }
  }
  passesOn_ = passing ? 1 : 0;
  if (!passing)
    passSources_.clear();
  else
    noteRestChange();
  runKind_ = kRunList;
  // The direct runs deliver the full output list and neither mix nor release a surplus, hence both
  // conditions. With no module at all the kind stays kRunList, which returns at once.
  if (swaps_.count() == 0 && outputDescs_.count() <= static_cast<i32>(kAudioLinkMaxChannels)) {
    if (active_.count() == 1)
      runKind_ = kRunOne;
    else if (active_.count() == 2)
      runKind_ = active_[0]->pairsWithNext && active_[1]->channel != active_[0]->channel ? kRunPair : kRunTwo;
  }
}

//==== blocks

bool CAudioProcessTerminalBase::mix(CChannelEntry& entry) noexcept {
  // One count serves the entry's modules, because beginFade() and queueSwap() let modules overlap
  // only when their outputs match.
  const u32 outputs = entry.module->outputCount;
  const i32 n = static_cast<i32>(getBlockLength());
  // Every module of the entry ran the whole block; the sources rotate when
  // a waiting module takes over inside it.
  f64* before[CAudioModule::kMaxOutputs] = {};
  f64* now[CAudioModule::kMaxOutputs] = {};
  f64* after[CAudioModule::kMaxOutputs] = {};
  f64* result[CAudioModule::kMaxOutputs] = {};
  // Moves the buffers out of the modules, so that a module can go to the spares in the middle of
  // the block while its samples are still being read.
  const auto take = [](CAudioModule* module, f64** to, u32 count) {
    for (u32 k = 0; k < count && module != nullptr; ++k) {
      to[k] = module->outputs[k].buffer;
      module->outputs[k].buffer = nullptr;
    }
  };
  take(entry.previous, before, outputs);
  take(entry.module, now, outputs);
  take(entry.next, after, outputs);
  for (u32 k = 0; k < outputs; ++k)
    result[k] = getBufferPool()->allocSamples(static_cast<u32>(n));

  bool changed = false;
  i32 p = 0;
  // Each pass handles one stretch of the block. With 64-sample blocks, a hold of 10 and a fade of
  // 100, the first block copies 10 old samples and fades 54. The second fades the remaining 46,
  // ends the swap at p = 46 and copies the last 18 from the new module.
  for (;;) {
    if (entry.swapping != 0 && entry.holdSamples == 0 && entry.fadeSamples == 0) {
      // The fade is over at sample p: the waiting module fades in from here,
      // or the swap ends. Both happen at once, even at the block's end, so
      // a change at the next sample finds the same state whatever the blocks.
      changed = true;
      spare_.add(entry.previous);
      entry.previous = nullptr;
      if (entry.next != nullptr) {
        entry.previous = entry.module;
        entry.module = entry.next;
        entry.next = nullptr;
        // The buffers rotate along with their modules. The waiting module ran the whole block too,
        // so its samples from p on are ready to fade in.
        for (u32 k = 0; k < outputs; ++k) {
          CAudioBufferPool::releaseAndClear(before[k]);
          before[k] = now[k];
          now[k] = after[k];
          after[k] = nullptr;
        }
        if (!beginFade(entry))
          endSwap(entry);
      } else {
        endSwap(entry);
      }
      // Goes back to test the new state. A fade that began has at least one sample left, so this
      // branch cannot repeat without end.
      continue;
    }
    if (p == n)
      break;
    const i32 left = n - p;
    if (entry.swapping == 0) {
      for (u32 k = 0; k < outputs; ++k)
        std::copy(now[k] + p, now[k] + n, result[k] + p);
      break;
    }
    if (entry.holdSamples > 0) {
      const i32 m = std::min(left, entry.holdSamples);
      for (u32 k = 0; k < outputs; ++k)
        std::copy(before[k] + p, before[k] + p + m, result[k] + p);
      entry.holdSamples -= m;
      p += m;
      continue;
    }
    const i32 m = std::min(left, entry.fadeSamples);
    for (u32 k = 0; k < outputs; ++k) {
      // The weight c follows a cosine through a three-term recurrence, without a cosine call per
      // sample. The two gains add up to 1: at c = 0.25, an old sample of 1.0 and a new one of 0.2
      // give 0.75 + 0.05 = 0.8.
      f64* state = entry.fadeStates.data() + 3 * k;
      f64 c = state[0];
      f64 cp = state[1];
      const f64 kk = state[2];
      const f64* a = before[k];
      const f64* b = now[k];
      f64* y = result[k];
      for (i32 i = p; i < p + m; ++i) {
        y[i] = (0.5 + c) * a[i] + (0.5 - c) * b[i];
        const f64 t = kk * c - cp;
        cp = c;
        c = t;
      }
      // Stored back so that the fade goes on in the next block exactly where this one stopped.
      state[0] = c;
      state[1] = cp;
    }
    entry.fadeSamples -= m;
    p += m;
  }
  for (u32 k = 0; k < outputs; ++k) {
    CAudioBufferPool::releaseAndClear(before[k]);
    CAudioBufferPool::releaseAndClear(now[k]);
    CAudioBufferPool::releaseAndClear(after[k]);
    // entry.module may have changed since the block began. The results go to the current one, and
    // the return value tells the caller to rebuild outputDescs_ before delivering.
    entry.module->outputs[k].buffer = result[k];
  }
  return changed;
}

void CAudioProcessTerminalBase::process() noexcept {
  if (passesOn_ == 0) {
    runModules();
    return;
  }
  // What the modules would do: every output is its input's buffer,
  // delivered in output order. The modules would take one more reference
  // and releaseBuffers drop the input's; each input feeds one output, so
  // its reference moves on instead, and releaseBuffers finds the place
  // empty.
  CAudioSignal* const* const* sources = passSources_.data();
  deliverOutputs(passSources_.count(), getBlockLength(), [sources](i32 i) noexcept {
    CAudioSignal* source = *sources[i];
    f64* buffer = source->buffer;
    source->buffer = nullptr;
    return buffer;
  });
}

// Moves each output's reference to the link and leaves the output empty. outputDescs_ must match
// the current modules when this runs.
inline void CAudioProcessTerminalBase::deliverModuleOutputs(i32 count, u32 n) noexcept {
  CAudioChannelDesc* const* descs = outputDescs_.data();
  deliverOutputs(count, n, [descs](i32 i) noexcept {
    f64* buffer = descs[i]->buffer;
    descs[i]->buffer = nullptr;
    return buffer;
  });
}

void CAudioProcessTerminalBase::runModules() noexcept {
  // The common blocks (a stereo pair, two channels' modules, or one module
  // in whole mode, with no swap running) do what runModuleList would do for them, without its
  // tests and with fewer registers to keep across the modules' calls.
  const u32 n = getBlockLength();
  if (runKind_ == kRunPair) {
    CAudioModule* first = active_[0];
    CAudioModule* second = active_[1];
    first->blockLength = n;
    second->blockLength = n;
    // When the pair declines the joint run, each module processes the block by itself.
    if (!first->processWith(*second)) {
      first->process();
      second->process();
    }
  } else if (runKind_ == kRunTwo) {
    CAudioModule* first = active_[0];
    CAudioModule* second = active_[1];
    first->blockLength = n;
    second->blockLength = n;
    first->process();
    second->process();
  } else if (runKind_ == kRunOne) {
    CAudioModule* module = active_[0];
    module->blockLength = n;
    module->process();
  } else {
    runModuleList();
    return;
  }
  deliverModuleOutputs(outputDescs_.count(), n);
}

bool CAudioProcessTerminalBase::takeTwinBlock(CAudioProcessBase& leaderProcess, u32 stamp) noexcept {
  // One declaration makes one class of process, with modules of one class.
  if (passesOn_ != 0 || runKind_ != kRunPair || leaderProcess.getDeclaration() != getDeclaration() ||
      getDeclaration() == nullptr)
    return false;
  auto& leader = static_cast<CAudioProcessTerminalBase&>(leaderProcess);
  if (leader.twinStamp_ != stamp || leader.passesOn_ != 0 || leader.runKind_ != kRunPair ||
      leader.getOutputLinkCount() == 0)
    return false;
  // The leader's outputs, where its consumer has not taken them yet: the
  // connection's reference keeps them alive.
  const CAudioProcessLink* delivered = leader.getOutputLinkConnection(0);
  // Both channels are read just below, one for each module of the pair.
  if (delivered->getChannelCount() < 2)
    return false;
  const f64* const held[2] = {delivered->getChannel(0).buffer, delivered->getChannel(1).buffer};
  const u32 n = getBlockLength();
  CAudioModule* first = active_[0];
  CAudioModule* second = active_[1];
  first->blockLength = n;
  second->blockLength = n;
  // On a refusal nothing has been delivered, and the false return leaves the block still to be
  // processed.
  if (!first->takeTwinPair(*second, *leader.active_[0], stamp, held))
    return false;
  deliverModuleOutputs(outputDescs_.count(), n);
  return true;
}

void CAudioProcessTerminalBase::runModuleList() noexcept {
  if (active_.count() == 0)
    return;
  const u32 n = getBlockLength();
  const i32 count = active_.count();
  // Outgoing and waiting modules run here as well, since mix() needs a full block from each. With
  // a swap on channel 0 alone the list is new 0, old 0, channel 1, so the old module may pair with
  // channel 1.
  for (i32 i = 0; i < count; ++i) {
    CAudioModule* module = active_[i];
    module->blockLength = n;
    // A module and the one it replaces (the same channel) never pair: a
    // channel's output never depends on pairing.
    if (module->pairsWithNext && i + 1 < count && active_[i + 1]->channel != module->channel) {
      CAudioModule* next = active_[i + 1];
      next->blockLength = n;
      if (module->processWith(*next)) {
        // Skips the partner, which processWith() has already run.
        ++i;
        continue;
      }
    }
    module->process();
  }
  bool changed = false;
  const i32 swapping = swaps_.count();
  for (i32 i = 0; i < swaps_.count();) {
    CChannelEntry& entry = *swaps_[i];
    changed = mix(entry) || changed;
    if (entry.swapping == 0)
      swaps_.removeAt(i);
    else
      ++i;
  }
  // Must come before delivery: a module that took over inside mix() holds the mixed buffers, and
  // outputDescs_ still points at its predecessor.
  if (changed)
    finishPreparation();
  else if (swaps_.count() != swapping)
    notePassingOn();
  const i32 delivered = std::min(outputDescs_.count(), static_cast<i32>(kAudioLinkMaxChannels));
  deliverModuleOutputs(delivered, n);
  // Outputs beyond the link's limit have no taker, so their references are dropped here.
  for (i32 i = delivered; i < outputDescs_.count(); ++i) {
    CAudioBufferPool::release(outputDescs_[i]->buffer);
    outputDescs_[i]->buffer = nullptr;
  }
}

void CAudioProcessTerminalBase::reset() noexcept {
  CAudioProcessBase::reset();
  for (CChannelEntry* entry : entries_)
    entry->module->reset();
  endAllSwaps();
  // Ending the swaps took modules out of the entries, so the lists that still point at them are
  // rebuilt.
  finishPreparation();
}

} // namespace kel

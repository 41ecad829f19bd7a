#include "Audio/Graph/CAudioProcessBase.h"

#include "Core/CLog.h"

namespace kel {

CAudioProcessBase::CAudioProcessBase() {
  CAudioProcessPort* main = new CAudioProcessPort(0);
  main->version_ = 1;
  ports_.add(main);
}

CAudioProcessBase::~CAudioProcessBase() {
  releaseParams();
  for (i32 i = ports_.count() - 1; i >= 0; --i)
    delete ports_[i];
}

void CAudioProcessBase::setIndices(i32 group, bool stackChild, i32 element) noexcept {
  groupIndex_ = group;
  stackChild_ = stackChild ? 1 : 0;
  elementIndex_ = element;
}

//==== ports

CAudioProcessPort* CAudioProcessBase::findPort(u32 id) const noexcept {
  for (CAudioProcessPort* port : ports_)
    if (port->id_ == id)
      return port;
  return nullptr;
}

CAudioProcessPort* CAudioProcessBase::getPort(u32 id) {
  if (CAudioProcessPort* port = findPort(id))
    return port;
  return ports_.add(new CAudioProcessPort(id));
}

CAudioSignal** CAudioProcessBase::findPortSlot(u32 id, i32 channel, u32 group) const noexcept {
  CAudioProcessPort* port = findPort(id);
  if (port == nullptr)
    return nullptr;
  for (u32 i = 0; i < port->slotCount_; ++i)
    if (port->slots_[i].channel == channel && port->slots_[i].group == group)
      return &port->sources_[i];
  return nullptr;
}

//==== links

void CAudioProcessBase::refreshDerivedLists() {
  incoming_.clear();
  passThrough_.clear();
  passCopies_.clear();
  for (CAudioProcessPort* port : ports_) {
    for (CAudioProcessLink* link : port->connections_)
      incoming_.add(link);
    const i32 handed = findHandOnTarget(port);
    for (i32 t = 0; t < port->targets_.count(); ++t) {
      const CAudioPassTarget& target = port->targets_[t];
      passThrough_.add({target.link, port, port->slotCount_, t == handed ? u8{1} : u8{0}});
      if (t == handed)
        continue;
      for (u32 i = 0; i < port->slotCount_; ++i)
        passCopies_.add(CPassCopy(port->sources_[i], target.link->findCode(static_cast<u32>(port->slots_[i].channel)),
                                  i == 0 ? target.link : nullptr, false));
    }
  }
  noteMovingCopies();
  moreIncoming_ = incoming_.count() > 1 ? 1 : 0;
  flags_.blockWork = findBlockWork();
  fillReleaseList();
  movesAny_ = 0;
  for (const CPassCopy& copy : passCopies_)
    movesAny_ = movesAny_ | (copy.moves() ? 1 : 0);
  // A release without this block's gatherInputs (a child off its owner's
  // order) lets go of the handed-on inputs too: no consumer of them runs.
  for (const CPassThrough& entry : passThrough_)
    movesAny_ = movesAny_ | entry.handedOn;
  // Until the next gatherInputs, no copy made with these lists has moved.
  flags_.unmoved = movesAny_;
  // The target connections read through the input connections they are
  // handed on from now, or their own descriptors again: their consumers
  // take the places anew. Left out at rest, every target reads through
  // already (and ending it comes back here).
  if (flags_.skipped == 0 || leaf_ != 0)
    for (const CPassThrough& entry : passThrough_) {
      CAudioProcessLink* source = entry.handedOn != 0 ? entry.port->connections_[0] : nullptr;
      if (entry.link->getBufferSource() == source)
        continue;
      entry.link->setBufferSource(source);
      entry.link->getConsumer()->noteInputBuffersMoved(entry.link);
    }
  // After the sources are set: this process's first connection may be a
  // target of its producer.
  blockLengthPlace_ = incoming_.count() > 0 ? incoming_[0]->getBufferLink().getSampleCountPlace() : &kNoSamples;
}

i32 CAudioProcessBase::findHandOnTarget(const CAudioProcessPort* port) const noexcept {
  if (inputsOnlyPassedOn_ == 0 || port->connections_.count() != 1 || port->targets_.count() == 0)
    return -1;
  CAudioProcessLink* input = port->connections_[0];
  const u32 count = input->getChannelCount();
  // Slots that are not the input's own channels in order (a combination, a
  // channel of another bus, or slots the next input update makes again),
  // and delayed channels (the delay's buffer replaces the input's), are
  // copied.
  if (count == 0 || port->slotCount_ != count || input->getDelays().count() != 0)
    return -1;
  for (u32 k = 0; k < count; ++k)
    if (port->sources_[k] != &input->getBufferChannel(k))
      return -1;
  for (i32 t = port->targets_.count() - 1; t >= 0; --t) {
    const CAudioPassTarget& target = port->targets_[t];
    if (!target.consumer->readsInputPlacesEachBlock() || target.link->getChannelCount() != count)
      continue;
    bool usable = true;
    for (u32 k = 0; k < count && usable; ++k)
      usable = target.link->findCode(static_cast<u32>(port->slots_[k].channel)) == &target.link->getChannel(k);
    // Children on a cycle may pass a port back into a process that hands
    // it on: the run of buffer sources must not come round to the target.
    for (const CAudioProcessLink* at = input; at != nullptr && usable; at = at->getBufferSource())
      usable = at != target.link;
    if (usable)
      return t;
  }
  return -1;
}

bool CAudioProcessBase::handsOnWhole(const CAudioProcessLink* link) const noexcept {
  for (const CPassThrough& entry : passThrough_)
    if (entry.handedOn != 0 && entry.port->connections_[0] == link)
      return true;
  return false;
}

bool CAudioProcessBase::isHandedOnSource(const CAudioSignal* signal) const noexcept {
  for (const CPassThrough& entry : passThrough_)
    if (entry.handedOn != 0)
      for (u32 i = 0; i < entry.port->slotCount_; ++i)
        if (entry.port->sources_[i] == signal)
          return true;
  return false;
}

void CAudioProcessBase::dropHandOns(const CAudioProcessPort* port, const CAudioProcessLink* link) noexcept {
  for (const CAudioPassTarget& target : port->targets_)
    if (target.link->getBufferSource() == link) {
      target.link->setBufferSource(nullptr);
      target.consumer->noteInputBuffersMoved(target.link);
    }
}

void CAudioProcessBase::fillReleaseList() {
  releaseList_.clear();
  for (CAudioProcessLink* link : incoming_)
    for (u32 i = 0; i < link->getChannelCount() && !handsOnAtRest(link) && !handsOnWhole(link); ++i) {
      CAudioSignal* signal = &link->getBufferChannel(i);
      if (!isMovedOn(signal))
        releaseList_.add(signal);
    }
}

bool CAudioProcessBase::isMovedOn(const CAudioSignal* signal) const noexcept {
  for (const CPassCopy& copy : passCopies_)
    if (copy.moves() && copy.source == signal)
      return true;
  return false;
}

void CAudioProcessBase::noteMovingCopies() noexcept {
  for (i32 i = 0; i < passCopies_.count(); ++i)
    passCopies_[i] = CPassCopy(passCopies_[i].source, passCopies_[i].target(), passCopies_[i].link, movesCopy(i));
}

bool CAudioProcessBase::movesCopy(i32 i) const noexcept {
  // The reference of a port handed on whole stays where its consumer reads it.
  if (inputsOnlyPassedOn_ == 0 || isHandedOnSource(passCopies_[i].source))
    return false;
  for (i32 k = i + 1; k < passCopies_.count(); ++k)
    if (passCopies_[k].source == passCopies_[i].source)
      return false;
  return true;
}

u8 CAudioProcessBase::findBlockWork() const noexcept {
  u8 work = 0;
  if (latencyDelays_.count() > 0)
    work |= kWorkDelays;
  if (multiSourceSlots_ != nullptr)
    work |= kWorkCombinations;
  if (passCopies_.count() > 0)
    work |= kWorkCopies;
  for (const CPassThrough& entry : passThrough_) {
    if (entry.slotCount == 0)
      work |= kWorkEmptyPasses;
    // Nothing to copy, but the block notes that its gatherInputs ran (see
    // refreshDerivedLists).
    if (entry.handedOn != 0)
      work |= kWorkCopies;
  }
  return work;
}

bool CAudioProcessBase::areDerivedListsCurrent() const noexcept {
  i32 links = 0;
  i32 entries = 0;
  i32 copies = 0;
  for (const CAudioProcessPort* port : ports_) {
    for (CAudioProcessLink* link : port->connections_)
      if (links >= incoming_.count() || incoming_[links++] != link)
        return false;
    const i32 handed = findHandOnTarget(port);
    for (i32 t = 0; t < port->targets_.count(); ++t) {
      const CAudioPassTarget& target = port->targets_[t];
      if (entries >= passThrough_.count())
        return false;
      const CPassThrough& entry = passThrough_[entries++];
      if (entry.link != target.link || entry.port != port || entry.slotCount != port->slotCount_ ||
          (entry.handedOn != 0) != (t == handed))
        return false;
      // Handed on, or left out at rest (every port's one connection): the
      // target reads through the port's connection; else its own.
      const bool readsThrough = entry.handedOn != 0 || (flags_.skipped != 0 && leaf_ == 0);
      const CAudioProcessLink* through = port->connections_.count() > 0 ? port->connections_[0] : nullptr;
      if (target.link->getBufferSource() != (readsThrough ? through : nullptr))
        return false;
      if (entry.handedOn != 0)
        continue;
      for (u32 i = 0; i < port->slotCount_; ++i) {
        if (copies >= passCopies_.count())
          return false;
        const CPassCopy& copy = passCopies_[copies++];
        if (copy.source != port->sources_[i] ||
            copy.target() != target.link->findCode(static_cast<u32>(port->slots_[i].channel)) ||
            copy.link != (i == 0 ? target.link : nullptr) || copy.moves() != movesCopy(copies - 1))
          return false;
      }
    }
  }
  // A counted change means layouts changed since the list was made: blocks
  // then release every channel and the next input update makes it again.
  i32 released = 0;
  if (flags_.changeCounter == 0)
    for (CAudioProcessLink* link : incoming_)
      for (u32 i = 0; i < link->getChannelCount() && !handsOnAtRest(link) && !handsOnWhole(link); ++i) {
        CAudioSignal* signal = &link->getBufferChannel(i);
        if (isMovedOn(signal))
          continue;
        if (released >= releaseList_.count() || releaseList_[released++] != signal)
          return false;
      }
  // A container or switch left out has no work and moves nothing.
  const bool handingOn = flags_.skipped != 0 && leaf_ == 0;
  bool moves = false;
  for (const CPassCopy& copy : passCopies_)
    moves = moves || (copy.moves() && !handingOn);
  for (const CPassThrough& entry : passThrough_)
    moves = moves || (entry.handedOn != 0 && !handingOn);
  return links == incoming_.count() && entries == passThrough_.count() && copies == passCopies_.count() &&
         blockLengthPlace_ == (links > 0 ? incoming_[0]->getBufferLink().getSampleCountPlace() : &kNoSamples) &&
         (moreIncoming_ != 0) == (links > 1) && flags_.blockWork == (handingOn ? 0 : findBlockWork()) &&
         (flags_.changeCounter != 0 || released == releaseList_.count()) && (movesAny_ != 0) == moves;
}

CAudioProcessLink* CAudioProcessBase::addInputConnection(u32 portId, u32 bus) {
  endLeaveOutAtRest();
  CAudioProcessPort* port = getPort(portId);
  CAudioProcessLink* link = port->connections_.add(new CAudioProcessLink(bus, &flags_.changeCounter, this));
  refreshDerivedLists();
  return link;
}

void CAudioProcessBase::deleteInputConnection(u32 portId, CAudioProcessLink* link) {
  CAudioProcessPort* port = findPort(portId);
  if (port == nullptr)
    return;
  CPtrArray<CAudioProcessLink>& connections = port->connections_;
  for (i32 i = 0; i < connections.count(); ++i) {
    if (connections[i] != link)
      continue;
    endLeaveOutAtRest();
    dropHandOns(port, link);
    // The records die with the connection; the list must not keep them until
    // the next input update (reset walks it).
    for (i32 r = latencyDelays_.count() - 1; r >= 0; --r)
      for (CAudioLatencyDelay* record : link->getDelays())
        if (latencyDelays_[r] == record) {
          latencyDelays_.removeAt(r);
          break;
        }
    delete link;
    connections.removeAt(i);
    ++flags_.changeCounter;
    refreshDerivedLists();
    return;
  }
}

i32 CAudioProcessBase::findOutputLink(const CAudioProcessBase* consumer, u32 portId, u32 bus) const noexcept {
  for (i32 i = 0; i < outputLinks_.count(); ++i) {
    const COutputLink& link = outputLinks_[i];
    if (link.consumer == consumer && link.portId == portId && link.bus == bus)
      return i;
  }
  return -1;
}

void CAudioProcessBase::addOutputLink(CAudioProcessBase* consumer, u32 portId, u32 bus) {
  endLeaveOutAtRest();
  outputLinks_.add({consumer, portId, bus});
  if (leaf_ != 0) {
    CAudioProcessLink* link = consumer->addInputConnection(portId, bus);
    outputConnections_.add(link);
    link->setLayout(outputLayout_, outputLayoutCount_, outputSampleRate_);
  } else if (outputChildren_.count() > 0) {
    for (CAudioProcessBase* child : outputChildren_)
      child->addOutputLink(consumer, portId, bus);
  } else {
    // The bus plays no part: the consumer receives exactly input port 0.
    connectInputPort(0, consumer, portId);
  }
}

void CAudioProcessBase::removeOutputLink(CAudioProcessBase* consumer, u32 portId, u32 bus) {
  const i32 index = findOutputLink(consumer, portId, bus);
  if (index < 0)
    return;
  endLeaveOutAtRest();
  outputLinks_.removeAt(index);
  if (leaf_ != 0) {
    CAudioProcessLink* link = outputConnections_[index];
    outputConnections_.removeAt(index);
    consumer->deleteInputConnection(portId, link);
  } else if (outputChildren_.count() > 0) {
    for (CAudioProcessBase* child : outputChildren_)
      child->removeOutputLink(consumer, portId, bus);
  } else {
    disconnectInputPort(0, consumer, portId);
  }
}

void CAudioProcessBase::announcePort(CAudioProcessPort* port) {
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  const u32 count = port->getLayout(layout);
  for (const CAudioPassTarget& target : port->targets_)
    target.link->setLayout(layout, count, inputSampleRate_);
}

void CAudioProcessBase::connectInputPort(u32 portId, CAudioProcessBase* consumer, u32 consumerPortId) {
  endLeaveOutAtRest();
  CAudioProcessPort* port = getPort(portId);
  CAudioProcessLink* link = consumer->addInputConnection(consumerPortId, 0);
  port->targets_.add({consumer, consumerPortId, link});
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  const u32 count = port->getLayout(layout);
  link->setLayout(layout, count, inputSampleRate_);
  refreshDerivedLists();
}

void CAudioProcessBase::disconnectInputPort(u32 portId, CAudioProcessBase* consumer, u32 consumerPortId) {
  CAudioProcessPort* port = findPort(portId);
  if (port == nullptr)
    return;
  auto& targets = port->targets_;
  for (i32 i = 0; i < targets.count(); ++i) {
    const CAudioPassTarget target = targets[i];
    if (target.consumer != consumer || target.portId != consumerPortId)
      continue;
    // Before the connection the consumer may read through goes.
    endLeaveOutAtRest();
    consumer->deleteInputConnection(consumerPortId, target.link);
    targets.removeAt(i);
    // The next input update drops a port left without connections and
    // targets; port 0 always stays.
    if (port->id_ != 0 && port->connections_.count() == 0 && targets.count() == 0)
      ++flags_.changeCounter;
    refreshDerivedLists();
    return;
  }
}

void CAudioProcessBase::addOutputChild(CAudioProcessBase* child) {
  outputChildren_.add(child);
  const bool first = outputChildren_.count() == 1;
  for (i32 i = 0; i < outputLinks_.count(); ++i) {
    const COutputLink link = outputLinks_[i];
    if (first)
      disconnectInputPort(0, link.consumer, link.portId);
    child->addOutputLink(link.consumer, link.portId, link.bus);
  }
}

void CAudioProcessBase::removeOutputChild(CAudioProcessBase* child) {
  i32 index = -1;
  for (i32 i = 0; i < outputChildren_.count(); ++i)
    if (outputChildren_[i] == child)
      index = i;
  if (index < 0)
    return;
  for (i32 i = 0; i < outputLinks_.count(); ++i)
    child->removeOutputLink(outputLinks_[i].consumer, outputLinks_[i].portId, outputLinks_[i].bus);
  outputChildren_.removeAt(index);
  if (outputChildren_.count() == 0)
    for (i32 i = 0; i < outputLinks_.count(); ++i)
      connectInputPort(0, outputLinks_[i].consumer, outputLinks_[i].portId);
}

void CAudioProcessBase::disconnect() {
  endLeaveOutAtRest();
  while (outputLinks_.count() > 0) {
    const COutputLink link = outputLinks_[0];
    removeOutputLink(link.consumer, link.portId, link.bus);
  }
  outputChildren_.clear();
  for (CAudioProcessPort* port : ports_) {
    for (const CAudioPassTarget& target : port->targets_)
      target.consumer->deleteInputConnection(target.portId, target.link);
    port->targets_.clear();
  }
  refreshDerivedLists();
}

//==== blocks left out at rest

void CAudioProcessBase::tryLeaveOutAtRest() noexcept {
  if (flags_.skipped != 0) {
    // The child that runs in its place may have come to rest in turn.
    if (restDelegate_ != nullptr)
      restDelegate_->tryLeaveOutAtRest();
    return;
  }
  if (leaf_ == 0) {
    tryHandOnAtRest();
    return;
  }
  i32 count = 0;
  CAudioSignal* const* const* sources = getRestingSources(count);
  if (sources == nullptr || count == 0 || outputConnections_.count() > 1)
    return;
  // Changes go first (a change of the inputs may not be read yet): the
  // process runs this block and is asked again. Block work (delays,
  // combinations) stays until an input update, which asks again itself:
  // the owner would otherwise ask all its children every block.
  if (const u64 word = blockFlagWord(); word != 0) {
    if ((word & (kChangeBits | kParamBits)) != 0)
      noteRestChange();
    return;
  }
  if (outputConnections_.count() == 0) {
    // Nothing reads what it would hand on: its blocks only let go of its
    // inputs, until a link out of it (or any other change) brings it back.
    flags_.skipped = 1;
    fillReleaseList();
    return;
  }
  // The input connection whose channels are handed on, all of them in order.
  CAudioProcessLink* input = nullptr;
  for (CAudioProcessLink* link : incoming_)
    if (link->getChannelCount() > 0 && *sources[0] == &link->getBufferChannel(0))
      input = link;
  CAudioProcessLink* output = outputConnections_[0];
  // The consumer must read its inputs' places every block: one that keeps
  // what they held at its preparation would miss the change.
  if (output->getConsumer() == nullptr || !output->getConsumer()->readsInputPlacesEachBlock())
    return;
  if (input == nullptr || input->getChannelCount() != static_cast<u32>(count) ||
      output->getChannelCount() != static_cast<u32>(count))
    return;
  CAudioProcessLink& holder = input->getBufferLink();
  for (i32 k = 1; k < count; ++k)
    if (*sources[k] != &holder.getChannel(static_cast<u32>(k)))
      return;
  output->setBufferSource(input);
  flags_.skipped = 1;
  // What the other input connections deliver is still released every block.
  restInput_ = input;
  restOutput_ = output;
  fillReleaseList();
  output->getConsumer()->noteInputBuffersMoved(output);
}

void CAudioProcessBase::tryHandOnAtRest() noexcept {
  CAudioProcessBase* child = nullptr;
  if (!getRestingChild(child))
    return;
  if ((blockFlagWord() & (kChangeBits | kParamBits)) != 0) {
    noteRestChange();
    return;
  }
  // Every input connection (one per port, the main one and the side ones)
  // copied whole, in order, into the one pass-through connection of its
  // port, all into the same consumer: nothing else (delays, combinations,
  // ports without a connection or a target) may be going on.
  const i32 links = incoming_.count();
  if (flags_.blockWork != kWorkCopies || links == 0 || passThrough_.count() != links)
    return;
  CAudioProcessBase* consumer = passThrough_[0].link->getConsumer();
  if (consumer == nullptr || !consumer->readsInputPlacesEachBlock() || (child != nullptr && consumer != child))
    return;
  i32 copies = 0;
  for (i32 i = 0; i < links; ++i) {
    const CPassThrough& entry = passThrough_[i];
    CAudioProcessLink* input = incoming_[i];
    CAudioProcessLink* output = entry.link;
    if (output->getConsumer() != consumer || entry.port->connections_.count() != 1 ||
        entry.port->connections_[0] != input)
      return;
    const u32 count = input->getChannelCount();
    if (count == 0 || output->getChannelCount() != count || entry.slotCount != count)
      return;
    // Handed on whole, the consumer reads the input already.
    if (entry.handedOn != 0)
      continue;
    if (passCopies_.count() < copies + static_cast<i32>(count))
      return;
    CAudioProcessLink& holder = input->getBufferLink();
    for (u32 k = 0; k < count; ++k) {
      const CPassCopy& copy = passCopies_[copies++];
      if (copy.source != &holder.getChannel(k) || copy.target() != &output->getChannel(k))
        return;
    }
  }
  if (copies != passCopies_.count())
    return;
  for (i32 i = 0; i < links; ++i)
    passThrough_[i].link->setBufferSource(incoming_[i]);
  flags_.skipped = 1;
  // Left out, the process has nothing of its own: no copies, nothing that
  // moves or is left to release (its inputs are what the consumer reads).
  flags_.blockWork = 0;
  movesAny_ = 0;
  flags_.unmoved = 0;
  restDelegate_ = child;
  fillReleaseList();
  for (const CPassThrough& entry : passThrough_)
    consumer->noteInputBuffersMoved(entry.link);
  if (child != nullptr) {
    // Its changes now reach the owner that runs it; it may rest itself.
    child->setRestNotice(restNotice_);
    child->tryLeaveOutAtRest();
  }
}

void CAudioProcessBase::endLeaveOutAtRest() noexcept {
  if (flags_.skipped == 0)
    return;
  flags_.skipped = 0;
  if (leaf_ != 0) {
    // Without an output connection nothing read through it.
    CAudioProcessLink* output = restOutput_;
    if (output != nullptr)
      output->setBufferSource(nullptr);
    restInput_ = nullptr;
    restOutput_ = nullptr;
    fillReleaseList();
    noteRestChange();
    // Before the input connection can go (its deletion ends this first).
    if (output != nullptr)
      output->getConsumer()->noteInputBuffersMoved(output);
    return;
  }
  // The pass-through connections are those the process was left out with:
  // every change of ports or connections ends this first.
  for (const CPassThrough& entry : passThrough_)
    entry.link->setBufferSource(nullptr);
  // The copies, their moves and the release list as the links say.
  refreshDerivedLists();
  if (CAudioProcessBase* child = restDelegate_) {
    restDelegate_ = nullptr;
    child->setRestNotice(nullptr);
    // The process runs its child itself again, as a whole block.
    child->endLeaveOutAtRest();
  }
  noteRestChange();
  // Before the input connections can go (their deletion ends this first).
  for (const CPassThrough& entry : passThrough_)
    entry.link->getConsumer()->noteInputBuffersMoved(entry.link);
}

void CAudioProcessBase::noteInputBuffersMoved(CAudioProcessLink* link) noexcept {
  // Every place the input update took from where the buffers lay (port
  // sources, multi-source lists, latency records, pass-through copies, the
  // release list) is read only after the next update, which the counted
  // change brings; the block's length is read before the counter is
  // looked at, so its place moves now (the connection it lay in may be
  // about to go).
  ++flags_.changeCounter;
  blockLengthPlace_ = incoming_.count() > 0 ? incoming_[0]->getBufferLink().getSampleCountPlace() : &kNoSamples;
  // Left out, handing this very connection on, the process's own consumer
  // took those places too: it comes back and tells its consumer in turn.
  if (handsOnAtRest(link))
    endLeaveOutAtRest();
  // Handing the connection on whole, so did the consumer that reads it.
  for (const CPassThrough& entry : passThrough_)
    if (entry.handedOn != 0 && entry.port->connections_[0] == link)
      entry.link->getConsumer()->noteInputBuffersMoved(entry.link);
}

//==== output

void CAudioProcessBase::setOutputLayout(const CAudioLayoutEntry* entries, u32 count, f64 sampleRate) noexcept {
  outputLayoutCount_ = count < kAudioLinkMaxChannels ? count : kAudioLinkMaxChannels;
  for (u32 i = 0; i < outputLayoutCount_; ++i)
    outputLayout_[i] = entries[i];
  outputSampleRate_ = sampleRate;
  for (CAudioProcessLink* link : outputConnections_)
    link->setLayout(outputLayout_, outputLayoutCount_, outputSampleRate_);
}

//==== log

void CAudioProcessBase::logLine(const char* text) const noexcept {
  char line[1280];
  std::size_t n = 0;
  for (const char* c = text; *c != 0 && n + 1 < sizeof line; ++c)
    line[n++] = *c;
  if (!fullName_.isEmpty())
    for (const char* c = " // "; *c != 0 && n + 1 < sizeof line; ++c)
      line[n++] = *c;
  for (i32 i = 0; i < fullName_.length() && n + 1 < sizeof line; ++i) {
    const u32 code = fullName_.charAt(i);
    line[n++] = code < 0x80 ? static_cast<char>(code) : '?';
  }
  line[n] = 0;
  logMessage(line, true);
}

} // namespace kel

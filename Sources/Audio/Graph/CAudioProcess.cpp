/*
 * Runs a container of child processes whose links can change between blocks. Set-up only records
 * the children and binds the parameters that choose link groups and bypasses; prepare watches
 * these and calls rebuild when something changed. A rebuild counts the links now wanted, compares
 * them with the previous counts, connects or disconnects the difference and sorts the live
 * children so that sources come first. Children are made and deleted by a count of the links that
 * touch them, so an unlinked child has no process. The block loop then runs the sorted children,
 * which relies on prepare having run after any change.
 */
#include "Audio/Graph/CAudioProcess.h"

#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Graph/CAudioProcessLinkStateDef.h"
#include "Core/NumberText.h"

namespace kel {

namespace {

// Binary search in the name-sorted array. On a miss the result is the place where the name must be
// inserted to keep the order: with a, c, e and the name d, lo goes to 2, hi to 2, and 2 is
// returned with found false.
i32 findByName(const CPtrArray<CAudioProcess::CRecord>& byName, const CString& name, bool& found) noexcept {
  i32 lo = 0;
  i32 hi = byName.count();
  while (lo < hi) {
    const i32 mid = (lo + hi) / 2;
    const int c = CString::compare(byName[mid]->name, name);
    if (c == 0) {
      found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  found = false;
  return lo;
}

} // namespace

CAudioProcess::CAudioProcess() {
  setLeaf(false);
  setInputsOnlyPassedOn();
}

CAudioProcess::~CAudioProcess() {
  // Every link between the children goes before any of them does: a child
  // deleted first would leave its sources linked to freed memory (a multiband
  // child's bands feed a stacked filter declared before it).
  for (CRecord* record : records_)
    if (record->process != nullptr)
      record->process->disconnect();
  for (CRecord* record : records_)
    deleteRecord(record);
  // The bypass map shares its objects with bypassStates_, so they are deleted through the latter
  // alone; this also frees a state whose place in the map a later declaration took.
  for (CLinkState* state : linkStates_)
    delete state;
  for (CBypassState* state : bypassStates_)
    delete state;
}

void CAudioProcess::deleteRecord(CRecord* record) noexcept {
  delete record->process;
  delete record;
}

//==== set-up

CError* CAudioProcess::init() {
  // The cast also gives null for a missing declaration. collectLinks relies on this check when it
  // casts the same declaration statically.
  const auto* declaration = dynamic_cast<const CAudioProcessDef*>(getDeclaration());
  if (declaration == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of "
                                        "invalid class supplied.");
  for (const CAudioProcessDefBase* child : declaration->getProcessDefs()) {
    if (child->isPrototype())
      continue;
    if (CError* error = addProcess(child, child->getName()))
      return KEL_TRACE_CTX(error, getFullName());
  }
  for (const CAudioProcessLinkStateDef* state : declaration->getLinkStates())
    addLinkState(state);
  for (const CAudioProcessBypassStateDef* state : declaration->getBypassStates())
    addBypassState(state);
  return nullptr;
}

// Adds a record without a process; acquire makes the process when a rebuild connects the first
// link that touches the child. A duplicate name is refused because links find their ends by name.
CError* CAudioProcess::addProcess(const CAudioProcessDefBase* declaration, const CString& name) {
  bool found = false;
  const i32 at = findByName(byName_, name, found);
  if (found)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.",
                         name);
  auto* record = new CRecord;
  record->name = name;
  record->fullName = getFullName();
  record->fullName.append(".");
  record->fullName.append(name);
  record->declaration = declaration;
  // A node is a junction of links: expandNode puts its sources in its place and applyList is not
  // run for it, so it gets no process of its own.
  record->node = declaration->getTag() == CString("audio:modNode") ? 1 : 0;
  byName_.insertAt(at, record);
  records_.add(record);
  rebuildWanted_ = 1;
  return nullptr;
}

// Only marks the record. Its links are still connected, so it must live until the next rebuild has
// undone them and dropRemoved deletes it.
void CAudioProcess::removeProcess(const CString& name) {
  bool found = false;
  const i32 at = findByName(byName_, name, found);
  if (!found || byName_[at]->active == 0)
    return;
  byName_[at]->active = 0;
  ++removalCount_;
  rebuildWanted_ = 1;
}

void CAudioProcess::addLinkState(const CAudioProcessLinkStateDef* declaration) {
  auto* state = linkStates_.add(new CLinkState);
  state->declaration = declaration;
  // Gives the state something to read when no collector is there to bind the parameter.
  state->values = &emptyStorage();
  // The name is already a full parameter name of the instance.
  if (getInstanceContext() != nullptr && getInstanceContext()->paramCollector != nullptr)
    addParamListener(declaration->getParamName(), &state->values, &state->mask, false, false);
  rebuildWanted_ = 1;
}

void CAudioProcess::addBypassState(const CAudioProcessBypassStateDef* declaration) {
  auto* bypass = bypassStates_.add(new CBypassState);
  CAudioProcessBypassState& state = bypass->state;
  state.group = static_cast<u32>(getGroupIndex());
  state.declaration = declaration;
  state.values = &emptyStorage();
  const bool bound = getInstanceContext() != nullptr && getInstanceContext()->paramCollector != nullptr;
  if (bound)
    addParamListener(CAudioProcessBase::resolveParamName(getFullName(), declaration->getParamName()), &state.values,
                     &bypass->mask, false, false);
  if (declaration->hasAndParam()) {
    state.andValues = &emptyStorage();
    if (bound)
      addParamListener(CAudioProcessBase::resolveParamName(getFullName(), declaration->getAndParamName()),
                       &state.andValues, &bypass->andMask, false, false);
  }
  // One record per id: a later declaration of an id replaces the earlier.
  i32 at = 0;
  // The map is kept in ascending order of id, so this finds either the record to replace or the
  // place to insert. A replaced state stays in bypassStates_ and its masks still ask for rebuilds.
  while (at < bypassMap_.count() && bypassMap_[at]->state.declaration->getId() < declaration->getId())
    ++at;
  if (at < bypassMap_.count() && bypassMap_[at]->state.declaration->getId() == declaration->getId())
    bypassMap_[at] = bypass;
  else
    bypassMap_.insertAt(at, bypass);
  rebuildWanted_ = 1;
}

const CAudioProcess::CRecord* CAudioProcess::findRecord(const char* name) const noexcept {
  return findNamed(CString(name));
}

CAudioProcess::CRecord* CAudioProcess::findNamed(const CString& name) const noexcept {
  bool found = false;
  const i32 at = findByName(byName_, name, found);
  return found ? byName_[at] : nullptr;
}

//==== block

bool CAudioProcess::updateLinkState(CLinkState& state) noexcept {
  const f64 v = readParam(state.values, getGroupIndex(), 0, static_cast<f64>(kNoValue));
  // Values that are no integer of the range select no link group.
  const f64 r = roundAwayFromZero(v);
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. NaN fails both comparisons, and 3000000000 the second, so both give kNoValue.
  const i32 value = r >= -2147483648.0 && r <= 2147483647.0 ? static_cast<i32>(r) : kNoValue;
  if (value == state.value)
    return false;
  state.value = value;
  return true;
}

void CAudioProcess::prepare() noexcept {
  // The loop does not stop at the first change: each state must take its new value before
  // collectLinks compares it with the group ids.
  for (CLinkState* state : linkStates_)
    if (updateLinkState(*state))
      rebuildWanted_ = 1;
  for (const CBypassState* bypass : bypassStates_)
    if (bypass->mask != 0 || bypass->andMask != 0)
      rebuildWanted_ = 1;
  if (rebuildWanted_ == 0)
    return;
  rebuildWanted_ = 0;
  rebuild();
}

void CAudioProcess::process() noexcept {
  releaseBuffers();
  noteReleasedInsideBlock();
  // The ordered children hold the address of this flag. It is cleared before they are asked, so a
  // notice raised during the loop is kept for the next block.
  if (restCheck_ != 0) {
    restCheck_ = 0;
    for (CAudioProcessBase* child : order_)
      child->tryLeaveOutAtRest();
  }
  for (CAudioProcessBase* child : order_)
    runProcessBlockOrRest(*child);
  // Children on a cycle never run: what their producers delivered goes back.
  for (CAudioProcessBase* child : stalled_)
    child->releaseBuffers();
}

void CAudioProcess::reset() noexcept {
  CAudioProcessBase::reset();
  for (CAudioProcessBase* child : order_)
    child->reset();
}

void CAudioProcess::disconnect() {
  for (CRecord* record : records_)
    if (record->process != nullptr)
      record->process->disconnect();
  CAudioProcessBase::disconnect();
}

//==== rebuild

void CAudioProcess::rebuild() noexcept {
  for (CRecord* record : records_)
    for (CLinkEntry& entry : record->links) {
      entry.previous = entry.wanted;
      entry.wanted = 0;
    }
  for (CLinkEntry& entry : outputLinks_) {
    entry.previous = entry.wanted;
    entry.wanted = 0;
  }
  cycleSeen_ = 0;
  collectLinks();
  prune();
  for (CRecord* record : byName_)
    if (record->node == 0)
      applyList(record);
  applyList(nullptr);
  if (removalCount_ != 0)
    dropRemoved();
  computeOrder();
}

// An id without a declared state counts as not bypassed.
bool CAudioProcess::isBypassActive(i32 id) const noexcept {
  for (const CBypassState* bypass : bypassMap_)
    if (bypass->state.declaration->getId() == id)
      return bypass->state.declaration->isActive(bypass->state, getElementIndex());
  return false;
}

bool CAudioProcess::isUsable(const CRecord* record) const noexcept {
  return record->active != 0 && !isBypassActive(record->declaration->getBypassStateId());
}

// The same link wanted twice becomes one entry with wanted 2 and is connected once, since
// applyList only asks whether the count is zero.
void CAudioProcess::want(CLinkList& list, CRecord* source, u32 sourcePort, u32 destinationPort) noexcept {
  for (CLinkEntry& entry : list)
    if (entry.source == source && entry.sourcePort == sourcePort && entry.destinationPort == destinationPort) {
      ++entry.wanted;
      return;
    }
  CLinkEntry entry;
  entry.source = source;
  entry.sourcePort = sourcePort;
  entry.destinationPort = destinationPort;
  entry.wanted = 1;
  list.add(entry);
}

// Links the destination, or the container's output when it is null, to whatever feeds the node,
// going through nodes that feed nodes. Each source is taken at its port 0 and arrives at the given
// port.
void CAudioProcess::expandNode(CRecord* node, CRecord* destination, u32 port) noexcept {
  // A node reached again while it is being expanded feeds itself: the cycle
  // is cut here and reported with the order.
  if (node->visit == visitStamp_) {
    cycleSeen_ = 1;
    return;
  }
  node->visit = visitStamp_;
  CLinkList& list = destination != nullptr ? destination->links : outputLinks_;
  for (i32 i = 0; i < node->links.count(); ++i) {
    const CLinkEntry entry = node->links[i];
    if (entry.wanted == 0)
      continue;
    // The node is fed by the container's input. With the output as destination the entry is
    // skipped, as a link needs a child at one end at least.
    if (entry.source == nullptr) {
      if (destination != nullptr)
        want(list, nullptr, 0, port);
    } else if (entry.source->node != 0) {
      expandNode(entry.source, destination, port);
    } else {
      want(list, entry.source, 0, port);
    }
  }
  // Clearing the mark lets a node that is reached over two separate branches be expanded on both;
  // only a node still being expanded counts as a cycle.
  node->visit = 0;
}

void CAudioProcess::collectLinks() noexcept {
  const auto* declaration = static_cast<const CAudioProcessDef*>(getDeclaration());
  ++visitStamp_;
  // Chains the children in the order they were added, from the container's input to its output,
  // over port 0. For A, node N, B the first pass notes A as N's source; the second links the input
  // to A and expands N, so B is fed by A; then B goes to the output.
  if (declaration->isAutoLinks()) {
    CRecord* previous = nullptr;
    bool any = false;
    // Nodes first, so a node's source is known when the next child expands it.
    for (i32 pass = 0; pass < 2; ++pass) {
      previous = nullptr;
      any = false;
      for (CRecord* record : records_) {
        // A skipped child does not become previous, so the chain closes over it: with A bypassed,
        // the next child takes the container's input.
        if (!isUsable(record) || record->declaration->isOutOfOrder())
          continue;
        if ((record->node != 0) == (pass == 0)) {
          if (!any)
            want(record->links, nullptr, 0, 0);
          else if (previous->node == 0)
            want(record->links, previous, 0, 0);
          else if (pass == 1)
            expandNode(previous, record, 0);
          else
            want(record->links, previous, 0, 0);
        }
        previous = record;
        any = true;
      }
    }
    if (any) {
      if (previous->node == 0)
        want(outputLinks_, previous, 0, 0);
      else
        expandNode(previous, nullptr, 0);
    }
  }

  for (const auto& [stateId, links] : declaration->getLinkGroups()) {
    // Several groups can be active at once: the one that always applies and one for each distinct
    // link state value that matches.
    bool activeId = stateId == CAudioProcessLinkDef::kAlwaysActive;
    for (const CLinkState* state : linkStates_)
      activeId = activeId || state->value == stateId;
    if (!activeId)
      continue;
    for (i32 pass = 0; pass < 2; ++pass)
      for (const CAudioProcessLinkDef* link : links) {
        bool bypassed = false;
        for (i32 id : link->getBypassStateIds())
          bypassed = bypassed || isBypassActive(id);
        if (bypassed)
          continue;
        // The name "*" stands for the container itself: its input as a source, its output as a
        // destination. Both are null from here on.
        const bool fromInput = link->getSrcName() == CString("*");
        const bool toOutput = link->getDstName() == CString("*");
        CRecord* source = fromInput ? nullptr : findNamed(link->getSrcName());
        CRecord* destination = toOutput ? nullptr : findNamed(link->getDstName());
        // Unlike in the automatic chain, a bypassed child is not bridged here: a link with an
        // unusable end is dropped.
        if ((!fromInput && (source == nullptr || !isUsable(source))) ||
            (!toOutput && (destination == nullptr || !isUsable(destination))) || (fromInput && toOutput))
          continue;
        const bool intoNode = destination != nullptr && destination->node != 0;
        const u32 sourcePort = static_cast<u32>(link->getSrcPort());
        const u32 destinationPort = static_cast<u32>(link->getDstPort());
        if (pass == 0) {
          if (intoNode)
            want(destination->links, source, sourcePort, destinationPort);
        } else if (!intoNode) {
          if (source != nullptr && source->node != 0)
            expandNode(source, destination, destinationPort);
          else
            want(destination != nullptr ? destination->links : outputLinks_, source, sourcePort, destinationPort);
        }
      }
  }
}

// Keeps a child's incoming links only if its port-0 chain leads back to the container's input. B
// fed by A, itself fed by the input, passes; a child linked at port 1 alone has no port-0 source
// and loses all its incoming links.
void CAudioProcess::prune() noexcept {
  for (CRecord* record : records_) {
    if (record->active == 0)
      continue;
    // A new stamp for each walk, so that marks of the previous child's walk are not taken for a
    // circle.
    ++visitStamp_;
    bool complete = false;
    for (CRecord* at = record; at != nullptr;) {
      if (at->visit == visitStamp_) {
        // The port-0 chain runs in a circle and never reaches the input.
        cycleSeen_ = 1;
        break;
      }
      at->visit = visitStamp_;
      const CLinkEntry* primary = nullptr;
      // The first wanted entry at port 0 decides; further sources at that port are not followed.
      for (const CLinkEntry& entry : at->links)
        if (entry.destinationPort == 0 && entry.wanted > 0) {
          primary = &entry;
          break;
        }
      if (primary == nullptr)
        break;
      if (primary->source == nullptr) {
        complete = true;
        break;
      }
      at = primary->source;
    }
    if (!complete)
      for (CLinkEntry& entry : record->links)
        entry.wanted = 0;
  }
  ++visitStamp_;
}

// Drops unwanted entries first, then connects new ones. A child whose live count reaches zero in
// the first loop is deleted, and made afresh if the second loop needs it.
void CAudioProcess::applyList(CRecord* destination) noexcept {
  CLinkList& list = destination != nullptr ? destination->links : outputLinks_;
  for (i32 i = 0; i < list.count();) {
    if (list[i].wanted > 0) {
      ++i;
      continue;
    }
    const CLinkEntry entry = list[i];
    list.removeAt(i);
    // Added and pruned within the same rebuild: it was not connected and holds no live counts, so
    // there is nothing to undo.
    if (entry.previous == 0)
      continue;
    // Disconnecting comes before the releases, as either release may delete the process the link
    // is taken from.
    disconnectLink(entry.source, entry, destination);
    if (entry.source != nullptr)
      release(entry.source);
    release(destination);
  }
  for (i32 i = 0; i < list.count(); ++i) {
    const CLinkEntry entry = list[i];
    if (entry.previous != 0)
      continue;
    // Both ends are acquired first because that is what makes their processes. Each connected
    // entry holds one count on its source and one on its destination, so a child with one link in
    // and one out has a live count of 2.
    acquire(destination);
    if (entry.source != nullptr)
      acquire(entry.source);
    connectLink(entry.source, entry, destination);
  }
}

void CAudioProcess::connectLink(CRecord* source, const CLinkEntry& entry, CRecord* destination) noexcept {
  CAudioProcessBase* from = source != nullptr ? source->process : nullptr;
  CAudioProcessBase* to = destination != nullptr ? destination->process : nullptr;
  // A child that could not be made has no process: its links are skipped.
  if ((source != nullptr && from == nullptr) || (destination != nullptr && to == nullptr))
    return;
  if (source == nullptr)
    connectInputPort(entry.sourcePort, to, entry.destinationPort);
  else if (destination == nullptr)
    addOutputChild(from);
  else
    from->addOutputLink(to, entry.destinationPort, entry.sourcePort);
}

void CAudioProcess::disconnectLink(CRecord* source, const CLinkEntry& entry, CRecord* destination) noexcept {
  CAudioProcessBase* from = source != nullptr ? source->process : nullptr;
  CAudioProcessBase* to = destination != nullptr ? destination->process : nullptr;
  if ((source != nullptr && from == nullptr) || (destination != nullptr && to == nullptr))
    return;
  if (source == nullptr)
    disconnectInputPort(entry.sourcePort, to, entry.destinationPort);
  else if (destination == nullptr && source->detached != 0)
    source->detached = 0;
  else if (destination == nullptr)
    removeOutputChild(from);
  else
    from->removeOutputLink(to, entry.destinationPort, entry.sourcePort);
}

// A null record stands for the container's output, which has a count but no process. The count
// stays raised when making a child fails, so it is not tried again until the count has returned to
// zero.
void CAudioProcess::acquire(CRecord* record) noexcept {
  if (record == nullptr) {
    ++outputLiveCount_;
    return;
  }
  if (record->liveCount++ > 0)
    return;
  CError* error = record->declaration->createProcess(&record->process, record->fullName, getInstanceContext(),
                                                     getGroupIndex(), getElementIndex(), getBufferPool(), false,
                                                     false);
  if (error != nullptr) {
    logError(error);
    destroyError(error);
  }
}

void CAudioProcess::release(CRecord* record) noexcept {
  if (record == nullptr) {
    if (outputLiveCount_ > 0)
      --outputLiveCount_;
    return;
  }
  if (record->liveCount == 0 || --record->liveCount > 0)
    return;
  if (record->process != nullptr) {
    record->process->disconnect();
    delete record->process;
    record->process = nullptr;
  }
}

void CAudioProcess::dropRemoved() noexcept {
  // Node lists keep entries that are not wanted; none may name a record that goes.
  for (CRecord* record : records_)
    for (i32 i = record->links.count() - 1; i >= 0; --i)
      if (record->links[i].source != nullptr && record->links[i].source->active == 0)
        record->links.removeAt(i);
  // Both arrays hold the same records: this one only forgets them, the loop over byName_ deletes
  // them. Both run backwards so that a removal does not shift entries still to be visited.
  for (i32 i = records_.count() - 1; i >= 0; --i)
    if (records_[i]->active == 0)
      records_.removeAt(i);
  for (i32 i = byName_.count() - 1; i >= 0; --i) {
    CRecord* record = byName_[i];
    if (record->active != 0)
      continue;
    byName_.removeAt(i);
    if (record->process != nullptr)
      record->process->disconnect();
    deleteRecord(record);
  }
  removalCount_ = 0;
}

// Sweeps the records until a sweep marks nothing, taking each live child whose sources are all
// done. With the chain A, B, C stored as C, B, A, the sweeps take A, then B, then C, and a fourth
// ends the loop. Children on a cycle, or fed by one, are not taken and go to stalled_.
void CAudioProcess::computeOrder() noexcept {
  order_.clear();
  stalled_.clear();
  // The output counts as one entry beside the live children, so done falls short of entries when a
  // cycle holds back a child or the output.
  i32 entries = outputLiveCount_ > 0 ? 1 : 0;
  i32 done = 0;
  for (CRecord* record : records_) {
    record->done = 0;
    record->orderSlot = record->liveCount > 0 ? entries++ : -1;
  }
  bool outputDone = false;
  auto ready = [](const CLinkList& list) {
    for (const CLinkEntry& entry : list)
      if (entry.source != nullptr && entry.source->done == 0)
        return false;
    return true;
  };
  for (bool marked = true; marked;) {
    marked = false;
    for (CRecord* record : records_) {
      if (record->liveCount == 0 || record->done != 0 || !ready(record->links))
        continue;
      record->done = 1;
      marked = true;
      ++done;
      if (record->process != nullptr)
        order_.add(record->process);
    }
    if (outputLiveCount_ > 0 && !outputDone && ready(outputLinks_)) {
      outputDone = true;
      marked = true;
      ++done;
    }
  }
  for (CRecord* record : records_)
    if (record->liveCount > 0 && record->done == 0 && record->process != nullptr)
      stalled_.add(record->process);
  // Only ordered children are asked to leave themselves out; a child that
  // leaves the order runs (or is released) as usual.
  for (CAudioProcessBase* child : order_)
    child->setRestNotice(&restCheck_);
  for (CAudioProcessBase* child : stalled_) {
    child->setRestNotice(nullptr);
    child->endLeaveOutAtRest();
  }
  // The order or the links may have changed, so the next block asks the ordered children again
  // whether they can be left out.
  restCheck_ = 1;
  detachStalledOutputs();
  // cycleSeen_ covers circles already cut by expandNode or prune, which leave a complete order
  // behind and would go unreported by the count.
  if (done != entries || cycleSeen_ != 0)
    logLine("process seq err");
}

// Takes children that will not run off the container's output and puts them back once they are in
// the order again. It reads the done marks computeOrder has just set; detached remembers the
// removal for the next call and for disconnectLink.
void CAudioProcess::detachStalledOutputs() noexcept {
  for (const CLinkEntry& entry : outputLinks_) {
    CRecord* source = entry.source;
    if (source == nullptr || source->process == nullptr)
      continue;
    if (source->done == 0 && source->detached == 0) {
      removeOutputChild(source->process);
      source->detached = 1;
    } else if (source->done != 0 && source->detached != 0) {
      addOutputChild(source->process);
      source->detached = 0;
    }
  }
}

} // namespace kel

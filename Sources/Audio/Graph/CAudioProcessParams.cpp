// Parameter binding of CAudioProcessBase: bindings of value storages and
// change masks, parameter filters, remaps, deferred flags and the parameter
// step that gatherInputs runs.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamFilter.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Core/Tree/CObject.h"

namespace kel {

// Deferred-flag nodes come in pages that live as long as the process.
struct CAudioProcessBase::CTimerPage : public CKelMemAllocator {
  static constexpr i32 kNodes = 32;
  CAudioProcessTimer nodes[kNodes];
};

const CAudioParamStorage& CAudioProcessBase::emptyStorage() noexcept {
  static const CAudioParamStorage empty;
  return empty;
}

// Looks in three places: the group's stored values, the default of element e, then fallback. A
// storage without a layout or of another type than float goes straight to fallback. An index out
// of range is no error, it moves on to the next place.
f64 CAudioProcessBase::readParam(const CAudioParamStorage* v, i32 g, i32 e, f64 fallback) noexcept {
  if (v == nullptr || !v->hasLayout() || v->getDataType() != kAudioParamFloat)
    return fallback;
  if (v->isSingleGroup())
    g = 0;
  if (v->isSingleElement())
    e = 0;
  // Reads the first value of the element: with an element size of 2, element 3 starts at index 6.
  if (g >= 0 && g < v->getGroupCount() && e >= 0 && e < v->getElementCount(g))
    return v->getGroupValues(g)[static_cast<std::size_t>(e) * static_cast<std::size_t>(v->getElementSize())];
  const f64* d = v->getDefaultElement(e);
  return d != nullptr ? d[0] : fallback;
}

// A leading / makes the name absolute, and each leading ^ drops the last dotted part of base. With
// base a.b.c, ^x gives a.b.x and ^^^x gives x.
CString CAudioProcessBase::resolveParamName(const CString& base, const CString& name) {
  if (name.length() > 0 && name.charAt(0) == '/')
    return name.mid(1);
  CString resolved = base;
  i32 start = 0;
  while (start < name.length() && name.charAt(start) == '^') {
    i32 cut = resolved.length() - 1;
    while (cut >= 0 && resolved.charAt(cut) != '.')
      --cut;
    resolved = cut > 0 ? resolved.mid(0, cut) : CString();
    ++start;
  }
  if (start < name.length()) {
    // A rest that brings its own "." is appended as it is.
    if (!resolved.isEmpty() && name.charAt(start) != '.')
      resolved.append(".");
    resolved.append(name.mid(start));
  }
  return resolved;
}

//==== binding

void CAudioProcessBase::allocParam(i32 index, const CAudioParamStorage** v, u32* m) {
  if (declaration_ == nullptr)
    return;
  // A later allocation of the same index replaces an earlier one.
  const CAudioParamAllocDef* found = nullptr;
  for (CObject* child : declaration_->getChildren()) {
    const auto* allocation = dynamic_cast<const CAudioParamAllocDef*>(child);
    if (allocation != nullptr && allocation->getIndex() == index)
      found = allocation;
  }
  // Without a matching index, v and m stay as the caller set them.
  if (found != nullptr)
    bindParam(found, v, m);
}

// Binds in order of precedence: a remapped name, then a declared global parameter, both through a
// listener, and last the declared defaults. The remap test comes first so that a redirect also
// catches names that are local or undeclared. Without a collector even a global parameter reads
// its defaults.
void CAudioProcessBase::bindParam(const CAudioParamAllocDef* allocation, const CAudioParamStorage** v, u32* m) {
  CString name = fullName_;
  name.append(".");
  name.append(allocation->getParamName());
  const i32 group = allocation->usesAllGroups() ? -1 : groupIndex_;
  const i32 element = allocation->usesAllElements() ? -1 : elementIndex_;
  CAudioParamCollector* collector = context_ != nullptr ? context_->paramCollector : nullptr;
  if (collector != nullptr && collector->findRemap(name)) {
    registerListener(name, v, m, group, element);
    return;
  }
  // One path step from the process declaration: its own parameter declarations.
  const auto* declared =
      dynamic_cast<const CAudioParamDef*>(declaration_->parsePathElement(allocation->getParamName()));
  if (declared != nullptr && declared->getInfo().isGlobal() && collector != nullptr) {
    registerListener(name, v, m, group, element);
    return;
  }
  // A local parameter reads its declared defaults; nothing ever changes them,
  // so the mask only turns to all ones when the inputs change.
  *v = declared != nullptr ? &declared->getInfo().defaultValues() : &emptyStorage();
  staticMasks_.add(m);
}

void CAudioProcessBase::registerListener(const CString& name, const CAudioParamStorage** v, u32* m, i32 group,
                                         i32 element) {
  // The parameter receives the addresses v, m and that of paramsChanged, so all three must stay in
  // place until releaseParams removes the listener.
  CAudioParam* param = findParam(name);
  CAudioParamProcessListener* node = param->addProcessListener(v, &flags_.paramsChanged, m, group, element);
  if (node == nullptr)
    return;
  node->subscriberNext = listeners_;
  listeners_ = node;
}

void CAudioProcessBase::addParamListener(const CString& name, const CAudioParamStorage** v, u32* m, bool allGroups,
                                         bool allElements) {
  registerListener(name, v, m, allGroups ? -1 : groupIndex_, allElements ? -1 : elementIndex_);
}

CError* CAudioProcessBase::addParamFilter(const CAudioParamFilterDef* declaration, const CString& suffix) {
  CAudioParamFilter* filter = declaration->createFilter();
  CString base = fullName_;
  base.append(suffix);
  CStringList sources;
  CStringList destinations;
  for (const CString* name : declaration->getSrcNames())
    sources.add(resolveParamName(base, *name));
  for (const CString* name : declaration->getDstNames())
    destinations.add(resolveParamName(base, *name));
  // On failure the filter is deleted here and the error returned; on success filters_ owns it
  // until releaseParams.
  if (CError* error = filter->init(declaration, context_->paramCollector, sources, destinations)) {
    delete filter;
    return KEL_TRACE_CTX(error, fullName_);
  }
  filter->run();
  filters_.add(filter);
  return nullptr;
}

CAudioParam* CAudioProcessBase::findParam(const CString& name) {
  if (context_->env == nullptr)
    return context_->paramCollector->getParamRemapped(name);
  return context_->env->getParamLookup().find(*context_->paramCollector, name);
}

// bindParam looks for remaps at the moment it binds, so a remap must be added before the parameter
// it redirects is bound. The old name is kept so that releaseParams can remove the remap.
void CAudioProcessBase::addParamRemap(const CString& oldName, const CString& newName) {
  context_->paramCollector->addRemap(oldName, newName);
  remapNames_.add(oldName);
}

// Queues a countdown after which applyParamChanges sets the flag to 1, so the flag must live that
// long. Called from prepare, it keeps the parameter step running, since applyParamChanges looks at
// the pending list after prepare.
void CAudioProcessBase::addDeferredFlag(f64 seconds, u8* flag) {
  if (freeTimers_ == nullptr) {
    CTimerPage* page = timerPages_.add(new CTimerPage);
    for (i32 i = CTimerPage::kNodes - 1; i >= 0; --i) {
      page->nodes[i].next = freeTimers_;
      freeTimers_ = &page->nodes[i];
    }
  }
  CAudioProcessTimer* node = freeTimers_;
  freeTimers_ = node->next;
  node->secondsLeft = seconds;
  node->flag = flag;
  node->next = nullptr;
  if (pendingLast_ != nullptr)
    pendingLast_->next = node;
  else
    pendingFirst_ = node;
  pendingLast_ = node;
}

void CAudioProcessBase::dropDeferredFlags() noexcept {
  // Splices the whole pending list in front of the free list in one step, without setting a flag.
  if (pendingLast_ != nullptr) {
    pendingLast_->next = freeTimers_;
    freeTimers_ = pendingFirst_;
  }
  pendingFirst_ = pendingLast_ = nullptr;
}

//==== the parameter step

void CAudioProcessBase::applyParamChanges() noexcept {
  // With forceAll_ set, prepare sees all ones in the listener and static masks and so treats its
  // parameters as changed.
  if (forceAll_ != 0) {
    for (CAudioParamProcessListener* node = listeners_; node != nullptr; node = node->subscriberNext)
      *node->groupMask = kAllGroupsMask;
    for (u32* mask : staticMasks_)
      *mask = kAllGroupsMask;
  }
  const f64 blockSeconds = blockLength_ / inputSampleRate_;
  CAudioProcessTimer* previous = nullptr;
  for (CAudioProcessTimer* node = pendingFirst_; node != nullptr;) {
    CAudioProcessTimer* next = node->next;
    // A countdown is tested before it is reduced. With 480 samples at 48000 Hz a step is 0.01 s:
    // 0.02 s falls to 0.01, then to 0, and the third step sets the flag.
    if (node->secondsLeft > 0.0) {
      node->secondsLeft -= blockSeconds;
      previous = node;
    } else {
      *node->flag = 1;
      (previous != nullptr ? previous->next : pendingFirst_) = next;
      // Without this the tail would point at a node on the free list, and the next addDeferredFlag
      // would append there.
      if (pendingLast_ == node)
        pendingLast_ = previous;
      node->next = freeTimers_;
      freeTimers_ = node;
    }
    node = next;
  }
  // Due flags are set before prepare and the masks cleared after it, so prepare sees both.
  // Clearing earlier would lose the changes.
  prepare();
  if (forceAll_ != 0) {
    forceAll_ = 0;
    for (u32* mask : staticMasks_)
      *mask = 0;
  }
  for (CAudioParamProcessListener* node = listeners_; node != nullptr; node = node->subscriberNext)
    *node->groupMask = 0;
  inputsChanged_ = 0;
  // Pending countdowns keep the step running in the following blocks.
  flags_.paramsChanged = pendingFirst_ != nullptr ? 1 : 0;
}

void CAudioProcessBase::releaseParams() noexcept {
  // The successor is read before removeProcessListener, since the node may be gone after it.
  for (CAudioParamProcessListener* node = listeners_; node != nullptr;) {
    CAudioParamProcessListener* next = node->subscriberNext;
    node->param->removeProcessListener(node);
    node = next;
  }
  listeners_ = nullptr;
  if (context_ != nullptr && context_->paramCollector != nullptr)
    for (const CString* name : remapNames_)
      context_->paramCollector->removeRemap(*name);
  remapNames_.clear();
  for (CTimerPage* page : timerPages_)
    delete page;
  timerPages_.clear();
  freeTimers_ = pendingFirst_ = pendingLast_ = nullptr;
  for (i32 i = filters_.count() - 1; i >= 0; --i)
    delete filters_[i];
  filters_.clear();
}

} // namespace kel

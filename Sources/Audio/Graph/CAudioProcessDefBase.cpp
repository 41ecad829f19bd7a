/*
 * Reads the attributes and parameter children that process declarations share, and turns a
 * declaration into a configured process placed in the caller's slot. initChilds sorts the children
 * into entries that pair an object with a name suffix. createProcess chooses the kind of process,
 * and registerOwned joins the suffixes to that process's full name, so one declaration can serve
 * processes of different names. Registration has to come before bindParams, and init runs last,
 * once the process is in its slot.
 */
#include "Audio/Graph/CAudioProcessDefBase.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamFilter.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Params/CAudioParamSharedStorage.h"
#include "Audio/Graph/CAudioProcessMB.h"
#include "Audio/Graph/CAudioProcessStack.h"

namespace kel {

//==== CAudioProcessDefBaseInit

CAudioProcessDefBaseInit::~CAudioProcessDefBaseInit() {
  clearLists();
}

// The entries in the first three lists were allocated by sortParamChild and are owned here;
// remaps_ and allocations_ point at child objects of the tree and are only emptied. Clearing the
// lists after the deletes lets initChilds call this and fill them again.
void CAudioProcessDefBaseInit::clearLists() noexcept {
  for (auto* entry : storages_)
    delete entry;
  for (auto* entry : filters_)
    delete entry;
  for (auto* entry : params_)
    delete entry;
  storages_.clear();
  filters_.clear();
  params_.clear();
  remaps_.clear();
  allocations_.clear();
}

CError* CAudioProcessDefBaseInit::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  clearLists();
  for (CObject* child : getChildren()) {
    // A later allocation with the same index takes the place of an earlier one.
    if (const auto* allocation = dynamic_cast<const CAudioParamAllocDef*>(child))
      allocations_[allocation->getIndex()] = allocation;
    else if (const auto* remap = dynamic_cast<const CAudioParamRemapDef*>(child))
      remaps_.add(remap);
    else if (child->getTag() == CString("core:object")) {
      // A plain object acts as a name group for the parameter children directly inside it. Only
      // that one level is searched, and allocations or remaps inside a group are not picked up,
      // since sortParamChild knows neither.
      CString group(".");
      group.append(child->getName());
      for (CObject* inner : child->getChildren())
        sortParamChild(inner, group);
    } else
      sortParamChild(child, CString());
  }
  return nullptr;
}

// Suffixes start with a dot because registerOwned appends them straight to the full name: a
// parameter "gain" gets ".gain" as a direct child and ".eq.gain" inside a group "eq".
void CAudioProcessDefBaseInit::sortParamChild(const CObject* child, const CString& group) {
  if (const auto* storage = dynamic_cast<const CAudioParamSharedStorage*>(child)) {
    auto* entry = storages_.add(new CNamedEntry<CAudioParamSharedStorage>);
    entry->object = storage;
    entry->suffix = group;
    entry->suffix.append(".");
    entry->suffix.append(storage->getParamName());
  } else if (const auto* filter = dynamic_cast<const CAudioParamFilterDef*>(child)) {
    auto* entry = filters_.add(new CNamedEntry<CAudioParamFilterDef>);
    entry->object = filter;
    // A filter's suffix is the group alone, without a name of its own, and is empty for a direct
    // child.
    entry->suffix = group;
  } else if (const auto* param = dynamic_cast<const CAudioParamDef*>(child)) {
    auto* entry = params_.add(new CNamedEntry<CAudioParamDef>);
    entry->object = param;
    entry->suffix = group;
    entry->suffix.append(".");
    entry->suffix.append(param->getName());
  }
}

//==== CAudioProcessDefBase

CError* CAudioProcessDefBase::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  multibandFreqParam_ = &getAttrString("multiband-freq-param");
  multibandCountParam_ = &getAttrString("multiband-count-param");
  stackParam_ = &getAttrString("stack-param");
  stacked_ = getAttrBool("is-stacked") ? 1 : 0;
  smoothUpdate_ = getAttrBool("is-smooth-update") ? 1 : 0;
  stackIndexShift_ = getAttrInt("stack-index-shift");
  multiband_ = getAttrBool("is-multiband") ? 1 : 0;
  terminalWhole_ = getAttrBool("is-terminal-whole") ? 1 : 0;
  channelStack_ = getAttrBool("is-channel-stack") ? 1 : 0;
  prototype_ = getAttrBool("is-prototype") ? 1 : 0;
  outOfOrder_ = getAttrBool("is-outoforder") ? 1 : 0;
  bypassStateId_ = getAttrInt("bypass-state-id");
  compInput_ = getAttrBool("is-comp-input") ? 1 : 0;
  const CString& combo = getAttrString("input-combo-mode");
  // Any other text, an absent mode included, means the sum.
  inputCombination_ = combo == CString("avg")   ? CAudioInputCombination::kAverage
                      : combo == CString("max") ? CAudioInputCombination::kMaximum
                                                : CAudioInputCombination::kSum;
  if (stackIndexShift_ < 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift value "
                         "'%1' specified.",
                         CString::fromInt(stackIndexShift_));
  return nullptr;
}

CString CAudioProcessDefBase::resolveName(const CString& name, const CString& base) {
  return CAudioProcessBase::resolveParamName(base, name);
}

CError* CAudioProcessDefBase::registerOwned(CAudioProcessBase* process) const {
  const CString& base = process->getFullName();
  // Neither the context nor the collector is tested here; createProcess calls this only when both
  // are present.
  CAudioParamCollector* collector = process->getInstanceContext()->paramCollector;
  // Remaps go first, because the parameter loop below skips names for which the collector finds a
  // remap.
  for (const CAudioParamRemapDef* remap : getRemaps())
    for (i32 i = 0; i < remap->getEntryCount(); ++i) {
      const CAudioParamRemapEntry& entry = remap->getEntry(i);
      process->addParamRemap(resolveName(entry.oldName, base), resolveName(entry.newName, base));
    }
  for (const auto* entry : getParams()) {
    if (!entry->object->getInfo().isGlobal())
      continue;
    CString name = base;
    name.append(entry->suffix);
    if (collector->findRemap(name))
      continue;
    // Applied to the process values at once, like the replay into the
    // filters attached below: queued, the declared defaults would reach the
    // processes after the filters' results and overwrite them (a compressor's
    // make-up gain, the bypass flags).
    const CAudioParamChangeContext immediate{nullptr, nullptr, true};
    process->findParam(name)->setInfo(&entry->object->getInfo(), nullptr, immediate);
  }
  for (const auto* entry : getSharedStorages()) {
    CString name = base;
    name.append(entry->suffix);
    // A storage without a store is skipped silently.
    if (CAppData* store = entry->object->getStore())
      collector->addSharedParam(name, *store, entry->object->getDataName());
  }
  for (const auto* entry : getParamFilters())
    if (CError* error = process->addParamFilter(entry->object, entry->suffix))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CAudioProcessDefBase::createProcess(CAudioProcessBase** slot, const CString& fullName,
                                            const CAudioInstanceContext* context, i32 group, i32 stackIndex,
                                            CAudioBufferPool* pool, bool stackChild, bool multibandChild) const {
  // The kind: a multiband wrapper or a stack of copies of this declaration,
  // or its own kind. The multiband test comes first, so a declaration both
  // multiband and stacked gives a multiband process whose bands are stacked.
  CAudioProcessBase* process = nullptr;
  // The child flags keep a wrapper from being made again for its own parts. For a declaration both
  // multiband and stacked, neither flag set gives the multiband process, multibandChild alone
  // gives a stack, and both together reach makeProcess.
  if (isMultiband() && !multibandChild)
    process = new CAudioProcessMB;
  else if (isStacked() && !stackChild)
    process = new CAudioProcessStack;
  else
    process = makeProcess(fullName, context, group, stackIndex, pool, stackChild, multibandChild);
  // Until the slot holds it, the process is freed on every way out (an
  // allocation below may throw).
  struct CUnplaced {
    CAudioProcessBase* process;
    ~CUnplaced() { delete process; }
  } unplaced{process};
  process->setBufferPool(pool);
  process->setFullName(fullName);
  process->setDeclaration(const_cast<CAudioProcessDefBase*>(this));
  process->setInstanceContext(context);
  // The shift applies to the index kept by the process; makeProcess above received the unshifted
  // one. With a shift of 4, stackIndex 2 becomes 6.
  process->setIndices(group, stackChild, stackIndex + stackIndexShift_);
  process->setInputCombination(inputCombination_);
  process->setCompensationFill(compInput_ != 0);
  // Stack copies and bands skip the registration, which would otherwise be repeated for each of
  // them.
  if (!stackChild && !multibandChild && context != nullptr && context->paramCollector != nullptr)
    if (CError* error = registerOwned(process))
      return KEL_TRACE_CTX(error, getFullName());
  process->bindParams();
  // The former process is given up only now, so an error from registerOwned leaves the slot as it
  // was.
  if (*slot != nullptr) {
    (*slot)->disconnect();
    delete *slot;
  }
  // From here the slot owns the process, and the guard's destructor deletes null, which does
  // nothing.
  unplaced.process = nullptr;
  *slot = process;
  // On an error the new process stays in the slot for its owner to free; the former one is already
  // gone.
  if (CError* error = process->init())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

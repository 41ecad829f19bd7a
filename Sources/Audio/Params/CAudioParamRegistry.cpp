// CAudioParamRegistry: set-up, membership, applying and capturing presets,
// activation and acquisition of presets and banks. Programs, the default and
// shadow presets are in CAudioParamRegistryPrograms.cpp, the enumerated
// registries in CAudioParamRegistrySelector.cpp.

#include "Audio/Params/CAudioParamRegistry.h"

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/System/CAppData.h"
#include "Core/CLog.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObjectLookup.h"

#include <memory>

namespace kel {

// The id ends at the first colon, so "SYN:Pad:Warm" gives id "SYN" and name "Pad:Warm". A text
// without a colon is all name and has an empty id.
void splitIdName(const CString& text, CString& id, CString& name) {
  const i32 colon = text.find(CString(":"));
  if (colon < 0) {
    id = CString();
    name = text;
    return;
  }
  // Copies first: text may be one of the outputs.
  CString before = text.mid(0, colon);
  CString after = text.mid(colon + 1);
  id = before;
  name = after;
}

// The colon is written even when id is empty, so splitIdName gets both halves back. An id that
// itself holds a colon would be cut at that colon when split.
CString joinIdName(const CString& id, const CString& name) {
  CString full(id);
  full.append(":");
  full.append(name);
  return full;
}

//==== construction

CAudioParamRegistry::CAudioParamRegistry() = default;

// Frees the banks, histories, shadow preset and remap rules, which the registry owns. Slots of
// programHistories_ may be null, which delete accepts.
CAudioParamRegistry::~CAudioParamRegistry() {
  delete storeBank_;
  for (i32 i = programHistories_.count() - 1; i >= 0; --i)
    delete programHistories_[i];
  programHistories_.clear();
  // params_ holds plain pointers; the parameters themselves are not deleted here.
  params_.clear();
  delete shadowHistory_;
  delete shadowPreset_;
  delete sessionBank_;
  delete factoryBank_;
  for (i32 i = remapRules_.count() - 1; i >= 0; --i)
    delete remapRules_[i];
  remapRules_.clear();
}

CError* CAudioParamRegistry::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  // The dot is part of the prefix, so hierarchy "synth" gives "synth." and a parameter
  // "synth2.gain" does not match. addParam and paramForEntry cut and join names with this same
  // prefix.
  hierarchyPrefix_ = getAttrString("hierarchy");
  hierarchyPrefix_.append(".");
  if (CError* error = readRemapRules())
    return KEL_TRACE_CTX(error, getFullName());
  isMaster_ = getAttrBool("is-master");
  isEnumerated_ = getAttrBool("is-enumerated");
  isElementEnum_ = getAttrBool("is-element-enum");
  id_ = getAttrString("id");
  isGlobalParamStorable_ = getAttrBool("is-global-param-storable");
  // Cleared before initMasterBanks, which sets it once a stored default preset has been read into
  // program 0.
  defaultPresetLoaded_ = false;

  CAudioParamCollector* collector = nullptr;
  if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  collector_ = collector;
  presetNaming_ = getAttrString("preset-naming");

  std::lock_guard guard(registryMutex_);
  currentProgram_ = 0;
  // Null when no such object is found or it has another type. newUndoRecord then returns null and
  // activations run without an undo record.
  undo_ = dynamic_cast<CAudioParamUndo*>(findObject(getAttrString("param-undo")));
  // An empty attribute leaves the pointer null, and the other methods test for that. A null
  // presetNameParam_ also turns off the per-parameter registration in addParam and onRelease.
  const CString& presetNameParam = getAttrString("preset-name-param");
  presetNameParam_ = presetNameParam.isEmpty() ? nullptr : collector_->getParam(presetNameParam);
  const CString& groupNamesParam = getAttrString("group-names-param");
  groupNamesParam_ = groupNamesParam.isEmpty() ? nullptr : collector_->getParam(groupNamesParam);

  // A non-master registry gets no factory or session bank, so methods that touch those banks must
  // check isMaster_ first.
  if (!isMaster_) {
    if (isEnumerated_) {
      if (CError* error = readStoreBank())
        return KEL_TRACE_CTX(error, getFullName());
    }
    return nullptr;
  }
  initMasterBanks();
  return nullptr;
}

// The attribute holds blank-separated "from=to" pairs: "osc.=vco. amp=vca" gives two rules. The
// rules are used when a parameter name leads to no declaration of its own, see paramForEntry and
// declarationOf.
CError* CAudioParamRegistry::readRemapRules() {
  const CString& text = getAttrString("def-name-remap");
  if (text.isEmpty())
    return nullptr;
  CStringList parts;
  text.split(parts, ' ', true, true);
  CStringList sides;
  for (i32 i = 0; i < parts.count(); ++i) {
    parts[i].split(sides, '=', false, true);
    // Refuses a part without exactly one pair of sides, such as "osc". Rules added before the bad
    // part stay in the list and are freed by the destructor.
    if (sides.count() != 2)
      return KEL_ERROR("@kelstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' defined.", text);
    auto* rule = new CAudioParamNameRemap();
    rule->fromPrefix = sides[0];
    rule->toPrefix = sides[1];
    remapRules_.add(rule);
  }
  return nullptr;
}

// Builds the factory bank from the file, copies it into the session bank, then puts the user's
// stored default over program 0. Once it is done the session bank has at least one program, so
// currentProgram_ 0 is a valid index.
void CAudioParamRegistry::initMasterBanks() {
  delete factoryBank_;
  factoryBank_ = new CAudioPresetBank();
  delete sessionBank_;
  sessionBank_ = new CAudioPresetBank();

  const CString& file = getAttrString("file");
  if (!file.isEmpty()) {
    if (CError* error = factoryBank_->readCompressed(file)) {
      // Not fatal (the instance works with a one-program Session Bank), but a
      // product whose factory bank is missing or damaged must say so.
      logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
      // Drops whatever was read before the error, so that no half-read program can be activated or
      // acquired.
      factoryBank_->setPresetCount(0);
    } else {
      // The session bank gets its own copies; capturing into or renaming a session program leaves
      // the factory preset as it was.
      for (i32 i = 0; i < factoryBank_->getPresetCount(); ++i)
        sessionBank_->addPresetCopy(*factoryBank_->getPreset(i));
    }
  }
  factoryBank_->setName(CString("Factory ROM"));
  sessionBank_->setName(CString("Session Bank"));

  if (sessionBank_->getPresetCount() == 0) {
    CAudioPreset first;
    // The name carries this registry's id, so the program passes isPresetCompatible when it is
    // later written out and activated again.
    first.setName(joinIdName(id_, CString("Default")));
    sessionBank_->addPresetCopy(first);
  }

  for (i32 i = programHistories_.count() - 1; i >= 0; --i)
    delete programHistories_[i];
  programHistories_.clear();
  // One slot for each session program, under the same index; activateBank relies on this. The
  // slots are set to null because no history exists yet.
  programHistories_.setCount(sessionBank_->getPresetCount());
  for (CAudioParamUndoHistory*& slot : programHistories_)
    slot = nullptr;

  CByteBuffer stored;
  // "Set as Default" keeps the user's default in the maker-wide store, where
  // the editor's plug-in control reads it too; earlier versions kept it in
  // the product's own, which still counts until the user sets another.
  CAppData::getGlobal().getData(CString("default-preset"), stored, kAppDataTagPreset, false);
  if (stored.size() == 0)
    CAppData::getLocal().getData(CString("default-preset"), stored, kAppDataTagPreset, false);
  if (stored.size() == 0)
    return;
  CMemoryReader reader(stored.data(), static_cast<i32>(stored.size()));
  CAudioPreset preset;
  // An unreadable stored default is dropped without a message: program 0 keeps the factory or
  // "Default" content and defaultPresetLoaded_ stays false.
  if (CError* error = preset.read(reader)) {
    destroyError(error);
    return;
  }
  // Only the session copy changes, so the first factory preset can still be activated in its
  // original state.
  sessionBank_->getPreset(0)->copyFrom(preset);
  defaultPresetLoaded_ = true;
}

CError* CAudioParamRegistry::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // The listener is connected before the collector learns of this registry; onRelease takes both
  // back in the same order.
  if (presetNameParam_ != nullptr) {
    nameListener_.setOwner(this);
    nameListener_.setNotifier(collector_, presetNameParam_);
  }
  collector_->addRegistry(this);
  return nullptr;
}

// Undoes what initChilds and addParam registered, so that neither the collector nor a parameter
// keeps a pointer to a released registry.
void CAudioParamRegistry::onRelease() {
  // The same conditions as in addParam; a change to one must be made in the other, or
  // registrations are left behind.
  if (!isEnumerated_ && !isMaster_ && presetNameParam_ != nullptr) {
    std::lock_guard guard(paramMutex_);
    // Parameters still waiting in the pending list were registered by addParam too, so they must
    // be in params_ before the loop.
    mergePendingParams();
    for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node)) {
      if (node->value != presetNameParam_)
        node->value->removeRegistry(this);
    }
  }
  if (presetNameParam_ != nullptr)
    nameListener_.setNotifier(nullptr, 0);
  if (collector_ != nullptr)
    collector_->removeRegistry(this);
  CObject::onRelease();
}

//==== membership

bool CAudioParamRegistry::addParam(const CString& fullName, CAudioParam* param) {
  // The name must be longer than the prefix: with prefix "synth.", "synth.cutoff" is taken, while
  // "synth." would leave an empty short name and is refused.
  if (fullName.length() <= hierarchyPrefix_.length() || !fullName.startsWith(hierarchyPrefix_))
    return false;
  {
    // The parameter goes to a pending list with its own mutex and not straight into params_,
    // because this can run while a walk on the same thread holds paramMutex_, as when
    // paramForEntry creates a parameter.
    std::lock_guard guard(pendingMutex_);
    // Only the address of the name is kept, so the caller's string must stay alive and in place
    // until mergePendingParams has cut the short name from it.
    pending_.add(CPendingParam{param, &fullName});
  }
  if (presetNameParam_ != nullptr && !isEnumerated_ && !isMaster_ && param != presetNameParam_)
    param->addRegistry(this);
  return true;
}

// Moves waiting parameters into params_, keyed by the name without the prefix. Call it with
// paramMutex_ held. An entry merged by a later call replaces an earlier one with the same short
// name.
void CAudioParamRegistry::mergePendingParams() {
  CSmallArray<CPendingParam> taken;
  {
    std::lock_guard guard(pendingMutex_);
    if (pending_.count() == 0)
      return;
    // Taking the whole list at once keeps pendingMutex_ free during the map work. The clear gives
    // the moved-from list a definite empty state.
    taken = std::move(pending_);
    pending_.clear();
  }
  // Last first, so that of two entries with one short name the first added
  // is written last and stays.
  for (i32 i = taken.count() - 1; i >= 0; --i) {
    const CString shortName = taken[i].fullName->mid(hierarchyPrefix_.length());
    params_.findOrInsert(shortName)->value = taken[i].param;
  }
}

// Merges first, so a parameter added a moment ago is found. Returns null for an unknown name and
// creates nothing.
CAudioParam* CAudioParamRegistry::findParam(const CString& shortName) {
  std::lock_guard guard(paramMutex_);
  mergePendingParams();
  CAudioParam* const* found = params_.lookup(shortName);
  return found != nullptr ? *found : nullptr;
}

// Decides by the declaration's flags whether a parameter takes part. A persistent, non-storable
// one is captured in each case, applied only with includePersistent, and left alone by both
// resets. A parameter without a declaration never passes.
bool CAudioParamRegistry::passes(const CAudioParamInfo* info, CFilter filter, bool includePersistent) const noexcept {
  if (info == nullptr)
    return false;
  // Being global counts only when this registry has is-global-param-storable set; masterReset
  // ignores it even then.
  const bool global = isGlobalParamStorable_ && info->isGlobal();
  switch (filter) {
  case CFilter::capture:
    return info->isStorable() || info->isPersistent() || global;
  case CFilter::apply:
    return info->isStorable() || (includePersistent && info->isPersistent()) || global;
  case CFilter::reset:
    return info->isStorable() || global;
  case CFilter::masterReset:
    return info->isStorable();
  }
  return false;
}

// Resolves the declaration on first use, with the remap rules. Callers hold the parameter's
// CAudioParamScope meanwhile. The result can still be null, which passes() turns into a refusal.
const CAudioParamInfo* CAudioParamRegistry::declarationOf(CAudioParam* param, CAudioParamUpdateLock* lock,
                                                          const CAudioParamChangeContext& context) {
  if (param->getInfo() == nullptr)
    param->resolveInfo(remapRules_, lock, context);
  return param->getInfo();
}

// Finds the parameter for a preset key, creating it if need be. Needs paramMutex_ held, since it
// reads and merges into params_.
CAudioParam* CAudioParamRegistry::paramForEntry(const CString& shortName) {
  if (CAudioParam* const* found = params_.lookup(shortName))
    return *found;
  CString fullName(hierarchyPrefix_);
  fullName.append(shortName);
  // A key of a preset from outside (a file, the host) creates a parameter
  // only when it leads to a declaration; otherwise any text in a damaged or
  // foreign preset would leave a parameter behind for the life of the instance.
  if (collector_->findParam(fullName) == nullptr && CAudioParam::findRemappedInfo(remapRules_, fullName) == nullptr)
    return nullptr;
  // Creating the parameter makes the collector offer it to its registries through addParam, which
  // only queues it; the merge below is what makes the second lookup succeed.
  collector_->getParam(fullName);
  mergePendingParams();
  CAudioParam* const* found = params_.lookup(shortName);
  return found != nullptr ? *found : nullptr;
}

//==== applying and capturing

CAudioParamRegistry::CChangeWalk::CChangeWalk(CAudioParamRegistry& registry, const CAudioParamChangeContext& context)
    : registry_(registry), context_(context) {
  registry_.collector_->beginUpdateBatch();
  registry_.paramMutex_.lock();
  registry_.mergePendingParams();
  if (context_.changeList == nullptr && !context_.immediate) {
    // Held from the first change on: an automation change that reaches a
    // parameter after the walk let go of it must stay behind the walk's own
    // change of it, which the audio side only hears at the end.
    registry_.collector_->holdChanges();
    ownList_ = new CAudioParamChangeList();
    // The list goes into the walk's own copy of the context, so code inside the walk must pass on
    // walk.context() and not the context it was given.
    context_.changeList = ownList_;
  }
}

// Closes in the reverse order of the constructor: changes, then the mutex, then the update batch.
CAudioParamRegistry::CChangeWalk::~CChangeWalk() {
  // Also after an error: what was stored before it is in the parameters, so
  // the audio side must hear of it, and every lock and the batch must close.
  if (ownList_ != nullptr) {
    // The walk's changes are handed over before the held ones are released, which keeps a later
    // automation change behind them.
    registry_.collector_->mergeChanges(*ownList_);
    delete ownList_;
    registry_.collector_->releaseHeldChanges();
  }
  registry_.mergePendingParams();
  registry_.paramMutex_.unlock();
  registry_.collector_->endUpdateBatch();
}

// Loads each entry that passes the filter, then, outside defaultsMode, resets the rest. With
// parameters A, B and C and a preset holding A and B, C gets its default value. The first load
// error ends the work: later entries, the resets and the routing update are skipped, while values
// already loaded stay.
CError* CAudioParamRegistry::applyPresetData(const DataMap& data, bool defaultsMode, bool includePersistent,
                                             const CAudioParamChangeContext& context, i32 group, i32 element,
                                             bool resize) {
  CChangeWalk walk(*this, context);
  const CAudioParamChangeContext& changeContext = walk.context();

  // Activation resets what the preset does not hold.
  CTreeMap<CString, CAudioParam*> untouched;
  if (!defaultsMode) {
    for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node))
      untouched.findOrInsert(node->key)->value = node->value;
  }

  for (auto* entry = data.first(); entry != nullptr; entry = DataMap::next(entry)) {
    CAudioParam* param = paramForEntry(entry->key);
    if (param == nullptr)
      continue;
    if (!defaultsMode)
      untouched.remove(entry->key);
    CAudioParamScope scope(param, nullptr);
    const CAudioParamInfo* info = declarationOf(param, scope.get(), changeContext);
    if (!passes(info, CFilter::apply, includePersistent))
      continue;
    if (CError* loadError = param->load(entry->value, scope.get(), defaultsMode, changeContext, group, element, resize))
      return KEL_TRACE_CTX(loadError, getFullName());
  }

  if (!defaultsMode) {
    // The same filter as for loading, so persistent parameters keep their values here unless
    // includePersistent is set.
    for (auto* node = untouched.first(); node != nullptr; node = decltype(untouched)::next(node)) {
      CAudioParamScope scope(node->value, nullptr);
      const CAudioParamInfo* info = declarationOf(node->value, scope.get(), changeContext);
      if (passes(info, CFilter::apply, includePersistent))
        node->value->loadDefault(group, element, resize, scope.get(), changeContext);
    }
    // Routing comes last, when loaded and reset values are all in place, and adds its changes to
    // the same undo data and change list.
    updateRoutingIfSet(changeContext.undoData, changeContext.changeList);
  }
  return nullptr;
}

void CAudioParamRegistry::updateRoutingIfSet(CAudioParamUndoData* undo, CAudioParamChangeList* changes) {
  if (routingProvider_ != nullptr)
    routingProvider_->updateRouting(undo, changes);
}

// Rebuilds the preset from the live parameters; a negative group saves every group. The old data
// is cleared first, so a parameter that is skipped leaves no stale entry.
void CAudioParamRegistry::captureState(CAudioPreset& preset, i32 group) {
  preset.getData().clear();
  if (isMaster_) {
    std::lock_guard guard(namesMutex_);
    preset.setName(sessionBank_->getPreset(currentProgram_)->getName());
  } else {
    preset.setName(joinIdName(id_, presetNameParam_ != nullptr ? presetNameParam_->getString(group < 0 ? 0 : group, 0)
                                                               : emptyString));
  }

  std::lock_guard guard(paramMutex_);
  mergePendingParams();
  for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node)) {
    CAudioParam* param = node->value;
    CAudioParamScope scope(param, nullptr);
    const CAudioParamInfo* info = declarationOf(param, scope.get(), CAudioParamChangeContext{});
    if (!passes(info, CFilter::capture, false))
      continue;
    // Skips a parameter that has nothing in the wanted group: with two groups, group 2 fails
    // because the count is not above the index.
    if (group >= 0) {
      const CAudioParamStorage& values = param->getValues();
      if (!values.hasLayout() || values.getGroupCount() <= group || values.getElementCount(group) < 1)
        continue;
    }
    param->save(preset.getData().findOrInsert(node->key)->value, scope.get(), group);
  }
}

// Captures the current program, then copies each persistent value into all other session programs,
// since such values are shared by the bank. With three programs and program 1 captured, programs 0
// and 2 receive the blocks.
void CAudioParamRegistry::captureBankProgram(CAudioPreset& preset) {
  if (!isMaster_)
    return;
  // acquireBank already holds registryMutex_ when it calls this, so the mutex has to allow
  // repeated locking by one thread.
  std::lock_guard registryGuard(registryMutex_);
  captureState(preset, -1);
  std::lock_guard guard(paramMutex_);
  for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node)) {
    CAudioParam* param = node->value;
    CAudioParamScope scope(param, nullptr);
    // No resolving is needed here: captureState has just done it for the parameters it walked.
    const CAudioParamInfo* info = param->getInfo();
    if (info == nullptr || !info->isPersistent())
      continue;
    CByteBuffer block;
    param->save(block, scope.get(), -1);
    for (i32 i = 0; i < sessionBank_->getPresetCount(); ++i) {
      CAudioPreset* program = sessionBank_->getPreset(i);
      if (program != &preset)
        program->setData(node->key, block);
    }
  }
}

void CAudioParamRegistry::applyPreset(const CAudioPreset& preset, CAudioParamUndoData* undo, bool includePersistent,
                                      i32 group) {
  // A copy of the name: naming may rename the very preset applied.
  const CString fullName = preset.getName();
  logAndDestroyError(applyPresetData(preset.getData(), false, includePersistent, CAudioParamChangeContext{undo, nullptr, false},
                             group, -1, false));
  // Naming follows the data, so the preset's name replaces whatever the data or the defaults put
  // into the name parameter. It also runs after a logged load error. With all groups applied, the
  // name goes to group 0.
  setPresetName(fullName, false, true, true, this, undo, group < 0 ? 0 : group);
}

// Stores the full name in the current program and the part after the id in the name parameter:
// "SYN:Warm" shows as "Warm". storeInProgram has an effect only in a master registry.
void CAudioParamRegistry::setPresetName(const CString& fullName, bool recordUndo, bool storeInProgram, bool setParam,
                                        void* sender, CAudioParamUndoData* undo, i32 group) {
  // A copy, because fullName may refer to the very string that setName overwrites.
  const CString name = fullName;
  if (isMaster_ && storeInProgram) {
    {
      std::lock_guard guard(namesMutex_);
      sessionBank_->getPreset(currentProgram_)->setName(name);
    }
    // Called after namesMutex_ is released, so that listeners can ask for the names in turn.
    notifyRegistryListeners(sender);
  }
  if (!setParam || presetNameParam_ == nullptr)
    return;
  CString id;
  CString visible;
  splitIdName(name, id, visible);
  // A record of its own is made only when the caller passed none and asked for undo. It is
  // non-null only if undo_ exists, which is why addEntry below needs no further test.
  CAudioParamUndoData* own = undo == nullptr && recordUndo ? newUndoRecord(CString("Program name change")) : nullptr;
  CAudioParamUndoData* record = undo != nullptr ? undo : own;
  presetNameParam_->setString(group, 0, visible, this, nullptr, CAudioParamChangeContext{record, nullptr, false});
  if (own != nullptr)
    undo_->addEntry(own);
}

// Compares only the id before the colon; a name without a colon fits only a registry whose id is
// empty.
bool CAudioParamRegistry::isPresetCompatible(const CAudioPreset& preset) const {
  CString id;
  CString name;
  splitIdName(preset.getName(), id, name);
  return id == id_;
}

void CAudioParamRegistry::notifyRegistryListeners(void* sender) {
  // The record lives on the stack, so listeners must not keep its address after the call.
  CUpdateRecord record;
  record.sender = sender;
  record.key = 0;
  CUpdateNotifier::notifyListeners(&record);
}

//==== activation and acquisition

CAudioParamUndoData* CAudioParamRegistry::newUndoRecord(const CString& title) const {
  return undo_ != nullptr ? new CAudioParamUndoData(title, false, CAudioParamUndoData::kNoMergeKey) : nullptr;
}

// With naming "Preset" and no group names, group 2 gives "Preset activate (3)", and a negative
// group gives "Preset activate".
CString CAudioParamRegistry::makeActivateTitle(i32 group) {
  CString title(presetNaming_);
  if (group < 0) {
    title.append(" activate");
    return title;
  }
  title.append(" activate (");
  if (groupNamesParam_ != nullptr) {
    CAudioParamScope scope(groupNamesParam_, nullptr);
    // Group names are the elements of the name parameter's group 0, so the group index is passed
    // as the element.
    title.append(groupNamesParam_->getString(0, group));
  } else {
    title.append(CString::fromInt64(static_cast<i64>(group) + 1)); // the largest group still has a label
  }
  title.append(")");
  return title;
}

// Reads and checks the preset before any parameter is touched, so a damaged or foreign one changes
// nothing.
CError* CAudioParamRegistry::activatePreset(CInputStream& in, u32 includePersistent, i32 group) {
  CAudioPreset preset;
  if (CError* error = preset.read(in))
    return KEL_TRACE_CTX(error, getFullName());
  if (!isPresetCompatible(preset))
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset.");
  // Freed when the application throws (an allocation failing), else handed
  // to the undo history.
  std::unique_ptr<CAudioParamUndoData> record(newUndoRecord(makeActivateTitle(group)));
  {
    std::lock_guard guard(registryMutex_);
    // Only the low byte of includePersistent counts: 0x100 means false.
    applyPreset(preset, record.get(), (includePersistent & 0xFFu) != 0, group);
  }
  if (record != nullptr)
    undo_->addEntry(record.release());
  return nullptr;
}

void CAudioParamRegistry::activateFactoryPreset(i32 index) {
  if (!isMaster_)
    return;
  std::lock_guard guard(registryMutex_);
  // An index out of range is ignored without an error, unlike in acquirePreset.
  if (index < 0 || index >= factoryBank_->getPresetCount())
    return;
  CAudioParamUndoData* record = newUndoRecord(CString("ROM preset activate"));
  applyPreset(*factoryBank_->getPreset(index), record, false, -1);
  if (record != nullptr)
    undo_->addEntry(record);
}

CError* CAudioParamRegistry::activateBank(CInputStream& in, u32 includePersistent) {
  if (!isMaster_)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioParamRegistry_activateBank_NonMasterRegistry Activating bank "
                                        "in a non-master registry is an error.");
  CAudioPresetBank bank;
  if (CError* error = bank.read(in))
    return KEL_TRACE_CTX(error, getFullName());

  std::lock_guard guard(registryMutex_);
  // Only programs present in both banks are replaced: a bank of 5 loaded over 8 programs leaves
  // the last 3 as they were.
  const i32 count = std::min(bank.getPresetCount(), sessionBank_->getPresetCount());
  // All programs are checked before the first is copied, so a refused bank leaves the session bank
  // whole.
  for (i32 i = 0; i < count; ++i) {
    if (!isPresetCompatible(*bank.getPreset(i)))
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
  }
  {
    std::lock_guard namesGuard(namesMutex_);
    for (i32 i = 0; i < count; ++i)
      sessionBank_->getPreset(i)->copyFrom(*bank.getPreset(i));
  }
  // The histories describe the replaced contents and would undo to values of the old programs.
  for (i32 i = 0; i < count; ++i) {
    delete programHistories_[i];
    programHistories_[i] = nullptr;
  }
  // Parameters change only if the current program was replaced. With 3 programs loaded and program
  // 5 current, the sound stays and listeners just hear of the new names; otherwise applyPreset
  // notifies them through setPresetName.
  if (bank.getPresetCount() > currentProgram_) {
    // The bank is applied without an undo record, so older entries would no longer fit the state
    // they are undone from.
    if (undo_ != nullptr)
      undo_->clearUndoHistory();
    applyPreset(*sessionBank_->getPreset(currentProgram_), nullptr, (includePersistent & 0xFFu) != 0, -1);
  } else {
    notifyRegistryListeners(this);
  }
  return nullptr;
}

CError* CAudioParamRegistry::acquirePreset(bool fromFactory, i32 index, i32 group, COutputStream& out) {
  // A non-master registry has no programs to choose from: it ignores fromFactory and index and
  // writes the live state of the group.
  if (!isMaster_) {
    std::lock_guard guard(registryMutex_);
    CAudioPreset preset;
    captureState(preset, group);
    if (CError* error = preset.write(out))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if (fromFactory) {
    if (index < 0 || index >= factoryBank_->getPresetCount())
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 specified.",
                           CString::fromInt(index));
    if (CError* error = factoryBank_->getPreset(index)->write(out))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  std::lock_guard guard(registryMutex_);
  if (index == -1)
    index = currentProgram_;
  if (index < 0 || index >= sessionBank_->getPresetCount())
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 specified.",
                         CString::fromInt(index));
  CAudioPreset* program = sessionBank_->getPreset(index);
  // The current program's stored data may lag behind the parameters, so it is captured anew into
  // the session bank before writing. Other programs are written as stored.
  if (index == currentProgram_)
    captureState(*program, -1);
  std::lock_guard namesGuard(namesMutex_);
  if (CError* error = program->write(out))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CAudioParamRegistry::acquireBank(bool fromFactory, COutputStream& out) {
  if (!isMaster_)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a "
                                        "non-master registry is an error.");
  if (fromFactory) {
    if (CError* error = factoryBank_->write(out))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  std::lock_guard guard(registryMutex_);
  // Brings the current program up to date and spreads the persistent values, so all programs in
  // the written bank agree on them.
  captureBankProgram(*sessionBank_->getPreset(currentProgram_));
  std::lock_guard namesGuard(namesMutex_);
  if (CError* error = sessionBank_->write(out))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== creator table

const CCreatorEntry kAudioParamRegistryCreatorTable[] = {
    {"audio:param-registry", &createObjectOf<CAudioParamRegistry>, &CObject::registerClassInfo},
    {nullptr, nullptr, nullptr},
};

} // namespace kel

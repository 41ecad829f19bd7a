// CAudioParamRegistry: the programs of the master registry (count, names,
// switching with one undo history per program, renaming), the name listener,
// the start-up program, the default preset, the master reset and the A/B
// shadow preset.

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/CLog.h"

#include <memory>

namespace kel {

//==== program list

i32 CAudioParamRegistry::getProgramCount() {
  if (!isMaster_)
    return 0;
  // Fixed after init: no lock, so a host asking does not wait for a preset application.
  return sessionBank_->getPresetCount();
}

i32 CAudioParamRegistry::getCurrentProgram() {
  if (!isMaster_)
    return 0;
  std::lock_guard guard(namesMutex_);
  return currentProgram_;
}

CString CAudioParamRegistry::getCurrentProgramName() {
  if (!isMaster_)
    return CString();
  std::lock_guard guard(namesMutex_);
  return sessionBank_->getPreset(currentProgram_)->getName();
}

CString CAudioParamRegistry::getProgramName(i32 index) {
  if (!isMaster_)
    return CString();
  std::lock_guard guard(namesMutex_);
  if (index < 0 || index >= sessionBank_->getPresetCount())
    return CString();
  return sessionBank_->getPreset(index)->getName();
}

void CAudioParamRegistry::getProgramNames(bool fromFactory, CStringList* names, i32* current) {
  if (names != nullptr)
    names->clear();
  if (current != nullptr)
    *current = -1;
  if (!isMaster_)
    return;
  if (fromFactory) {
    // The Factory ROM does not change after init.
    if (names != nullptr) {
      for (i32 i = 0; i < factoryBank_->getPresetCount(); ++i)
        names->add(factoryBank_->getPreset(i)->getName());
    }
    return;
  }
  std::lock_guard guard(namesMutex_);
  if (current != nullptr)
    *current = currentProgram_;
  if (names != nullptr) {
    for (i32 i = 0; i < sessionBank_->getPresetCount(); ++i)
      names->add(sessionBank_->getPreset(i)->getName());
  }
}

void CAudioParamRegistry::setCurrentProgram(i32 index, void* sender) {
  if (!isMaster_)
    return;
  std::lock_guard guard(registryMutex_);
  if (index < 0 || index == currentProgram_ || index >= sessionBank_->getPresetCount())
    return;

  // Edits made since the program was activated stay in the Session Bank.
  captureState(*sessionBank_->getPreset(currentProgram_), -1);
  if (undo_ != nullptr)
    undo_->swapUndoHistory(programHistories_[currentProgram_], programHistories_[index]);

  CAudioPreset program;
  {
    std::lock_guard namesGuard(namesMutex_);
    program.copyFrom(*sessionBank_->getPreset(index));
    currentProgram_ = index;
  }
  CString id;
  CString visible;
  splitIdName(program.getName(), id, visible);

  logAndDestroyError(applyPresetData(program.getData(), false, false, CAudioParamChangeContext{}, -1, -1, false));
  if (presetNameParam_ != nullptr)
    presetNameParam_->setString(0, 0, visible, sender, nullptr, CAudioParamChangeContext{});
  notifyRegistryListeners(sender);
}

void CAudioParamRegistry::renamePreset(i32 index, const CString& visibleName, void* sender) {
  if (!isMaster_)
    return;
  std::lock_guard guard(registryMutex_);
  const CString fullName = joinIdName(id_, visibleName);
  if (index == currentProgram_) {
    setPresetName(fullName, true, true, true, sender, nullptr, 0);
  } else if (index >= 0 && index < sessionBank_->getPresetCount()) {
    {
      std::lock_guard namesGuard(namesMutex_);
      sessionBank_->getPreset(index)->setName(fullName);
    }
    notifyRegistryListeners(sender);
  }
}

//==== name listener

void CAudioParamRegistryNameListener::update(const CUpdateRecord* record) {
  CAudioParamRegistry* owner = getOwner();
  if (owner == nullptr || record == nullptr)
    return;
  owner->onPresetNameChanged(*static_cast<const CAudioParamNotification*>(record));
}

void CAudioParamRegistry::onPresetNameChanged(const CAudioParamNotification& notification) {
  if (notification.source == this || notification.change == nullptr || presetNameParam_ == nullptr)
    return;
  const i32 group = notification.change->group;
  if (group != 0 && group != CAudioParamChange::kLayoutGroup)
    return;
  // No registry mutex here: this runs inside the preset-name parameter's
  // update scope, and a program change holds the registry mutex while it
  // waits for that scope. setPresetName takes only the names mutex.
  const CString fullName = joinIdName(id_, presetNameParam_->getString(0, 0));
  setPresetName(fullName, false, true, false, this, nullptr, 0);
}

//==== start-up and defaults

void CAudioParamRegistry::activateStartupProgram() {
  if (!isMaster_)
    return;
  std::lock_guard guard(registryMutex_);
  const DataMap& data = sessionBank_->getPreset(0)->getData();
  logAndDestroyError(applyPresetData(data, false, true, CAudioParamChangeContext{}, -1, -1, false));
  logAndDestroyError(applyPresetData(data, true, false, CAudioParamChangeContext{}, -1, -1, false));
  if (defaultPresetLoaded_)
    return;
  CString instanceName(hierarchyPrefix_);
  instanceName.append("instance-name");
  CAudioParam* param = collector_->getParam(instanceName);
  CAudioParamScope scope(param, nullptr);
  declarationOf(param, scope.get(), CAudioParamChangeContext{});
  param->reset(0, 0, scope.get(), CAudioParamChangeContext{}, false);
}

void CAudioParamRegistry::setDefaultPreset(CInputStream& in) {
  if (!isMaster_)
    return;
  CAudioPreset preset;
  if (CError* error = preset.read(in)) {
    destroyError(error);
    return;
  }
  std::lock_guard guard(registryMutex_);
  logAndDestroyError(applyPresetData(preset.getData(), true, false, CAudioParamChangeContext{}, -1, -1, false));
}

void CAudioParamRegistry::activateDefaultPreset() {
  if (!isMaster_)
    return;
  // The registry mutex first, as every other path takes it: the reset of the
  // preset-name parameter makes the name listener take it, and a program
  // change holding it while waiting for the parameter mutex would otherwise
  // wait for this reset for ever.
  std::lock_guard registryGuard(registryMutex_);
  CAudioParamUndoData* record = newUndoRecord(CString("Master reset"));
  collector_->beginUpdateBatch();
  // Held until the reset's own list has joined (see CChangeWalk).
  collector_->holdChanges();
  {
    std::lock_guard paramGuard(paramMutex_);
    CAudioParamChangeList changes;
    const CAudioParamChangeContext context{record, &changes, false};
    for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node)) {
      CAudioParamScope scope(node->value, nullptr);
      if (passes(declarationOf(node->value, scope.get(), context), CFilter::masterReset, false))
        node->value->reset(-1, -1, scope.get(), context, false);
    }
    if (presetNameParam_ != nullptr)
      presetNameParam_->reset(-1, -1, nullptr, context, false);
    updateRoutingIfSet(record, &changes);
    collector_->mergeChanges(changes);
    if (record != nullptr)
      undo_->addEntry(record);
  }
  collector_->releaseHeldChanges();
  collector_->endUpdateBatch();
}

//==== A/B shadow preset

void CAudioParamRegistry::updateShadowPreset() {
  std::lock_guard guard(registryMutex_);
  if (shadowPreset_ == nullptr)
    shadowPreset_ = new CAudioPreset();
  captureState(*shadowPreset_, -1);
  if (undo_ != nullptr)
    undo_->copyUndoHistory(shadowHistory_);
}

void CAudioParamRegistry::exchangeShadowPreset() {
  std::lock_guard guard(registryMutex_);
  if (shadowPreset_ == nullptr) {
    // B starts as a copy of A.
    shadowPreset_ = new CAudioPreset();
    captureState(*shadowPreset_, -1);
    if (undo_ != nullptr)
      undo_->copyUndoHistory(shadowHistory_);
  }
  auto current = std::make_unique<CAudioPreset>();
  captureState(*current, -1);
  applyPreset(*shadowPreset_, nullptr, false, -1);
  if (undo_ != nullptr) {
    CAudioParamUndoHistory* saved = nullptr;
    undo_->swapUndoHistory(saved, shadowHistory_);
    shadowHistory_ = saved;
  }
  delete shadowPreset_;
  shadowPreset_ = current.release();
}

} // namespace kel

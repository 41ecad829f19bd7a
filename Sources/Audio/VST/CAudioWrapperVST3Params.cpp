// CAudioWrapperVST3: the unit "Root" with its program list "Programs", and the
// wrapper's host operations (values changed inside the instance, program
// changes, edit gestures, latency, automation events of the block loop).

#include "Audio/VST/CAudioWrapperVST3.h"

#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

//==== IUnitInfo

int32 PLUGIN_API CAudioWrapperVST3::getUnitCount() {
  return 1;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex != 0)
    return kResultFalse;
  info = unitInfo_;
  return kResultOk;
}

UnitID PLUGIN_API CAudioWrapperVST3::getSelectedUnit() {
  return selectedUnit_;
}

tresult PLUGIN_API CAudioWrapperVST3::selectUnit(UnitID unitId) {
  return unitId == kRootUnitId ? kResultOk : kResultFalse;
}

int32 PLUGIN_API CAudioWrapperVST3::getProgramListCount() {
  return 1;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo& info) try {
  if (listIndex != 0 || programParameter_ == nullptr)
    return kResultFalse;
  info.id = CAudioWrapperVST3ProgramParameter::kId;
  vst3Text(CString("Programs"), info.name);
  info.programCount = static_cast<int32>(programParameter_->getProgramCount());
  return kResultOk;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name) try {
  if (listId != static_cast<ProgramListID>(CAudioWrapperVST3ProgramParameter::kId) || programParameter_ == nullptr)
    return kResultFalse;
  programParameter_->toString(programParameter_->toNormalized(programIndex), name);
  return kResultOk;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramInfo(ProgramListID, int32, Vst::CString, String128) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::hasProgramPitchNames(ProgramListID, int32) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramPitchName(ProgramListID, int32, int16, String128) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setUnitProgramData(int32, int32, IBStream*) {
  return kResultFalse;
}

//==== the wrapper's host operations

void CAudioWrapperVST3::setHostValue(u32 hostIndex, f64 normalizedValue) {
  CAudioExtParamList* list = getExtParamList();
  if (list != nullptr && hostIndex < static_cast<u32>(list->count())) {
    if (Parameter* parameter = parameters.getParameter(hostIndex)) {
      // The host holds this value already: an undo step or a preset brings
      // back the whole group of a parameter, most of it unchanged, and the
      // host is to hear only what moved.
      if (parameter->getNormalized() == normalizedValue)
        return;
      static_cast<CAudioWrapperVST3Parameter*>(parameter)->setValueSilently(normalizedValue);
    }
  }
  if (!isReady())
    return;
  // A change the plug-in makes by itself (undo, redo, a preset) comes
  // without a gesture of the user's: it is one of its own, so the host's
  // automation and parameter view follow it. The host's own changes (its
  // state, its program) stay plain edits, as do the steps of an open gesture.
  const bool ownGesture = !isInsideHostChange() && !isEditOpen(hostIndex);
  if (ownGesture)
    beginEdit(hostIndex);
  performEdit(hostIndex, normalizedValue);
  if (ownGesture)
    endEdit(hostIndex);
}

void CAudioWrapperVST3::onProgramChange(const CUpdateRecord*) {
  if (programParameter_ == nullptr)
    return;
  CAudioParamRegistry* registry = getRegistry();
  const f64 value = registry != nullptr ? programParameter_->toNormalized(registry->getCurrentProgram()) : 0.0;
  programParameter_->setValueSilently(value);
  beginEdit(CAudioWrapperVST3ProgramParameter::kId);
  performEdit(CAudioWrapperVST3ProgramParameter::kId, value);
  endEdit(CAudioWrapperVST3ProgramParameter::kId);
  if (IComponentHandler* handler = getComponentHandler()) {
    void* found = nullptr;
    if (handler->queryInterface(IUnitHandler::iid, &found) == kResultOk && found != nullptr) {
      auto* unitHandler = static_cast<IUnitHandler*>(found);
      unitHandler->notifyProgramListChange(CAudioWrapperVST3ProgramParameter::kId, -1);
      unitHandler->release();
    }
  }
}

void CAudioWrapperVST3::hostBeginEdit(i32 index) {
  if (index < 0)
    return;
  const auto slot = static_cast<size_t>(index);
  if (slot >= openEdits_.size())
    openEdits_.resize(slot + 1, 0);
  ++openEdits_[slot];
  beginEdit(static_cast<ParamID>(index));
}

void CAudioWrapperVST3::hostEndEdit(i32 index) {
  if (index < 0)
    return;
  const auto slot = static_cast<size_t>(index);
  if (slot < openEdits_.size() && openEdits_[slot] > 0)
    --openEdits_[slot];
  endEdit(static_cast<ParamID>(index));
}

bool CAudioWrapperVST3::isEditOpen(u32 hostIndex) const noexcept {
  return hostIndex < openEdits_.size() && openEdits_[hostIndex] > 0;
}

void CAudioWrapperVST3::hostLatencyChanged() {
  if (IComponentHandler* handler = getComponentHandler())
    handler->restartComponent(kLatencyChanged);
}

void CAudioWrapperVST3::onParamChangeEvent(const CAudioHostEvent& event) {
  if (event.index < 0)
    return;
  if (Parameter* parameter = parameters.getParameter(static_cast<ParamID>(event.index)))
    parameter->setNormalized(event.value);
}

} // namespace kel

#include "Audio/Processes/CModResampler.h"

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/Tree/CObjectLookup.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// The FIR modules of a filter stage (the stage itself or the last child of
// its switch, with the modules of a crossfade in progress) learn that only
// every other output sample is kept. A module made in this block learns it
// after the block, so its first block computes every sample.
void markDecimatedOutput(CAudioProcessBase* stage) noexcept {
  CAudioProcessBase* filter = stage;
  if (auto* choice = dynamic_cast<CModProcessSwitch*>(stage))
    filter = choice->getChildCount() > 0 ? choice->getChild(choice->getChildCount() - 1) : nullptr;
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(filter);
  if (terminal == nullptr)
    return;
  for (i32 e = 0; e < terminal->getEntryCount(); ++e) {
    const CAudioProcessTerminalBase::CChannelEntry& entry = terminal->getEntry(e);
    for (CAudioModule* module : {entry.module, entry.previous, entry.next})
      if (auto* fir = dynamic_cast<CModFilterFIRModule*>(module))
        fir->setOutputDecimated(true);
  }
}

} // namespace

//==== CModProcessSeq

CModProcessSeq::~CModProcessSeq() {
  for (i32 i = stages_.count(); i-- > 0;) {
    delete stages_[i]->process;
    delete stages_[i];
  }
  stages_.clear();
}

bool CModProcessSeq::insertStage(i32 position, const char* stageName, const CAudioProcessDefBase* declaration,
                                 i32 element) {
  const i32 count = stages_.count();
  position = std::clamp(position, 0, count);
  auto* stage = new CStage;
  stage->name = getFullName();
  stage->name.append(".");
  stage->name.append(stageName);
  if (nameCounterOn_)
    stage->name.append(CString::fromInt(nameCounter_++, 1, 10));
  CAudioProcessBase* made = nullptr;
  CError* error =
      declaration != nullptr
          ? declaration->createProcess(&made, stage->name, getInstanceContext(), getGroupIndex(),
                                       element < 0 ? getElementIndex() : element, getBufferPool(), false,
                                       false)
          : KEL_ERROR_CTX(getFullName(), "@kelstr_CModProcessSeq_noDeclaration No declaration of stage '%1'.",
                          stage->name);
  if (error != nullptr) {
    // A stage that could not be made is left out: the chain stays as it was.
    logAndDestroyError(error);
    if (made != nullptr) {
      made->disconnect();
      delete made;
    }
    delete stage;
    return false;
  }
  stage->process = made;
  if (position == 0 && count >= 1)
    disconnectInputPort(0, stages_[0]->process, 0);
  if (position == count && position >= 1)
    removeOutputChild(stages_[count - 1]->process);
  if (position >= 1 && position < count)
    stages_[position - 1]->process->removeOutputLink(stages_[position]->process, 0, 0);
  stages_.insertAt(position, stage);
  if (position == 0)
    connectInputPort(0, made, 0);
  else
    stages_[position - 1]->process->addOutputLink(made, 0, 0);
  if (position + 1 < stages_.count())
    made->addOutputLink(stages_[position + 1]->process, 0, 0);
  else
    addOutputChild(made);
  return true;
}

void CModProcessSeq::removeStage(i32 position) {
  const i32 count = stages_.count();
  if (position < 0 || position >= count)
    return;
  CAudioProcessBase* stage = stages_[position]->process;
  const bool last = position == count - 1;
  if (position > 0) {
    stages_[position - 1]->process->removeOutputLink(stage, 0, 0);
    if (!last)
      stages_[position - 1]->process->addOutputLink(stages_[position + 1]->process, 0, 0);
  } else {
    disconnectInputPort(0, stage, 0);
    if (count >= 2)
      connectInputPort(0, stages_[1]->process, 0);
  }
  if (last) {
    removeOutputChild(stage);
    if (count >= 2)
      addOutputChild(stages_[position - 1]->process);
  }
  stage->disconnect();
  delete stage;
  delete stages_[position];
  stages_.removeAt(position);
}

void CModProcessSeq::reset() noexcept {
  CAudioProcessBase::reset();
  for (CStage* stage : stages_)
    stage->process->reset();
}

void CModProcessSeq::process() noexcept {
  for (i32 i = 0; i < stages_.count(); ++i) {
    CAudioProcessBase* stage = stages_[i]->process;
    stage->gatherInputs();
    stage->process();
    if (decimatingPairs_ && i % 2 == 0)
      markDecimatedOutput(stage);
    stage->releaseBuffers();
  }
}

void CModProcessSeq::disconnect() {
  for (CStage* stage : stages_)
    stage->process->disconnect();
  CAudioProcessBase::disconnect();
}

//==== CModResampler

CError* CModResampler::init() {
  CObject* declaration = getDeclaration();
  if (declaration == nullptr)
    return nullptr;
  upsampler_ = declaration->getAttrBool("is-upsampler");
  setDecimatingPairs(!upsampler_);
  const char* paths[] = {upsampler_ ? "shared::audio.modUpsamplerInterpolator"
                                    : "shared::audio.modDownsamplerDecimator",
                         "shared::audio.modUpsamplerFilterSteep", "shared::audio.modDownsamplerFilterSteep",
                         "shared::audio.modResamplerFilterSoft"};
  CAudioProcessDefBase** places[] = {&rateStage_, &steepUp_, &steepDown_, &soft_};
  for (i32 i = 0; i < 4; ++i)
    if (CError* error = declaration->findObjectChecked(*places[i], CString(paths[i])))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CModResampler::bindParams() {
  allocParam(0, &mode_, &modeMask_);
  allocParam(1, &hostMode_, &hostModeMask_);
}

i32 CModResampler::targetStageCount(f64 mode, f64 hostMode) noexcept {
  // Stored values are kept to the declared ranges: modes 0 to 4, host levels -3 to 3.
  const auto rounded = [](f64 v, f64 low, f64 high) {
    return v == v ? static_cast<i32>(std::round(std::clamp(v, low, high))) : static_cast<i32>(low);
  };
  const i32 h = rounded(hostMode, -3.0, 3.0);
  const i32 m = rounded(mode, 0.0, 4.0);
  if (m != 0 && h >= 0)
    return 2 * (m - 1);
  return 2 * std::abs(h);
}

void CModResampler::prepare() noexcept {
  const i32 target = targetStageCount(readParam(mode_, 0, 0, 1.0), readParam(hostMode_, 0, 0, 0.0));
  while (getStageCount() > target)
    removeStage(upsampler_ ? getStageCount() - 1 : 0);
  // A stage that cannot be made ends the growth: the chain stays shorter.
  while (getStageCount() < target) {
    const CAudioProcessDefBase* filter = getStageCount() == 0 ? (upsampler_ ? steepUp_ : steepDown_) : soft_;
    if (upsampler_) {
      if (!insertStage(getStageCount(), "modInterpInterp", rateStage_, -1))
        break;
      if (!insertStage(getStageCount(), "modFilter", filter, -1))
        break;
    } else {
      if (!insertStage(0, "modInterpDecim", rateStage_, -1))
        break;
      if (!insertStage(0, "modFilter", filter, -1))
        break;
    }
  }
}

} // namespace kel

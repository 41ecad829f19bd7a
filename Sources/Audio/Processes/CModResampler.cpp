/*
 * Keeps a chain of owned child processes wired together while stages are inserted and removed, and
 * runs them one after another within the block of the sequence. The resampler derives a wanted
 * stage count from its two parameters at each preparation and grows or shrinks the chain to it.
 * Links, the stage array and what the filters know of their neighbours must stay in step, so each
 * change of the chain goes through insertStage or removeStage.
 */
#include "Audio/Processes/CModResampler.h"

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStages.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/Tree/CObjectLookup.h"

#include <algorithm>
#include <cmath>

namespace kel {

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
  // A position out of range is moved to the nearest end here, whereas removeStage ignores one.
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
    // An error may still come with a process, which is then disconnected and deleted here. No link
    // of the chain has been touched yet, so nothing needs to be undone.
    if (made != nullptr) {
      made->disconnect();
      delete made;
    }
    delete stage;
    return false;
  }
  stage->process = made;
  stage->choice = dynamic_cast<CModProcessSwitch*>(made);
  // The old connections at the gap are cut while the array still has its old positions. Inserting
  // at 1 into A, B removes A to B, then links A to the new stage and the new stage to B; at an
  // end, the sequence's own input or output connection moves instead.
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
  // Only the inserted stage is described, not its neighbours, so a plain filter must be inserted
  // after the rate stage that it has to know about.
  describeStage(position);
  return true;
}

void CModProcessSeq::removeStage(i32 position) {
  const i32 count = stages_.count();
  if (position < 0 || position >= count)
    return;
  CAudioProcessBase* stage = stages_[position]->process;
  const bool last = position == count - 1;
  // The neighbours are joined around the stage before it is deleted, while the positions still
  // hold. Removing the only stage takes both the front and the last branch and connects nothing in
  // its place.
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

void CModProcessSeq::describeStage(i32 i) noexcept {
  // The filter is the stage itself or the last child of its switch.
  CStage& entry = *stages_[i];
  CAudioProcessBase* process = entry.process;
  if (CModProcessSwitch* choice = entry.choice)
    process = choice->getChildCount() > 0 ? choice->getChild(choice->getChildCount() - 1) : nullptr;
  // Each process is described once. The mark is set even when the process is no filter or has no
  // rate stage beside it, so a neighbour that arrives later is not reported to it.
  if (process == entry.described)
    return;
  entry.described = process;
  auto* filter = dynamic_cast<CModFilterFIR*>(process);
  if (filter == nullptr)
    return;
  if (i > 0 && dynamic_cast<const CModInterpolator*>(stages_[i - 1]->process) != nullptr)
    filter->setZeroStuffedInput(true);
  if (i + 1 < stages_.count() && dynamic_cast<const CModDecimator*>(stages_[i + 1]->process) != nullptr)
    filter->setDecimatedOutput(true);
}

void CModProcessSeq::process() noexcept {
  for (i32 i = 0; i < stages_.count(); ++i) {
    CAudioProcessBase* stage = stages_[i]->process;
    stage->gatherInputs();
    // A switch makes its filter in its preparation, which the filter's
    // own first preparation follows, inside the stage's block.
    describeStage(i);
    stage->process();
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
  // Without a declaration the stage pointers stay null; insertStage then logs an error and
  // refuses, so the chain stays empty.
  if (declaration == nullptr)
    return nullptr;
  upsampler_ = declaration->getAttrBool("is-upsampler");
  const char* paths[] = {upsampler_ ? "shared::audio.modUpsamplerInterpolator"
                                    : "shared::audio.modDownsamplerDecimator",
                         "shared::audio.modUpsamplerFilterSteep", "shared::audio.modDownsamplerFilterSteep",
                         "shared::audio.modResamplerFilterSoft"};
  // Paths and places pair up by position, so both lists must keep the same order.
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
    // The comparison fails only for NaN, which takes the low bound because converting it to an
    // integer is undefined.
    return v == v ? static_cast<i32>(std::round(std::clamp(v, low, high))) : static_cast<i32>(low);
  };
  const i32 h = rounded(hostMode, -3.0, 3.0);
  const i32 m = rounded(mode, 0.0, 4.0);
  // Mode 3 with host level 0 gives 2 * (3 - 1) = 4 stages. Mode 0 follows the host, so level 1
  // gives 2, and a negative level overrides the mode: mode 1 with level -2 gives 4.
  if (m != 0 && h >= 0)
    return 2 * (m - 1);
  return 2 * std::abs(h);
}

void CModResampler::prepare() noexcept {
  const i32 target = targetStageCount(readParam(mode_, 0, 0, 1.0), readParam(hostMode_, 0, 0, 0.0));
  // The target is even, so going from 4 stages to 2 drops one rate stage with its filter and
  // leaves the level next to the base rate untouched.
  while (getStageCount() > target)
    removeStage(upsampler_ ? getStageCount() - 1 : 0);
  // A stage that cannot be made ends the growth: the chain stays shorter.
  while (getStageCount() < target) {
    // An empty chain means that the level next to the base rate is being made, which is why the
    // count is tested before the rate stage goes in.
    const CAudioProcessDefBase* filter = getStageCount() == 0 ? (upsampler_ ? steepUp_ : steepDown_) : soft_;
    if (upsampler_) {
      if (!insertStage(getStageCount(), "modInterpInterp", rateStage_, -1))
        break;
      if (!insertStage(getStageCount(), "modFilter", filter, -1))
        break;
    } else {
      // Both stages go in at the front, the decimator first, so the filter ends up before it.
      // Growing from 0 to 4 gives decim; steep, decim; decim, steep, decim; and finally soft,
      // decim, steep, decim.
      if (!insertStage(0, "modInterpDecim", rateStage_, -1))
        break;
      if (!insertStage(0, "modFilter", filter, -1))
        break;
    }
  }
}

} // namespace kel

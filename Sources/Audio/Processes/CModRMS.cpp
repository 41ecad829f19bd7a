/*
 * Measures the level of one channel in two steps: the preparation turns cutoff and stage choice
 * into a coefficient and a flag, and the block work passes them to a kernel with the carried
 * state. The state is updated in place from block to block, so blocks must run in order. A channel
 * runs alone or, through processWith, in one loop with a partner.
 */
#include "Audio/Processes/CModRMS.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"

#include <cmath>
#include <numbers>

namespace kel {

void CModRMSModule::bindParams() {
  bindSlot(0, &freq_, &freqChanged_);
  bindSlot(1, &type_, &typeChanged_);
}

void CModRMSModule::reset() noexcept {
  s1_ = 0.0;
  s2_ = 0.0;
}

void CModRMSModule::prepare() noexcept {
  coefficient_ = onePoleCoefficient(2.0 * std::numbers::pi * readSlot(freq_, 100.0) / sampleRate);
  twoStages_ = std::round(readSlot(type_, 0.0)) != 0.0;
  // Without an input there is no output, and this zero count keeps process and processWith from
  // touching input(0).
  outputCount = inputCount > 0 ? 1 : 0;
  reset();
}

void CModRMSModule::process() noexcept {
  if (outputCount == 0)
    return;
  f64* out = pool->allocSamples(blockLength);
  if (twoStages_)
    TALVO_rms2(out, input(0), coefficient_, s1_, s2_, blockLength);
  else
    TALVO_rms1(out, input(0), coefficient_, s1_, blockLength);
  outputs[0].buffer = out;
}

bool CModRMSModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModRMSModule&>(partner);
  // takePairOutputs comes last so that it runs only for a matching pair.
  if (outputCount == 0 || other.outputCount == 0 || other.twoStages_ != twoStages_ ||
      !takePairOutputs(*this, other))
    return false;
  f64* out = outputs[0].buffer;
  f64* otherOut = other.outputs[0].buffer;
  if (twoStages_)
    TALVO_rms2Pair(out, input(0), coefficient_, s1_, s2_, otherOut, other.input(0), other.coefficient_, other.s1_,
                   other.s2_, blockLength);
  else
    TALVO_rms1Pair(out, input(0), coefficient_, s1_, otherOut, other.input(0), other.coefficient_, other.s1_,
                   blockLength);
  return true;
}

} // namespace kel

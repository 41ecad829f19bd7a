#include "Audio/Processes/CModAlphaComp.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"

namespace kel {

void CModAlphaCompModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModAlphaCompModule::prepare() noexcept {
  const f64 threshold = readSlot(slots_[0], 0.0) + readSlot(slots_[5], 0.0);
  curve_ = makeGainCurve(threshold, readSlot(slots_[1], 1.0), readSlot(slots_[2], 6.0));
  const bool downward = readSlot(slots_[4], 0.0) >= 0.5;
  const bool inverse = readSlot(slots_[3], 0.0) >= 0.5;
  kernel_ = TALVO_gainCurveKernel(downward, inverse);
  pairKernel_ = TALVO_gainCurvePairKernel(downward, inverse);
}

void CModAlphaCompModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    f64* out = pool->allocSamples(blockLength);
    kernel_(out, input(k), curve_, blockLength);
    outputs[k].buffer = out;
  }
}

// Flattened: the pool's takes are the block's only calls besides the
// kernel's, and the compiler's own choice for them moves with what else
// shares this translation unit.
[[gnu::flatten]] bool CModAlphaCompModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModAlphaCompModule&>(partner);
  if (outputCount != 1 || other.outputCount != 1 || other.pairKernel_ != pairKernel_ ||
      !takePairOutputs(*this, other))
    return false;
  pairKernel_(outputs[0].buffer, input(0), curve_, other.outputs[0].buffer, other.input(0), other.curve_,
              blockLength);
  return true;
}

} // namespace kel

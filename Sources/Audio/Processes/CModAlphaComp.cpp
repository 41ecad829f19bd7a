#include "Audio/Processes/CModAlphaComp.h"

#include "Audio/Graph/CAudioBufferPool.h"

namespace kel {

void CModAlphaCompModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModAlphaCompModule::prepare() noexcept {
  const f64 threshold = readSlot(slots_[0], 0.0) + readSlot(slots_[5], 0.0);
  curve_ = makeGainCurve(threshold, readSlot(slots_[1], 1.0), readSlot(slots_[2], 6.0));
  kernel_ = TALVO_gainCurveKernel(readSlot(slots_[4], 0.0) >= 0.5, readSlot(slots_[3], 0.0) >= 0.5);
}

void CModAlphaCompModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    f64* out = pool->allocSamples(blockLength);
    kernel_(out, input(k), curve_, blockLength);
    outputs[k].buffer = out;
  }
}

} // namespace kel

#include "Audio/Processes/CModClip.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Audio/TALVO/TALVOElementKernels.h"
#include "Core/Tree/CObject.h"

namespace kel {

void CModClipModule::init() noexcept {
  const CObject* declaration = owner->getDeclaration();
  const f64 level = declaration != nullptr ? declaration->getAttrDouble("clip-level") : 0.0;
  // Written so that a level that is no number also falls back to the floor.
  clipLevel_ = level > 0.01 ? level : 0.01;
}

void CModClipModule::bindParams() {
  bindSlot(0, &gain_, &gainChanged_);
}

void CModClipModule::prepare() noexcept {
  level_ = readSlot(gain_, 1.0) * clipLevel_;
}

void CModClipModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    f64* out = pool->allocSamples(blockLength);
    TALVO_clampBuffer(out, input(k), level_, blockLength);
    outputs[k].buffer = out;
  }
}

} // namespace kel

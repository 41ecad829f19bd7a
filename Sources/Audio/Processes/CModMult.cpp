#include "Audio/Processes/CModMult.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Audio/TALVO/TALVOElementKernels.h"
#include "Core/Tree/CObject.h"

namespace kel {

void CModMultModule::init() noexcept {
  const CObject* declaration = owner->getDeclaration();
  form_ = CForm::kProduct;
  if (declaration == nullptr)
    return;
  if (declaration->getAttrBool("is-inverted"))
    form_ = CForm::kComplement;
  else if (declaration->getAttrBool("is-division"))
    form_ = CForm::kQuotient;
}

void CModMultModule::prepare() noexcept {
  if (fullPreparation)
    owner->findInputChannels(second_, *this, 1);
}

void CModMultModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    const f64* b = second_[k] != nullptr && *second_[k] != nullptr ? (*second_[k])->buffer : nullptr;
    if (b == nullptr) {
      passInput(k);
      continue;
    }
    f64* out = pool->allocSamples(blockLength);
    if (form_ == CForm::kComplement) {
      TALVO_mulcomplement(out, input(k), b, blockLength);
    } else {
      (form_ == CForm::kQuotient ? &TALVO_divBuffers : &TALVO_mulBuffers)(out, input(k), b, blockLength);
    }
    outputs[k].buffer = out;
  }
}

} // namespace kel

/*
 * Combines two inputs sample by sample with a kernel fixed at init by the declaration. A module
 * runs either alone through process or together with a partner through processWith, and both ways
 * must apply the same form.
 */
#include "Audio/Processes/CModMult.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Audio/TALVO/TALVOElementKernels.h"
#include "Core/Tree/CObject.h"

namespace kel {

void CModMultModule::init() noexcept {
  const CObject* declaration = owner->getDeclaration();
  form_ = CForm::kProduct;
  if (declaration != nullptr) {
    if (declaration->getAttrBool("is-inverted"))
      form_ = CForm::kComplement;
    else if (declaration->getAttrBool("is-division"))
      form_ = CForm::kQuotient;
  }
  // Has to agree with form_: process picks its kernel from form_, while processWith calls only
  // this pointer.
  pairRun_ = form_ == CForm::kComplement ? &TALVO_mulcomplementPair
             : form_ == CForm::kQuotient ? &TALVO_divBuffersPair
                                         : &TALVO_mulBuffersPair;
}

void CModMultModule::prepare() noexcept {
  // What is kept is the place of each signal pointer, so second() follows it anew in every block
  // and can still find null there.
  if (fullPreparation)
    owner->findInputChannels(second_, *this, 1);
}

void CModMultModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    const f64* b = second(k);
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

bool CModMultModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class (and form).
  auto& other = static_cast<CModMultModule&>(partner);
  if (outputCount != 1 || other.outputCount != 1)
    return false;
  const f64* x = second(0);
  const f64* y = other.second(0);
  // Outputs are taken only once both second inputs are known to exist, and the kernel writes only
  // after that succeeded.
  if (x == nullptr || y == nullptr || !takePairOutputs(*this, other))
    return false;
  pairRun_(outputs[0].buffer, input(0), x, other.outputs[0].buffer, other.input(0), y, blockLength);
  return true;
}

} // namespace kel

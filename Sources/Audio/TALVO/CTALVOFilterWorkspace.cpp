/*
 * Keeps a table of filter kernel sets per context and runs chains of stages that use them. Filling
 * a set finds or makes the workspace first, then the entry for the filter id. The chain feeds each
 * stage's output to the next stage.
 */
#include "Audio/TALVO/CTALVOFilterWorkspace.h"

namespace kel {

CTALVOFilterWorkspace* CTALVOFilterWorkspace::get(CTALVOContext* context) {
  // The cast relies on kId being used for no other workspace type.
  if (auto* found = static_cast<CTALVOFilterWorkspace*>(context->findWorkspace(kId)))
    return found;
  auto* workspace = new CTALVOFilterWorkspace(context);
  context->insertWorkspace(kId, workspace);
  return workspace;
}

CTALVOFilterKernelSet* CTALVOFilterWorkspace::getKernelSet(u32 id) {
  return &sets_.findOrInsert(id)->value;
}

CTALVOFilterKernelSet* CTALVOFilterWorkspace::fillKernelSet(CTALVOContext* context, u32 id,
                                                            const CTALVOKernelDesc* setup,
                                                            const CTALVOKernelDesc* update,
                                                            const CTALVOKernelDesc* process, u32 stateBytes) {
  if (context == nullptr)
    return nullptr;
  CTALVOFilterKernelSet* set = get(context)->getKernelSet(id);
  // A null setup marks an empty set, so once it is filled, later calls with the same id ignore
  // their arguments.
  if (set->setup == nullptr) {
    set->setup = setup;
    set->update = update;
    set->process = process;
    set->stateBytes = stateBytes;
  }
  return set;
}

f64* talvoRunFilterChain(CTALVOContext* context, CAudioBufferPool* pool, const CTALVOFilterStage* stages,
                         i32 stageCount, u32 count, f64* input) {
  if (stageCount <= 0) {
    CAudioBufferPool::addRef(input);
    return input;
  }
  f64* previous = input;
  for (i32 i = 0; i < stageCount; ++i) {
    f64* output = pool->allocSamples(count);
    if (output == nullptr) {
      // The stages run so far are what the block gets.
      if (previous == input)
        CAudioBufferPool::addRef(input);
      return previous;
    }
    context->invokeProcessKernel(stages[i].set->process, count, output, stages[i].state, previous);
    // The input's reference stays with the caller, so only intermediate buffers are released here,
    // each after the stage reading it has run.
    if (previous != input)
      CAudioBufferPool::release(previous);
    previous = output;
  }
  return previous;
}

} // namespace kel

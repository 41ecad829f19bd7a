#pragma once
// CTALVOFilterWorkspace: the kernel sets of one kernel engine context, by
// filter kind (1 to 8 half-band of 2 x id coefficients, 9 one-pole low-pass,
// 10 one-pole high-pass, 16 one-pole high-pass with gain, 11 general biquad,
// 12 to 15 biquads with a low-pass, high-pass, band-pass or notch numerator).
//
// Call sequence: a filter generator given a context calls get(context), then
// getKernelSet(id); a set that comes back empty is filled by the generator
// (fillKernelSet) and never changes afterwards.
//
// CTALVOFilterStage / talvoRunFilterChain: a chain of set-up stages run over
// one block, at most two intermediate buffers alive at once.
//
// Ownership: the context owns the workspace (id kId); the workspace owns its
// sets. Threads: the thread that runs the instance's graph.

#include "Audio/TALVO/CTALVOContext.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

struct CTALVOFilterKernelSet {
  const CTALVOKernelDesc* setup = nullptr;
  const CTALVOKernelDesc* update = nullptr;
  const CTALVOKernelDesc* process = nullptr;
  u32 stateBytes = 0;
};

class CTALVOFilterWorkspace : public CTALVOContextWorkspace {
public:
  static constexpr u32 kId = 65535;

  explicit CTALVOFilterWorkspace(CTALVOContext* context) noexcept : context_(context) {}
  ~CTALVOFilterWorkspace() override = default;

  // The context's filter workspace, made on first use.
  static CTALVOFilterWorkspace* get(CTALVOContext* context);
  // The set stored under id; an empty one is inserted when there is none.
  CTALVOFilterKernelSet* getKernelSet(u32 id);
  CTALVOContext* getContext() const noexcept { return context_; }
  i32 getKernelSetCount() const noexcept { return sets_.count(); }

  // The generators' step: null without a context; otherwise the set of id,
  // filled from the arguments when it was empty.
  static CTALVOFilterKernelSet* fillKernelSet(CTALVOContext* context, u32 id, const CTALVOKernelDesc* setup,
                                              const CTALVOKernelDesc* update, const CTALVOKernelDesc* process,
                                              u32 stateBytes);

private:
  CTreeMap<u32, CTALVOFilterKernelSet> sets_;
  CTALVOContext* context_ = nullptr;
};

// One stage of a filter chain: its state buffer (pooled) and kernel set.
struct CTALVOFilterStage {
  f64* state = nullptr;
  const CTALVOFilterKernelSet* set = nullptr;
};

// Runs count samples of input through the stages in order and returns the
// output with one reference for the caller: the input itself (one more
// reference) without stages, else a buffer from pool (when the pool has none
// left, the output of the stages run so far).
f64* talvoRunFilterChain(CTALVOContext* context, CAudioBufferPool* pool, const CTALVOFilterStage* stages,
                         i32 stageCount, u32 count, f64* input);

} // namespace kel

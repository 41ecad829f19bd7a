#pragma once
// CTALVOContext: the kernel engine of one plug-in instance.
//
// Kernels (TALVOFilterKernels.h) are plain routines over pooled sample
// buffers. A kernel never sees a module or a parameter: it gets one call
// record (CTALVOKernelContext) carrying a count, one double value and up to
// five buffers. The context keeps the instance's buffer pools, a free list of
// call records and the engine's workspaces by a 32-bit id.
//
// Call sequence: the wrapper constructs the context before the processing
// graph and hands getBufferPool(0) to it; filter stages are set up and run
// through invokeSetupKernel and invokeProcessKernel; workspaces are made on
// demand by their users (findWorkspace / insertWorkspace); the context is
// destroyed after the last block.
//
// Ownership: the context owns its pools, call records and workspaces.
// Threads: no lock. The building thread and the audio thread use it, never at
// once; kernels run synchronously on the calling thread. After the first
// calls, invoking a kernel takes nothing from any allocator.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

struct CTALVOKernelContext;

// A kernel routine: the call record and the call's double value.
using TALVOKernel = void (*)(CTALVOKernelContext* call, f64 value);

// One row of a constant descriptor table.
struct CTALVOKernelDesc {
  TALVOKernel kernel = nullptr;
  // Buffer arguments of the kernel: 2 for set-up and update, 3 for processing.
  u32 argCount = 0;
  // Bit i set when the kernel writes argument i.
  u32 writtenMask = 0;
  const char* name = "";
};

// The call record of one invocation.
struct CTALVOKernelContext {
  static constexpr u32 kMaxArgs = 5;
  const CTALVOKernelDesc* desc = nullptr;
  // Samples to process; set-up and update kernels get the coefficient count.
  u32 count = 0;
  // Set-up and update kernels: the sample rate in Hz.
  f64 value = 0.0;
  f64* held[kMaxArgs] = {};
  f64* args[kMaxArgs] = {};
  CTALVOKernelContext* next = nullptr;
};

// Base of the engine's per-context workspaces; the context deletes them.
class CTALVOContextWorkspace : public CKelMemAllocator {
public:
  CTALVOContextWorkspace() = default;
  CTALVOContextWorkspace(const CTALVOContextWorkspace&) = delete;
  CTALVOContextWorkspace& operator=(const CTALVOContextWorkspace&) = delete;
  ~CTALVOContextWorkspace() override = default;
};

class CTALVOContext : public CKelMemAllocator {
public:
  CTALVOContext() noexcept = default;
  // Workspaces, call records, then the pools from the last slot down.
  ~CTALVOContext() override;
  CTALVOContext(const CTALVOContext&) = delete;
  CTALVOContext& operator=(const CTALVOContext&) = delete;

  //==== buffer pools
  // The pool in slot index (0 or more), made on first request; the slots
  // between the former count and index stay empty.
  CAudioBufferPool* getBufferPool(i32 index);
  i32 getBufferPoolSlotCount() const noexcept { return pools_.count(); }
  // The pool in a slot, or null when the slot is empty or beyond the count.
  CAudioBufferPool* peekBufferPool(i32 index) const noexcept {
    return index >= 0 && index < pools_.count() ? pools_[index] : nullptr;
  }

  //==== workspaces
  CTALVOContextWorkspace* findWorkspace(u32 id) const;
  // Stores workspace under id (a workspace stored there before is deleted);
  // the context owns it from now on.
  void insertWorkspace(u32 id, CTALVOContextWorkspace* workspace);

  //==== kernel invocation
  // A set-up or update kernel: state (written) and coefficients (count values),
  // value the sample rate. Both are pooled buffers the caller keeps holding.
  void invokeSetupKernel(const CTALVOKernelDesc* desc, u32 count, f64* state, f64* coeffs, f64 value);
  // A processing kernel over count samples from input into output, updating state.
  void invokeProcessKernel(const CTALVOKernelDesc* desc, u32 count, f64* output, f64* state, f64* input);
  // Call records lying idle on the free list (tests).
  u32 countIdleCallRecords() const noexcept;

private:
  void invoke(const CTALVOKernelDesc* desc, u32 count, f64 value, f64* const* buffers, u32 bufferCount);

  CPtrArray<CAudioBufferPool> pools_;
  CTALVOKernelContext* freeCalls_ = nullptr;
  CTreeMap<u32, CTALVOContextWorkspace*> workspaces_;
};

} // namespace kel

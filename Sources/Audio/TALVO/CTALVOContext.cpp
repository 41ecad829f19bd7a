/*
 * Runs filter kernels over pooled buffers and keeps their call records for reuse. Both public
 * invoke routines pack buffers into an array whose order fixes the kernel's argument indices, then
 * share one path that fills a record, runs the kernel and puts the record back. Pools are made on
 * first request, while workspaces are made by their users and handed over by id.
 */
#include "Audio/TALVO/CTALVOContext.h"

#include <new>

namespace kel {

CTALVOContext::~CTALVOContext() {
  // The map frees its nodes when it goes; the workspaces are deleted here.
  for (auto* node = workspaces_.first(); node != nullptr; node = workspaces_.next(node)) {
    delete node->value;
    node->value = nullptr;
  }
  while (freeCalls_ != nullptr) {
    // The link lies inside the record, so it is read before the record is freed.
    CTALVOKernelContext* next = freeCalls_->next;
    memPoolFree(freeCalls_);
    freeCalls_ = next;
  }
  for (i32 i = pools_.count() - 1; i >= 0; --i)
    delete pools_[i];
}

// Asking an empty context for slot 2 grows the array to three, makes a pool in slot 2 and leaves
// slots 0 and 1 null.
CAudioBufferPool* CTALVOContext::getBufferPool(i32 index) {
  if (index < 0)
    return nullptr;
  if (pools_.count() <= index)
    pools_.setCount(index + 1); // new slots are cleared; capacity grows by c + c*10/16 + 1
  if (pools_[index] == nullptr)
    pools_[index] = new CAudioBufferPool();
  return pools_[index];
}

CTALVOContextWorkspace* CTALVOContext::findWorkspace(u32 id) const {
  CTALVOContextWorkspace* const* found = workspaces_.lookup(id);
  return found != nullptr ? *found : nullptr;
}

void CTALVOContext::insertWorkspace(u32 id, CTALVOContextWorkspace* workspace) {
  auto* node = workspaces_.findOrInsert(id);
  // Storing the same pointer again must not delete it, or the node would keep a dangling
  // workspace.
  if (node->value != nullptr && node->value != workspace)
    delete node->value;
  node->value = workspace;
}

void CTALVOContext::invokeSetupKernel(const CTALVOKernelDesc* desc, u32 count, f64* state, f64* coeffs,
                                      f64 value) {
  f64* const buffers[2] = {state, coeffs};
  invoke(desc, count, value, buffers, 2);
}

void CTALVOContext::invokeProcessKernel(const CTALVOKernelDesc* desc, u32 count, f64* output, f64* state,
                                        f64* input) {
  f64* const buffers[3] = {output, state, input};
  invoke(desc, count, 0.0, buffers, 3);
}

void CTALVOContext::invoke(const CTALVOKernelDesc* desc, u32 count, f64 value, f64* const* buffers,
                           u32 bufferCount) {
  // The record leaves the list before the kernel runs, so a nested invocation would take another
  // one.
  CTALVOKernelContext* call = freeCalls_;
  if (call != nullptr)
    freeCalls_ = call->next;
  else
    call = new (memPoolAlloc(sizeof(CTALVOKernelContext))) CTALVOKernelContext();
  call->desc = desc;
  call->count = count;
  call->value = value;
  call->next = nullptr;
  for (u32 i = 0; i < CTALVOKernelContext::kMaxArgs; ++i) {
    f64* buffer = i < bufferCount ? buffers[i] : nullptr;
    if (buffer != nullptr)
      CAudioBufferPool::addRef(buffer);
    // Releases go by held, so a kernel changing args does not alter which buffers are released.
    call->held[i] = buffer;
    call->args[i] = buffer;
  }
  desc->kernel(call, value);
  for (u32 i = 0; i < desc->argCount && i < CTALVOKernelContext::kMaxArgs; ++i) {
    if (call->held[i] != nullptr)
      CAudioBufferPool::release(call->held[i]);
    call->held[i] = nullptr;
  }
  call->next = freeCalls_;
  freeCalls_ = call;
}

u32 CTALVOContext::countIdleCallRecords() const noexcept {
  u32 n = 0;
  for (const CTALVOKernelContext* call = freeCalls_; call != nullptr; call = call->next)
    ++n;
  return n;
}

} // namespace kel

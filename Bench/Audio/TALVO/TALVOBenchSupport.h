#pragma once
// One kernel call of the benchmarks, as the engine makes it but without the
// call record's pool and buffer references.

#include "Audio/TALVO/CTALVOContext.h"

namespace kel::talvobench {

inline void callKernel(TALVOKernel kernel, u32 count, void* a0, void* a1, const f64* a2, f64 value) {
  CTALVOKernelContext call;
  call.count = count;
  call.args[0] = static_cast<f64*>(a0);
  call.args[1] = static_cast<f64*>(a1);
  call.args[2] = const_cast<f64*>(a2);
  kernel(&call, value);
}

} // namespace kel::talvobench

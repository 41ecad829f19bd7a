#pragma once
// Element operations of the kernel engine: vector routines of the kernels'
// calling form. Each works element by element over the call's count of
// doubles, reads the value v and up to four arguments a, b, c, d (arguments
// 1 to 4) and writes argument 0 (out); a count of 0 writes nothing. Unlike
// the filter kernels they keep no state.

#include "Audio/TALVO/CTALVOContext.h"

namespace kel {

void TALVO_copy(CTALVOKernelContext* call, f64 value);         // out = a
void TALVO_addconst(CTALVOKernelContext* call, f64 value);     // out = a + v
void TALVO_addfirst(CTALVOKernelContext* call, f64 value);     // out = out + a[0]
void TALVO_sum2(CTALVOKernelContext* call, f64 value);         // out = a + b
void TALVO_sum3(CTALVOKernelContext* call, f64 value);         // out = a + b + c
void TALVO_sum4(CTALVOKernelContext* call, f64 value);         // out = a + b + c + d
void TALVO_acc(CTALVOKernelContext* call, f64 value);          // out = out + a
void TALVO_scaleadd(CTALVOKernelContext* call, f64 value);     // out = a v + b
void TALVO_scaleacc(CTALVOKernelContext* call, f64 value);     // out = out + a v
void TALVO_diff(CTALVOKernelContext* call, f64 value);         // out = a - b
void TALVO_max2(CTALVOKernelContext* call, f64 value);         // out = max(a, b)
void TALVO_max3(CTALVOKernelContext* call, f64 value);         // out = max(a, b, c)
void TALVO_max4(CTALVOKernelContext* call, f64 value);         // out = max(a, b, c, d)
void TALVO_runmax(CTALVOKernelContext* call, f64 value);       // out = a where a > out
void TALVO_min2(CTALVOKernelContext* call, f64 value);         // out = min(a, b)
void TALVO_min3(CTALVOKernelContext* call, f64 value);         // out = min(a, b, c)
void TALVO_min4(CTALVOKernelContext* call, f64 value);         // out = min(a, b, c, d)
void TALVO_constmix(CTALVOKernelContext* call, f64 value);     // out = (a - b) v + b
void TALVO_weightpair(CTALVOKernelContext* call, f64 value);   // out = a c[0] + b c[1]
void TALVO_sigmix(CTALVOKernelContext* call, f64 value);       // out = (a - b) c + b
void TALVO_scalesigmix(CTALVOKernelContext* call, f64 value);  // out = ((a - b) c + b) v
void TALVO_scalesum2(CTALVOKernelContext* call, f64 value);    // out = (a + b) v
void TALVO_scalesum3(CTALVOKernelContext* call, f64 value);    // out = (a + b + c) v
void TALVO_scale(CTALVOKernelContext* call, f64 value);        // out = a v
void TALVO_scaleinplace(CTALVOKernelContext* call, f64 value); // out = out v
void TALVO_mul(CTALVOKernelContext* call, f64 value);          // out = a b
void TALVO_mulinplace(CTALVOKernelContext* call, f64 value);   // out = out a
void TALVO_mac(CTALVOKernelContext* call, f64 value);          // out = out + a b
void TALVO_div(CTALVOKernelContext* call, f64 value);          // out = a / b
void TALVO_abs(CTALVOKernelContext* call, f64 value);          // out = |a|
void TALVO_sqrt(CTALVOKernelContext* call, f64 value);         // out = sqrt(a)
void TALVO_clear(CTALVOKernelContext* call, f64 value);        // out = 0
void TALVO_fill(CTALVOKernelContext* call, f64 value);         // out = v
void TALVO_fillfirst(CTALVOKernelContext* call, f64 value);    // out = a[0]
// out = v where a > v or a is not a number, a where a >= -v, else -v.
void TALVO_clamp(CTALVOKernelContext* call, f64 value);

// The operations modules run every block, as plain routines over buffers
// (destination, sources, value, count), the kernels above of the same name
// being these over the call record's arguments: a call record is fourteen
// words to clear, more than a short block's work of the operation itself.
// The destination may be a source.
void TALVO_scaleBuffer(f64* out, const f64* a, f64 v, u32 n) noexcept;            // out = a v
void TALVO_mulBuffers(f64* out, const f64* a, const f64* b, u32 n) noexcept;      // out = a b
void TALVO_divBuffers(f64* out, const f64* a, const f64* b, u32 n) noexcept;      // out = a / b
void TALVO_constmixBuffers(f64* out, const f64* a, const f64* b, f64 v, u32 n) noexcept; // out = (a - b) v + b
void TALVO_sqrtBuffer(f64* out, const f64* a, u32 n) noexcept;                    // out = sqrt(a)
void TALVO_clampBuffer(f64* out, const f64* a, f64 v, u32 n) noexcept;            // as TALVO_clamp

// Two channels in one call, each its own sources, value and destination:
// the routine above on channel A, then on channel B. A pair of modules runs
// one call a block rather than one a channel.
void TALVO_scaleBufferPair(f64* outA, const f64* a, f64 v, f64* outB, const f64* b, f64 w, u32 n) noexcept;
// The routines of a product of two signals (a x, b y) in this form.
using TALVOProductPairRun = void (*)(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                                     u32 n) noexcept;
void TALVO_mulBuffersPair(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                          u32 n) noexcept;
void TALVO_divBuffersPair(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                          u32 n) noexcept;

} // namespace kel

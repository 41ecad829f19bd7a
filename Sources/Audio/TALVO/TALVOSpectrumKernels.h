#pragma once
// Products of packed real spectra (CRealFFT layout: [R0, R(N/2), Re1, Im1,
// ...]) and of interleaved complex values, and the steps of a spectrum
// analysis: windowing a frame, bin magnitudes and their accumulation over
// frames. Plain routines over arrays, no state; destination first, then the
// sources, then the count.

#include "Core/KelTypes.h"

namespace kel {

// out = a x b for two packed spectra of n values (n even, 2 or more): the
// first two values multiply as reals, the rest as complex pairs. out may be a or b.
void spectrumProduct(f64* out, const f64* a, const f64* b, u32 n) noexcept;
// dst = the sum over terms t of a_t x b_t, where a_t and b_t are count
// interleaved complex values (2 x count doubles) at a + 2 count t and
// b + 2 count t: the first term's product starts the sum and each later one
// is added in turn; with add, every term is added in turn to dst as it was.
// (A partitioned convolver's output spectrum: its past input spectra
// against the response's partitions, all summed in one pass per value.)
using TALVOComplexSumOfProducts = void (*)(f64* dst, const f64* a, const f64* b, u32 terms, u32 count,
                                           bool add) noexcept;
// The form for this processor: callers that run it often pick it once.
TALVOComplexSumOfProducts complexSumOfProductsRoutine() noexcept;

// out[j] = w[j] x x[j] for n values.
void windowFrame(f64* out, const f64* w, const f64* x, u32 n) noexcept;
// The n/2 + 1 bin magnitudes of a packed spectrum of n values (n even, 2 or
// more): m[0] = |R0|, m[n/2] = |R(N/2)|, m[k] = sqrt(Re_k^2 + Im_k^2).
void packedMagnitudes(f64* m, const f64* packed, u32 n) noexcept;
// One frame's magnitudes m folded into the accumulation a (and b) of n bins
// by rule type (c the rule's coefficient):
//   0  a += (m - a) c                 1  a = max(a, m)
//   2  a += m                         3  a = m if larger, else a += (m - a) c
//   4  b += (m - b) c; d = m - b; a = sqrt(|(d^2 - a^2) c + a^2|)
// Any other type counts as 0.
void accumulateSpectrum(i32 type, f64* a, f64* b, const f64* m, f64 c, u32 n) noexcept;
// out[k] = a[k] / d for n values.
void divideSpectrum(f64* out, const f64* a, f64 d, u32 n) noexcept;

// Every value of these routines is its plain formula's, in the formula's
// order, so they give the same bits as a loop of one value at a time; two
// values run in the two lanes of an SSE2 register.

// The forms of spectrumProduct and complexSumOfProducts, which give the
// same bits: the baseline one and, for a processor with AVX2
// (talvoHaveAVX2), four complex values per step; complexSumOfProducts also
// with AVX-512 (talvoHaveAVX512), four complex values per register and the
// last one to three in the lanes of a masked one. The sums keep a run of
// values in registers through all the terms, stored once.
namespace talvo {
void spectrumProductBaseline(f64* out, const f64* a, const f64* b, u32 n) noexcept;
void spectrumProductAVX2(f64* out, const f64* a, const f64* b, u32 n) noexcept;
void complexSumOfProductsBaseline(f64* dst, const f64* a, const f64* b, u32 terms, u32 count, bool add) noexcept;
void complexSumOfProductsAVX2(f64* dst, const f64* a, const f64* b, u32 terms, u32 count, bool add) noexcept;
void complexSumOfProductsAVX512(f64* dst, const f64* a, const f64* b, u32 terms, u32 count, bool add) noexcept;
} // namespace talvo

} // namespace kel

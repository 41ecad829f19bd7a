#pragma once
// Products of packed real spectra (CRealFFT layout: [R0, R(N/2), Re1, Im1,
// ...]) and of interleaved complex values. Plain routines over arrays, no
// state; destination first, then the sources, then the count.

#include "Core/KelTypes.h"

namespace kel {

// out = a x b for two packed spectra of n values (n even, 2 or more): the
// first two values multiply as reals, the rest as complex pairs. out may be a or b.
void spectrumProduct(f64* out, const f64* a, const f64* b, u32 n) noexcept;
// dst += a x b over count interleaved complex values (2 x count doubles).
void complexMulAcc(f64* dst, const f64* a, const f64* b, u32 count) noexcept;

// The forms of spectrumProduct and complexMulAcc, which give the same bits:
// the baseline one and, for a processor with AVX2 (talvoHaveAVX2), four
// complex values per step; complexMulAcc also with AVX-512 (talvoHaveAVX512),
// four complex values per register and the last one to three in the lanes of
// a masked one.
namespace talvo {
void spectrumProductBaseline(f64* out, const f64* a, const f64* b, u32 n) noexcept;
void spectrumProductAVX2(f64* out, const f64* a, const f64* b, u32 n) noexcept;
void complexMulAccBaseline(f64* dst, const f64* a, const f64* b, u32 count) noexcept;
void complexMulAccAVX2(f64* dst, const f64* a, const f64* b, u32 count) noexcept;
void complexMulAccAVX512(f64* dst, const f64* a, const f64* b, u32 count) noexcept;
} // namespace talvo

} // namespace kel

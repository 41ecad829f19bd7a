#include "Audio/TALVO/TALVOSpectrumKernels.h"

#include "Audio/TALVO/TALVOProcessor.h"
#include "Audio/TALVO/detail/TALVOPair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace kel {

namespace {

// Two complex values at a time: their real and imaginary parts gathered into
// one vector of two doubles each (the compiler's generic vector type, one SSE2
// register), so each product of the complex formula runs on both values at
// once. Per value the operations and their order are those of the plain
// formula, so the result is the same bit for bit.
using talvo::CPair;
using talvo::firsts;
using talvo::seconds;
using talvo::load;
using talvo::store;

// The products of the complex values at p[0..1] and p[2..3] of a and b,
// interleaved again into lo (the first) and hi (the second).
inline void product2(const f64* a, const f64* b, CPair& lo, CPair& hi) {
  const CPair a0 = load(a), a1 = load(a + 2), b0 = load(b), b1 = load(b + 2);
  const CPair ar = firsts(a0, a1);
  const CPair ai = seconds(a0, a1);
  const CPair br = firsts(b0, b1);
  const CPair bi = seconds(b0, b1);
  const CPair re = ar * br - ai * bi;
  const CPair im = ar * bi + ai * br;
  lo = firsts(re, im);
  hi = seconds(re, im);
}

// The complex products of four values of a and b, split into real and
// imaginary parts in the order 0 2 1 3 (the same for both), the plain
// formula on all four, interleaved back in order into lo (values 0 and 1)
// and hi (2 and 3).
__attribute__((target("avx2"))) inline void product4(const f64* a, const f64* b, __m256d& lo, __m256d& hi) {
  const __m256d a0 = _mm256_loadu_pd(a), a1 = _mm256_loadu_pd(a + 4);
  const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
  const __m256d ar = _mm256_unpacklo_pd(a0, a1), ai = _mm256_unpackhi_pd(a0, a1);
  const __m256d br = _mm256_unpacklo_pd(b0, b1), bi = _mm256_unpackhi_pd(b0, b1);
  const __m256d re = _mm256_sub_pd(_mm256_mul_pd(ar, br), _mm256_mul_pd(ai, bi));
  const __m256d im = _mm256_add_pd(_mm256_mul_pd(ar, bi), _mm256_mul_pd(ai, br));
  lo = _mm256_unpacklo_pd(re, im);
  hi = _mm256_unpackhi_pd(re, im);
}

} // namespace

void spectrumProduct(f64* out, const f64* a, const f64* b, u32 n) noexcept {
  if (talvoHaveAVX2())
    talvo::spectrumProductAVX2(out, a, b, n);
  else
    talvo::spectrumProductBaseline(out, a, b, n);
}

__attribute__((target("avx2"))) void talvo::spectrumProductAVX2(f64* out, const f64* a, const f64* b,
                                                                u32 n) noexcept {
  if (n < 2)
    return;
  out[0] = a[0] * b[0];
  out[1] = a[1] * b[1];
  u32 i = 2;
  // Every value of a step is read before any is written, so out may be a or b.
  for (; i + 7 < n; i += 8) {
    __m256d lo, hi;
    product4(a + i, b + i, lo, hi);
    _mm256_storeu_pd(out + i, lo);
    _mm256_storeu_pd(out + i + 4, hi);
  }
  for (; i + 1 < n; i += 2) {
    const f64 re = a[i] * b[i] - a[i + 1] * b[i + 1];
    const f64 im = a[i] * b[i + 1] + a[i + 1] * b[i];
    out[i] = re;
    out[i + 1] = im;
  }
}

void talvo::spectrumProductBaseline(f64* out, const f64* a, const f64* b, u32 n) noexcept {
  if (n < 2)
    return;
  out[0] = a[0] * b[0];
  out[1] = a[1] * b[1];
  u32 i = 2;
  // Both values of a step are read before either is written, so out may be a or b.
  for (; i + 3 < n; i += 4) {
    CPair lo, hi;
    product2(a + i, b + i, lo, hi);
    store(out + i, lo);
    store(out + i + 2, hi);
  }
  for (; i + 1 < n; i += 2) {
    const f64 re = a[i] * b[i] - a[i + 1] * b[i + 1];
    const f64 im = a[i] * b[i + 1] + a[i + 1] * b[i];
    out[i] = re;
    out[i + 1] = im;
  }
}

TALVOComplexSumOfProducts complexSumOfProductsRoutine() noexcept {
  return talvoHaveAVX512() ? talvo::complexSumOfProductsAVX512
         : talvoHaveAVX2() ? talvo::complexSumOfProductsAVX2
                           : talvo::complexSumOfProductsBaseline;
}

namespace {

// Without terms the sum is zero, or dst as it was: true when that is all.
inline bool noTerms(f64* dst, u32 terms, u32 count, bool add) {
  if (terms == 0 && !add)
    std::fill(dst, dst + 2 * count, 0.0);
  return terms == 0;
}

// The sums of complex values from..to - 1 (to - from of them), the terms
// stride doubles apart; a run of two values per step, then a last odd one.
void sumOfProductsPairs(f64* __restrict dst, const f64* __restrict a, const f64* __restrict b, u32 terms,
                        u32 stride, u32 from, u32 to, bool add) noexcept {
  u32 k = from;
  for (; k + 1 < to; k += 2) {
    const u32 i = 2 * k;
    CPair lo, hi;
    u32 t = 0;
    if (add) {
      lo = load(dst + i);
      hi = load(dst + i + 2);
    } else {
      product2(a + i, b + i, lo, hi);
      t = 1;
    }
    for (; t < terms; ++t) {
      CPair plo, phi;
      product2(a + i + t * stride, b + i + t * stride, plo, phi);
      lo = lo + plo;
      hi = hi + phi;
    }
    store(dst + i, lo);
    store(dst + i + 2, hi);
  }
  if (k < to) {
    const u32 i = 2 * k;
    f64 re, im;
    u32 t = 0;
    if (add) {
      re = dst[i];
      im = dst[i + 1];
    } else {
      re = a[i] * b[i] - a[i + 1] * b[i + 1];
      im = a[i] * b[i + 1] + a[i + 1] * b[i];
      t = 1;
    }
    for (; t < terms; ++t) {
      const f64* at = a + i + t * stride;
      const f64* bt = b + i + t * stride;
      re += at[0] * bt[0] - at[1] * bt[1];
      im += at[0] * bt[1] + at[1] * bt[0];
    }
    dst[i] = re;
    dst[i + 1] = im;
  }
}

} // namespace

void talvo::complexSumOfProductsBaseline(f64* dst, const f64* a, const f64* b, u32 terms, u32 count,
                                         bool add) noexcept {
  if (noTerms(dst, terms, count, add))
    return;
  sumOfProductsPairs(dst, a, b, terms, 2 * count, 0, count, add);
}

namespace {

// The sums of 4G complex values at dst, a and b (2G registers of two), the
// terms stride doubles apart.
template <u32 G>
__attribute__((target("avx2"))) inline void sumOfProductsRun(f64* dst, const f64* a, const f64* b, u32 terms,
                                                             u32 stride, bool add) {
  __m256d s[2 * G];
  u32 t = 0;
  if (add) {
    #pragma GCC unroll 8
    for (u32 g = 0; g < 2 * G; ++g)
      s[g] = _mm256_loadu_pd(dst + 4 * g);
  } else {
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      product4(a + 8 * g, b + 8 * g, s[2 * g], s[2 * g + 1]);
    t = 1;
  }
  for (; t < terms; ++t) {
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      __m256d lo, hi;
      product4(a + t * stride + 8 * g, b + t * stride + 8 * g, lo, hi);
      s[2 * g] = _mm256_add_pd(s[2 * g], lo);
      s[2 * g + 1] = _mm256_add_pd(s[2 * g + 1], hi);
    }
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < 2 * G; ++g)
    _mm256_storeu_pd(dst + 4 * g, s[g]);
}

} // namespace

__attribute__((target("avx2"))) void talvo::complexSumOfProductsAVX2(f64* __restrict dst, const f64* __restrict a,
                                                                     const f64* __restrict b, u32 terms,
                                                                     u32 count, bool add) noexcept {
  if (noTerms(dst, terms, count, add))
    return;
  const u32 stride = 2 * count;
  // Runs of eight values (four registers), then of four, then the rest.
  u32 k = 0;
  for (; k + 7 < count; k += 8)
    sumOfProductsRun<2>(dst + 2 * k, a + 2 * k, b + 2 * k, terms, stride, add);
  for (; k + 3 < count; k += 4)
    sumOfProductsRun<1>(dst + 2 * k, a + 2 * k, b + 2 * k, terms, stride, add);
  if (k < count)
    sumOfProductsPairs(dst, a, b, terms, stride, k, count, add);
}

namespace {

// Each pair of lanes swapped. (The masked form: GCC 12 warns of the plain
// one's undefined source.)
__attribute__((target("avx512f,avx2"))) inline __m512d swapComplexParts(__m512d v) {
  return _mm512_mask_permute_pd(v, 0xFF, v, 0x55);
}

// The products of four complex values in a register each: the straight
// products (ar br, ai bi) and the crossed ones (ar bi, ai br) of each, then
// each real part from its lane pair's straight difference and each
// imaginary part from its crossed sum, as the plain formula has them.
__attribute__((target("avx512f,avx2"))) inline __m512d productFour(__m512d va, __m512d vb) {
  const __m512d straight = _mm512_mul_pd(va, vb);
  const __m512d crossed = _mm512_mul_pd(va, swapComplexParts(vb));
  const __m512d re = _mm512_sub_pd(straight, swapComplexParts(straight));
  const __m512d im = _mm512_add_pd(swapComplexParts(crossed), crossed);
  return _mm512_mask_blend_pd(0xAA, re, im);
}

// The sums of the complex values at dst in G registers of four, the last
// one's lanes as kept (the others read and write nothing), the terms
// stride doubles apart.
template <u32 G>
__attribute__((target("avx512f,avx2"))) inline void sumFours(f64* dst, const f64* a, const f64* b, u32 terms,
                                                             u32 stride, bool add, __mmask8 lastLanes) {
  __m512d s[G];
  const auto lanes = [lastLanes](u32 g) { return g + 1 == G ? lastLanes : static_cast<__mmask8>(0xFF); };
  u32 t = 0;
  if (add) {
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      s[g] = _mm512_maskz_loadu_pd(lanes(g), dst + 8 * g);
  } else {
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      s[g] = productFour(_mm512_maskz_loadu_pd(lanes(g), a + 8 * g), _mm512_maskz_loadu_pd(lanes(g), b + 8 * g));
    t = 1;
  }
  for (; t < terms; ++t) {
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      s[g] = _mm512_add_pd(s[g], productFour(_mm512_maskz_loadu_pd(lanes(g), a + t * stride + 8 * g),
                                             _mm512_maskz_loadu_pd(lanes(g), b + t * stride + 8 * g)));
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    _mm512_mask_storeu_pd(dst + 8 * g, lanes(g), s[g]);
}

} // namespace

__attribute__((target("avx512f,avx2"))) void talvo::complexSumOfProductsAVX512(f64* __restrict dst,
                                                                                const f64* __restrict a,
                                                                                const f64* __restrict b,
                                                                                u32 terms, u32 count,
                                                                                bool add) noexcept {
  if (noTerms(dst, terms, count, add))
    return;
  const u32 stride = 2 * count;
  // Runs of sixteen values (four registers), then of four, then the last
  // one to three in the lanes a mask keeps.
  u32 k = 0;
  for (; k + 15 < count; k += 16)
    sumFours<4>(dst + 2 * k, a + 2 * k, b + 2 * k, terms, stride, add, 0xFF);
  for (; k + 3 < count; k += 4)
    sumFours<1>(dst + 2 * k, a + 2 * k, b + 2 * k, terms, stride, add, 0xFF);
  if (k < count)
    sumFours<1>(dst + 2 * k, a + 2 * k, b + 2 * k, terms, stride, add,
                static_cast<__mmask8>((1u << (2 * (count - k))) - 1));
}

namespace {

inline CPair pairSqrt(CPair v) {
  return static_cast<CPair>(_mm_sqrt_pd(static_cast<__m128d>(v)));
}

inline CPair pairAbs(CPair v) {
  return static_cast<CPair>(_mm_andnot_pd(_mm_set1_pd(-0.0), static_cast<__m128d>(v)));
}

// Runs pair over the values of n two at a time and one on a last odd one.
template <class Pair, class One> inline void overPairs(u32 n, Pair pair, One one) {
  u32 k = 0;
  for (; k + 1 < n; k += 2)
    pair(k);
  if (k < n)
    one(k);
}

} // namespace

void windowFrame(f64* __restrict out, const f64* __restrict w, const f64* __restrict x, u32 n) noexcept {
  overPairs(
      n, [&](u32 j) { store(out + j, load(w + j) * load(x + j)); }, [&](u32 j) { out[j] = w[j] * x[j]; });
}

void packedMagnitudes(f64* __restrict m, const f64* __restrict packed, u32 n) noexcept {
  if (n < 2)
    return;
  m[0] = std::fabs(packed[0]);
  m[n / 2] = std::fabs(packed[1]);
  // Bins 1 to n/2 - 1: two complex values per step, their squares' real
  // and imaginary parts gathered and added in the formula's order.
  const u32 inner = n / 2 - 1;
  overPairs(
      inner,
      [&](u32 i) {
        const CPair v0 = load(packed + 2 * i + 2), v1 = load(packed + 2 * i + 4);
        const CPair s0 = v0 * v0, s1 = v1 * v1;
        store(m + i + 1, pairSqrt(firsts(s0, s1) + seconds(s0, s1)));
      },
      [&](u32 i) {
        const f64 re = packed[2 * i + 2], im = packed[2 * i + 3];
        m[i + 1] = std::sqrt(re * re + im * im);
      });
}

void accumulateSpectrum(i32 type, f64* __restrict a, f64* __restrict b, const f64* __restrict m, f64 c,
                        u32 n) noexcept {
  const CPair cc = {c, c};
  switch (type) {
  case 1:
    overPairs(
        n,
        [&](u32 k) {
          const CPair ak = load(a + k), mk = load(m + k);
          store(a + k, ak < mk ? mk : ak);
        },
        [&](u32 k) { a[k] = std::max(a[k], m[k]); });
    break;
  case 2:
    overPairs(
        n, [&](u32 k) { store(a + k, load(a + k) + load(m + k)); }, [&](u32 k) { a[k] += m[k]; });
    break;
  case 3:
    overPairs(
        n,
        [&](u32 k) {
          const CPair ak = load(a + k), mk = load(m + k);
          store(a + k, mk > ak ? mk : ak + (mk - ak) * cc);
        },
        [&](u32 k) { a[k] = m[k] > a[k] ? m[k] : a[k] + (m[k] - a[k]) * c; });
    break;
  case 4:
    overPairs(
        n,
        [&](u32 k) {
          const CPair mk = load(m + k), ak = load(a + k);
          const CPair bk = load(b + k) + (mk - load(b + k)) * cc;
          store(b + k, bk);
          const CPair d = mk - bk;
          store(a + k, pairSqrt(pairAbs((d * d - ak * ak) * cc + ak * ak)));
        },
        [&](u32 k) {
          b[k] += (m[k] - b[k]) * c;
          const f64 d = m[k] - b[k];
          a[k] = std::sqrt(std::fabs((d * d - a[k] * a[k]) * c + a[k] * a[k]));
        });
    break;
  default:
    overPairs(
        n, [&](u32 k) { store(a + k, load(a + k) + (load(m + k) - load(a + k)) * cc); },
        [&](u32 k) { a[k] += (m[k] - a[k]) * c; });
    break;
  }
}

void divideSpectrum(f64* __restrict out, const f64* __restrict a, f64 d, u32 n) noexcept {
  const CPair dd = {d, d};
  overPairs(
      n, [&](u32 k) { store(out + k, load(a + k) / dd); }, [&](u32 k) { out[k] = a[k] / d; });
}

} // namespace kel

#include "Audio/TALVO/TALVOFIRKernels.h"

#include "Audio/TALVO/TALVOProcessor.h"
#include "Audio/TALVO/detail/TALVOPair.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

using talvo::CPair;
using talvo::firsts;
using talvo::seconds;
using talvo::load;
using talvo::store;

inline f64 total(CPair v) {
  return v[0] + v[1];
}

// Four dot products of r with the windows a, b, c, d at once: four
// independent sums keep the adder busy, the taps are loaded once for all.
inline void dot4(const f64* r, u32 taps, const f64* a, const f64* b, const f64* c, const f64* d, f64& ya, f64& yb,
                 f64& yc, f64& yd) {
  CPair sa = {0.0, 0.0}, sb = sa, sc = sa, sd = sa;
  u32 j = 0;
  for (; j + 1 < taps; j += 2) {
    const CPair h = load(r + j);
    sa += h * load(a + j);
    sb += h * load(b + j);
    sc += h * load(c + j);
    sd += h * load(d + j);
  }
  ya = total(sa);
  yb = total(sb);
  yc = total(sc);
  yd = total(sd);
  if (j < taps) {
    ya += r[j] * a[j];
    yb += r[j] * b[j];
    yc += r[j] * c[j];
    yd += r[j] * d[j];
  }
}

inline f64 dot1(const f64* r, u32 taps, const f64* a) {
  CPair s = {0.0, 0.0};
  u32 j = 0;
  for (; j + 1 < taps; j += 2)
    s += load(r + j) * load(a + j);
  f64 y = total(s);
  if (j < taps)
    y += r[j] * a[j];
  return y;
}

#define KEL_AVX2 __attribute__((target("avx2")))

// y[0] and y[stride], ... of four outputs whose lanes hold the sums over the
// even and the odd taps: their totals, then the last tap of an odd count.
KEL_AVX2 inline void finishFour(const f64 even[4], const f64 odd[4], const f64* r, u32 taps, const f64* a, f64* y,
                                u32 stride) {
  for (u32 m = 0; m < 4; ++m) {
    f64 v = even[m] + odd[m];
    if ((taps & 1u) != 0)
      v += r[taps - 1] * a[m * stride + taps - 1];
    y[m * stride] = v;
  }
}

// 4G neighbouring outputs (stride 1): per group of four, one register sums
// them over the even taps, another over the odd taps. Sixteen outputs keep
// eight sums going, enough to cover the adder's latency on both its ports.
template <u32 G> KEL_AVX2 inline void correlateNext(const f64* r, u32 taps, const f64* a, f64* y) {
  __m256d e[G], o[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    e[g] = o[g] = _mm256_setzero_pd();
  for (u32 j = 0; j + 1 < taps; j += 2) {
    const __m256d he = _mm256_broadcast_sd(r + j);
    const __m256d ho = _mm256_broadcast_sd(r + j + 1);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      e[g] = _mm256_add_pd(e[g], _mm256_mul_pd(he, _mm256_loadu_pd(a + j + 4 * g)));
      o[g] = _mm256_add_pd(o[g], _mm256_mul_pd(ho, _mm256_loadu_pd(a + j + 4 * g + 1)));
    }
  }
  alignas(32) f64 even[4 * G], odd[4 * G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    _mm256_store_pd(even + 4 * g, e[g]);
    _mm256_store_pd(odd + 4 * g, o[g]);
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    finishFour(even + 4 * g, odd + 4 * g, r, taps, a + 4 * g, y + 4 * g, 1);
}

// 4G outputs two apart (stride 2): a register holds two outputs, each as its
// even-tap and odd-tap lane, and the windows of the two are the four values
// that follow each other from the first window's start.
template <u32 G> KEL_AVX2 inline void correlateSecond(const f64* r, u32 taps, const f64* a, f64* y) {
  __m256d s[2 * G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < 2 * G; ++g)
    s[g] = _mm256_setzero_pd();
  for (u32 j = 0; j + 1 < taps; j += 2) {
    const __m256d h = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(r + j));
    #pragma GCC unroll 8
    for (u32 g = 0; g < 2 * G; ++g)
      s[g] = _mm256_add_pd(s[g], _mm256_mul_pd(h, _mm256_loadu_pd(a + j + 4 * g)));
  }
  alignas(32) f64 lanes[8 * G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < 2 * G; ++g)
    _mm256_store_pd(lanes + 4 * g, s[g]);
  f64 even[4 * G], odd[4 * G];
  #pragma GCC unroll 8
  for (u32 m = 0; m < 4 * G; ++m) {
    even[m] = lanes[2 * m];
    odd[m] = lanes[2 * m + 1];
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    finishFour(even + 4 * g, odd + 4 * g, r, taps, a + 8 * g, y + 8 * g, 2);
}

} // namespace

void firCorrelate(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) noexcept {
  if (talvoHaveAVX2())
    talvo::firCorrelateAVX2(r, taps, x, y, count, first, stride);
  else
    talvo::firCorrelateBaseline(r, taps, x, y, count, first, stride);
}

void firCorrelatePhases(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept {
  if (talvoHaveAVX2())
    talvo::firCorrelatePhasesAVX2(r0011, taps, x, y, count);
  else
    talvo::firCorrelatePhasesBaseline(r0011, taps, x, y, count);
}

KEL_AVX2 void talvo::firCorrelateAVX2(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                                      u32 stride) noexcept {
  u32 k = 0;
  if (stride == 1 || stride == 2) {
    const f64* a = x + first;
    f64* b = y + first;
    for (; k + 15 < count; k += 16) {
      if (stride == 1)
        correlateNext<4>(r, taps, a + k, b + k);
      else
        correlateSecond<4>(r, taps, a + 2 * k, b + 2 * k);
    }
    for (; k + 7 < count; k += 8) {
      if (stride == 1)
        correlateNext<2>(r, taps, a + k, b + k);
      else
        correlateSecond<2>(r, taps, a + 2 * k, b + 2 * k);
    }
  }
  // Every output is summed alike in either form: the rest go the baseline way.
  if (k < count)
    firCorrelateBaseline(r, taps, x, y, count - k, first + k * stride, stride);
}

namespace {

// 4G neighbouring outputs of both phases, each summed tap after tap from
// zero as the baseline does: per group of four, one register a phase.
template <u32 G> KEL_AVX2 inline void phasesGroup(const f64* r0011, u32 taps, const f64* w, f64* y) {
  __m256d a[G], b[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    a[g] = b[g] = _mm256_setzero_pd();
  for (u32 j = 0; j < taps; ++j) {
    const __m256d h0 = _mm256_broadcast_sd(r0011 + 4 * j);
    const __m256d h1 = _mm256_broadcast_sd(r0011 + 4 * j + 2);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const __m256d v = _mm256_loadu_pd(w + j + 4 * g);
      a[g] = _mm256_add_pd(a[g], _mm256_mul_pd(h0, v));
      b[g] = _mm256_add_pd(b[g], _mm256_mul_pd(h1, v));
    }
  }
  // (p0 q0 p2 q2) and (p1 q1 p3 q3), then their halves in order.
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    const __m256d evens = _mm256_unpacklo_pd(a[g], b[g]), odds = _mm256_unpackhi_pd(a[g], b[g]);
    _mm256_storeu_pd(y + 8 * g, _mm256_permute2f128_pd(evens, odds, 0x20));
    _mm256_storeu_pd(y + 8 * g + 4, _mm256_permute2f128_pd(evens, odds, 0x31));
  }
}

} // namespace

KEL_AVX2 void talvo::firCorrelatePhasesAVX2(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept {
  // Sixteen outputs of a phase (eight sums) at a time keep both of the
  // adder's ports busy past its latency; eight for the rest.
  u32 i = 0;
  for (; i + 15 < count; i += 16)
    phasesGroup<4>(r0011, taps, x + i, y + 2 * i);
  for (; i + 7 < count; i += 8)
    phasesGroup<2>(r0011, taps, x + i, y + 2 * i);
  if (i < count)
    firCorrelatePhasesBaseline(r0011, taps, x + i, y + 2 * i, count - i);
}

namespace {

#define KEL_FMA __attribute__((target("avx2,fma")))

// One output of a symmetric tap set at window a, as every form sums it: the
// pairs at even and at odd indices in a chain each, their total, then the
// middle tap. e and o carry the chains' sums over the pairs before index from.
inline f64 finishSymmetric(const f64* r, u32 taps, const f64* a, u32 from, f64 e, f64 o) {
  const u32 pairs = taps / 2;
  for (u32 j = from; j < pairs; ++j) {
    f64& chain = j % 2 == 0 ? e : o;
    chain = std::fma(r[j], a[j] + a[taps - 1 - j], chain);
  }
  f64 sum = e + o;
  if ((taps & 1u) != 0)
    sum = std::fma(r[pairs], a[pairs], sum);
  return sum;
}

// 4G neighbouring outputs (stride 1): per group of four, one register chains
// the pairs at even indices, another those at odd indices.
template <u32 G> KEL_FMA inline void symmetricNext(const f64* r, u32 taps, const f64* a, f64* y) {
  __m256d e[G], o[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    e[g] = o[g] = _mm256_setzero_pd();
  const u32 pairs = taps / 2;
  const f64* back = a + taps - 1;
  u32 j = 0;
  for (; j + 1 < pairs; j += 2) {
    const __m256d he = _mm256_broadcast_sd(r + j);
    const __m256d ho = _mm256_broadcast_sd(r + j + 1);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const __m256d ve = _mm256_add_pd(_mm256_loadu_pd(a + j + 4 * g), _mm256_loadu_pd(back - j + 4 * g));
      const __m256d vo = _mm256_add_pd(_mm256_loadu_pd(a + j + 1 + 4 * g), _mm256_loadu_pd(back - j - 1 + 4 * g));
      e[g] = _mm256_fmadd_pd(he, ve, e[g]);
      o[g] = _mm256_fmadd_pd(ho, vo, o[g]);
    }
  }
  if (j < pairs) {
    const __m256d he = _mm256_broadcast_sd(r + j);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      e[g] = _mm256_fmadd_pd(he, _mm256_add_pd(_mm256_loadu_pd(a + j + 4 * g), _mm256_loadu_pd(back - j + 4 * g)),
                             e[g]);
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    __m256d s = _mm256_add_pd(e[g], o[g]);
    if ((taps & 1u) != 0)
      s = _mm256_fmadd_pd(_mm256_broadcast_sd(r + pairs), _mm256_loadu_pd(a + pairs + 4 * g), s);
    _mm256_storeu_pd(y + 4 * g, s);
  }
}

// 2G outputs two apart (stride 2): a register holds two outputs, each as its
// even-pair and odd-pair chain. The early halves of the two windows' pairs
// are four values in a row, the later halves too, each pair swapped.
template <u32 G> KEL_FMA inline void symmetricSecond(const f64* r, u32 taps, const f64* a, f64* y) {
  __m256d s[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    s[g] = _mm256_setzero_pd();
  const u32 pairs = taps / 2;
  u32 j = 0;
  for (; j + 1 < pairs; j += 2) {
    const __m256d h = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(r + j));
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const f64* w = a + 4 * g;
      const __m256d late = _mm256_permute_pd(_mm256_loadu_pd(w + taps - 2 - j), 0x5);
      s[g] = _mm256_fmadd_pd(h, _mm256_add_pd(_mm256_loadu_pd(w + j), late), s[g]);
    }
  }
  // The last pair of an odd count belongs to the even chains alone; then
  // each output's two chains are totalled and its middle tap added.
  const __m256i kept = _mm256_set_epi64x(0, -1, 0, -1);
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    const f64* w = a + 4 * g;
    __m256d chains = s[g];
    if (j < pairs) {
      const __m256d late = _mm256_permute_pd(_mm256_loadu_pd(w + taps - 2 - j), 0x5);
      const __m256d more =
          _mm256_fmadd_pd(_mm256_broadcast_sd(r + j), _mm256_add_pd(_mm256_loadu_pd(w + j), late), chains);
      chains = _mm256_blend_pd(chains, more, 0x5);
    }
    __m256d total = _mm256_hadd_pd(chains, chains);
    if ((taps & 1u) != 0)
      total = _mm256_fmadd_pd(_mm256_broadcast_sd(r + pairs), _mm256_loadu_pd(w + pairs), total);
    _mm256_maskstore_pd(y + 4 * g, kept, total);
  }
}

// 4G neighbouring outputs of both phases (taps0 >= 2), each phase summed
// pair after pair in one chain. A step reads the window's value a (the even
// phase's early half, j), b (the later half, taps0 - 1 - j, shared) and the
// next a, which is the odd phase's early half: two fresh reads serve four
// products.
template <u32 G> KEL_FMA inline void symmetricPhasesGroup(const f64* h0, const f64* h1, u32 taps0, const f64* x,
                                                          f64* y) {
  __m256d e[G], o[G], a[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    e[g] = o[g] = _mm256_setzero_pd();
    a[g] = _mm256_loadu_pd(x + 4 * g);
  }
  const u32 oddPairs = (taps0 - 1) / 2;
  const f64* back = x + taps0 - 1;
  for (u32 j = 0; j < oddPairs; ++j) {
    const __m256d he = _mm256_broadcast_sd(h0 + j);
    const __m256d ho = _mm256_broadcast_sd(h1 + j);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const __m256d b = _mm256_loadu_pd(back - j + 4 * g);
      const __m256d next = _mm256_loadu_pd(x + j + 1 + 4 * g);
      e[g] = _mm256_fmadd_pd(he, _mm256_add_pd(a[g], b), e[g]);
      o[g] = _mm256_fmadd_pd(ho, _mm256_add_pd(next, b), o[g]);
      a[g] = next;
    }
  }
  // a holds the value at oddPairs: the even phase's middle tap (odd taps0),
  // or its last pair's early half with the odd phase's middle one after it.
  if ((taps0 & 1u) != 0) {
    const __m256d he = _mm256_broadcast_sd(h0 + oddPairs);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      e[g] = _mm256_fmadd_pd(he, a[g], e[g]);
  } else {
    const __m256d he = _mm256_broadcast_sd(h0 + oddPairs);
    const __m256d ho = _mm256_broadcast_sd(h1 + oddPairs);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const __m256d b = _mm256_loadu_pd(back - oddPairs + 4 * g);
      e[g] = _mm256_fmadd_pd(he, _mm256_add_pd(a[g], b), e[g]);
      o[g] = _mm256_fmadd_pd(ho, _mm256_loadu_pd(x + oddPairs + 1 + 4 * g), o[g]);
    }
  }
  // (e0 o0 e2 o2) and (e1 o1 e3 o3), then their halves in order.
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    const __m256d lo = _mm256_unpacklo_pd(e[g], o[g]), hi = _mm256_unpackhi_pd(e[g], o[g]);
    _mm256_storeu_pd(y + 8 * g, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(y + 8 * g + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
  }
}

// One phase of firCorrelateSymmetricPhases: pair after pair in one chain.
inline f64 phaseSum(const f64* h, u32 taps, const f64* a) {
  const u32 pairs = taps / 2;
  f64 sum = 0.0;
  for (u32 j = 0; j < pairs; ++j)
    sum = std::fma(h[j], a[j] + a[taps - 1 - j], sum);
  if ((taps & 1u) != 0)
    sum = std::fma(h[pairs], a[pairs], sum);
  return sum;
}

} // namespace

void firCorrelateSymmetric(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                           u32 stride) noexcept {
  if (talvoHaveAVX512())
    talvo::firCorrelateSymmetricAVX512(r, taps, x, y, count, first, stride);
  else if (talvoHaveFMA())
    talvo::firCorrelateSymmetricFMA(r, taps, x, y, count, first, stride);
  else
    talvo::firCorrelateSymmetricBaseline(r, taps, x, y, count, first, stride);
}

KEL_FMA void talvo::firCorrelateSymmetricFMA(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                                             u32 stride) noexcept {
  u32 k = 0;
  const f64* a = x + first;
  f64* b = y + first;
  if (stride == 1) {
    for (; k + 15 < count; k += 16)
      symmetricNext<4>(r, taps, a + k, b + k);
    for (; k + 3 < count; k += 4)
      symmetricNext<1>(r, taps, a + k, b + k);
  } else if (stride == 2 && taps >= 2) {
    // (One tap would have the last pair of windows read past its end.)
    for (; k + 15 < count; k += 16)
      symmetricSecond<8>(r, taps, a + 2 * k, b + 2 * k);
    for (; k + 1 < count; k += 2)
      symmetricSecond<1>(r, taps, a + 2 * k, b + 2 * k);
  }
  // Every output is summed alike in either form: the rest go the baseline way.
  if (k < count)
    firCorrelateSymmetricBaseline(r, taps, x, y, count - k, first + k * stride, stride);
}

void firCorrelateSymmetricPhases(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                 u32 count) noexcept {
  if (talvoHaveAVX512())
    talvo::firCorrelateSymmetricPhasesAVX512(h0, h1, taps0, x, y, count);
  else if (talvoHaveFMA())
    talvo::firCorrelateSymmetricPhasesFMA(h0, h1, taps0, x, y, count);
  else
    talvo::firCorrelateSymmetricPhasesBaseline(h0, h1, taps0, x, y, count);
}

KEL_FMA void talvo::firCorrelateSymmetricPhasesFMA(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                                   u32 count) noexcept {
  u32 i = 0;
  if (taps0 >= 2) {
    for (; i + 15 < count; i += 16)
      symmetricPhasesGroup<4>(h0, h1, taps0, x + i, y + 2 * i);
    for (; i + 3 < count; i += 4)
      symmetricPhasesGroup<1>(h0, h1, taps0, x + i, y + 2 * i);
  }
  if (i < count)
    firCorrelateSymmetricPhasesBaseline(h0, h1, taps0, x + i, y + 2 * i, count - i);
}

#define KEL_AVX512 __attribute__((target("avx512f,avx2,fma")))

namespace {

// Each pair of lanes swapped. (The masked form: GCC 12 warns of the plain
// one's undefined source.)
KEL_AVX512 inline __m512d swapPairs(__m512d v) {
  return _mm512_mask_permute_pd(v, 0xFF, v, 0x55);
}

// symmetricSecond with four outputs (two apart) per register: lanes 2k and
// 2k + 1 carry output k's even-pair and odd-pair chains.
template <u32 G> KEL_AVX512 inline void symmetricSecondWide(const f64* r, u32 taps, const f64* a, f64* y) {
  __m512d s[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g)
    s[g] = _mm512_setzero_pd();
  const u32 pairs = taps / 2;
  u32 j = 0;
  for (; j + 1 < pairs; j += 2) {
    const __m512d pair = _mm512_castpd128_pd512(_mm_loadu_pd(r + j));
    const __m512d h = _mm512_mask_shuffle_f64x2(pair, 0xFF, pair, pair, 0); // r[j], r[j + 1], ... four times
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const f64* w = a + 8 * g;
      const __m512d late = swapPairs(_mm512_loadu_pd(w + taps - 2 - j));
      s[g] = _mm512_fmadd_pd(h, _mm512_add_pd(_mm512_loadu_pd(w + j), late), s[g]);
    }
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    const f64* w = a + 8 * g;
    __m512d chains = s[g];
    if (j < pairs) {
      const __m512d late = swapPairs(_mm512_loadu_pd(w + taps - 2 - j));
      const __m512d more =
          _mm512_fmadd_pd(_mm512_set1_pd(r[j]), _mm512_add_pd(_mm512_loadu_pd(w + j), late), chains);
      chains = _mm512_mask_blend_pd(0x55, chains, more);
    }
    // Each output's even chain plus its odd chain (the sum does not depend
    // on their order).
    __m512d total = _mm512_add_pd(chains, swapPairs(chains));
    if ((taps & 1u) != 0)
      total = _mm512_fmadd_pd(_mm512_set1_pd(r[pairs]), _mm512_loadu_pd(w + pairs), total);
    _mm512_mask_storeu_pd(y + 8 * g, 0x55, total);
  }
}

// symmetricPhasesGroup with eight outputs of each phase per register.
template <u32 G> KEL_AVX512 inline void symmetricPhasesWide(const f64* h0, const f64* h1, u32 taps0, const f64* x,
                                                            f64* y) {
  __m512d e[G], o[G], a[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    e[g] = o[g] = _mm512_setzero_pd();
    a[g] = _mm512_loadu_pd(x + 8 * g);
  }
  const u32 oddPairs = (taps0 - 1) / 2;
  const f64* back = x + taps0 - 1;
  for (u32 j = 0; j < oddPairs; ++j) {
    const __m512d he = _mm512_set1_pd(h0[j]);
    const __m512d ho = _mm512_set1_pd(h1[j]);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const __m512d b = _mm512_loadu_pd(back - j + 8 * g);
      const __m512d next = _mm512_loadu_pd(x + j + 1 + 8 * g);
      e[g] = _mm512_fmadd_pd(he, _mm512_add_pd(a[g], b), e[g]);
      o[g] = _mm512_fmadd_pd(ho, _mm512_add_pd(next, b), o[g]);
      a[g] = next;
    }
  }
  if ((taps0 & 1u) != 0) {
    const __m512d he = _mm512_set1_pd(h0[oddPairs]);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      e[g] = _mm512_fmadd_pd(he, a[g], e[g]);
  } else {
    const __m512d he = _mm512_set1_pd(h0[oddPairs]);
    const __m512d ho = _mm512_set1_pd(h1[oddPairs]);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      const __m512d b = _mm512_loadu_pd(back - oddPairs + 8 * g);
      e[g] = _mm512_fmadd_pd(he, _mm512_add_pd(a[g], b), e[g]);
      o[g] = _mm512_fmadd_pd(ho, _mm512_loadu_pd(x + oddPairs + 1 + 8 * g), o[g]);
    }
  }
  // e0 o0 e1 o1 ... e7 o7.
  const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    _mm512_storeu_pd(y + 16 * g, _mm512_permutex2var_pd(e[g], low, o[g]));
    _mm512_storeu_pd(y + 16 * g + 8, _mm512_permutex2var_pd(e[g], high, o[g]));
  }
}

// Eight rows of eight values turned into eight columns: r[c] lane l
// becomes r[l] lane c. (The masked forms, as in swapPairs.)
KEL_AVX512 inline void transposeEight(__m512d r[8]) {
  const __m512i low = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  __m512d a[8], b[8];
  #pragma GCC unroll 8
  for (u32 p = 0; p < 4; ++p) {
    // Columns 0, 2, 4, 6 of rows 2p and 2p + 1, then columns 1, 3, 5, 7.
    a[2 * p] = _mm512_mask_unpacklo_pd(r[2 * p], 0xFF, r[2 * p], r[2 * p + 1]);
    a[2 * p + 1] = _mm512_mask_unpackhi_pd(r[2 * p], 0xFF, r[2 * p], r[2 * p + 1]);
  }
  #pragma GCC unroll 8
  for (u32 q = 0; q < 2; ++q) {
    // Rows 4q ... 4q + 3 of columns (0, 4), (2, 6), (1, 5), (3, 7).
    b[4 * q] = _mm512_permutex2var_pd(a[4 * q], low, a[4 * q + 2]);
    b[4 * q + 1] = _mm512_permutex2var_pd(a[4 * q], high, a[4 * q + 2]);
    b[4 * q + 2] = _mm512_permutex2var_pd(a[4 * q + 1], low, a[4 * q + 3]);
    b[4 * q + 3] = _mm512_permutex2var_pd(a[4 * q + 1], high, a[4 * q + 3]);
  }
  const u32 column[4] = {0, 2, 1, 3};
  #pragma GCC unroll 8
  for (u32 c = 0; c < 4; ++c) {
    r[column[c]] = _mm512_mask_shuffle_f64x2(b[c], 0xFF, b[c], b[4 + c], 0x44);
    r[column[c] + 4] = _mm512_mask_shuffle_f64x2(b[c], 0xFF, b[c], b[4 + c], 0xEE);
  }
}

// Rows from..from + 7 of a lane-major window: row t holds x[t + l apart]
// in lane l.
KEL_AVX512 inline void windowRows(const f64* x, u32 from, u32 apart, f64* window) {
  __m512d r[8];
  #pragma GCC unroll 8
  for (u32 l = 0; l < 8; ++l)
    r[l] = _mm512_loadu_pd(x + from + l * apart);
  transposeEight(r);
  #pragma GCC unroll 8
  for (u32 c = 0; c < 8; ++c)
    _mm512_store_pd(window + 8 * (from + c), r[c]);
}

// The longest phase the lane-major form takes: its window rows stay on the
// stack.
constexpr u32 kLanePhaseTaps = 64;

// Both phases' sums of G outputs in each lane whose windows start at rows
// 0 ... G - 1 of w, into es and os (a row each). The rows a step reads are
// held in registers: the early row of output g + 1 and the late row of
// output g - 1 are output g's at the next step, so a step reads one new row
// of each half of the window, whatever G.
template <u32 G>
KEL_AVX512 inline void phasesRows(const f64* h0, const f64* h1, u32 taps0, const f64* w, f64* es, f64* os) {
  const u32 oddPairs = (taps0 - 1) / 2;
  __m512d a[G + 1], b[G], e[G], o[G];
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    e[g] = o[g] = _mm512_setzero_pd();
    a[g] = _mm512_load_pd(w + 8 * g);
    b[g] = _mm512_load_pd(w + 8 * (taps0 - 1 + g));
  }
  a[G] = _mm512_load_pd(w + 8 * G);
  for (u32 j = 0; j < oddPairs; ++j) {
    const __m512d he = _mm512_set1_pd(h0[j]);
    const __m512d ho = _mm512_set1_pd(h1[j]);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      e[g] = _mm512_fmadd_pd(he, _mm512_add_pd(a[g], b[g]), e[g]);
      o[g] = _mm512_fmadd_pd(ho, _mm512_add_pd(a[g + 1], b[g]), o[g]);
    }
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      a[g] = a[g + 1];
    a[G] = _mm512_load_pd(w + 8 * (G + j + 1));
    #pragma GCC unroll 8
    for (u32 g = G - 1; g > 0; --g)
      b[g] = b[g - 1];
    b[0] = _mm512_load_pd(w + 8 * (taps0 - 2 - j));
  }
  const __m512d he = _mm512_set1_pd(h0[oddPairs]);
  if ((taps0 & 1u) != 0) {
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      e[g] = _mm512_fmadd_pd(he, a[g], e[g]);
  } else {
    const __m512d ho = _mm512_set1_pd(h1[oddPairs]);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      e[g] = _mm512_fmadd_pd(he, _mm512_add_pd(a[g], b[g]), e[g]);
      o[g] = _mm512_fmadd_pd(ho, a[g + 1], o[g]);
    }
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    _mm512_store_pd(es + 8 * g, e[g]);
    _mm512_store_pd(os + 8 * g, o[g]);
  }
}

// 64 H outputs of both phases with each output in a lane of its own: lane l
// holds outputs l S ... l S + S - 1 (S = 8 H), and row t of the window holds
// x[t + l S] in lane l, so every tap's values are one aligned row and the
// rows a step needs serve eight outputs each. The unaligned loads of the
// neighbouring-output form mostly straddle two cache lines; these never do.
// Each output is summed as there: the same bits.
template <u32 H> KEL_AVX512 inline void symmetricPhasesLanes(const f64* h0, const f64* h1, u32 taps0, const f64* x,
                                                             f64* y) {
  constexpr u32 S = 8 * H;
  // Outputs 0 ... S - 1 of a lane read rows 0 ... S + taps0 - 2.
  const u32 rows = S + taps0 - 1;
  alignas(64) f64 window[(S + kLanePhaseTaps) * 8];
  // Eight rows at a time from eight runs of x; the last eight end at the
  // last row (some made twice), so nothing past the last output's window is read.
  for (u32 t = 0; t < rows; t += 8)
    windowRows(x, std::min(t, rows - 8), S, window);
  const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  for (u32 part = 0; part < H; ++part) {
    const f64* w = window + 64 * part; // row 8 part: output 8 part of each lane
    alignas(64) f64 sums[2][8][8];
    phasesRows<4>(h0, h1, taps0, w, sums[0][0], sums[1][0]);
    phasesRows<4>(h0, h1, taps0, w + 32, sums[0][4], sums[1][4]);
    __m512d e[8], o[8];
    #pragma GCC unroll 8
    for (u32 g = 0; g < 8; ++g) {
      e[g] = _mm512_load_pd(sums[0][g]);
      o[g] = _mm512_load_pd(sums[1][g]);
    }
    // Lane l of e[g] is output l S + 8 part + g: turned, e[l] holds eight
    // neighbouring outputs, interleaved with the odd phase's as they go out.
    transposeEight(e);
    transposeEight(o);
    #pragma GCC unroll 8
    for (u32 l = 0; l < 8; ++l) {
      f64* out = y + 2 * (l * S + 8 * part);
      _mm512_storeu_pd(out, _mm512_permutex2var_pd(e[l], low, o[l]));
      _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(e[l], high, o[l]));
    }
  }
}

// The longest tap set the lane-major form of kept outputs takes.
constexpr u32 kLaneTaps = 128;

// The sums of G outputs in each lane whose windows start at rows 0, 2, ...
// 2G - 2 of w, into sums (a row each), with the rows held as in phasesRows:
// the pairs at even and at odd indices each have their own early and late
// rows, and a step of two pairs reads one new row of each.
template <u32 G> KEL_AVX512 inline void secondRows(const f64* r, u32 taps, const f64* w, f64* sums) {
  const u32 pairs = taps / 2;
  __m512d s[2][G], a[2][G], b[2][G];
  #pragma GCC unroll 8
  for (u32 c = 0; c < 2; ++c)
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g) {
      s[c][g] = _mm512_setzero_pd();
      a[c][g] = _mm512_load_pd(w + 8 * (2 * g + c));
      b[c][g] = _mm512_load_pd(w + 8 * (2 * g + taps - 1 - c));
    }
  u32 j = 0;
  for (; j + 1 < pairs; j += 2) {
    #pragma GCC unroll 2
    for (u32 c = 0; c < 2; ++c) {
      const __m512d h = _mm512_set1_pd(r[j + c]);
      #pragma GCC unroll 8
      for (u32 g = 0; g < G; ++g)
        s[c][g] = _mm512_fmadd_pd(h, _mm512_add_pd(a[c][g], b[c][g]), s[c][g]);
      #pragma GCC unroll 8
      for (u32 g = 0; g + 1 < G; ++g)
        a[c][g] = a[c][g + 1];
      a[c][G - 1] = _mm512_load_pd(w + 8 * (2 * G + j + c));
      #pragma GCC unroll 8
      for (u32 g = G - 1; g > 0; --g)
        b[c][g] = b[c][g - 1];
      b[c][0] = _mm512_load_pd(w + 8 * (taps - 3 - j - c));
    }
  }
  // The last pair of an odd count belongs to the even chains.
  if (j < pairs) {
    const __m512d h = _mm512_set1_pd(r[j]);
    #pragma GCC unroll 8
    for (u32 g = 0; g < G; ++g)
      s[0][g] = _mm512_fmadd_pd(h, _mm512_add_pd(a[0][g], b[0][g]), s[0][g]);
  }
  #pragma GCC unroll 8
  for (u32 g = 0; g < G; ++g) {
    __m512d total = _mm512_add_pd(s[0][g], s[1][g]);
    if ((taps & 1u) != 0)
      total = _mm512_fmadd_pd(_mm512_set1_pd(r[pairs]), _mm512_load_pd(w + 8 * (2 * g + pairs)), total);
    _mm512_store_pd(sums + 8 * g, total);
  }
}

// symmetricSecondWide lane by lane: 64 H outputs two apart, lane l holding
// outputs l S ... l S + S - 1 (S = 8 H), whose windows start at rows 0, 2,
// ... of x[t + 2 l S]. Each output is summed as there: the same bits.
template <u32 H> KEL_AVX512 inline void symmetricSecondLanes(const f64* r, u32 taps, const f64* a, f64* y) {
  constexpr u32 S = 8 * H;
  const u32 rows = 2 * S + taps - 2;
  alignas(64) f64 window[(2 * S + kLaneTaps) * 8];
  for (u32 t = 0; t < rows; t += 8)
    windowRows(a, std::min(t, rows - 8), 2 * S, window);
  // Output k's place 2k, for eight neighbouring outputs.
  const __m512i low = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  const __m512i high = _mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4);
  for (u32 part = 0; part < H; ++part) {
    const f64* w = window + 128 * part; // row 16 part: output 8 part of each lane
    alignas(64) f64 sums[8][8];
    secondRows<4>(r, taps, w, sums[0]);
    secondRows<4>(r, taps, w + 64, sums[4]);
    __m512d total[8];
    #pragma GCC unroll 8
    for (u32 g = 0; g < 8; ++g)
      total[g] = _mm512_load_pd(sums[g]);
    // Lane l of total[g] is output l S + 8 part + g: turned, total[l] holds
    // eight neighbouring outputs, stored at their even places.
    transposeEight(total);
    #pragma GCC unroll 8
    for (u32 l = 0; l < 8; ++l) {
      f64* out = y + 2 * (l * S + 8 * part);
      _mm512_mask_storeu_pd(out, 0x55, _mm512_mask_permutexvar_pd(total[l], 0xFF, low, total[l]));
      _mm512_mask_storeu_pd(out + 8, 0x55, _mm512_mask_permutexvar_pd(total[l], 0xFF, high, total[l]));
    }
  }
}

} // namespace

KEL_AVX512 void talvo::firCorrelateSymmetricAVX512(const f64* r, u32 taps, const f64* x, f64* y, u32 count,
                                                   u32 first, u32 stride) noexcept {
  u32 k = 0;
  if (stride == 2 && taps >= 2) {
    const f64* a = x + first;
    f64* b = y + first;
    if (taps <= kLaneTaps) {
      // Longer runs per call: each lane's window reaches taps - 2 rows past
      // its own outputs, transposed again by the next lane.
      for (; k + 511 < count; k += 512)
        symmetricSecondLanes<8>(r, taps, a + 2 * k, b + 2 * k);
      for (; k + 255 < count; k += 256)
        symmetricSecondLanes<4>(r, taps, a + 2 * k, b + 2 * k);
      for (; k + 127 < count; k += 128)
        symmetricSecondLanes<2>(r, taps, a + 2 * k, b + 2 * k);
      for (; k + 63 < count; k += 64)
        symmetricSecondLanes<1>(r, taps, a + 2 * k, b + 2 * k);
    }
    for (; k + 31 < count; k += 32)
      symmetricSecondWide<8>(r, taps, a + 2 * k, b + 2 * k);
    for (; k + 3 < count; k += 4)
      symmetricSecondWide<1>(r, taps, a + 2 * k, b + 2 * k);
  }
  if (k < count)
    firCorrelateSymmetricFMA(r, taps, x, y, count - k, first + k * stride, stride);
}

KEL_AVX512 void talvo::firCorrelateSymmetricPhasesAVX512(const f64* h0, const f64* h1, u32 taps0, const f64* x,
                                                         f64* y, u32 count) noexcept {
  u32 i = 0;
  if (taps0 >= 2 && taps0 <= kLanePhaseTaps) {
    for (; i + 511 < count; i += 512)
      symmetricPhasesLanes<8>(h0, h1, taps0, x + i, y + 2 * i);
    for (; i + 255 < count; i += 256)
      symmetricPhasesLanes<4>(h0, h1, taps0, x + i, y + 2 * i);
    for (; i + 127 < count; i += 128)
      symmetricPhasesLanes<2>(h0, h1, taps0, x + i, y + 2 * i);
    for (; i + 63 < count; i += 64)
      symmetricPhasesLanes<1>(h0, h1, taps0, x + i, y + 2 * i);
  }
  if (taps0 >= 2) {
    for (; i + 31 < count; i += 32)
      symmetricPhasesWide<4>(h0, h1, taps0, x + i, y + 2 * i);
    for (; i + 7 < count; i += 8)
      symmetricPhasesWide<1>(h0, h1, taps0, x + i, y + 2 * i);
  }
  if (i < count)
    firCorrelateSymmetricPhasesFMA(h0, h1, taps0, x + i, y + 2 * i, count - i);
}

void stuffZeros(f64* y, const f64* x, f64 gain, u32 count) noexcept {
  if (talvoHaveAVX512())
    talvo::stuffZerosAVX512(y, x, gain, count);
  else if (talvoHaveAVX2())
    talvo::stuffZerosAVX2(y, x, gain, count);
  else
    talvo::stuffZerosBaseline(y, x, gain, count);
}

void copyEvens(f64* y, const f64* x, u32 count) noexcept {
  if (talvoHaveAVX512())
    talvo::copyEvensAVX512(y, x, count);
  else if (talvoHaveAVX2())
    talvo::copyEvensAVX2(y, x, count);
  else
    talvo::copyEvensBaseline(y, x, count);
}

void interleavePhases(f64* y, const f64* a, const f64* b, u32 count) noexcept {
  if (talvoHaveAVX512())
    talvo::interleavePhasesAVX512(y, a, b, count);
  else if (talvoHaveAVX2())
    talvo::interleavePhasesAVX2(y, a, b, count);
  else
    talvo::interleavePhasesBaseline(y, a, b, count);
}

KEL_AVX2 void talvo::interleavePhasesAVX2(f64* y, const f64* a, const f64* b, u32 count) noexcept {
  u32 i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d va = _mm256_loadu_pd(a + i), vb = _mm256_loadu_pd(b + i);
    // a0 b0 a2 b2 and a1 b1 a3 b3, their halves then in order.
    const __m256d even = _mm256_unpacklo_pd(va, vb);
    const __m256d odd = _mm256_unpackhi_pd(va, vb);
    _mm256_storeu_pd(y + 2 * i, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(y + 2 * i + 4, _mm256_permute2f128_pd(even, odd, 0x31));
  }
  if (i < count)
    interleavePhasesBaseline(y + 2 * i, a + i, b + i, count - i);
}

KEL_AVX2 void talvo::stuffZerosAVX2(f64* y, const f64* x, f64 gain, u32 count) noexcept {
  const __m256d g = _mm256_set1_pd(gain);
  const __m256d zero = _mm256_setzero_pd();
  u32 i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_mul_pd(g, _mm256_loadu_pd(x + i));
    // x0 0 x2 0 and x1 0 x3 0, their halves then in order.
    const __m256d even = _mm256_unpacklo_pd(v, zero);
    const __m256d odd = _mm256_unpackhi_pd(v, zero);
    _mm256_storeu_pd(y + 2 * i, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(y + 2 * i + 4, _mm256_permute2f128_pd(even, odd, 0x31));
  }
  if (i < count)
    stuffZerosBaseline(y + 2 * i, x + i, gain, count - i);
}

KEL_AVX2 void talvo::copyEvensAVX2(f64* y, const f64* x, u32 count) noexcept {
  u32 i = 0;
  // Each step reads x[2i] ... x[2i + 7]: it stops while x[2i + 6] is still
  // one to copy, so nothing past x[2 count - 2] is read.
  for (; i + 4 < count; i += 4) {
    const __m256d mixed = _mm256_unpacklo_pd(_mm256_loadu_pd(x + 2 * i), _mm256_loadu_pd(x + 2 * i + 4));
    _mm256_storeu_pd(y + i, _mm256_permute4x64_pd(mixed, 0xD8)); // x0 x4 x2 x6 -> x0 x2 x4 x6
  }
  if (i < count)
    copyEvensBaseline(y + i, x + 2 * i, count - i);
}

KEL_AVX512 void talvo::stuffZerosAVX512(f64* y, const f64* x, f64 gain, u32 count) noexcept {
  // x0 0 x1 0 x2 0 x3 0, then x4 0 ... x7 0.
  const __m512i low = _mm512_set_epi64(8, 3, 8, 2, 8, 1, 8, 0);
  const __m512i high = _mm512_set_epi64(8, 7, 8, 6, 8, 5, 8, 4);
  const __m512d g = _mm512_set1_pd(gain);
  const __m512d zero = _mm512_setzero_pd();
  u32 i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d v = _mm512_mul_pd(g, _mm512_loadu_pd(x + i));
    _mm512_storeu_pd(y + 2 * i, _mm512_permutex2var_pd(v, low, zero));
    _mm512_storeu_pd(y + 2 * i + 8, _mm512_permutex2var_pd(v, high, zero));
  }
  if (i < count)
    stuffZerosBaseline(y + 2 * i, x + i, gain, count - i);
}

KEL_AVX512 void talvo::interleavePhasesAVX512(f64* y, const f64* a, const f64* b, u32 count) noexcept {
  // a0 b0 a1 b1 a2 b2 a3 b3, then a4 b4 ... a7 b7.
  const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  u32 i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d va = _mm512_loadu_pd(a + i), vb = _mm512_loadu_pd(b + i);
    _mm512_storeu_pd(y + 2 * i, _mm512_permutex2var_pd(va, low, vb));
    _mm512_storeu_pd(y + 2 * i + 8, _mm512_permutex2var_pd(va, high, vb));
  }
  if (i < count)
    interleavePhasesBaseline(y + 2 * i, a + i, b + i, count - i);
}

KEL_AVX512 void talvo::copyEvensAVX512(f64* y, const f64* x, u32 count) noexcept {
  const __m512i evens = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  u32 i = 0;
  // Each step reads x[2i] ... x[2i + 15]: it stops while x[2i + 14] is still
  // one to copy, so nothing past x[2 count - 2] is read.
  for (; i + 8 < count; i += 8)
    _mm512_storeu_pd(y + i, _mm512_permutex2var_pd(_mm512_loadu_pd(x + 2 * i), evens,
                                                   _mm512_loadu_pd(x + 2 * i + 8)));
  if (i < count)
    copyEvensBaseline(y + i, x + 2 * i, count - i);
}

#undef KEL_AVX512

#undef KEL_FMA
#undef KEL_AVX2

void talvo::stuffZerosBaseline(f64* y, const f64* x, f64 gain, u32 count) noexcept {
  for (u32 i = 0; i < count; ++i) {
    y[2 * i] = gain * x[i];
    y[2 * i + 1] = 0.0;
  }
}

void talvo::copyEvensBaseline(f64* y, const f64* x, u32 count) noexcept {
  for (u32 i = 0; i < count; ++i)
    y[i] = x[2 * i];
}

void talvo::interleavePhasesBaseline(f64* y, const f64* a, const f64* b, u32 count) noexcept {
  for (u32 i = 0; i < count; ++i) {
    y[2 * i] = a[i];
    y[2 * i + 1] = b[i];
  }
}

// std::fma rounds once, as the vector forms' fused multiply-adds do.
void talvo::firCorrelateSymmetricBaseline(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                                          u32 stride) noexcept {
  for (u32 k = 0; k < count; ++k) {
    const u32 at = first + k * stride;
    y[at] = finishSymmetric(r, taps, x + at, 0, 0.0, 0.0);
  }
}

void talvo::firCorrelateSymmetricPhasesBaseline(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                                u32 count) noexcept {
  for (u32 i = 0; i < count; ++i) {
    y[2 * i] = phaseSum(h0, taps0, x + i);
    y[2 * i + 1] = taps0 >= 1 ? phaseSum(h1, taps0 - 1, x + i + 1) : 0.0;
  }
}

void talvo::firCorrelateBaseline(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                                 u32 stride) noexcept {
  u32 k = 0;
  x += first;
  y += first;
  for (; k + 3 < count; k += 4) {
    const f64* a = x + k * stride;
    dot4(r, taps, a, a + stride, a + 2 * stride, a + 3 * stride, y[k * stride], y[(k + 1) * stride],
         y[(k + 2) * stride], y[(k + 3) * stride]);
  }
  for (; k < count; ++k)
    y[k * stride] = dot1(r, taps, x + k * stride);
}

void talvo::firCorrelatePhasesBaseline(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept {
  // Two neighbouring outputs of one phase ride in the two lanes, each summed
  // tap after tap; two phases times two such pairs keep four independent sums
  // going, with no shuffle in the inner loop.
  u32 i = 0;
  for (; i + 3 < count; i += 4) {
    CPair a0 = {0.0, 0.0}, a1 = a0, b0 = a0, b1 = a0;
    const f64* w = x + i;
    for (u32 j = 0; j < taps; ++j) {
      const CPair h0 = load(r0011 + 4 * j);
      const CPair h1 = load(r0011 + 4 * j + 2);
      const CPair lo = load(w + j);
      const CPair hi = load(w + j + 2);
      a0 += h0 * lo;
      b0 += h1 * lo;
      a1 += h0 * hi;
      b1 += h1 * hi;
    }
    store(y + 2 * i, firsts(a0, b0));
    store(y + 2 * i + 2, seconds(a0, b0));
    store(y + 2 * i + 4, firsts(a1, b1));
    store(y + 2 * i + 6, seconds(a1, b1));
  }
  for (; i < count; ++i) {
    f64 s0 = 0.0, s1 = 0.0;
    for (u32 j = 0; j < taps; ++j) {
      s0 += r0011[4 * j] * x[i + j];
      s1 += r0011[4 * j + 2] * x[i + j];
    }
    y[2 * i] = s0;
    y[2 * i + 1] = s1;
  }
}

} // namespace kel

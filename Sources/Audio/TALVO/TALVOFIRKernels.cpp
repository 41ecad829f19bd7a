#include "Audio/TALVO/TALVOFIRKernels.h"

#include "Audio/TALVO/detail/TALVOPair.h"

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

} // namespace

void firCorrelate(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) noexcept {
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

void firCorrelatePhases(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept {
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

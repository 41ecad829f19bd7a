#include "Audio/TALVO/TALVOFIRKernels.h"

#include <cstring>

namespace kel {

namespace {

// Two doubles in one SSE2 register (the compiler's generic vector type).
typedef f64 CPair __attribute__((vector_size(2 * sizeof(f64))));

inline CPair load(const f64* p) {
  CPair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(f64* p, CPair v) {
  std::memcpy(p, &v, sizeof v);
}

inline CPair splat(f64 v) {
  const CPair zero = {};
  return zero + v;
}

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

void firCorrelatePhases(const f64* r01, u32 taps, const f64* x, f64* y, u32 count) noexcept {
  // The two phases of one output pair ride in the two lanes; two pairs at a
  // time keep two independent sums going.
  u32 i = 0;
  for (; i + 1 < count; i += 2) {
    CPair s0 = {0.0, 0.0}, s1 = s0;
    for (u32 j = 0; j < taps; ++j) {
      const CPair h = load(r01 + 2 * j);
      s0 += h * splat(x[i + j]);
      s1 += h * splat(x[i + 1 + j]);
    }
    store(y + 2 * i, s0);
    store(y + 2 * i + 2, s1);
  }
  for (; i < count; ++i) {
    CPair s = {0.0, 0.0};
    for (u32 j = 0; j < taps; ++j)
      s += load(r01 + 2 * j) * splat(x[i + j]);
    store(y + 2 * i, s);
  }
}

} // namespace kel

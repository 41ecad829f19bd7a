/*
 * Computes sums, products, extremes, mixes, clamps and fills over buffers of doubles. A kernel
 * receives a call record whose args[0] is the destination and whose later args are sources. Scale,
 * mul, div, constmix, sqrt and clamp unpack that record and pass it to a plain buffer routine,
 * while the macro-made kernels send theirs through one shared loop template. The pair routines run
 * the same inline loops as the one-channel ones, so both forms agree. Nothing is kept between
 * calls, and the caller must supply buffers long enough for the count.
 */
#include "Audio/TALVO/TALVOElementKernels.h"

#include "Audio/TALVO/detail/TALVOPair.h"

#include <cmath>

namespace kel {

namespace {

// Runs op(out, a, b, c, d, v) over the call's elements; each argument pointer
// is read only by the operations that name it.
template <class Op> inline void elementwise(CTALVOKernelContext* call, f64 v, Op op) {
  const u32 n = call->count;
  // All five pointers are copied whatever the operation, but copying does not read through them,
  // so a slot the operation does not name is never dereferenced.
  f64* out = call->args[0];
  const f64* a = call->args[1];
  const f64* b = call->args[2];
  const f64* c = call->args[3];
  const f64* d = call->args[4];
  // Elements go in ascending order and op writes through the reference to out[i], so an operation
  // that reads only index i of its sources can run in place.
  for (u32 i = 0; i < n; ++i)
    op(out[i], a, b, c, d, v, i);
}

using P = const f64*;

} // namespace

namespace {

// The loops of the routines that also come in pairs, inline in both forms so
// that each channel of a pair runs the one-channel loop. Two elements a step:
// the compiler leaves these loops scalar at the build's level, and each lane
// of a two-double operation rounds as the one-double one does, so the result
// is the same to the bit. Every step reads its elements before it writes
// them, so the destination may be a source.
[[gnu::always_inline]] inline void scaleLoop(f64* out, const f64* a, f64 v, u32 n) {
  const talvo::CPair w = {v, v};
  u32 i = 0;
  // With n = 5 the pair steps cover 0-1 and 2-3 and leave i = 4 for the single step below. At most
  // one element can remain, hence an if and not a loop.
  for (; i + 2 <= n; i += 2)
    talvo::store(out + i, talvo::load(a + i) * w);
  if (i < n)
    out[i] = a[i] * v;
}

// A destination must start exactly at a source or lie clear of it. With out = a + 1, the first
// step would overwrite a[2] before the second step reads it.
[[gnu::always_inline]] inline void mulLoop(f64* out, const f64* a, const f64* b, u32 n) {
  u32 i = 0;
  for (; i + 2 <= n; i += 2)
    talvo::store(out + i, talvo::load(a + i) * talvo::load(b + i));
  if (i < n)
    out[i] = a[i] * b[i];
}

// Divisors are used as they come: by IEEE rules 1/0 gives infinity and 0/0 gives not-a-number.
[[gnu::always_inline]] inline void divLoop(f64* out, const f64* a, const f64* b, u32 n) {
  u32 i = 0;
  for (; i + 2 <= n; i += 2)
    talvo::store(out + i, talvo::load(a + i) / talvo::load(b + i));
  if (i < n)
    out[i] = a[i] / b[i];
}

} // namespace

// The plain routines; their kernels below hand them the call's arguments.
void TALVO_scaleBuffer(f64* out, const f64* a, f64 v, u32 n) noexcept {
  scaleLoop(out, a, v, n);
}

void TALVO_mulBuffers(f64* out, const f64* a, const f64* b, u32 n) noexcept {
  mulLoop(out, a, b, n);
}

void TALVO_divBuffers(f64* out, const f64* a, const f64* b, u32 n) noexcept {
  divLoop(out, a, b, n);
}

// Channel A is finished before B starts, so B may take outA as its source, but an outA that
// overlaps b changes what B reads. Both channels share the length n.
void TALVO_scaleBufferPair(f64* outA, const f64* a, f64 v, f64* outB, const f64* b, f64 w, u32 n) noexcept {
  scaleLoop(outA, a, v, n);
  scaleLoop(outB, b, w, n);
}

void TALVO_mulBuffersPair(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                          u32 n) noexcept {
  mulLoop(outA, a, x, n);
  mulLoop(outB, b, y, n);
}

void TALVO_divBuffersPair(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                          u32 n) noexcept {
  divLoop(outA, a, x, n);
  divLoop(outB, b, y, n);
}

// v is the weight of a: a = 3, b = 1, v = 0.25 gives 2 * 0.25 + 1 = 1.5. For finite inputs v = 0
// yields b, while v = 1 can miss a by the rounding of a - b.
void TALVO_constmixBuffers(f64* out, const f64* a, const f64* b, f64 v, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i)
    out[i] = (a[i] - b[i]) * v + b[i];
}

void TALVO_sqrtBuffer(f64* out, const f64* a, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i)
    out[i] = std::sqrt(a[i]);
}

// Expects v >= 0 as the bound on both sides: with v = 0.5, 0.7 becomes 0.5, -0.9 becomes -0.5 and
// -0.2 stays. Not-a-number needs its own test because it fails both comparisons and would
// otherwise come out as -v.
void TALVO_clampBuffer(f64* out, const f64* a, f64 v, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i)
    out[i] = (a[i] > v || std::isnan(a[i])) ? v : (a[i] >= -v ? a[i] : -v);
}

void TALVO_scale(CTALVOKernelContext* call, f64 value) {
  TALVO_scaleBuffer(call->args[0], call->args[1], value, call->count);
}

// The value is unused, but the parameter stays so that the kernel keeps the common calling form.
void TALVO_mul(CTALVOKernelContext* call, f64 value) {
  (void)value;
  TALVO_mulBuffers(call->args[0], call->args[1], call->args[2], call->count);
}

void TALVO_div(CTALVOKernelContext* call, f64 value) {
  (void)value;
  TALVO_divBuffers(call->args[0], call->args[1], call->args[2], call->count);
}

void TALVO_constmix(CTALVOKernelContext* call, f64 value) {
  TALVO_constmixBuffers(call->args[0], call->args[1], call->args[2], value, call->count);
}

void TALVO_sqrt(CTALVOKernelContext* call, f64 value) {
  (void)value;
  TALVO_sqrtBuffer(call->args[0], call->args[1], call->count);
}

void TALVO_clamp(CTALVOKernelContext* call, f64 value) {
  TALVO_clampBuffer(call->args[0], call->args[1], value, call->count);
}

// The lambda captures nothing, so BODY can use only out, a to d, v and i. A comma outside
// parentheses in BODY would split the macro's arguments; semicolons are fine.
#define KEL_TALVO_ELEMENT(NAME, BODY)                                                                        \
  void NAME(CTALVOKernelContext* call, f64 value) {                                                          \
    elementwise(call, value, [](f64& out, P a, P b, P c, P d, f64 v, u32 i) {                                \
      (void)a, (void)b, (void)c, (void)d, (void)v, (void)i;                                                  \
      BODY;                                                                                                  \
    });                                                                                                      \
  }

// Sums run left to right, which fixes their rounding. In max2 and min2 a failed comparison picks
// b, so a not-a-number in a yields b, while one in b is passed on. addfirst rereads a[0] for each
// element, so a[0] must lie outside out.
KEL_TALVO_ELEMENT(TALVO_copy, out = a[i])
KEL_TALVO_ELEMENT(TALVO_addconst, out = a[i] + v)
KEL_TALVO_ELEMENT(TALVO_addfirst, out = out + a[0])
KEL_TALVO_ELEMENT(TALVO_sum2, out = a[i] + b[i])
KEL_TALVO_ELEMENT(TALVO_sum3, out = a[i] + b[i] + c[i])
KEL_TALVO_ELEMENT(TALVO_sum4, out = a[i] + b[i] + c[i] + d[i])
KEL_TALVO_ELEMENT(TALVO_acc, out = out + a[i])
KEL_TALVO_ELEMENT(TALVO_scaleadd, out = a[i] * v + b[i])
KEL_TALVO_ELEMENT(TALVO_scaleacc, out = out + a[i] * v)
KEL_TALVO_ELEMENT(TALVO_diff, out = a[i] - b[i])
KEL_TALVO_ELEMENT(TALVO_max2, out = a[i] > b[i] ? a[i] : b[i])
KEL_TALVO_ELEMENT(TALVO_max3, const f64 m = a[i] > b[i] ? a[i] : b[i]; out = m > c[i] ? m : c[i])
KEL_TALVO_ELEMENT(TALVO_max4, const f64 m = a[i] > b[i] ? a[i] : b[i];
                  const f64 n = c[i] > d[i] ? c[i] : d[i]; out = m > n ? m : n)
KEL_TALVO_ELEMENT(TALVO_runmax, if (a[i] > out) out = a[i])
KEL_TALVO_ELEMENT(TALVO_min2, out = a[i] < b[i] ? a[i] : b[i])
KEL_TALVO_ELEMENT(TALVO_min3, const f64 m = a[i] < b[i] ? a[i] : b[i]; out = m < c[i] ? m : c[i])
KEL_TALVO_ELEMENT(TALVO_min4, const f64 m = a[i] < b[i] ? a[i] : b[i];
                  const f64 n = c[i] < d[i] ? c[i] : d[i]; out = m < n ? m : n)
KEL_TALVO_ELEMENT(TALVO_weightpair, out = a[i] * c[0] + b[i] * c[1])
KEL_TALVO_ELEMENT(TALVO_sigmix, out = (a[i] - b[i]) * c[i] + b[i])
KEL_TALVO_ELEMENT(TALVO_scalesigmix, out = ((a[i] - b[i]) * c[i] + b[i]) * v)
KEL_TALVO_ELEMENT(TALVO_scalesum2, out = (a[i] + b[i]) * v)
KEL_TALVO_ELEMENT(TALVO_scalesum3, out = (a[i] + b[i] + c[i]) * v)
KEL_TALVO_ELEMENT(TALVO_scaleinplace, out = out * v)
KEL_TALVO_ELEMENT(TALVO_mulinplace, out = out * a[i])
KEL_TALVO_ELEMENT(TALVO_mac, out = out + a[i] * b[i])
KEL_TALVO_ELEMENT(TALVO_abs, out = std::fabs(a[i]))
KEL_TALVO_ELEMENT(TALVO_clear, out = 0.0)
KEL_TALVO_ELEMENT(TALVO_fill, out = v)
KEL_TALVO_ELEMENT(TALVO_fillfirst, out = a[0])

#undef KEL_TALVO_ELEMENT

} // namespace kel

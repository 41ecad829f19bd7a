// One-pole kernels: y = y + k (x - y), the low-pass (1 + a1) / (1 + a1 z^-1),
// its complement x - y, and the complement times g. Only k and g glide; the
// section has a single memory, so no fading copy is needed.

#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Audio/TALVO/detail/TALVOGlideDetail.h"

namespace kel {

namespace {

enum class OnePoleOut { LowPass, HighPass, HighPassGain };

// k and g from the list b0, b1, a1.
void loadOnePole(f64* to, const f64* list, u32 count) {
  const f64 b1 = count > 1 ? list[1] : 0.0;
  const f64 a1 = count > 2 ? list[2] : 0.0;
  to[0] = a1 + 1.0;
  to[1] = b1 / a1;
}

template <OnePoleOut K> inline f64 onePoleOut(f64 x, f64 y, f64 g) {
  if constexpr (K == OnePoleOut::LowPass)
    return y;
  else if constexpr (K == OnePoleOut::HighPass)
    return x - y;
  else
    return g * (x - y);
}

template <OnePoleOut K> void processOnePole(CTALVOKernelContext* call) {
  const u32 n = call->count;
  if (n == 0)
    return;
  f64* out = call->args[0];
  auto* s = reinterpret_cast<CTALVOOnePoleState*>(call->args[1]);
  const f64* in = call->args[2];
  f64 y = s->y;
  u32 i = 0;
  while (i < n && s->glide.remaining > 0) {
    const u32 left = n - i;
    const u32 run = static_cast<u32>(s->glide.remaining) < left ? static_cast<u32>(s->glide.remaining) : left;
    const u32 end = i + run;
    const f64 k = s->coeffs[0];
    const f64 g = s->coeffs[1];
    const f64 tk = s->target[0];
    const f64 tg = s->target[1];
    f64 c = s->glide.c;
    f64 cPrev = s->glide.cPrev;
    const f64 m = s->glide.m;
    for (; i < end; ++i) {
      const f64 x = in[i];
      const f64 wOld = 0.5 + c;
      const f64 wNew = 0.5 - c;
      y += (wOld * k + wNew * tk) * (x - y);
      out[i] = onePoleOut<K>(x, y, wOld * g + wNew * tg);
      const f64 next = m * c - cPrev;
      cPrev = c;
      c = next;
    }
    s->glide.c = c;
    s->glide.cPrev = cPrev;
    detail::talvoAdvanceGlide(*s, run);
  }
  const f64 k = s->coeffs[0];
  const f64 g = s->coeffs[1];
  for (; i < n; ++i) {
    const f64 x = in[i];
    y += k * (x - y);
    out[i] = onePoleOut<K>(x, y, g);
  }
  s->y = y;
}

} // namespace

void TALVO_fltlphp1i(CTALVOKernelContext* call, f64 value) {
  auto* s = reinterpret_cast<CTALVOOnePoleState*>(call->args[0]);
  loadOnePole(s->coeffs, call->args[1], call->count);
  s->y = 0.0;
  s->glide.remaining = 0;
  s->hasPending = 0;
  s->length = talvoGlideLength(0.015, value);
}

void TALVO_fltlphp1u(CTALVOKernelContext* call, f64 /*value*/) {
  auto* s = reinterpret_cast<CTALVOOnePoleState*>(call->args[0]);
  f64 next[2];
  loadOnePole(next, call->args[1], call->count);
  detail::talvoRetarget(*s, next);
}

void TALVO_fltlp1(CTALVOKernelContext* call, f64 /*value*/) {
  processOnePole<OnePoleOut::LowPass>(call);
}
void TALVO_flthp1(CTALVOKernelContext* call, f64 /*value*/) {
  processOnePole<OnePoleOut::HighPass>(call);
}
void TALVO_flthp1g(CTALVOKernelContext* call, f64 /*value*/) {
  processOnePole<OnePoleOut::HighPassGain>(call);
}

} // namespace kel

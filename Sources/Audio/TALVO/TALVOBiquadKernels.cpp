// Biquad kernels: direct form II with a raised-cosine glide between
// coefficient sets. During a glide the main filter runs on coefficients that
// slide from the old set to the new one while a copy of the old filter (the
// fading state) keeps running on the old set; the output slides from the
// copy to the main filter, so neither the coefficients nor the output jump.
// The recursion adds the older memory first: only the newest one's product
// and one addition then wait for the previous sample.

#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Audio/TALVO/detail/TALVOGlideDetail.h"
#include "Audio/Processes/RaisedCosine.h"

#include <cmath>

namespace kel {

namespace {

enum class BiquadNum { Common, LowPass, HighPass, BandPass, Notch };

// The numerator for w = w[t], w1 = w[t-1], w2 = w[t-2]; the fixed numerators
// read only the coefficients they need.
template <BiquadNum K> inline f64 numerator(const f64* b, f64 w, f64 w1, f64 w2) {
  if constexpr (K == BiquadNum::Common)
    return b[0] * w + b[1] * w1 + b[2] * w2;
  else if constexpr (K == BiquadNum::LowPass)
    return b[0] * (w + 2.0 * w1 + w2);
  else if constexpr (K == BiquadNum::HighPass)
    return b[0] * (w - 2.0 * w1 + w2);
  else if constexpr (K == BiquadNum::BandPass)
    return b[0] * (w - w2);
  else
    return b[0] * (w + w2) + b[1] * w1;
}

void loadCoeffs(f64* to, const f64* list, u32 count) {
  f64 c[5] = {};
  for (u32 i = 0; i < 5 && i < count; ++i)
    c[i] = list[i];
  to[0] = c[0];
  to[1] = c[1];
  to[2] = c[2];
  to[3] = -c[3];
  to[4] = -c[4];
}

void copy5(f64* to, const f64* from) {
  for (int i = 0; i < 5; ++i)
    to[i] = from[i];
}

template <BiquadNum K> void processBiquad(CTALVOKernelContext* call) {
  const u32 n = call->count;
  if (n == 0)
    return;
  f64* out = call->args[0];
  auto* s = reinterpret_cast<CTALVOBiquadState*>(call->args[1]);
  const f64* in = call->args[2];
  f64 w1 = s->w[0];
  f64 w2 = s->w[1];
  u32 i = 0;
  while (i < n && s->glide.remaining > 0) {
    const u32 left = n - i;
    const u32 run = static_cast<u32>(s->glide.remaining) < left ? static_cast<u32>(s->glide.remaining) : left;
    const u32 end = i + run;
    f64 cur[5];
    f64 tgt[5];
    copy5(cur, s->coeffs);
    copy5(tgt, s->target);
    f64 f1 = s->wFade[0];
    f64 f2 = s->wFade[1];
    f64 c = s->glide.c;
    f64 cPrev = s->glide.cPrev;
    const f64 m = s->glide.m;
    for (; i < end; ++i) {
      const f64 x = in[i];
      const f64 wOld = 0.5 + c;
      const f64 wNew = 0.5 - c;
      f64 mix[5];
      for (int j = 0; j < 5; ++j)
        mix[j] = wOld * cur[j] + wNew * tgt[j];
      const f64 w = (x + mix[4] * w2) + mix[3] * w1;
      const f64 yMain = numerator<K>(mix, w, w1, w2);
      w2 = w1;
      w1 = w;
      const f64 wf = (x + cur[4] * f2) + cur[3] * f1;
      const f64 yFade = numerator<K>(cur, wf, f1, f2);
      f2 = f1;
      f1 = wf;
      out[i] = wOld * yFade + wNew * yMain;
      const f64 next = m * c - cPrev;
      cPrev = c;
      c = next;
    }
    s->wFade[0] = f1;
    s->wFade[1] = f2;
    s->glide.c = c;
    s->glide.cPrev = cPrev;
    if (detail::talvoAdvanceGlide(*s, run)) {
      s->wFade[0] = w1;
      s->wFade[1] = w2;
    }
  }
  if (i < n) {
    f64 b[5];
    copy5(b, s->coeffs);
    for (; i < n; ++i) {
      const f64 w = (in[i] + b[4] * w2) + b[3] * w1;
      out[i] = numerator<K>(b, w, w1, w2);
      w2 = w1;
      w1 = w;
    }
  }
  s->w[0] = w1;
  s->w[1] = w2;
}

} // namespace

i32 talvoGlideLength(f64 seconds, f64 sampleRate) {
  const f64 samples = seconds * sampleRate;
  if (!(samples >= 1.0))
    return 1;
  return static_cast<i32>(std::lround(samples));
}

void talvoStartGlide(CTALVOGlide& glide, i32 length) {
  const CRaisedCosineStart start = raisedCosineStart(length);
  glide.remaining = length;
  glide.c = start.weight;
  glide.cPrev = start.previousWeight;
  glide.m = start.coefficient;
}

void TALVO_fltbiqi(CTALVOKernelContext* call, f64 value) {
  auto* s = reinterpret_cast<CTALVOBiquadState*>(call->args[0]);
  loadCoeffs(s->coeffs, call->args[1], call->count);
  s->w[0] = s->w[1] = 0.0;
  s->wFade[0] = s->wFade[1] = 0.0;
  s->glide.remaining = 0;
  s->hasPending = 0;
  s->length = talvoGlideLength(0.025, value);
}

void TALVO_fltbiqu(CTALVOKernelContext* call, f64 /*value*/) {
  auto* s = reinterpret_cast<CTALVOBiquadState*>(call->args[0]);
  f64 next[5];
  loadCoeffs(next, call->args[1], call->count);
  if (detail::talvoRetarget(*s, next)) {
    s->wFade[0] = s->w[0];
    s->wFade[1] = s->w[1];
  }
}

void TALVO_fltbiqcommon(CTALVOKernelContext* call, f64 /*value*/) {
  processBiquad<BiquadNum::Common>(call);
}
void TALVO_fltbiqlp(CTALVOKernelContext* call, f64 /*value*/) {
  processBiquad<BiquadNum::LowPass>(call);
}
void TALVO_fltbiqhp(CTALVOKernelContext* call, f64 /*value*/) {
  processBiquad<BiquadNum::HighPass>(call);
}
void TALVO_fltbiqbp(CTALVOKernelContext* call, f64 /*value*/) {
  processBiquad<BiquadNum::BandPass>(call);
}
void TALVO_fltbiqnotch(CTALVOKernelContext* call, f64 /*value*/) {
  processBiquad<BiquadNum::Notch>(call);
}

} // namespace kel

// The two recursions that the saturator and the clipper run per channel, at
// 64 and 512 samples on stereo: the waveshaper (the band saturator's default
// shapes) and the feedback form of the attack/release smoother (the
// clipper's), each as the one-channel kernel called per channel, as the pair
// kernel that runs both channels in one loop, and written plainly (a scalar
// loop per channel on the records, the shapes as calls). Items are channel
// samples, so the rate is per sample.

#include "Audio/TALVO/TALVODynamicsKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kel {
namespace {

constexpr u32 kChannels = 2;
constexpr f64 kRate = 44100.0;

std::vector<f64> signal(u32 n, u32 c, bool level) {
  std::vector<f64> v(n);
  for (u32 i = 0; i < n; ++i) {
    const f64 x = 0.8 * std::sin(0.031 * i + c) * (0.6 + 0.4 * std::sin(0.002 * i));
    v[i] = level ? std::fabs(x) + 1e-3 : x;
  }
  return v;
}

CTALVOSarpexConsts sarpexConsts() {
  CTALVOSarpexConsts k;
  k.offset0 = 0.0, k.gain0 = 1.0, k.norm0 = 1.1, k.kneeStart0 = 0.25, k.kneeWidth0 = 0.75;
  k.offsetDiff = 0.05, k.gainDiff = 0.5, k.normDiff = -0.1, k.kneeStartDiff = 0.1, k.kneeWidthDiff = -0.1;
  k.highpass = onePoleCoefficient(2.0 * std::numbers::pi * 5.0 / kRate);
  k.b0 = 0.02, k.b1 = 0.04, k.b2 = 0.02, k.f1 = 1.6, k.f2 = -0.68;
  return k;
}

// The plain form: the high-pass output form, one sample after the other.
void plainSarpex(f64* out, const f64* in, const CTALVOSarpexConsts& k, CTALVOSarpexState& s, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const f64 a = s.previous + k.f1 * s.a + k.f2 * s.b;
    const f64 z = k.b0 * a + k.b1 * s.a + k.b2 * s.b;
    s.b = s.a;
    s.a = a;
    const f64 lambda = 0.5 + 0.5 * softShape(k.xoverGain * z + k.xoverBias, 0.0, 1.0);
    const f64 g = k.gain0 + lambda * k.gainDiff;
    const f64 o = k.offset0 + lambda * k.offsetDiff;
    const f64 t = k.kneeStart0 + lambda * k.kneeStartDiff;
    const f64 d = k.kneeWidth0 + lambda * k.kneeWidthDiff;
    const f64 nm = k.norm0 + lambda * k.normDiff;
    s.lowpass = s.lowpass + k.lowpass * (in[i] - s.lowpass);
    const f64 y = softShape(g * s.lowpass + o, t, d);
    s.h1 = s.h1 + k.highpass * (y - s.h1);
    const f64 v = nm * (y - s.h1);
    s.h2 = s.h2 + k.highpass * (v - s.h2);
    s.previous = v - s.h2;
    out[i] = s.previous;
  }
}

// Args: block length, form (0 plain, 1 kernel per channel, 2 pair kernel).
void BM_Waveshaper(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const i64 form = state.range(1);
  std::vector<f64> in[kChannels] = {signal(n, 0, false), signal(n, 1, false)};
  std::vector<f64> out[kChannels] = {std::vector<f64>(n), std::vector<f64>(n)};
  const CTALVOSarpexConsts k = sarpexConsts();
  CTALVOSarpexState s[kChannels];
  const TALVOSarpexKernel single = TALVO_sarpexKernel(CTALVOSarpexOutput::kHighPasses);
  const TALVOSarpexPairKernel pair = TALVO_sarpexPairKernel(CTALVOSarpexOutput::kHighPasses);
  for (auto _ : state) {
    if (form == 2) {
      pair(out[0].data(), in[0].data(), k, s[0], out[1].data(), in[1].data(), k, s[1], n);
    } else {
      for (u32 c = 0; c < kChannels; ++c)
        (form == 0 ? plainSarpex : single)(out[c].data(), in[c].data(), k, s[c], n);
    }
    benchmark::DoNotOptimize(out[0][0]);
    benchmark::DoNotOptimize(out[1][0]);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kChannels * n);
}
BENCHMARK(BM_Waveshaper)->ArgNames({"n", "form"})->ArgsProduct({{64, 512}, {0, 1, 2}});

// The clipper's first smoother: 50 ms attack, 150 ms release, slow modes,
// punch 75 %, feedback (time constants doubled), falling-is-attack.
CTALVOEnvelope clipperEnvelope() {
  CTALVOEnvelope e;
  const f64 w = 2.0 * std::numbers::pi / kRate;
  for (int k = 0; k < 4; ++k) {
    e.attack[k] = onePoleCoefficient(std::min(w / (0.05 / (8 >> k)), std::numbers::pi));
    e.release[k] = onePoleCoefficient(w / (0.15 / (8 >> k)));
    e.y[k] = 1.0;
  }
  e.previous = 1.0;
  e.pa0 = 1.0, e.pa1 = -1.0, e.pr0 = 1.0, e.pr1 = -1.0;
  e.w0 = 0.0, e.w1 = 0.5, e.w2 = 1.0;
  e.norm = 1.0 / 2.5;
  return e;
}

// The plain form: falling-is-attack with feedback, one stage after the other.
void plainFeedbackEnvelope(f64* out, const f64* in, CTALVOEnvelope& e, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    f64 x = in[i] / e.previous;
    for (int k = 0; k < 4; ++k) {
      f64& y = e.y[k];
      const f64 g = x > y ? e.pr0 + e.pr1 * y / x : e.pa0 + e.pa1 * x / (1e-15 + y);
      y = y + std::max(g, e.minRate) * (x > y ? e.release[k] : e.attack[k]) * (x - y);
      x = y;
    }
    const f64 avg = e.norm * (e.w0 * e.y[0] + e.w1 * e.y[1] + e.w2 * e.y[2] + e.y[3]);
    out[i] = avg * e.previous;
    e.previous = avg;
  }
}

// Args: block length, form (0 plain, 1 kernel per channel, 2 pair kernel).
void BM_FeedbackSmoother(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const i64 form = state.range(1);
  std::vector<f64> in[kChannels] = {signal(n, 0, true), signal(n, 1, true)};
  std::vector<f64> out[kChannels] = {std::vector<f64>(n), std::vector<f64>(n)};
  CTALVOEnvelope e[kChannels] = {clipperEnvelope(), clipperEnvelope()};
  const TALVOEnvelopeKernel single = TALVO_envelopeKernel(true, true);
  const TALVOEnvelopePairKernel pair = TALVO_envelopePairKernel(true, true);
  for (auto _ : state) {
    if (form == 2) {
      pair(out[0].data(), in[0].data(), e[0], out[1].data(), in[1].data(), e[1], n);
    } else {
      for (u32 c = 0; c < kChannels; ++c)
        (form == 0 ? plainFeedbackEnvelope : single)(out[c].data(), in[c].data(), e[c], n);
    }
    benchmark::DoNotOptimize(out[0][0]);
    benchmark::DoNotOptimize(out[1][0]);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kChannels * n);
}
BENCHMARK(BM_FeedbackSmoother)->ArgNames({"n", "form"})->ArgsProduct({{64, 512}, {0, 1, 2}});

} // namespace
} // namespace kel

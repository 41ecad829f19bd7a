// What a block costs beside what its samples cost: the bundle's three-band
// compressor job (splits at 400 and 4,000 Hz, every band's compressor at 4:1
// above -24 dB, everything else off) over 20 s of stereo drums at 44.1 kHz,
// run through the plug-in's process calls at 64 and at 512 samples a block,
// against the same signal path written plainly: scalar double precision,
// one loop per stage over the block, no graph. What the bundle costs beyond
// the plain form at 512 is its stages' own overhead; what 64 costs beyond 512
// per sample is the graph's per-block plumbing.
//
// Counters: s_per_sample (CPU time of the process calls, with the host's
// copy of each block in and out, over the sample frames, both channels a
// frame) and rt_factor (seconds of audio per second of CPU). The host's own
// thread clock is not used: reading it around every call costs more than a
// short block's plumbing. The plain form's output is compared with the
// bundle's once (max_diff, the largest difference over the 20 s): it is not
// yet the product's output to the sample (its make-up gain and the stages'
// details are this file's reading of the declared graph), so read it as a
// measure of the work, not of the sound.

#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"
#include "CBundleBenchSupport.h"
#include "PlainFilterDesign.h"

#include "Core/CError.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace benchsupport;

constexpr f64 kRate = 44100.0;
constexpr i64 kSeconds = 20;
constexpr f64 kThresholdDb = -24.0;
constexpr f64 kRatio = 4.0;

const std::vector<std::vector<f64>>& drums() {
  static const std::vector<std::vector<f64>> signal = [] {
    std::vector<std::vector<f64>> channels;
    makeDemoDrums(kRate, static_cast<f64>(kSeconds), channels);
    return channels;
  }();
  return signal;
}

//==== the plain form

// Per channel, fourth-order Linkwitz-Riley splits (two Butterworth sections
// each, transposed direct form II) at the low and high frequency, the low
// band through the high split's second-order all-pass. Per band: the
// mean-square detector (two one-pole sections on x^2 at 7 kHz), the stereo
// link (85 % towards the louder channel), the gain curve with its 3 dB
// circular knee, the four-stage attack/release smoother on the gain (20 ms,
// 150 ms) and the make-up gain. Each stage runs over the whole block in its own loop,
// both channels in one loop so that their recursions overlap.
class CPlainBlockCompressor {
public:
  static constexpr u32 kMaxBlock = 512;

  CPlainBlockCompressor() {
    const CSection lowLP = plaindesign::butterworth(kRate, 400.0, false);
    const CSection lowHP = plaindesign::butterworth(kRate, 400.0, true);
    const CSection highLP = plaindesign::butterworth(kRate, 4000.0, false);
    const CSection highHP = plaindesign::butterworth(kRate, 4000.0, true);
    for (u32 c = 0; c < 2; ++c) {
      lowLP_[0][c].c = lowLP_[1][c].c = lowLP;
      lowHP_[0][c].c = lowHP_[1][c].c = lowHP;
      highLP_[0][c].c = highLP_[1][c].c = highLP;
      highHP_[0][c].c = highHP_[1][c].c = highHP;
      align_[c].c = plaindesign::allpass(kRate, 4000.0);
    }
    detector_ = onePole(2.0 * std::numbers::pi * 7000.0 / kRate);
    const f64 w = 2.0 * std::numbers::pi / kRate;
    for (int k = 0; k < 4; ++k) {
      attack_[k] = onePole(std::min(w / (0.5 * 0.02 / (8 >> k)), std::numbers::pi));
      release_[k] = onePole(w / (0.5 * 0.15 / (8 >> k)));
    }
    // The gain curve: 4:1, knee 3 dB starting 1.5 dB below the threshold.
    slope_ = 1.0 / kRatio - 1.0;
    kneeStart_ = -1.5;
    const f64 a = std::numbers::pi / 2.0 - std::atan(-slope_) / 2.0;
    centre_ = std::tan(a) * kneeStart_;
    kneeEnd_ = kneeStart_ - std::sin(2.0 * a) * centre_;
    unchangedBelow_ = std::exp((kThresholdDb + kneeStart_) * kNeperPerDb) * (1.0 - 1e-9);
    makeup_ = std::exp(-slope_ * kThresholdDb * 0.5 * kNeperPerDb);
  }

  // n <= kMaxBlock samples of in[0], in[1] into out[0], out[1].
  void process(const f64* const* in, f64* const* out, u32 n) noexcept {
    f64 low[2][kMaxBlock], rest[2][kMaxBlock], mid[2][kMaxBlock], high[2][kMaxBlock];
    section2(lowLP_[0], in, low, n);
    section2(lowLP_[1], low, low, n);
    section2(align_, low, low, n);
    section2(lowHP_[0], in, rest, n);
    section2(lowHP_[1], rest, rest, n);
    section2(highLP_[0], rest, mid, n);
    section2(highLP_[1], mid, mid, n);
    section2(highHP_[0], rest, high, n);
    section2(highHP_[1], high, high, n);
    for (u32 i = 0; i < n; ++i)
      out[0][i] = out[1][i] = 0.0;
    f64 (*bands[3])[kMaxBlock] = {low, mid, high};
    for (u32 b = 0; b < 3; ++b)
      compress(b, bands[b], out, n);
  }

private:
  static constexpr f64 kDbPerNeper = 8.685889638065037;
  static constexpr f64 kNeperPerDb = 0.11512925464970228;

  using CSection = plaindesign::CPlainSection;
  struct CBiquad {
    CSection c;
    f64 z1 = 0.0, z2 = 0.0;
  };

  static f64 onePole(f64 w) {
    const f64 c = std::cos(w);
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
  }
  // One section over both channels; out may be in.
  template <class In, class Out> static void section2(CBiquad* q, const In& in, Out& out, u32 n) noexcept {
    const CSection s = q[0].c;
    f64 z1a = q[0].z1, z2a = q[0].z2, z1b = q[1].z1, z2b = q[1].z2;
    for (u32 i = 0; i < n; ++i) {
      const f64 xa = in[0][i];
      const f64 xb = in[1][i];
      const f64 ya = s.b0 * xa + z1a;
      const f64 yb = s.b0 * xb + z1b;
      z1a = s.b1 * xa - s.a1 * ya + z2a;
      z1b = s.b1 * xb - s.a1 * yb + z2b;
      z2a = s.b2 * xa - s.a2 * ya;
      z2b = s.b2 * xb - s.a2 * yb;
      out[0][i] = ya;
      out[1][i] = yb;
    }
    q[0].z1 = z1a, q[0].z2 = z2a, q[1].z1 = z1b, q[1].z2 = z2b;
  }

  // The four stages in series on the gain, attacking while it falls below a
  // stage ("slow" modes: the rate factor 1 - smaller / larger); the output
  // weighs the stages as 50 % punch does.
  f64 smooth(f64 x, f64* y) const noexcept {
    for (int k = 0; k < 4; ++k) {
      if (x > y[k]) {
        const f64 g = 1.0 - y[k] / x;
        y[k] += (g > 0.2 ? g : 0.2) * release_[k] * (x - y[k]);
      } else {
        const f64 g = 1.0 - x / (1e-15 + y[k]);
        y[k] += (g > 0.2 ? g : 0.2) * attack_[k] * (x - y[k]);
      }
      x = y[k];
    }
    return (0.5 * y[0] + y[1] + y[2] + y[3]) / 3.5;
  }

  void compress(u32 b, const f64 (*band)[kMaxBlock], f64* const* out, u32 n) noexcept {
    f64 level[2][kMaxBlock];
    f64 s1a = s1_[b][0], s2a = s2_[b][0], s1b = s1_[b][1], s2b = s2_[b][1];
    const f64 a = detector_;
    for (u32 i = 0; i < n; ++i) {
      const f64 xa = band[0][i];
      const f64 xb = band[1][i];
      s1a += a * (xa * xa - s1a);
      s1b += a * (xb * xb - s1b);
      s2a += a * (s1a - s2a);
      s2b += a * (s1b - s2b);
      level[0][i] = std::sqrt(s2a) + 1e-15;
      level[1][i] = std::sqrt(s2b) + 1e-15;
    }
    s1_[b][0] = s1a, s2_[b][0] = s2a, s1_[b][1] = s1b, s2_[b][1] = s2b;
    for (u32 i = 0; i < n; ++i) {
      const f64 louder = std::max(level[0][i], level[1][i]);
      level[0][i] += (louder - level[0][i]) * 0.85;
      level[1][i] += (louder - level[1][i]) * 0.85;
    }
    for (u32 c = 0; c < 2; ++c)
      for (u32 i = 0; i < n; ++i) {
        const f64 l = level[c][i];
        f64 g = 1.0;
        if (!(l < unchangedBelow_)) {
          const f64 v = std::log(l) * kDbPerNeper - kThresholdDb;
          f64 change = 0.0;
          if (v > kneeStart_) {
            const f64 r = v - kneeStart_;
            change = v >= kneeEnd_ ? slope_ * v : centre_ + std::sqrt(centre_ * centre_ - r * r);
          }
          g = change == 0.0 ? 1.0 : std::exp(change * kNeperPerDb);
        }
        level[c][i] = g;
      }
    f64* ya = y_[b][0];
    f64* yb = y_[b][1];
    for (u32 i = 0; i < n; ++i) {
      const f64 ga = smooth(level[0][i], ya);
      const f64 gb = smooth(level[1][i], yb);
      out[0][i] += band[0][i] * ga * makeup_;
      out[1][i] += band[1][i] * gb * makeup_;
    }
  }

  CBiquad lowLP_[2][2], lowHP_[2][2], highLP_[2][2], highHP_[2][2], align_[2];
  f64 s1_[3][2] = {}, s2_[3][2] = {};
  f64 y_[3][2][4] = {{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}, {{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}, {{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}};
  f64 detector_ = 0.0;
  f64 attack_[4] = {}, release_[4] = {};
  f64 slope_ = 0.0, kneeStart_ = 0.0, centre_ = 0.0, kneeEnd_ = 0.0, unchangedBelow_ = 0.0, makeup_ = 1.0;
};

//==== the runs

// One pass over the 20 s in blocks of block samples; collects the output
// when collected is not null.
template <class Render>
void renderAll(i32 block, Render&& render, std::vector<std::vector<f64>>* collected) {
  const auto& input = drums();
  f64 outA[CPlainBlockCompressor::kMaxBlock], outB[CPlainBlockCompressor::kMaxBlock];
  f64* out[2] = {outA, outB};
  const i64 length = static_cast<i64>(input[0].size());
  for (i64 at = 0; at + block <= length; at += block) {
    const f64* in[2] = {input[0].data() + at, input[1].data() + at};
    render(in, out, block, at);
    benchmark::DoNotOptimize(outA[0]);
    if (collected != nullptr)
      for (u32 c = 0; c < 2; ++c)
        (*collected)[c].insert((*collected)[c].end(), out[c], out[c] + block);
  }
}

void report(benchmark::State& state, i32 block) {
  const f64 frames = static_cast<f64>((kSeconds * static_cast<i64>(kRate)) / block * block);
  state.counters["s_per_sample"] = benchmark::Counter(frames * static_cast<f64>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rt_factor"] = benchmark::Counter(static_cast<f64>(kSeconds) * static_cast<f64>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_BundleBlockCost(benchmark::State& state) {
  const i32 block = static_cast<i32>(state.range(0));
  CVST3HostPlugin plugin;
  makeCompressorJob(plugin, kRate, block, u"-24", "-24.0");
  auto render = [&plugin](const f64* const* in, f64* const* out, i32 n, i64 at) {
    plugin.renderBlock(in, nullptr, out, n, at, nullptr, 0);
  };
  for (auto _ : state)
    renderAll(block, render, nullptr);
  report(state, block);
}
BENCHMARK(BM_BundleBlockCost)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_PlainBlockCompressor(benchmark::State& state) {
  const i32 block = static_cast<i32>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    CPlainBlockCompressor job;
    state.ResumeTiming();
    renderAll(block, [&job](const f64* const* in, f64* const* out, i32 n, i64) {
      job.process(in, out, static_cast<u32>(n));
    }, nullptr);
  }
  report(state, block);
  // Once: how far the plain form is from the bundle's output.
  std::vector<std::vector<f64>> plain(2), ours(2);
  CPlainBlockCompressor job;
  renderAll(block, [&job](const f64* const* in, f64* const* out, i32 n, i64) {
    job.process(in, out, static_cast<u32>(n));
  }, &plain);
  CVST3HostPlugin plugin;
  makeCompressorJob(plugin, kRate, block, u"-24", "-24.0");
  renderAll(block, [&plugin](const f64* const* in, f64* const* out, i32 n, i64 at) {
    plugin.renderBlock(in, nullptr, out, n, at, nullptr, 0);
  }, &ours);
  f64 diff = 0.0;
  for (u32 c = 0; c < 2; ++c)
    for (size_t i = 0; i < plain[c].size(); ++i)
      diff = std::max(diff, std::abs(plain[c][i] - ours[c][i]));
  state.counters["max_diff"] = diff;
}
BENCHMARK(BM_PlainBlockCompressor)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kel

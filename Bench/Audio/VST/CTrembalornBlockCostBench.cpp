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
// bundle's once (max_diff, the largest difference over the 20 s): it is the
// product's sound for the job, so max_diff stays at rounding (about 1e-12);
// anything larger means the two no longer do the same work.

#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"
#include "Support/CBundleBenchSupport.h"
#include "Support/CPlainBlockCompressor.h"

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

const std::vector<std::vector<f64>>& drums() {
  static const std::vector<std::vector<f64>> signal = [] {
    std::vector<std::vector<f64>> channels;
    makeDemoDrums(kRate, static_cast<f64>(kSeconds), channels);
    return channels;
  }();
  return signal;
}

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

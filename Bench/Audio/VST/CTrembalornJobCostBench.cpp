// What the optional stages cost on top of the three-band compressor job
// (splits at 400 and 4,000 Hz, every band's compressor at 4:1 above -24 dB,
// everything else off) over 20 s of stereo drums at 44.1 kHz, through the
// plug-in's process calls at 64 and 512 samples a block: the job alone, the
// job with every band's saturator on (its default mode and drive), the job
// with the output clipper on, and the job oversampled 8X (the linear-phase
// filters, the default).
//
// Counters: s_per_sample (CPU time of the process calls, the host's copy of
// each block in and out included, over the sample frames) and x_job, the
// cost over the plain job's at the same block size. Each run times the plain
// job again in the same program, alternating passes with its own, and takes
// each one's fastest pass: a busy machine then slows both alike and the ratio
// holds. The speed goals: the saturator and the clipper at most x_job 2 (each
// at most doubles the job), 8X at most x_job 8.

#include "Support/CBundleBenchSupport.h"
#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace kel {
namespace {

using namespace benchsupport;

constexpr f64 kRate = 44100.0;
constexpr i64 kSeconds = 20;
constexpr i32 kMaxBlock = 512;

enum class CJob : i32 { kComp3b, kSaturation, kClipper, kOversampled8 };

const std::vector<std::vector<f64>>& drums() {
  static const std::vector<std::vector<f64>> signal = [] {
    std::vector<std::vector<f64>> channels;
    makeDemoDrums(kRate, static_cast<f64>(kSeconds), channels);
    return channels;
  }();
  return signal;
}

// The compressor job with job's extra stage on.
void makeJob(CVST3HostPlugin& plugin, CJob job, i32 block) {
  makeCompressorJob(plugin, kRate, block, u"-24", "-24.0");
  switch (job) {
  case CJob::kComp3b:
    break;
  case CJob::kSaturation:
    for (const Steinberg::Vst::ParamID enable : {16u, 25u, 34u}) // 1S<n>Enab
      plugin.setParameter(enable, 1.0);
    break;
  case CJob::kClipper:
    plugin.setParameter(4, 1.0); // "Clipper"
    break;
  case CJob::kOversampled8:
    setByText(plugin, 1, u"8X", "8X"); // "Oversmp"
    break;
  }
}

f64 threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<f64>(t.tv_sec) + 1e-9 * static_cast<f64>(t.tv_nsec);
}

// One pass over the 20 s in blocks of block samples; its thread CPU time.
f64 renderPass(CVST3HostPlugin& plugin, i32 block) {
  const auto& input = drums();
  f64 outA[kMaxBlock], outB[kMaxBlock];
  f64* out[2] = {outA, outB};
  const i64 length = static_cast<i64>(input[0].size());
  const f64 started = threadSeconds();
  for (i64 at = 0; at + block <= length; at += block) {
    const f64* in[2] = {input[0].data() + at, input[1].data() + at};
    plugin.renderBlock(in, nullptr, out, block, at, nullptr, 0);
    benchmark::DoNotOptimize(outA[0]);
  }
  return threadSeconds() - started;
}

// Args: block length, job.
void BM_JobCost(benchmark::State& state) {
  const i32 block = static_cast<i32>(state.range(0));
  const CJob job = static_cast<CJob>(state.range(1));
  CVST3HostPlugin plugin;
  makeJob(plugin, job, block);
  CVST3HostPlugin plain;
  makeJob(plain, CJob::kComp3b, block);
  // The first pass builds the stages and plans the transforms.
  renderPass(plugin, block);
  renderPass(plain, block);
  f64 best = 1e300;
  f64 bestPlain = 1e300;
  for (auto _ : state) {
    best = std::min(best, renderPass(plugin, block));
    state.PauseTiming();
    bestPlain = std::min(bestPlain, renderPass(plain, block));
    state.ResumeTiming();
  }
  const f64 frames = static_cast<f64>((kSeconds * static_cast<i64>(kRate)) / block * block);
  state.counters["s_per_sample"] = best / frames;
  state.counters["x_job"] = best / bestPlain;
}
BENCHMARK(BM_JobCost)
    ->ArgNames({"b", "job"})
    ->ArgsProduct({{64, 512},
                   {static_cast<int>(CJob::kComp3b), static_cast<int>(CJob::kSaturation),
                    static_cast<int>(CJob::kClipper), static_cast<int>(CJob::kOversampled8)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace kel

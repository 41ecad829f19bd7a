// A host input channel's way into the graph at 64 and 512 samples: denormal
// noise added, then the samples made finite and bounded. Written plainly
// (the noise, then the bound's select per sample), as two passes (the noise
// routine, then the bound's routine) and as the one pass of the bounded
// noise routine. Items are samples, so the rate is per sample.

#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Graph/CAudioInputBound.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace kel {
namespace {

// Args: block length, form (0 plain, 1 two passes, 2 one pass).
void BM_InputNoise(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const i64 form = state.range(1);
  std::vector<f64> in(n);
  for (u32 i = 0; i < n; ++i)
    in[i] = 0.8 * std::sin(0.031 * i);
  std::vector<f64> out(n);
  CDenormalNoiseState noise = makeDenormalNoiseState();
  for (auto _ : state) {
    if (form == 2) {
      addDenormalNoiseBounded(noise, in.data(), out.data(), n, kInputSampleBound);
    } else {
      addDenormalNoise(noise, in.data(), out.data(), n);
      if (form == 1)
        boundInputSamples(out.data(), n);
      else
        for (u32 i = 0; i < n; ++i)
          out[i] = boundInputSample(out[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * n);
}

BENCHMARK(BM_InputNoise)->ArgsProduct({{64, 512}, {0, 1, 2}});

} // namespace
} // namespace kel

// A three-band crossover of 24 dB per octave at 400 and 4,000 Hz on stereo,
// every band passing its input through and the bands summed at the consumer:
// through the processing graph (the multiband process with its split
// switches, all-pass bank and IIR filter modules, from the declarations of
// "xover-shared.xml"), as the same nine sections per channel in plain scalar
// direct-form loops, and as the nine sections in the two-lane kernel form on
// interleaved stereo. Items are channel samples.

#include "Audio/TALVO/TALVOFilterKernels.h"
#include "CBenchGraphInstance.h"
#include "TALVO/TALVOBenchSupport.h"
#include "Core/IO/CResourceMap.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kel {

extern const CEmbeddedResource gBenchAudioDocuments[];

namespace {

constexpr f64 kRate = 48000.0;
constexpr u32 kChannels = 2;

// The crossover of "xover-shared.xml" in an instance of its own.
class CCrossoverGraph : public benchgraph::CBenchGraphInstance {
public:
  CCrossoverGraph() : CBenchGraphInstance(registered()) {
    // A table, so that making the input costs little beside the filters.
    static const std::vector<f64> table = [] {
      std::vector<f64> v(4096);
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(0.01 * static_cast<f64>(i));
      return v;
    }();
    run("audio.modBand", "plugin.modBand", kChannels, kRate,
        [](u32 code, u64 t) { return table[(t + code * 100) % 4096]; });
  }

private:
  static const char* registered() {
    static const bool done = [] {
      CResourceMap::registerResources(gBenchAudioDocuments);
      return true;
    }();
    (void)done;
    return "xover-shared.xml";
  }
};

void BM_CrossoverGraph(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  CCrossoverGraph graph;
  graph.driver().runBlocks(n, 4);
  for (auto _ : state)
    graph.driver().runBlock(n);
  state.SetItemsProcessed(state.iterations() * n * kChannels);
}
BENCHMARK(BM_CrossoverGraph)->Arg(64)->Arg(512)->ArgName("n");

// The nine sections of the crossover: Linkwitz-Riley low- and high-pass at
// 400 Hz (two sections each), the all-pass at 4,000 Hz, Linkwitz-Riley low-
// and high-pass at 4,000 Hz (two sections each). b0, b1, b2, a1, a2.
using CSection = std::array<f64, 5>;
std::array<CSection, 5> crossoverSections() {
  auto rbj = [](f64 hz, int kind) {
    const f64 w = 2.0 * 3.141592653589793 * hz / kRate;
    const f64 alpha = std::sin(w) / (2.0 * 0.7071);
    const f64 c = std::cos(w);
    const f64 a0 = 1.0 + alpha;
    if (kind == 0)
      return CSection{(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    if (kind == 1)
      return CSection{(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
    return CSection{(1 - alpha) / a0, -2 * c / a0, 1.0, -2 * c / a0, (1 - alpha) / a0};
  };
  return {rbj(400, 0), rbj(400, 1), rbj(4000, 2), rbj(4000, 0), rbj(4000, 1)};
}

// Baseline: per channel, direct form I sections one after another, bands summed.
void BM_CrossoverPlainLoop(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const auto sec = crossoverSections();
  struct Memory {
    f64 x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  auto section = [](const CSection& c, Memory& m, const f64* in, f64* out, u32 count) {
    for (u32 i = 0; i < count; ++i) {
      const f64 x = in[i];
      const f64 y = c[0] * x + c[1] * m.x1 + c[2] * m.x2 - c[3] * m.y1 - c[4] * m.y2;
      m.x2 = m.x1;
      m.x1 = x;
      m.y2 = m.y1;
      m.y1 = y;
      out[i] = y;
    }
  };
  std::vector<std::array<Memory, 9>> memories(kChannels);
  std::vector<f64> in(n), low(n), high(n), mid(n), top(n), sum(n);
  for (u32 i = 0; i < n; ++i)
    in[i] = std::sin(0.01 * i);
  for (auto _ : state) {
    for (auto& m : memories) {
      section(sec[0], m[0], in.data(), low.data(), n);
      section(sec[0], m[1], low.data(), low.data(), n);
      section(sec[2], m[2], low.data(), low.data(), n);
      section(sec[1], m[3], in.data(), high.data(), n);
      section(sec[1], m[4], high.data(), high.data(), n);
      section(sec[3], m[5], high.data(), mid.data(), n);
      section(sec[3], m[6], mid.data(), mid.data(), n);
      section(sec[4], m[7], high.data(), top.data(), n);
      section(sec[4], m[8], top.data(), top.data(), n);
      for (u32 i = 0; i < n; ++i)
        sum[i] = low[i] + mid[i] + top[i];
      benchmark::DoNotOptimize(sum.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kChannels);
}
BENCHMARK(BM_CrossoverPlainLoop)->Arg(64)->Arg(512)->ArgName("n");

// The nine sections in the two-lane kernel form on interleaved stereo.
void BM_CrossoverLanes(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const auto sec = crossoverSections();
  std::array<CTALVOBiquadLanesState, 9> states{};
  const int kinds[9] = {0, 0, 2, 1, 1, 3, 3, 4, 4};
  for (int k = 0; k < 9; ++k) {
    std::vector<f64> coeffs(sec[kinds[k]].begin(), sec[kinds[k]].end());
    talvobench::callKernel(&TALVO_fltbiqli, 5, &states[k], coeffs.data(), nullptr, kRate);
  }
  auto run = [&](int k, const f64* in, f64* out) {
    talvobench::callKernel(&TALVO_fltbiqcommon2, n, out, &states[k], in, 0.0);
  };
  const std::size_t size = static_cast<std::size_t>(n) * kChannels;
  std::vector<f64> in(size), low(size), high(size), mid(size), top(size), sum(size);
  for (std::size_t i = 0; i < size; ++i)
    in[i] = std::sin(0.01 * static_cast<f64>(i / 2) + static_cast<f64>(i % 2));
  for (auto _ : state) {
    run(0, in.data(), low.data());
    run(1, low.data(), low.data());
    run(2, low.data(), low.data());
    run(3, in.data(), high.data());
    run(4, high.data(), high.data());
    run(5, high.data(), mid.data());
    run(6, mid.data(), mid.data());
    run(7, high.data(), top.data());
    run(8, top.data(), top.data());
    for (std::size_t i = 0; i < size; ++i)
      sum[i] = low[i] + mid[i] + top[i];
    benchmark::DoNotOptimize(sum.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kChannels);
}
BENCHMARK(BM_CrossoverLanes)->Arg(64)->Arg(512)->ArgName("n");

} // namespace
} // namespace kel

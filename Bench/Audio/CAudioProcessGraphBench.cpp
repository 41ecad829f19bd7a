// The processing graph's own cost: a chain of 16 pass-through and 16 gain
// processes (alternating) over stereo blocks of 64 and 512 samples, beside a
// plain loop doing the same arithmetic on plain arrays. The counter
// "per_process" is the time per process and block; the graph's own cost is
// the difference between the two benchmarks, divided over the 32 processes.

#include "../../Tests/Audio/CAudioGraphTestProcesses.h"
#include "Audio/CAudioBufferPool.h"
#include "Audio/CAudioProcessBase.h"
#include "Platform/CDenormalGuard.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace kel {
namespace {

constexpr i32 kPairs = 16;
constexpr i32 kProcesses = 2 * kPairs;
constexpr u32 kChannels = 2;
constexpr f64 kGain = 0.999;

std::vector<f64> makeInput(u32 n) {
  std::vector<f64> x(n);
  for (u32 i = 0; i < n; ++i)
    x[i] = static_cast<f64>((i * 37) % 101) / 101.0 - 0.5;
  return x;
}

void setPerProcess(benchmark::State& state) {
  state.counters["per_process"] = benchmark::Counter(static_cast<double>(state.iterations()) * kProcesses,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GraphChain(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  graphtest::CGraphBlockDriver driver;
  std::vector<CAudioProcessBase*> chain;
  for (i32 i = 0; i < kPairs; ++i) {
    chain.push_back(driver.add(new graphtest::CTestPassThrough, "through"));
    chain.push_back(driver.add(new graphtest::CTestGain(kGain), "gain"));
  }
  for (i32 i = 0; i + 1 < kProcesses; ++i)
    chain[static_cast<std::size_t>(i)]->addOutputLink(chain[static_cast<std::size_t>(i) + 1], 0, 0);
  CAudioProcessLink* input = chain.front()->addInputConnection(0, 0);
  const CAudioLayoutEntry layout[kChannels] = {{0, 0, 0}, {1, 0, 0}};
  input->setLayout(layout, kChannels, 48000.0);
  const std::vector<f64> x = makeInput(n);
  auto runBlock = [&] {
    CDenormalGuard guard;
    for (u32 c = 0; c < kChannels; ++c) {
      f64* buffer = driver.pool().allocSamples(n);
      std::memcpy(buffer, x.data(), sizeof(f64) * n);
      input->getChannel(c).buffer = buffer;
    }
    input->setSampleCount(n);
    for (CAudioProcessBase* p : chain) {
      p->gatherInputs();
      p->process();
      p->releaseBuffers();
    }
  };
  runBlock(); // first block: layouts travel, the lists warm up
  for (auto _ : state) {
    runBlock();
    benchmark::ClobberMemory();
  }
  setPerProcess(state);
}
BENCHMARK(BM_GraphChain)->Arg(64)->Arg(512);

// The same arithmetic without the graph: the input copied into two buffers,
// then 16 gains, each into a fresh buffer.
void BM_PlainChain(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const std::vector<f64> x = makeInput(n);
  std::vector<f64> buffers[kChannels][2];
  for (auto& channel : buffers)
    for (auto& b : channel)
      b.resize(n);
  for (auto _ : state) {
    CDenormalGuard guard;
    for (u32 c = 0; c < kChannels; ++c) {
      std::memcpy(buffers[c][0].data(), x.data(), sizeof(f64) * n);
      for (i32 g = 0; g < kPairs; ++g) {
        const f64* src = buffers[c][g & 1].data();
        f64* dst = buffers[c][(g + 1) & 1].data();
        for (u32 s = 0; s < n; ++s)
          dst[s] = src[s] * kGain;
      }
    }
    benchmark::DoNotOptimize(buffers[0][0].data());
    benchmark::DoNotOptimize(buffers[1][0].data());
    benchmark::ClobberMemory();
  }
  setPerProcess(state);
}
BENCHMARK(BM_PlainChain)->Arg(64)->Arg(512);

} // namespace
} // namespace kel

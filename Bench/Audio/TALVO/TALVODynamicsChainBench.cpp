// One band's compressor chain on stereo at 64 and 512 samples: the attack/
// release smoother over the level, the gain curve and the product with the
// audio, as three kernel calls per channel and block, and as three terminal
// processes run by the graph, each beside the same arithmetic written as one
// plain loop per channel. Items are channel samples, so the rate is per sample.

#include "Support/CAudioGraphTestProcesses.h"
#include "Audio/Processes/CModAlphaComp.h"
#include "Audio/Processes/CModAlphaEnv.h"
#include "Audio/Processes/CModMult.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Audio/TALVO/TALVOElementKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace kel {
namespace {

constexpr u32 kChannels = 2;
constexpr f64 kRate = 48000.0;

// The band compressor: 10 ms attack, 250 ms release, both "Normal", punch
// 100 %; -12 dB, 2:1, knee 6 dB.
CTALVOEnvelope compressorEnvelope() {
  CTALVOEnvelope e;
  const f64 w = 2.0 * std::numbers::pi / kRate;
  for (int k = 0; k < 4; ++k) {
    e.attack[k] = onePoleCoefficient(std::min(w / (0.01 / (8 >> k)), std::numbers::pi));
    e.release[k] = onePoleCoefficient(w / (0.25 / (8 >> k)));
  }
  e.pa0 = 0.0, e.pa1 = 1.0, e.pr0 = 0.0, e.pr1 = 1.0;
  e.w0 = e.w1 = e.w2 = 0.0;
  e.norm = 1.0;
  e.minRate = 0.2;
  return e;
}

CTALVOGainCurve compressorCurve() {
  return makeGainCurve(-12.0, 0.5, 6.0);
}

struct CChannel {
  std::vector<f64> audio, level, envelope, gain, out;
  CTALVOEnvelope state = compressorEnvelope();
};

std::vector<CChannel> makeChannels(u32 n) {
  std::vector<CChannel> channels(kChannels);
  for (u32 c = 0; c < kChannels; ++c) {
    CChannel& ch = channels[c];
    ch.audio.resize(n);
    ch.level.resize(n);
    ch.envelope.resize(n);
    ch.gain.resize(n);
    ch.out.resize(n);
    for (u32 i = 0; i < n; ++i) {
      ch.audio[i] = 0.8 * std::sin(0.031 * i + c) * (0.6 + 0.4 * std::sin(0.002 * i));
      ch.level[i] = std::fabs(ch.audio[i]) + 1e-15;
    }
  }
  return channels;
}

void BM_CompressorChainKernels(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  std::vector<CChannel> channels = makeChannels(n);
  const CTALVOGainCurve curve = compressorCurve();
  const TALVOEnvelopeKernel envelope = TALVO_envelopeKernel(false, false);
  const TALVOGainCurveKernel gain = TALVO_gainCurveKernel(false, false);
  for (auto _ : state) {
    for (CChannel& ch : channels) {
      envelope(ch.envelope.data(), ch.level.data(), ch.state, n);
      gain(ch.gain.data(), ch.envelope.data(), curve, n);
      TALVO_mulBuffers(ch.out.data(), ch.audio.data(), ch.gain.data(), n);
      benchmark::DoNotOptimize(ch.out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kChannels);
}
BENCHMARK(BM_CompressorChainKernels)->Arg(64)->Arg(512)->ArgName("n");

// The same arithmetic, one loop per channel, the stages in locals.
void runPlainLoop(benchmark::State& state, const CTALVOEnvelope& settings, const CTALVOGainCurve& c) {
  const u32 n = static_cast<u32>(state.range(0));
  std::vector<CChannel> channels = makeChannels(n);
  for (CChannel& ch : channels)
    ch.state = settings;
  for (auto _ : state) {
    for (CChannel& ch : channels) {
      CTALVOEnvelope& e = ch.state;
      f64 y0 = e.y[0], y1 = e.y[1], y2 = e.y[2], y3 = e.y[3];
      const auto stage = [&e](f64 x, f64& y, int k) {
        if (x >= y) {
          const f64 g = e.pa0 + e.pa1 * y / (1e-15 + x);
          y = y + (g > e.minRate ? g : e.minRate) * e.attack[k] * (x - y);
        } else {
          const f64 g = e.pr0 + e.pr1 * x / y;
          y = y + (g > e.minRate ? g : e.minRate) * e.release[k] * (x - y);
        }
      };
      for (u32 i = 0; i < n; ++i) {
        stage(ch.level[i], y0, 0);
        stage(y0, y1, 1);
        stage(y1, y2, 2);
        stage(y2, y3, 3);
        const f64 level = e.norm * (e.w0 * y0 + e.w1 * y1 + e.w2 * y2 + y3);
        const f64 v = std::log(level) * kDbPerNeper - c.threshold;
        f64 g = 0.0;
        if (v > c.kneeStart) {
          const f64 r = v - c.kneeStart;
          g = v >= c.kneeEnd ? c.slope * v : c.centre + std::sqrt(c.radiusSquared - r * r);
        }
        ch.out[i] = ch.audio[i] * std::exp(g * kNeperPerDb);
      }
      e.y[0] = y0, e.y[1] = y1, e.y[2] = y2, e.y[3] = y3;
      benchmark::DoNotOptimize(ch.out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * kChannels);
}

void BM_CompressorChainPlainLoop(benchmark::State& state) {
  runPlainLoop(state, compressorEnvelope(), compressorCurve());
}
BENCHMARK(BM_CompressorChainPlainLoop)->Arg(64)->Arg(512)->ArgName("n");

//==== the chain as the graph runs it

// Delivers buffers filled once, by reference, as an upstream process would.
class CBlockSource : public CAudioProcessBase {
public:
  CBlockSource(std::vector<std::vector<f64>> channels) : channels_(std::move(channels)) {}
  CError* init() override {
    CAudioLayoutEntry layout[kChannels];
    for (u32 c = 0; c < kChannels; ++c)
      layout[c] = {c, 0, 0};
    setOutputLayout(layout, kChannels, kRate);
    return nullptr;
  }
  void process() noexcept override {
    const u32 n = static_cast<u32>(channels_[0].size());
    for (u32 c = 0; c < kChannels; ++c) {
      if (held_[c] == nullptr) {
        held_[c] = getBufferPool()->allocSamples(n);
        std::copy(channels_[c].begin(), channels_[c].end(), held_[c]);
      }
      CAudioBufferPool::addRef(held_[c]);
      deliverOutput(c, held_[c], n);
    }
  }
  void releaseHeld() {
    for (f64*& buffer : held_)
      if (buffer != nullptr)
        CAudioBufferPool::release(buffer), buffer = nullptr;
  }

private:
  std::vector<std::vector<f64>> channels_;
  f64* held_[kChannels] = {};
};

// The smoother, gain computer and multiplier as terminal processes (their
// slots without parameters: 10 ms and 250 ms "Normal", punch 100 %; 0 dB,
// ratio value 1, knee 6 dB), audio and level delivered by reference.
void BM_CompressorChainModules(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const std::vector<CChannel> signals = makeChannels(n);
  graphtest::CGraphBlockDriver driver;
  auto* audio = driver.add(new CBlockSource({signals[0].audio, signals[1].audio}), "audio");
  auto* level = driver.add(new CBlockSource({signals[0].level, signals[1].level}), "level");
  auto* env = driver.add(new CModAlphaEnv, "env");
  auto* comp = driver.add(new CModAlphaComp, "comp");
  auto* mult = driver.add(new CModMult, "mult");
  auto* sink = driver.add(new graphtest::CTestPassThrough, "sink");
  level->addOutputLink(env, 0, 0);
  env->addOutputLink(comp, 0, 0);
  audio->addOutputLink(mult, 0, 0);
  comp->addOutputLink(mult, 1, 0);
  mult->addOutputLink(sink, 0, 0);
  driver.runBlocks(n, 4);
  for (auto _ : state)
    driver.runBlock(n);
  state.SetItemsProcessed(state.iterations() * n * kChannels);
  audio->releaseHeld();
  level->releaseHeld();
}
BENCHMARK(BM_CompressorChainModules)->Arg(64)->Arg(512)->ArgName("n");

void BM_CompressorChainModulesPlainLoop(benchmark::State& state) {
  const CTALVOEnvelope e = compressorEnvelope();
  // The slots' values without parameters.
  const CTALVOGainCurve c = makeGainCurve(0.0, 1.0, 6.0);
  runPlainLoop(state, e, c);
}
BENCHMARK(BM_CompressorChainModulesPlainLoop)->Arg(64)->Arg(512)->ArgName("n");

} // namespace
} // namespace kel

// The built plug-in as a host runs it: one minute of a stereo drum pattern
// at 44.1 kHz rendered through the bundle's VST3 interfaces by the offline
// host's loader, three bands at 400 and 4,000 Hz with the compressor on in
// every band at 4:1 and everything else off. The real-time factor counter is
// seconds of audio per second of CPU. Beside it, the host's own share: the
// same blocks copied through a plain loop. And a state save plus load.

#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"
#include "Support/CBundleBenchSupport.h"

#include "Core/CError.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace benchsupport;

constexpr f64 kRate = 44100.0;
constexpr i64 kSeconds = 60;

const std::vector<std::vector<f64>>& drums() {
  static const std::vector<std::vector<f64>> signal = [] {
    std::vector<std::vector<f64>> channels;
    makeDemoDrums(kRate, static_cast<f64>(kSeconds), channels);
    return channels;
  }();
  return signal;
}

void renderMinute(benchmark::State& state, CVST3HostPlugin* plugin) {
  const i32 block = static_cast<i32>(state.range(0));
  const auto& input = drums();
  std::vector<std::vector<f64>> output(2, std::vector<f64>(static_cast<size_t>(block)));
  f64* out[2] = {output[0].data(), output[1].data()};
  const i64 length = static_cast<i64>(input[0].size());
  for (auto _ : state) {
    for (i64 at = 0; at + block <= length; at += block) {
      const f64* in[2] = {input[0].data() + at, input[1].data() + at};
      if (plugin != nullptr) {
        plugin->renderBlock(in, nullptr, out, block, at, nullptr, 0);
      } else {
        for (i32 c = 0; c < 2; ++c)
          for (i32 i = 0; i < block; ++i)
            out[c][i] = in[c][i];
      }
      benchmark::DoNotOptimize(out[0][0]);
    }
  }
  state.counters["rt_factor"] =
      benchmark::Counter(static_cast<f64>(kSeconds) * static_cast<f64>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_BundleThreeBandCompressor(benchmark::State& state) {
  CVST3HostPlugin plugin;
  makeCompressorJob(plugin, kRate, static_cast<i32>(state.range(0)));
  renderMinute(state, &plugin);
}
BENCHMARK(BM_BundleThreeBandCompressor)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_PlainCopyBaseline(benchmark::State& state) { renderMinute(state, nullptr); }
BENCHMARK(BM_PlainCopyBaseline)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_BundleStateSaveAndLoad(benchmark::State& state) {
  CVST3HostPlugin first;
  CVST3HostPlugin second;
  makeCompressorJob(first, kRate, 512);
  makeCompressorJob(second, kRate, 512);
  std::vector<u8> bytes;
  for (auto _ : state) {
    failOn(first.getState(bytes), "saving the state");
    failOn(second.setState(bytes), "loading the state");
  }
  state.counters["bytes"] = static_cast<f64>(bytes.size());
}
BENCHMARK(BM_BundleStateSaveAndLoad)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kel

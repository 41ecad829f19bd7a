// The built plug-in as a host runs it: one minute of a stereo drum pattern
// at 44.1 kHz rendered through the bundle's VST3 interfaces by the offline
// host's loader, three bands at 400 and 4,000 Hz with the compressor on in
// every band at 4:1 and everything else off. The real-time factor counter is
// seconds of audio per second of CPU. Beside it, the host's own share: the
// same blocks copied through a plain loop. And a state save plus load.

#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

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

constexpr f64 kRate = 44100.0;
constexpr i64 kSeconds = 60;

void failOn(CError* error, const char* what) {
  if (error == nullptr)
    return;
  CString text;
  takeErrorText(error, text, true);
  std::fprintf(stderr, "%s: %s\n", what, text.toStdString().c_str());
  std::abort();
}

CVST3HostModule& bundle() {
  static CVST3HostModule* module = [] {
    auto* made = new CVST3HostModule;
    failOn(made->load(KEL_PLUGIN_BUNDLE), "loading the bundle");
    return made;
  }();
  return *module;
}

const std::vector<std::vector<f64>>& drums() {
  static const std::vector<std::vector<f64>> signal = [] {
    std::vector<std::vector<f64>> channels;
    makeDemoDrums(kRate, static_cast<f64>(kSeconds), channels);
    return channels;
  }();
  return signal;
}

// A host parameter set from its text, as a host's generic editor does, and
// checked by the text it shows back.
void setByText(CVST3HostPlugin& plugin, ParamID id, const char16_t* text, const char* expected) {
  ParamValue value = 0.0;
  if (plugin.controller()->getParamValueByString(id, reinterpret_cast<TChar*>(const_cast<char16_t*>(text)), value) !=
      kResultOk) {
    std::fprintf(stderr, "parameter %u refused its text\n", id);
    std::abort();
  }
  plugin.setParameter(id, value);
  String128 shown = {};
  plugin.controller()->getParamStringByValue(id, value, shown);
  std::string ascii;
  for (const TChar* c = shown; *c != 0; ++c)
    ascii.push_back(static_cast<char>(*c));
  if (ascii != expected) {
    std::fprintf(stderr, "parameter %u shows \"%s\", not \"%s\"\n", id, ascii.c_str(), expected);
    std::abort();
  }
}

// Group 1's compressors on at 4:1 in all three bands.
void makeCompressorJob(CVST3HostPlugin& plugin, i32 block) {
  failOn(plugin.create(bundle()), "creating the instance");
  CVST3HostPlugin::SSetup setup;
  setup.sampleRate = kRate;
  setup.maxBlockSize = block;
  setup.is64 = true;
  setup.offline = false;
  failOn(plugin.setup(setup), "setting up the instance");
  constexpr ParamID kFirstOfGroup1 = 8;
  for (const ParamID band : {0u, 9u, 18u}) {
    plugin.setParameter(kFirstOfGroup1 + 3 + band, 1.0);        // C<n>Enab
    setByText(plugin, kFirstOfGroup1 + 5 + band, u"4", "4.00:1"); // C<n>Rto
  }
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
  makeCompressorJob(plugin, static_cast<i32>(state.range(0)));
  renderMinute(state, &plugin);
}
BENCHMARK(BM_BundleThreeBandCompressor)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_PlainCopyBaseline(benchmark::State& state) { renderMinute(state, nullptr); }
BENCHMARK(BM_PlainCopyBaseline)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_BundleStateSaveAndLoad(benchmark::State& state) {
  CVST3HostPlugin first;
  CVST3HostPlugin second;
  makeCompressorJob(first, 512);
  makeCompressorJob(second, 512);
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

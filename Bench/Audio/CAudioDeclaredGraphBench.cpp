// The product's whole declared graph ("audio.modMain" of the library's shared
// document) on 60 seconds of a stereo 44.1 kHz signal, block by block through
// the graph harness as the plug-in wrapper runs it: three bands at 400 and
// 4,000 Hz with the compressor on in every band at 4:1 and everything else
// off, at 1x; then the same with one of gate, saturation, clipper or
// equaliser switched on, and with 2x, 4x and 8x oversampling (8x also through
// the half-band IIR stages, to tell the stages' share); then every
// factory program. The signal is the offline host's demo drums. The counter
// "rtf" is the real-time factor: seconds of audio per second of CPU time.
// Beside them, a plain loop that only hands the same signal through the same
// block buffers shows the floor of the harness, and the same job written
// plainly (CPlainMultibandCompressor) the yardstick for the graph's cost.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/KelPresetResources.h"
#include "Audio/Params/CAudioPreset.h"
#include "CBenchGraphInstance.h"
#include "CDemoSignal.h"
#include "CPlainMultibandCompressor.h"
#include "Core/System/CAppData.h"
#include "Core/IO/CResourceMap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

constexpr f64 kRate = 44100.0;
constexpr u32 kChannels = 2;
constexpr f64 kSeconds = 60.0;
constexpr u64 kSamples = static_cast<u64>(kSeconds * kRate);

// The offline host's demo drums (kick, snare, hi-hat at 120 beats per
// minute), the whole minute rendered once.
const std::vector<std::vector<f64>>& drums() {
  static const std::vector<std::vector<f64>> channels = [] {
    std::vector<std::vector<f64>> v;
    makeDemoDrums(kRate, kSeconds, v);
    return v;
  }();
  return channels;
}

f64 sample(u32 code, u64 t) {
  const std::vector<std::vector<f64>>& channels = drums();
  return channels[code % kChannels][t % kSamples];
}

// What a configuration switches on top of the three compressed bands.
enum class CExtra {
  kNone,
  kGate,
  kSaturation,
  kClipper,
  kEqualiser,
  kOversampling2,
  kOversampling4,
  kOversampling8,
  kOversampling8HalfBand // 8x through the half-band IIR stages instead of the linear-phase FIR ones
};

// The job's compressor: 4:1 above -24 dB in all three bands.
constexpr f64 kThreshold = -24.0;
constexpr f64 kRatio = 4.0;

// The application-data stores (the built-in preset lists some state names
// come from) below a private configuration folder, for the program's life.
class CPrivateStores {
public:
  CPrivateStores() {
    char pattern[] = "/tmp/kel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      std::abort();
    root_ = pattern;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    CResourceMap::registerResources(gKelPresetResources);
    CAppData::destroyStores();
    CAppData::createStores();
  }
  ~CPrivateStores() {
    CAppData::destroyStores();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  CPrivateStores(const CPrivateStores&) = delete;
  CPrivateStores& operator=(const CPrivateStores&) = delete;

private:
  std::string root_;
};

// One instance of the declared graph, every declared user parameter bound
// to its declaration (as the instance's registries bind them), the user
// parameters of a configuration set, then the root process.
class CDeclaredGraph : public benchgraph::CBenchGraphInstance {
public:
  explicit CDeclaredGraph(CExtra extra) : CBenchGraphInstance(registered()) {
    declareUserParams(shared().findObject(CString("audio.modMain")), "plugin.modMain");
    set("modTrembalorn.comp-enable", {1.0, 1.0, 1.0});
    set("modTrembalorn.comp-ratio", {1.0 / kRatio, 1.0 / kRatio, 1.0 / kRatio});
    set("modTrembalorn.comp-threshold", {kThreshold, kThreshold, kThreshold});
    switch (extra) {
    case CExtra::kNone:
      break;
    case CExtra::kGate:
      set("modTrembalorn.gate-enable", {1.0});
      break;
    case CExtra::kSaturation:
      set("modTrembalorn.sat-enable", {1.0, 1.0, 1.0});
      break;
    case CExtra::kClipper:
      set("modTrembalorn.clip-enable", {1.0});
      break;
    case CExtra::kEqualiser:
      set("modTrembalorn.eq-params.mode", {1.0, 1.0, 1.0, 1.0, 1.0});
      set("modTrembalorn.eq-params.gain", {1.4125, 0.7079, 1.4125, 0.7079, 1.4125});
      break;
    case CExtra::kOversampling2:
    case CExtra::kOversampling4:
    case CExtra::kOversampling8:
      set("oversampling", {static_cast<f64>(static_cast<int>(extra) - static_cast<int>(CExtra::kOversampling2) + 2)});
      break;
    case CExtra::kOversampling8HalfBand:
      set("oversampling", {4.0});
      set("lp-oversampling-enable", {0.0});
      break;
    }
    run("audio.modMain", "plugin.modMain", kChannels, kRate, sample);
  }

  // The declared defaults with the values a program holds on top, as
  // activating it applies them.
  explicit CDeclaredGraph(const CAudioPreset& program) : CBenchGraphInstance(registered()) {
    declareUserParams(shared().findObject(CString("audio.modMain")), "plugin.modMain");
    for (auto* entry = program.getData().first(); entry != nullptr; entry = CAudioPreset::DataMap::next(entry)) {
      CAudioParam* param = collector().findParam(CString((std::string("plugin.modMain.") + entry->key.toStdString()).c_str()));
      if (param == nullptr)
        continue;
      benchgraph::check(param->load(entry->value, nullptr, false, CAudioParamChangeContext{}, -1, -1, true));
      collector().processQueue();
    }
    run("audio.modMain", "plugin.modMain", kChannels, kRate, sample);
  }

  // The embedded documents and stores, registered once; the document's name.
  static const char* registered() {
    static const bool done = [] {
      CResourceMap::registerResources(gKelEmbeddedResources);
      return true;
    }();
    (void)done;
    static CPrivateStores stores;
    return "SharedData.xml";
  }

private:

  // Every parameter declared for the instance (global, storable or
  // persistent) under its run-time name, as the registries offer them.
  void declareUserParams(CObject* declaration, const std::string& name) {
    for (CObject* child : declaration->getChildren()) {
      const std::string childName = name + "." + child->getName().toStdString();
      if (const auto* def = dynamic_cast<const CAudioParamDef*>(child)) {
        if (def->getInfo().isGlobal()) {
          CAudioParam* param = collector().getParam(CString(childName.c_str()));
          param->setInfo(&def->getInfo(), nullptr, CAudioParamChangeContext{});
        }
        continue;
      }
      declareUserParams(child, childName);
    }
    collector().processQueue();
  }

  // Element values of a user parameter of group 0 (stored form).
  void set(const char* shortName, const std::vector<f64>& values) {
    CAudioParam* param = collector().findParam(CString((std::string("plugin.modMain.") + shortName).c_str()));
    if (param == nullptr) {
      std::fprintf(stderr, "no parameter %s\n", shortName);
      std::abort();
    }
    CAudioParamChange change;
    change.count = static_cast<i32>(values.size());
    change.resize = true;
    change.elementSize = 1;
    change.values = values.data();
    change.setLayout(param->getValues().getLayout());
    param->applyChange(change, nullptr, CAudioParamChangeContext{});
    collector().processQueue();
  }
};

void setRealTimeFactor(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(kSeconds * static_cast<f64>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

// Args: block length, configuration.
void BM_DeclaredGraph(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  CDeclaredGraph graph(static_cast<CExtra>(state.range(1)));
  graph.driver().runBlocks(n, 16);
  for (auto _ : state)
    for (u64 done = 0; done < kSamples; done += n)
      graph.driver().runBlock(n);
  setRealTimeFactor(state);
}
BENCHMARK(BM_DeclaredGraph)
    ->ArgNames({"n", "extra"})
    ->ArgsProduct({{64, 512},
                   {static_cast<int>(CExtra::kNone), static_cast<int>(CExtra::kGate),
                    static_cast<int>(CExtra::kSaturation), static_cast<int>(CExtra::kClipper),
                    static_cast<int>(CExtra::kEqualiser), static_cast<int>(CExtra::kOversampling2),
                    static_cast<int>(CExtra::kOversampling4), static_cast<int>(CExtra::kOversampling8),
                    static_cast<int>(CExtra::kOversampling8HalfBand)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The floor: the same signal read into the same pooled block buffers and
// handed on, with no graph.
void BM_DeclaredGraphBaseline(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  graphtest::CGraphBlockDriver driver;
  CAudioProcessBase* sink = driver.add(new benchgraph::CSink, "sink");
  driver.feed(sink, kChannels, kRate, sample);
  driver.runBlocks(n, 16);
  for (auto _ : state)
    for (u64 done = 0; done < kSamples; done += n)
      driver.runBlock(n);
  setRealTimeFactor(state);
}
BENCHMARK(BM_DeclaredGraphBaseline)->Arg(64)->Arg(512)->ArgName("n")->Unit(benchmark::kMillisecond)->Iterations(2);

// The yardstick: the same job written plainly, over the same signal read
// into block buffers of the same length.
void BM_PlainMultibandCompressor(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  CPlainMultibandCompressor job(kRate, 400.0, 4000.0, kThreshold, kRatio);
  std::vector<f64> in[kChannels], out[kChannels];
  for (u32 c = 0; c < kChannels; ++c)
    in[c].resize(n), out[c].resize(n);
  const f64* inputs[kChannels] = {in[0].data(), in[1].data()};
  f64* outputs[kChannels] = {out[0].data(), out[1].data()};
  (void)drums(); // rendered before the clock runs, as the graph's warm-up blocks do
  for (auto _ : state)
    for (u64 done = 0; done < kSamples; done += n) {
      for (u32 c = 0; c < kChannels; ++c)
        for (u32 i = 0; i < n; ++i)
          in[c][i] = sample(c, done + i);
      job.process(inputs, outputs, n);
      benchmark::DoNotOptimize(out[0].data());
      benchmark::DoNotOptimize(out[1].data());
    }
  setRealTimeFactor(state);
}
BENCHMARK(BM_PlainMultibandCompressor)->Arg(64)->Arg(512)->ArgName("n")->Unit(benchmark::kMillisecond)->Iterations(2);

// Every program of the factory bank at 1x on the same signal. Args: block
// length, program index.
void BM_FactoryProgram(benchmark::State& state) {
  static const CAudioPresetBank* bank = [] {
    (void)CDeclaredGraph::registered();
    auto* b = new CAudioPresetBank;
    benchgraph::check(b->readCompressed(CString("FactoryROM.cbf")));
    return b;
  }();
  const u32 n = static_cast<u32>(state.range(0));
  const CAudioPreset* program = bank->getPreset(static_cast<i32>(state.range(1)));
  state.SetLabel(program->getName().toStdString());
  CDeclaredGraph graph(*program);
  graph.driver().runBlocks(n, 16);
  for (auto _ : state)
    for (u64 done = 0; done < kSamples; done += n)
      graph.driver().runBlock(n);
  setRealTimeFactor(state);
}
BENCHMARK(BM_FactoryProgram)
    ->ArgNames({"n", "program"})
    ->ArgsProduct({{64, 512}, benchmark::CreateDenseRange(0, 17, 1)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace kel

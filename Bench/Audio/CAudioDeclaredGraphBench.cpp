// The product's whole declared graph ("audio.modMain" of the library's shared
// document) on 60 seconds of a stereo 44.1 kHz signal, block by block through
// the graph harness as the plug-in wrapper runs it: three bands at 400 and
// 4,000 Hz with the compressor on in every band at 4:1 and everything else
// off, at 1x; then the same with one of gate, saturation, clipper or
// equaliser switched on, and with 2x, 4x and 8x oversampling. The counter
// "rtf" is the real-time factor: seconds of audio per second of CPU time.
// Beside it, a plain loop that only hands the same signal through the same
// block buffers shows the floor of the harness.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/KelPresetResources.h"
#include "CBenchGraphInstance.h"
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

// One second of a drum-like signal (decaying noise bursts on a low sine),
// repeated: cheap to read, busy enough for every dynamics stage.
const std::vector<f64>& signalTable() {
  static const std::vector<f64> table = [] {
    std::vector<f64> v(static_cast<std::size_t>(kRate) * kChannels);
    u64 x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < v.size() / kChannels; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const f64 t = static_cast<f64>(i) / kRate;
      const f64 beat = std::fmod(t, 0.25);
      const f64 burst = std::exp(-beat * 30.0) * (static_cast<f64>(x >> 11) / 9007199254740992.0 - 0.5);
      const f64 tone = 0.3 * std::sin(2.0 * 3.141592653589793 * 60.0 * t) * std::exp(-beat * 8.0);
      v[i * kChannels] = 0.8 * burst + tone;
      v[i * kChannels + 1] = 0.7 * burst - tone;
    }
    return v;
  }();
  return table;
}

f64 sample(u32 code, u64 t) {
  const std::vector<f64>& table = signalTable();
  return table[(t % (table.size() / kChannels)) * kChannels + (code % kChannels)];
}

// What a configuration switches on top of the three compressed bands.
enum class CExtra { kNone, kGate, kSaturation, kClipper, kEqualiser, kOversampling2, kOversampling4, kOversampling8 };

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
    set("modTrembalorn.comp-ratio", {0.25, 0.25, 0.25});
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
    }
    run("audio.modMain", "plugin.modMain", kChannels, kRate, sample);
  }

private:
  static const char* registered() {
    static const bool done = [] {
      CResourceMap::registerResources(gKelEmbeddedResources);
      return true;
    }();
    (void)done;
    static CPrivateStores stores;
    return "SharedData.xml";
  }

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
                    static_cast<int>(CExtra::kOversampling4), static_cast<int>(CExtra::kOversampling8)}})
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

} // namespace
} // namespace kel

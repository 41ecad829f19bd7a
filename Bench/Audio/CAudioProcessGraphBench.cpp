// The processing graph's own cost: a chain of 16 pass-through and 16 gain
// processes (alternating) over stereo blocks of 64 and 512 samples, beside a
// plain loop doing the same arithmetic on plain arrays. The counter
// "per_process" is the time per process and block; the graph's own cost is
// the difference between the two benchmarks, divided over the 32 processes.
// The same chain declared as the automatic chain of a container, which runs
// its children itself, shows what a container adds per child and block.

#include "Support/CAudioGraphTestProcesses.h"
#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"
#include "Platform/CDenormalGuard.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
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

// Feeds a stereo copy of x into input and runs processes, each a whole block.
struct CChainInput {
  CAudioProcessLink* link = nullptr;
  std::vector<f64> x;

  void feed(CAudioBufferPool& pool, u32 n) {
    for (u32 c = 0; c < kChannels; ++c) {
      f64* buffer = pool.allocSamples(n);
      std::memcpy(buffer, x.data(), sizeof(f64) * n);
      link->getChannel(c).buffer = buffer;
    }
    link->setSampleCount(n);
  }
};

CChainInput connectInput(CAudioProcessBase* first, u32 n) {
  CChainInput input{first->addInputConnection(0, 0), makeInput(n)};
  const CAudioLayoutEntry layout[kChannels] = {{0, 0, 0}, {1, 0, 0}};
  input.link->setLayout(layout, kChannels, 48000.0);
  return input;
}

void runChain(benchmark::State& state, graphtest::CGraphBlockDriver& driver, CChainInput& input,
              const std::vector<CAudioProcessBase*>& processes) {
  const u32 n = static_cast<u32>(state.range(0));
  auto runBlock = [&] {
    CDenormalGuard guard;
    input.feed(driver.pool(), n);
    for (CAudioProcessBase* p : processes) {
      p->gatherInputs();
      p->process();
      p->releaseBuffers();
    }
  };
  runBlock(); // first block: layouts travel, the lists warm up (and a container builds its graph)
  for (auto _ : state) {
    runBlock();
    benchmark::ClobberMemory();
  }
  setPerProcess(state);
}

void BM_GraphChain(benchmark::State& state) {
  graphtest::CGraphBlockDriver driver;
  std::vector<CAudioProcessBase*> chain;
  for (i32 i = 0; i < kPairs; ++i) {
    chain.push_back(driver.add(new graphtest::CTestPassThrough, "through"));
    chain.push_back(driver.add(new graphtest::CTestGain(kGain), "gain"));
  }
  for (i32 i = 0; i + 1 < kProcesses; ++i)
    chain[static_cast<std::size_t>(i)]->addOutputLink(chain[static_cast<std::size_t>(i) + 1], 0, 0);
  CChainInput input = connectInput(chain.front(), static_cast<u32>(state.range(0)));
  runChain(state, driver, input, chain);
}
BENCHMARK(BM_GraphChain)->Arg(64)->Arg(512);

class CBenchGain : public graphtest::CTestGain {
public:
  CBenchGain() : CTestGain(kGain) {}
};

const CCreatorEntry kBenchRows[] = {
    {"bench:through", &createObjectOf<CAudioProcessDefOf<graphtest::CTestPassThrough>>, &CObject::registerClassInfo},
    {"bench:gain", &createObjectOf<CAudioProcessDefOf<CBenchGain>>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

bool initObject(CObject* object) {
  CError* error = object->init();
  if (error == nullptr)
    error = object->initAttrs();
  if (error == nullptr)
    error = object->initChilds();
  destroyError(error);
  return error == nullptr;
}

void BM_ContainerChain(benchmark::State& state) {
  for (const CCreatorEntry* table : {kObjectCreatorTable, kAudioGraphCreatorTable, kBenchRows})
    destroyError(CApplication::registerCreatorTable(table));
  CObject* tree = CObject::create();
  tree->makeTreeRoot(nullptr);
  CObject* declaration = nullptr;
  bool ok = tree->addChild(&declaration, CString("audio:process-def"), CString("modMain"), false) == nullptr;
  for (i32 i = 0; ok && i < kProcesses; ++i) {
    CObject* child = nullptr;
    const std::string name = "p" + std::to_string(i);
    ok = declaration->addChild(&child, CString(i % 2 == 0 ? "bench:through" : "bench:gain"), CString(name.c_str()),
                               false) == nullptr &&
         initObject(child);
  }
  ok = ok && declaration->setAttrText(CString("is-auto-links"), CString("true")) == nullptr && initObject(declaration);
  if (!ok) {
    state.SkipWithError("declarations not made");
    tree->releaseObject();
    return;
  }
  {
    graphtest::CGraphBlockDriver driver;
    CAudioProcessBase* container = nullptr;
    const CString name("plugin.modMain");
    destroyError(static_cast<CAudioProcessDef*>(declaration)
                     ->createProcess(&container, name, &driver.context(), 0, 0, &driver.pool(), false, false));
    driver.adopt(container);
    CChainInput input = connectInput(container, static_cast<u32>(state.range(0)));
    runChain(state, driver, input, {container});
    if (static_cast<CAudioProcess*>(container)->getOrder().count() != kProcesses)
      state.SkipWithError("the container does not run the whole chain");
  }
  tree->releaseObject();
}
BENCHMARK(BM_ContainerChain)->Arg(64)->Arg(512);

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

// Oversampling round trips of stereo audio at 44.1 kHz in blocks of 64 (and
// of 512 for the resampler's own stages): the
// resampler's rate stages (CModInterpolator, CModDecimator) with the FIR
// stage filters of the declared chains (steep up 15 ms, soft 1.6 ms, steep
// down 24 ms, Kaiser low-passes generated at 44.1 kHz) run as the FIR module
// runs them in the processing graph (the upsampler's half-band steep filter
// as its long phase at the base rate, by the FFT block convolver in blocks of
// 32 alone, and its centre as a delay; the downsampler's as two half filters
// at half the rate
// over the kept samples' pairs in one paired convolver; the short soft
// filter in the time domain, on
// the even samples of a zero-stuffed input and on the kept samples before a
// decimator), beside a plain baseline that does the
// same zero-stuffing, filtering and decimation with direct-form FIR loops on
// plain arrays. Items are stereo frames at the base rate; "x_realtime" is how
// many seconds of stereo audio one second of processing round-trips.

#include "Support/CAudioGraphTestProcesses.h"
#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/TALVO/CDecimatingFIR.h"
#include "Audio/TALVO/CDirectBlockFIR.h"
#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/TALVO/CInterpolatingFIR.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Platform/CDenormalGuard.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace kel {
namespace {

constexpr u32 kChannels = 2;
constexpr u32 kBlock = 64;
constexpr f64 kRate = 44100.0;

struct CDesign {
  f64 length, freq, beta;
  u32 block;
};
const CDesign kSteepUp{0.015, 11025.0, 18.0, 64};
const CDesign kSoft{0.0016, 12000.0, 18.4, 32};
const CDesign kSteepDown{0.024, 10980.0, 18.0, 128};

std::vector<f64> taps(const CDesign& d) {
  CTreeMap<CString, int> names;
  CDoubleArray values;
  for (const auto& [name, value] :
       {std::pair{"length", d.length}, std::pair{"freq", d.freq}, std::pair{"beta", d.beta}}) {
    names.findOrInsert(CString(name))->value = values.count();
    values.add(value);
  }
  CAudioFilterGenSettings settings;
  settings.names = &names;
  settings.values = &values;
  CAudioFilterGenResultList list;
  std::unique_ptr<CAudioFilterFIRLPGen> gen(new CAudioFilterFIRLPGen);
  gen->addToChain(&list, &settings, nullptr, kRate);
  return std::vector<f64>(list[0]->first.data(), list[0]->first.data() + list[0]->first.count());
}

// A filter stage: the FIR module's work (one filter per channel) as a leaf
// process of the graph; decimated: the next stage keeps the even samples
// only, else the input is zero-stuffed.
class CFilterStage : public CAudioProcessBase {
public:
  CFilterStage(const CDesign& design, bool decimated)
      : design_(design), taps_(taps(design)), decimated_(decimated) {}
  ~CFilterStage() override {
    for (CDecimatingFIR* decimating : decimatings_)
      delete decimating;
    for (CFFTConvolverSet* set : sets_)
      delete set;
    for (CDirectBlockFIR* direct : directs_)
      delete direct;
    for (CInterpolatingFIR* interpolating : interpolatings_)
      delete interpolating;
  }
  void prepare() noexcept override {
    if (!haveInputsChanged())
      return;
    graphtest::announcePortZero(*this);
    for (CDecimatingFIR* decimating : decimatings_)
      delete decimating;
    for (CFFTConvolverSet* set : sets_)
      delete set;
    for (CDirectBlockFIR* direct : directs_)
      delete direct;
    for (CInterpolatingFIR* interpolating : interpolatings_)
      delete interpolating;
    interpolatings_.clear();
    decimatings_.clear();
    sets_.clear();
    directs_.clear();
    const u32 length = static_cast<u32>(taps_.size());
    for (u32 i = 0; i < getMainPort()->getSlotCount(); ++i) {
      if (length <= CModFilterFIRModule::kDirectTaps) {
        directs_.push_back(new CDirectBlockFIR);
        directs_.back()->init(getBufferPool(), taps_.data(), length, design_.block);
        directs_.back()->setKeptParity(decimated_ ? 0 : -1);
      } else if (decimated_) {
        decimatings_.push_back(new CDecimatingFIR);
        decimatings_.back()->init(getBufferPool(), taps_.data(), length, design_.block, 0);
      } else if (CInterpolatingFIR::isHalfBand(taps_.data(), length)) {
        interpolatings_.push_back(new CInterpolatingFIR);
        interpolatings_.back()->init(getBufferPool(), taps_.data(), length, design_.block,
                                     CFFTPartitioning::kUniform);
      } else {
        sets_.push_back(new CFFTConvolverSet);
        sets_.back()->init(getBufferPool(), design_.block, taps_.data(), length,
                           length <= CModFilterFIRModule::kUniformBlocks * design_.block
                               ? CFFTPartitioning::kUniform
                               : CFFTPartitioning::kPlanned);
      }
    }
  }
  void process() noexcept override {
    const u32 n = getBlockLength();
    for (u32 i = 0; i < getMainPort()->getSlotCount(); ++i) {
      f64* out = getBufferPool()->allocSamples(n);
      const f64* in = getMainPort()->getSource(i)->buffer;
      if (!directs_.empty())
        directs_[i]->process(in, out, n);
      else if (!decimatings_.empty())
        decimatings_[i]->process(in, out, n);
      else if (!interpolatings_.empty())
        interpolatings_[i]->process(in, out, n);
      else
        sets_[i]->process(in, out, static_cast<i32>(n));
      deliverOutput(i, out, n);
    }
  }

private:
  CDesign design_;
  std::vector<f64> taps_;
  bool decimated_;
  std::vector<CDecimatingFIR*> decimatings_;
  std::vector<CFFTConvolverSet*> sets_;
  std::vector<CDirectBlockFIR*> directs_;
  std::vector<CInterpolatingFIR*> interpolatings_;
};

void setRates(benchmark::State& state, u32 block = kBlock) {
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * block);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * block / kRate,
                                                    benchmark::Counter::kIsRate);
}

std::vector<f64> input() {
  std::vector<f64> x(kBlock);
  for (u32 i = 0; i < kBlock; ++i)
    x[i] = 0.5 * std::sin(0.1 * i);
  return x;
}

// Args: levels, block length.
void BM_ResamplerRoundTrip(benchmark::State& state) {
  const i32 levels = static_cast<i32>(state.range(0));
  const u32 block = static_cast<u32>(state.range(1));
  graphtest::CGraphBlockDriver driver;
  std::vector<CAudioProcessBase*> chain;
  for (i32 l = 0; l < levels; ++l) {
    chain.push_back(driver.add(new CModInterpolator, "interp"));
    chain.push_back(driver.add(new CFilterStage(l == 0 ? kSteepUp : kSoft, false), "filter"));
  }
  for (i32 l = levels; l-- > 0;) {
    chain.push_back(driver.add(new CFilterStage(l == 0 ? kSteepDown : kSoft, true), "filter"));
    chain.push_back(driver.add(new CModDecimator, "decim"));
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    chain[i]->addOutputLink(chain[i + 1], 0, 0);
  auto* sink = driver.add(new graphtest::CTestPassThrough, "sink");
  chain.back()->addOutputLink(sink, 0, 0);
  driver.feed(chain.front(), kChannels, kRate,
              [](u32, u64 t) { return 0.5 * std::sin(0.1 * static_cast<f64>(t)); });
  driver.runBlocks(block, 400);
  for (auto _ : state)
    driver.runBlock(block);
  setRates(state, block);
}
BENCHMARK(BM_ResamplerRoundTrip)->ArgNames({"levels", "b"})->ArgsProduct({{1, 3}, {64, 512}});

// The same round trip on plain arrays with direct-form FIR loops.
class CDirectFIR {
public:
  explicit CDirectFIR(std::vector<f64> h)
      : h_(std::move(h)), ring_(2 * h_.size(), 0.0), position_(h_.size() - 1) {}
  void run(const f64* in, f64* out, u32 n) {
    const std::size_t length = h_.size();
    for (u32 i = 0; i < n; ++i) {
      ring_[position_] = ring_[position_ + length] = in[i];
      const f64* window = ring_.data() + position_;
      f64 sum = 0.0;
      for (std::size_t k = 0; k < length; ++k)
        sum += h_[k] * window[k];
      out[i] = sum;
      position_ = position_ == 0 ? length - 1 : position_ - 1;
    }
  }

private:
  std::vector<f64> h_;
  std::vector<f64> ring_;
  std::size_t position_;
};

void BM_PlainRoundTrip(benchmark::State& state) {
  const i32 levels = static_cast<i32>(state.range(0));
  std::vector<std::vector<CDirectFIR>> up(static_cast<std::size_t>(levels));
  std::vector<std::vector<CDirectFIR>> down(static_cast<std::size_t>(levels));
  for (i32 l = 0; l < levels; ++l)
    for (u32 c = 0; c < kChannels; ++c) {
      up[static_cast<std::size_t>(l)].emplace_back(taps(l == 0 ? kSteepUp : kSoft));
      down[static_cast<std::size_t>(l)].emplace_back(taps(l == 0 ? kSteepDown : kSoft));
    }
  const std::vector<f64> x = input();
  std::vector<f64> a(kBlock << levels);
  std::vector<f64> b(kBlock << levels);
  auto roundTrip = [&] {
    CDenormalGuard guard;
    for (u32 c = 0; c < kChannels; ++c) {
      std::memcpy(a.data(), x.data(), sizeof(f64) * kBlock);
      u32 n = kBlock;
      for (i32 l = 0; l < levels; ++l) {
        for (u32 i = 0; i < n; ++i) {
          b[2 * i] = 2.0 * a[i];
          b[2 * i + 1] = 0.0;
        }
        n *= 2;
        up[static_cast<std::size_t>(l)][c].run(b.data(), a.data(), n);
      }
      for (i32 l = levels; l-- > 0;) {
        down[static_cast<std::size_t>(l)][c].run(a.data(), b.data(), n);
        n /= 2;
        for (u32 i = 0; i < n; ++i)
          a[i] = b[2 * i];
      }
      benchmark::DoNotOptimize(a.data());
    }
  };
  for (auto _ : state)
    roundTrip();
  setRates(state);
}
BENCHMARK(BM_PlainRoundTrip)->Arg(1)->Arg(3)->ArgName("levels");

} // namespace
} // namespace kel

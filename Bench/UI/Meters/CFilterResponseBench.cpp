// The equaliser graph's response curves at 640 points (20 Hz to 20 kHz):
// every band of a full equaliser (one band of each filter kind the product's
// equaliser offers, the fourth-order ones as two sections) through the
// cached grid table, beside a plain complex evaluation of the same
// sections; and a long FIR on the caller alone and with the worker batch,
// beside a direct complex DFT.

#include "UI/Meters/CFIRResponseJobs.h"
#include "UI/Meters/CFilterCurve.h"

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObjectLookup.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

namespace kel {
namespace {

// Compares the response-curve code with direct evaluation, once for a ten-band equaliser and once
// for a long FIR. CEqualiser makes the filter generators in a tree of its own and hands out each
// band's settings; the fast benchmark passes them to CFilterCurve::compute and sums the curves,
// the direct one asks the generators for their coefficients and evaluates them point by point. The
// FIR pair shares its taps and its frequency grid, so both sides work on the same input.
// CEqualiser replaces the shared tree root while it lives and puts the old one back at the end, so
// two of them must be nested, not interleaved.
constexpr f64 kRate = 48000.0;

// A generator and the settings it is run with. gen belongs to the CEqualiser's tree, so a band
// must not be used after its equaliser is gone.
struct CBand {
  CAudioFilterGen* gen;
  f64 freq;
  f64 gain;
  f64 bw;
};

// The generators of the product's equaliser kinds, in a tree of their own.
class CEqualiser {
public:
  CEqualiser() {
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      return true;
    }();
    (void)registered;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    // Remembered for the destructor, which restores it before releasing this tree, so the shared
    // root does not point at a released object.
    saved_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(root_);
    bands_.push_back({make("audio:fltgen-magnus", "peak", {{"type", "1"}}), 1234.0, 2.0, 1.0});
    bands_.push_back({make("audio:fltgen-rbj", "ls", {{"type", "7"}, {"is-type2", "true"}}), 90.0, 1.5, 1.0});
    bands_.push_back({make("audio:fltgen-rbj", "hs", {{"type", "8"}, {"is-type2", "true"}}), 9000.0, 0.7, 1.0});
    bands_.push_back({make("audio:fltgen-lphp1", "lp1", {{"type", "0"}}), 15000.0, 1.0, 1.0});
    bands_.push_back({make("audio:fltgen-lphp1", "hp1", {{"type", "2"}}), 30.0, 1.0, 1.0});
    // These two are made before the serial generators, whose items refer to them by path, and they
    // also serve as bands of their own.
    CAudioFilterGen* lp2 = make("audio:fltgen-rbj", "lp2", {{"type", "0"}, {"is-type2", "true"}});
    CAudioFilterGen* hp2 = make("audio:fltgen-rbj", "hp2", {{"type", "1"}, {"is-type2", "true"}});
    bands_.push_back({lp2, 12000.0, 1.0, 1.0});
    bands_.push_back({hp2, 40.0, 1.0, 1.0});
    bands_.push_back({serial("lp4", "^^lp2"), 11000.0, 1.0, 1.0});
    bands_.push_back({serial("hp4", "^^hp2"), 45.0, 1.0, 1.0});
    bands_.push_back({make("audio:fltgen-magnus", "bp", {{"type", "3"}}), 3000.0, 1.0, 2.0});
    // Each name maps to an index in values_. settings() adds frequency, gain and bandwidth in
    // exactly this order; a new setting needs both places.
    names_.findOrInsert(CString("freq"))->value = 0;
    names_.findOrInsert(CString("gain"))->value = 1;
    names_.findOrInsert(CString("bw"))->value = 2;
  }
  ~CEqualiser() {
    CObject::setSharedTreeRoot(saved_);
    root_->releaseObject();
  }

  const std::vector<CBand>& bands() const { return bands_; }
  // The settings of band b (valid until the next call).
  const CAudioFilterGenSettings& settings(const CBand& b) {
    // The array and the settings record are members reused for each band, so a caller must be done
    // with one band's settings before asking for the next.
    values_.clear();
    values_.add(b.freq);
    values_.add(b.gain);
    values_.add(b.bw);
    settings_.names = &names_;
    settings_.values = &values_;
    return settings_;
  }

private:
  CAudioFilterGen* make(const char* tag, const char* name, std::vector<std::pair<const char*, const char*>> attrs,
                        CObject* owner = nullptr) {
    CAttrMap map;
    for (const auto& [key, value] : attrs)
      map.findOrInsert(CString(key))->value.setText(CString(value));
    CAudioFilterGen* out = nullptr;
    destroyError(
        (owner != nullptr ? owner : root_)->createChild(out, CString(tag), CString(name), false, &map, nullptr));
    return out;
  }
  // Chains two items that name the same section, so a second-order filter applied twice gives the
  // fourth-order one.
  CAudioFilterGen* serial(const char* name, const char* section) {
    CAttrMap none;
    CObject* holder = nullptr;
    destroyError(root_->createChild(holder, CString("audio:fltgen-serial"), CString(name), false, &none, nullptr));
    for (const char* item : {"item1", "item2"}) {
      CAttrMap map;
      map.findOrInsert(CString("fltgen"))->value.setText(CString(section));
      CObject* out = nullptr;
      destroyError(holder->createChild(out, CString("audio:fltgen-serial-item"), CString(item), false, &map, nullptr));
    }
    // Runs after both items exist, so that the holder sees the complete chain.
    destroyError(holder->initChilds());
    return static_cast<CAudioFilterGen*>(holder);
  }

  CObject* root_ = nullptr;
  CObject* saved_ = nullptr;
  std::vector<CBand> bands_;
  CTreeMap<CString, int> names_;
  CDoubleArray values_;
  CAudioFilterGenSettings settings_;
};

// Shared by the benchmarks so that they cover the same points. The top of 20 kHz lies below half
// of kRate, 24 kHz.
CFilterGrid grid640() {
  CFilterGrid g;
  g.pointCount = 640;
  g.freqMin = 20.0;
  g.freqMax = 20000.0;
  return g;
}

void BM_WholeEqualiserResponse(benchmark::State& state) {
  CEqualiser eq;
  // Sized once and never grown, because pointers to the elements are collected next.
  std::vector<CFilterCurve> curves(eq.bands().size());
  std::vector<CFilterCurve*> pointers;
  for (CFilterCurve& c : curves)
    pointers.push_back(&c);
  // The table lives outside the loop and is passed to each curve, so what it holds for this grid
  // carries over between bands and iterations.
  CFilterFreqTable table;
  CFilterValues summary;
  for (auto _ : state) {
    for (std::size_t i = 0; i < curves.size(); ++i)
      curves[i].compute(eq.bands()[i].gen, eq.settings(eq.bands()[i]), kRate, grid640(), table, eq.bands()[i].freq);
    buildFilterSummary(pointers.data(), static_cast<i32>(pointers.size()), false, summary);
    benchmark::DoNotOptimize(summary.data());
  }
  state.counters["bands"] = static_cast<f64>(curves.size());
}
BENCHMARK(BM_WholeEqualiserResponse)->Unit(benchmark::kMicrosecond);

// The same sections, each point through complex arithmetic.
void BM_WholeEqualiserResponseDirect(benchmark::State& state) {
  CEqualiser eq;
  const CFilterGrid g = grid640();
  std::vector<f64> summary(640);
  for (auto _ : state) {
    // The bands are added into this array, so it has to start from zero in each iteration.
    std::fill(summary.begin(), summary.end(), 0.0);
    for (const CBand& b : eq.bands()) {
      CAudioFilterGenResultList records;
      b.gen->addToChain(&records, &eq.settings(b), nullptr, kRate);
      for (i32 r = 0; r < records.count(); ++r) {
        const CAudioFilterGenResult& rec = *records[r];
        for (u32 k = 0; k < 640; ++k) {
          // Equal steps in the logarithm: point 0 is 20 Hz, point 213 is a third of the way up and
          // so 200 Hz, point 639 is 20 kHz.
          const f64 hz = g.freqMin * std::exp(std::log(g.freqMax / g.freqMin) * k / 639.0);
          // The unit delay at this frequency, e^(-jw) with w = 2 * pi * hz / kRate.
          const std::complex<f64> z1 = std::polar(1.0, -6.283185307179586 * hz / kRate);
          // den starts at 1 because the leading denominator coefficient is implied and not stored
          // in second. That is why the numerator's powers begin at 1 and the denominator's at z1.
          std::complex<f64> num = 0.0, den = 1.0, zk = 1.0;
          for (i32 i = 0; i < rec.first.count(); ++i, zk *= z1)
            num += rec.first[i] * zk;
          zk = z1;
          for (i32 i = 0; i < rec.second.count(); ++i, zk *= z1)
            den += rec.second[i] * zk;
          // std::norm is the squared magnitude, hence 10 and not 20: a gain of 2 gives norm 4 and
          // about 6.02 dB. Adding decibels multiplies the gains of sections in series.
          summary[k] += 10.0 * std::log10(std::norm(num / den));
        }
      }
    }
    benchmark::DoNotOptimize(summary.data());
  }
}
BENCHMARK(BM_WholeEqualiserResponseDirect)->Unit(benchmark::kMicrosecond);

std::vector<f64> longTaps() {
  // The fixed seed gives both FIR benchmarks the same 2,048 taps.
  std::mt19937 random(3);
  std::uniform_real_distribution<f64> tap(-1.0, 1.0);
  std::vector<f64> taps(2048);
  for (f64& t : taps)
    t = tap(random);
  return taps;
}

// Argument: worker jobs beside the caller (-1: the pool's batch size).
void BM_FIRResponse(benchmark::State& state) {
  const std::vector<f64> taps = longTaps();
  f64 w0 = 0.0, ratio = 0.0;
  // Returns the number of points to evaluate and fills in w0 and ratio, so it must run before the
  // arrays are sized.
  const i32 m = grid640().usableCount(kRate, w0, ratio);
  std::vector<f64> power(static_cast<std::size_t>(m)), db(static_cast<std::size_t>(m));
  for (auto _ : state) {
    evaluateFIRResponse(taps.data(), static_cast<u32>(taps.size()), power.data(), db.data(), m, true, w0, ratio,
                        static_cast<i32>(state.range(0)));
    benchmark::DoNotOptimize(power.data());
  }
  // The caller works too, hence the 1: argument 0 shows one thread, -1 shows one more than the
  // pool's batch size.
  state.counters["threads"] =
      static_cast<f64>(1 + (state.range(0) < 0 ? CWorkerThreadPool::getBatchJobCount() : state.range(0)));
}
// Real time is used because the CPU time measured by default is that of the calling thread and
// would leave out the workers' share.
BENCHMARK(BM_FIRResponse)->Arg(0)->Arg(-1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FIRResponseDirectDFT(benchmark::State& state) {
  const std::vector<f64> taps = longTaps();
  f64 w0 = 0.0, ratio = 0.0;
  const i32 m = grid640().usableCount(kRate, w0, ratio);
  std::vector<f64> power(static_cast<std::size_t>(m));
  for (auto _ : state) {
    f64 w = w0;
    // w is in radians per sample and grows by a constant factor, which gives the logarithmic
    // spacing without a call to exp per point.
    for (i32 k = 0; k < m; ++k, w *= ratio) {
      std::complex<f64> sum = 0.0;
      for (std::size_t i = 0; i < taps.size(); ++i)
        sum += taps[i] * std::polar(1.0, -w * static_cast<f64>(i));
      // The squared magnitude: a sum of 3 + 4i gives 25. No decibel values are computed on this
      // side.
      power[static_cast<std::size_t>(k)] = std::norm(sum);
    }
    benchmark::DoNotOptimize(power.data());
  }
}
BENCHMARK(BM_FIRResponseDirectDFT)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kel

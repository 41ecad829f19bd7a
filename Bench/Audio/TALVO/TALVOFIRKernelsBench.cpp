// The direct-form FIR sums as the resampler's short soft filter runs them
// (71 taps, a 256-sample piece of the 8x stream): the full sums at every
// other output (the filter before a decimator), at every output, and the
// two-phase sums over a zero-stuffed piece (the filter after an
// interpolator: 36 taps a phase, 128 even samples), each in the form the
// processor takes, in the baseline form and written plainly (a scalar dot
// product per output), and the folded sums of symmetric taps in the same
// shapes. Items are outputs, so the rate is per output sample.

#include "Audio/TALVO/TALVOFIRKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace kel {
namespace {

constexpr u32 kTaps = 71;
constexpr u32 kPiece = 256;

std::vector<f64> values(u32 n, f64 step) {
  std::vector<f64> v(n);
  for (u32 i = 0; i < n; ++i)
    v[i] = std::sin(step * i) * 0.5;
  return v;
}

void plainCorrelate(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) {
  for (u32 k = 0; k < count; ++k) {
    const f64* a = x + first + k * stride;
    f64 sum = 0.0;
    for (u32 j = 0; j < taps; ++j)
      sum += r[j] * a[j];
    y[first + k * stride] = sum;
  }
}

void plainPhases(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    f64 s0 = 0.0, s1 = 0.0;
    for (u32 j = 0; j < taps; ++j) {
      s0 += r0011[4 * j] * x[i + j];
      s1 += r0011[4 * j + 2] * x[i + j];
    }
    y[2 * i] = s0;
    y[2 * i + 1] = s1;
  }
}

// Args: stride (1 or 2), form (0 plain, 1 baseline, 2 the processor's).
void BM_FIRCorrelate(benchmark::State& state) {
  const u32 stride = static_cast<u32>(state.range(0));
  const i64 form = state.range(1);
  const std::vector<f64> r = values(kTaps, 0.37);
  const std::vector<f64> x = values(kPiece + kTaps, 0.11);
  std::vector<f64> y(kPiece);
  const u32 count = kPiece / stride;
  for (auto _ : state) {
    if (form == 0)
      plainCorrelate(r.data(), kTaps, x.data(), y.data(), count, 0, stride);
    else
      (form == 1 ? talvo::firCorrelateBaseline : firCorrelate)(r.data(), kTaps, x.data(), y.data(), count, 0,
                                                                 stride);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * count);
}
BENCHMARK(BM_FIRCorrelate)->ArgNames({"stride", "form"})->ArgsProduct({{1, 2}, {0, 1, 2}});

// Args: form (0 plain, 1 baseline, 2 the processor's).
void BM_FIRCorrelatePhases(benchmark::State& state) {
  const i64 form = state.range(0);
  constexpr u32 kPhaseTaps = (kTaps + 1) / 2;
  const std::vector<f64> h = values(4 * kPhaseTaps, 0.37);
  const std::vector<f64> x = values(kPiece / 2 + kPhaseTaps, 0.11);
  std::vector<f64> y(kPiece);
  for (auto _ : state) {
    if (form == 0)
      plainPhases(h.data(), kPhaseTaps, x.data(), y.data(), kPiece / 2);
    else
      (form == 1 ? talvo::firCorrelatePhasesBaseline : firCorrelatePhases)(h.data(), kPhaseTaps, x.data(),
                                                                           y.data(), kPiece / 2);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kPiece);
}
BENCHMARK(BM_FIRCorrelatePhases)->ArgName("form")->DenseRange(0, 2);

// The folded sums of a symmetric filter (the soft filter is a linear-phase
// design) in the three shapes the resampler runs: every output, every other
// output (before a decimator), and the two phases over a zero-stuffed
// piece's even samples (after an interpolator). Args: shape (0 every, 1
// every other, 2 phases), form (1 baseline, 2 the processor's), piece
// (256 samples, as above, or 1024: the pieces a filter apart from its
// output runs at the highest rates). Items are outputs of the piece.
void BM_FIRCorrelateSymmetric(benchmark::State& state) {
  const i64 shape = state.range(0);
  const bool baseline = state.range(1) == 1;
  const u32 piece = static_cast<u32>(state.range(2));
  std::vector<f64> r = values(kTaps, 0.37);
  for (u32 j = 0; j < kTaps / 2; ++j)
    r[kTaps - 1 - j] = r[j];
  constexpr u32 kPhase0 = (kTaps + 1) / 2;
  std::vector<f64> phases(kTaps);
  for (u32 j = 0; j < kTaps; ++j)
    phases[j % 2 == 0 ? j / 2 : kPhase0 + j / 2] = r[j];
  const std::vector<f64> x = values(piece + kTaps, 0.11);
  std::vector<f64> y(piece);
  const u32 count = shape == 1 ? piece / 2 : piece;
  for (auto _ : state) {
    if (shape == 2)
      (baseline ? talvo::firCorrelateSymmetricPhasesBaseline : firCorrelateSymmetricPhases)(
          phases.data(), phases.data() + kPhase0, kPhase0, x.data(), y.data(), piece / 2);
    else
      (baseline ? talvo::firCorrelateSymmetricBaseline : firCorrelateSymmetric)(r.data(), kTaps, x.data(), y.data(),
                                                                                count, 0, shape == 1 ? 2 : 1);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * count);
}
BENCHMARK(BM_FIRCorrelateSymmetric)
    ->ArgNames({"shape", "form", "piece"})
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {256, 1024}});

} // namespace
} // namespace kel

// The curve resampler at the equaliser surface's setting (cubic weights,
// density 0.5, one output per position) and wider, over control-point counts
// from a plain curve to a busy one. Reports output samples per second.

#include "Audio/Processes/CCatmullRomResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace kel {
namespace {

// count control points spread over 0 ... 1 with a wavy level, fixed (no random state).
void makePoints(i32 count, std::vector<f64>& xs, std::vector<f64>& ys) {
  xs.resize(static_cast<std::size_t>(count));
  ys.resize(static_cast<std::size_t>(count));
  for (i32 i = 0; i < count; ++i) {
    const f64 x = count > 1 ? static_cast<f64>(i) / (count - 1) : 0.5;
    xs[static_cast<std::size_t>(i)] = x;
    ys[static_cast<std::size_t>(i)] = 12.0 * std::sin(7.0 * x) * std::cos(3.0 * x * x);
  }
}

void BM_Resample(benchmark::State& state) {
  const i32 width = static_cast<i32>(state.range(0));
  const i32 count = static_cast<i32>(state.range(1));
  std::vector<f64> xs;
  std::vector<f64> ys;
  makePoints(count, xs, ys);
  std::vector<f64> out(static_cast<std::size_t>(width));
  CCatmullRomResampler resampler;
  resampler.init(width, CCatmullRomShape::kCubic, 0.5);
  for (auto _ : state) {
    resampler.resample(xs.data(), ys.data(), count, out.data(), width, 1, 0.0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width);
}
BENCHMARK(BM_Resample)->ArgsProduct({{60, 256, 1024}, {2, 8, 32}});

void BM_ResampleAveraged(benchmark::State& state) {
  const i32 step = static_cast<i32>(state.range(0));
  constexpr i32 kWidth = 1024;
  std::vector<f64> xs;
  std::vector<f64> ys;
  makePoints(8, xs, ys);
  std::vector<f64> out(static_cast<std::size_t>(kWidth));
  CCatmullRomResampler resampler;
  resampler.init(60, CCatmullRomShape::kCubic, 0.5);
  for (auto _ : state) {
    resampler.resample(xs.data(), ys.data(), 8, out.data(), kWidth, step, 0.0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_ResampleAveraged)->Arg(1)->Arg(4)->Arg(16);

} // namespace
} // namespace kel

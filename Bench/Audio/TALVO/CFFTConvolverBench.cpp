// The real FFT layer and the FFT block convolver.
//
//   BM_RealFFTLayer / BM_BareFFTW   a forward and an inverse transform of one
//       size through CRealFFT (packed layout, in place on a pooled buffer)
//       beside bare FFTW r2c/c2r plans on their own arrays: the layer's cost
//       (one packing pass per direction) is the difference. FFTW's in-place
//       plans, which would save that pass, measured slower than the pass.
//   BM_Convolver48k                 48,000 taps in blocks of 64 and 512 through
//       the partitioned convolver
//   BM_DirectFIR48k                 the same taps as a direct time-domain FIR
//   BM_WholeSignalFFTW              one FFTW convolution of a whole signal with
//       the taps: the floor no block convolver can beat
//   BM_DecimatedFIR                 a downsampler's steep filter (1,063 taps,
//       blocks of 128) before a decimator: the whole convolution (0) beside
//       the kept samples only, two half filters in one paired convolver (1)
// Items are samples, so the rates compare per sample.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/CDecimatingFIR.h"
#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/TALVO/CRealFFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

constexpr u32 kTaps = 48000;

std::vector<f64> noise(u32 n, u32 seed) {
  std::vector<f64> out(n);
  u32 s = seed * 2654435761u + 11;
  for (f64& v : out) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<f64>(s >> 8) / static_cast<f64>(1u << 24) * 2.0 - 1.0;
  }
  return out;
}

// A decaying response, as a long reverb-like filter has.
std::vector<f64> response() {
  std::vector<f64> h = noise(kTaps, 1);
  for (u32 i = 0; i < kTaps; ++i)
    h[i] *= std::exp(-4.0 * i / kTaps) * 0.01;
  return h;
}

void BM_RealFFTLayer(benchmark::State& state) {
  const i32 order = static_cast<i32>(state.range(0));
  CRealFFT* fft = CRealFFT::acquire(order);
  const u32 n = fft->getSize();
  CAudioBufferPool pool;
  f64* data = pool.allocSamples(n);
  const std::vector<f64> x = noise(n, 2);
  std::memcpy(data, x.data(), sizeof(f64) * n);
  for (auto _ : state) {
    fft->forward(data);
    fft->inverse(data);
    for (u32 i = 0; i < 4; ++i)
      data[i] *= fft->getScale(); // keeps the values bounded without a full pass
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * n);
  CAudioBufferPool::release(data);
  CRealFFT::release(fft);
}
BENCHMARK(BM_RealFFTLayer)->Arg(7)->Arg(10)->Arg(12)->Arg(15)->ArgName("order");

void BM_BareFFTW(benchmark::State& state) {
  const int n = 1 << state.range(0);
  auto* real = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<std::size_t>(n)));
  auto* bins =
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n / 2 + 1)));
  fftw_plan forward = fftw_plan_dft_r2c_1d(n, real, bins, FFTW_ESTIMATE);
  fftw_plan inverse = fftw_plan_dft_c2r_1d(n, bins, real, FFTW_ESTIMATE);
  const std::vector<f64> x = noise(static_cast<u32>(n), 2);
  std::memcpy(real, x.data(), sizeof(double) * static_cast<std::size_t>(n));
  for (auto _ : state) {
    fftw_execute(forward);
    fftw_execute(inverse);
    for (int i = 0; i < 4; ++i)
      real[i] *= 1.0 / n;
    benchmark::DoNotOptimize(real);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * n);
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  fftw_free(real);
  fftw_free(bins);
}
BENCHMARK(BM_BareFFTW)->Arg(7)->Arg(10)->Arg(12)->Arg(15)->ArgName("order");

void BM_Convolver48k(benchmark::State& state) {
  const u32 block = static_cast<u32>(state.range(0));
  CAudioBufferPool pool;
  const std::vector<f64> h = response();
  CFFTConvolverSet set;
  set.init(&pool, 64, h.data(), kTaps);
  const std::vector<f64> x = noise(block, 3);
  std::vector<f64> y(block);
  for (auto _ : state) {
    set.process(x.data(), y.data(), static_cast<i32>(block));
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * block);
}
BENCHMARK(BM_Convolver48k)->Arg(64)->Arg(512);

void BM_DirectFIR48k(benchmark::State& state) {
  const u32 block = static_cast<u32>(state.range(0));
  const std::vector<f64> h = response();
  // Doubled history: the newest sample first, the tap window never wraps.
  std::vector<f64> ring(2 * kTaps, 0.0);
  u32 position = kTaps - 1;
  const std::vector<f64> x = noise(block, 3);
  std::vector<f64> y(block);
  for (auto _ : state) {
    for (u32 i = 0; i < block; ++i) {
      ring[position] = ring[position + kTaps] = x[i];
      const f64* window = ring.data() + position;
      f64 sum = 0.0;
      for (u32 k = 0; k < kTaps; ++k)
        sum += h[k] * window[k];
      y[i] = sum;
      position = position == 0 ? kTaps - 1 : position - 1;
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * block);
}
BENCHMARK(BM_DirectFIR48k)->Arg(64)->Arg(512);

void BM_WholeSignalFFTW(benchmark::State& state) {
  constexpr int kSignal = 1 << 17;
  constexpr int kSize = 1 << 18; // at least signal + taps - 1
  auto* a = static_cast<double*>(fftw_malloc(sizeof(double) * kSize));
  auto* b = static_cast<double*>(fftw_malloc(sizeof(double) * kSize));
  auto* fa = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (kSize / 2 + 1)));
  auto* fb = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (kSize / 2 + 1)));
  fftw_plan pa = fftw_plan_dft_r2c_1d(kSize, a, fa, FFTW_ESTIMATE);
  fftw_plan pb = fftw_plan_dft_r2c_1d(kSize, b, fb, FFTW_ESTIMATE);
  fftw_plan pi = fftw_plan_dft_c2r_1d(kSize, fa, a, FFTW_ESTIMATE);
  const std::vector<f64> h = response();
  const std::vector<f64> x = noise(kSignal, 4);
  for (auto _ : state) {
    std::memcpy(a, x.data(), sizeof(double) * kSignal);
    std::memset(a + kSignal, 0, sizeof(double) * (kSize - kSignal));
    std::memcpy(b, h.data(), sizeof(double) * kTaps);
    std::memset(b + kTaps, 0, sizeof(double) * (kSize - kTaps));
    fftw_execute(pa);
    fftw_execute(pb);
    for (int k = 0; k <= kSize / 2; ++k) {
      const double re = fa[k][0] * fb[k][0] - fa[k][1] * fb[k][1];
      const double im = fa[k][0] * fb[k][1] + fa[k][1] * fb[k][0];
      fa[k][0] = re / kSize;
      fa[k][1] = im / kSize;
    }
    fftw_execute(pi);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kSignal);
  fftw_destroy_plan(pa);
  fftw_destroy_plan(pb);
  fftw_destroy_plan(pi);
  fftw_free(a);
  fftw_free(b);
  fftw_free(fa);
  fftw_free(fb);
}
BENCHMARK(BM_WholeSignalFFTW);

void BM_DecimatedFIR(benchmark::State& state) {
  constexpr u32 kLength = 1063, kDelay = 128, kBlock = 1024;
  std::vector<f64> h = noise(kLength, 5);
  for (f64& v : h)
    v *= 0.01;
  const std::vector<f64> x = noise(kBlock, 6);
  std::vector<f64> y(kBlock);
  CAudioBufferPool pool;
  CFFTConvolverSet whole;
  whole.init(&pool, kDelay, h.data(), kLength);
  CDecimatingFIR kept;
  kept.init(&pool, h.data(), kLength, kDelay, 0);
  const bool decimating = state.range(0) != 0;
  for (auto _ : state) {
    if (decimating)
      kept.process(x.data(), y.data(), kBlock);
    else
      whole.process(x.data(), y.data(), static_cast<i32>(kBlock));
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kBlock);
}
BENCHMARK(BM_DecimatedFIR)->Arg(0)->Arg(1)->ArgName("kept");

} // namespace
} // namespace kel

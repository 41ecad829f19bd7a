// The biquad processing kernels over blocks of 64 and 512 samples for 1, 2
// and 8 channels (one state per channel, one call per channel and block),
// through the engine's invocation and called directly, the lane forms that
// run 2 or 4 channels of one section together (8 channels as 4 x 2 or
// 2 x 4), beside a plain scalar direct-form loop; and a stereo chain of one
// or two low-pass sections (a crossover split's) as a plain scalar loop per
// channel and section, as the lane kernel on interleaved copies of the two
// channels, and as the chain kernel that runs both channels' sections in one
// loop. Items are channel samples, so the rate is per channel sample.

#include "Audio/TALVO/CTALVOContext.h"
#include "Audio/TALVO/TALVOFilterKernels.h"
#include "TALVOBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace kel {
namespace {

const f64 kCoeffs[5] = {0.00391277, 0.00782554, 0.00391277, -1.81378511, 0.82943619};

std::vector<f64> signal(u32 n) {
  std::vector<f64> in(n);
  for (u32 i = 0; i < n; ++i)
    in[i] = std::sin(0.05 * i) + 0.25 * std::sin(1.3 * i);
  return in;
}

// The kernel called directly, as a module's block step does per channel.
void BM_BiquadKernel(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const u32 channels = static_cast<u32>(state.range(1));
  const bool lowPass = state.range(2) != 0;
  std::vector<CTALVOBiquadState> states(channels);
  std::vector<f64> coeffs(kCoeffs, kCoeffs + 5);
  for (CTALVOBiquadState& s : states)
    talvobench::callKernel(&TALVO_fltbiqi, 5, &s, coeffs.data(), nullptr, 48000.0);
  const std::vector<f64> in = signal(n);
  std::vector<f64> out(n);
  const TALVOKernel kernel = lowPass ? &TALVO_fltbiqlp : &TALVO_fltbiqcommon;
  for (auto _ : state) {
    for (CTALVOBiquadState& s : states) {
      talvobench::callKernel(kernel, n, out.data(), &s, in.data(), 0.0);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * channels);
}
BENCHMARK(BM_BiquadKernel)->ArgsProduct({{64, 512}, {1, 2, 8}, {0, 1}})->ArgNames({"n", "ch", "lp"});

// Through the context: call record, buffer references and the indirect call.
void BM_BiquadInvoked(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const u32 channels = static_cast<u32>(state.range(1));
  CTALVOContext context;
  CAudioBufferPool* pool = context.getBufferPool(0);
  const CTALVOKernelDesc setup = {&TALVO_fltbiqi, 2, 1, "TALVO_fltbiqi"};
  const CTALVOKernelDesc process = {&TALVO_fltbiqcommon, 3, 3, "TALVO_fltbiqcommon"};
  f64* coeffs = pool->allocSamples(5);
  for (int i = 0; i < 5; ++i)
    coeffs[i] = kCoeffs[i];
  std::vector<f64*> states(channels);
  for (f64*& s : states) {
    s = pool->alloc(kTALVOBiquadStateBytes);
    context.invokeSetupKernel(&setup, 5, s, coeffs, 48000.0);
  }
  f64* in = pool->allocSamples(n);
  const std::vector<f64> source = signal(n);
  for (u32 i = 0; i < n; ++i)
    in[i] = source[i];
  f64* out = pool->allocSamples(n);
  for (auto _ : state) {
    for (f64* s : states) {
      context.invokeProcessKernel(&process, n, out, s, in);
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * channels);
  for (f64* s : states)
    CAudioBufferPool::release(s);
  for (f64* b : {coeffs, in, out})
    CAudioBufferPool::release(b);
}
BENCHMARK(BM_BiquadInvoked)->ArgsProduct({{64, 512}, {1, 2, 8}})->ArgNames({"n", "ch"});

// Baseline: the textbook direct form I loop, one channel after another.
void BM_BiquadPlainLoop(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const u32 channels = static_cast<u32>(state.range(1));
  struct Memory {
    f64 x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::vector<Memory> memories(channels);
  const std::vector<f64> in = signal(n);
  std::vector<f64> out(n);
  const f64 b0 = kCoeffs[0], b1 = kCoeffs[1], b2 = kCoeffs[2], a1 = kCoeffs[3], a2 = kCoeffs[4];
  for (auto _ : state) {
    for (Memory& m : memories) {
      for (u32 i = 0; i < n; ++i) {
        const f64 x = in[i];
        const f64 y = b0 * x + b1 * m.x1 + b2 * m.x2 - a1 * m.y1 - a2 * m.y2;
        m.x2 = m.x1;
        m.x1 = x;
        m.y2 = m.y1;
        m.y1 = y;
        out[i] = y;
      }
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * channels);
}
BENCHMARK(BM_BiquadPlainLoop)->ArgsProduct({{64, 512}, {1, 2, 8}})->ArgNames({"n", "ch"});

// The lane forms: channels interleaved, lanes channels per call.
void BM_BiquadLanes(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const u32 channels = static_cast<u32>(state.range(1));
  const u32 lanes = static_cast<u32>(state.range(2));
  const TALVOKernel kernel = lanes == 4 ? &TALVO_fltbiqcommon4 : &TALVO_fltbiqcommon2;
  std::vector<CTALVOBiquadLanesState> states(channels / lanes);
  std::vector<f64> coeffs(kCoeffs, kCoeffs + 5);
  for (CTALVOBiquadLanesState& s : states)
    talvobench::callKernel(&TALVO_fltbiqli, 5, &s, coeffs.data(), nullptr, 48000.0);
  const std::vector<f64> one = signal(n);
  std::vector<f64> in(static_cast<std::size_t>(n) * lanes);
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < lanes; ++j)
      in[i * lanes + j] = one[i] * (1.0 + 0.1 * j);
  std::vector<f64> out(in.size());
  for (auto _ : state) {
    for (CTALVOBiquadLanesState& s : states) {
      talvobench::callKernel(kernel, n, out.data(), &s, in.data(), 0.0);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * channels);
}
BENCHMARK(BM_BiquadLanes)
    ->Args({64, 2, 2})
    ->Args({512, 2, 2})
    ->Args({64, 8, 2})
    ->Args({512, 8, 2})
    ->Args({64, 8, 4})
    ->Args({512, 8, 4})
    ->ArgNames({"n", "ch", "lanes"});

// Args: block length, sections, form (0 plain per channel and section, 1 the
// lane kernel per section over an interleaved copy, 2 the chain kernel).
void BM_BiquadChainPair(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  const u32 count = static_cast<u32>(state.range(1));
  const i64 form = state.range(2);
  std::vector<f64> coeffs(kCoeffs, kCoeffs + 5);
  std::vector<CTALVOBiquadLanesState> lanes(count);
  std::vector<CTALVOBiquadPairSection> sections(count);
  for (u32 s = 0; s < count; ++s) {
    talvobench::callKernel(&TALVO_fltbiqli, 5, &lanes[s], coeffs.data(), nullptr, 48000.0);
    talvoSetBiquadPairCoefficients(sections[s], lanes[s].shared.coeffs);
    sections[s].w1[0] = sections[s].w1[1] = sections[s].w2[0] = sections[s].w2[1] = 0.0;
    sections[s].numerator = CTALVOBiquadNumerator::kLowPass;
  }
  struct Memory {
    f64 w1 = 0, w2 = 0;
  };
  std::vector<Memory> memories(2 * count);
  const std::vector<f64> one = signal(n);
  std::vector<f64> inA(one), inB(n), outA(n), outB(n), piece(2 * static_cast<std::size_t>(n));
  for (u32 i = 0; i < n; ++i)
    inB[i] = 0.9 * one[i];
  const f64 b0 = kCoeffs[0], b1 = kCoeffs[1], b2 = kCoeffs[2], a1 = kCoeffs[3], a2 = kCoeffs[4];
  for (auto _ : state) {
    if (form == 0) {
      for (u32 c = 0; c < 2; ++c) {
        const f64* in = c == 0 ? inA.data() : inB.data();
        f64* out = c == 0 ? outA.data() : outB.data();
        for (u32 s = 0; s < count; ++s, in = out) {
          Memory& m = memories[2 * s + c];
          for (u32 i = 0; i < n; ++i) {
            const f64 w = in[i] - a1 * m.w1 - a2 * m.w2;
            out[i] = b0 * w + b1 * m.w1 + b2 * m.w2;
            m.w2 = m.w1;
            m.w1 = w;
          }
        }
      }
    } else if (form == 1) {
      for (u32 i = 0; i < n; ++i) {
        piece[2 * i] = inA[i];
        piece[2 * i + 1] = inB[i];
      }
      for (CTALVOBiquadLanesState& s : lanes)
        talvobench::callKernel(&TALVO_fltbiqlp2, n, piece.data(), &s, piece.data(), 0.0);
      for (u32 i = 0; i < n; ++i) {
        outA[i] = piece[2 * i];
        outB[i] = piece[2 * i + 1];
      }
    } else {
      talvoBiquadChainPair(sections.data(), count, inA.data(), inB.data(), outA.data(), outB.data(), n);
    }
    benchmark::DoNotOptimize(outA.data());
    benchmark::DoNotOptimize(outB.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_BiquadChainPair)->ArgsProduct({{64, 512}, {1, 2}, {0, 1, 2}})->ArgNames({"n", "sections", "form"});

} // namespace
} // namespace kel

// Biquad lane kernels: one section's coefficients and glide shared by two or
// four channels whose samples lie interleaved. The lanes travel in pairs, as
// vectors of two doubles (the compiler's generic vector type, one SSE2
// register each), so every step of the direct form II recursion (and of the
// glide's fading copy) runs on two channels at once, and four channels are
// two independent recursions the processor overlaps. Per lane the arithmetic
// is that of the one-channel kernel with the same numerator, operation for
// operation, so a lane's output equals that kernel's bit for bit.

#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Audio/TALVO/detail/TALVOGlideDetail.h"
#include "Audio/TALVO/detail/TALVOPair.h"

#include <array>
#include <cstring>
#include <utility>

namespace kel {

namespace {

using talvo::CPair;
using talvo::load;
using talvo::store;

inline CPair splat(f64 x) {
  const CPair zero = {};
  return zero + x;
}

enum class LaneNum { Common, LowPass, HighPass, BandPass, Notch };

// The numerators of the one-channel kernels, in the same order of operations.
template <LaneNum N> inline CPair numerator(const CPair* b, CPair w, CPair w1, CPair w2) {
  if constexpr (N == LaneNum::Common)
    return b[0] * w + b[1] * w1 + b[2] * w2;
  else if constexpr (N == LaneNum::LowPass)
    return b[0] * (w + splat(2.0) * w1 + w2);
  else if constexpr (N == LaneNum::HighPass)
    return b[0] * (w - splat(2.0) * w1 + w2);
  else if constexpr (N == LaneNum::BandPass)
    return b[0] * (w - w2);
  else
    return b[0] * (w + w2) + b[1] * w1;
}

// K pairs of lanes (2K channels).
template <int K, LaneNum N> void processLanes(CTALVOKernelContext* call) {
  constexpr std::size_t kStride = 2 * K;
  const u32 n = call->count;
  if (n == 0)
    return;
  f64* out = call->args[0];
  auto* s = reinterpret_cast<CTALVOBiquadLanesState*>(call->args[1]);
  const f64* in = call->args[2];
  CTALVOBiquadState& sh = s->shared;
  CPair w1[K], w2[K];
  for (int k = 0; k < K; ++k) {
    w1[k] = load(s->w1 + 2 * k);
    w2[k] = load(s->w2 + 2 * k);
  }
  u32 i = 0;
  while (i < n && sh.glide.remaining > 0) {
    const u32 left = n - i;
    const u32 run = static_cast<u32>(sh.glide.remaining) < left ? static_cast<u32>(sh.glide.remaining) : left;
    const u32 end = i + run;
    CPair cur[5], tgt[5];
    for (int j = 0; j < 5; ++j) {
      cur[j] = splat(sh.coeffs[j]);
      tgt[j] = splat(sh.target[j]);
    }
    CPair f1[K], f2[K];
    for (int k = 0; k < K; ++k) {
      f1[k] = load(s->fade1 + 2 * k);
      f2[k] = load(s->fade2 + 2 * k);
    }
    f64 c = sh.glide.c;
    f64 cPrev = sh.glide.cPrev;
    const f64 m = sh.glide.m;
    for (; i < end; ++i) {
      const CPair wOld = splat(0.5 + c);
      const CPair wNew = splat(0.5 - c);
      CPair mix[5];
      for (int j = 0; j < 5; ++j)
        mix[j] = wOld * cur[j] + wNew * tgt[j];
      for (int k = 0; k < K; ++k) {
        const CPair x = load(in + i * kStride + 2 * k);
        const CPair w = (x + mix[4] * w2[k]) + mix[3] * w1[k];
        const CPair yMain = numerator<N>(mix, w, w1[k], w2[k]);
        w2[k] = w1[k];
        w1[k] = w;
        const CPair wf = (x + cur[4] * f2[k]) + cur[3] * f1[k];
        const CPair yFade = numerator<N>(cur, wf, f1[k], f2[k]);
        f2[k] = f1[k];
        f1[k] = wf;
        store(out + i * kStride + 2 * k, wOld * yFade + wNew * yMain);
      }
      const f64 next = m * c - cPrev;
      cPrev = c;
      c = next;
    }
    for (int k = 0; k < K; ++k) {
      store(s->fade1 + 2 * k, f1[k]);
      store(s->fade2 + 2 * k, f2[k]);
    }
    sh.glide.c = c;
    sh.glide.cPrev = cPrev;
    if (detail::talvoAdvanceGlide(sh, run))
      for (int k = 0; k < K; ++k) {
        store(s->fade1 + 2 * k, w1[k]);
        store(s->fade2 + 2 * k, w2[k]);
      }
  }
  if (i < n) {
    CPair b[5];
    for (int j = 0; j < 5; ++j)
      b[j] = splat(sh.coeffs[j]);
    for (; i < n; ++i)
      for (int k = 0; k < K; ++k) {
        const CPair w = (load(in + i * kStride + 2 * k) + b[4] * w2[k]) + b[3] * w1[k];
        store(out + i * kStride + 2 * k, numerator<N>(b, w, w1[k], w2[k]));
        w2[k] = w1[k];
        w1[k] = w;
      }
  }
  for (int k = 0; k < K; ++k) {
    store(s->w1 + 2 * k, w1[k]);
    store(s->w2 + 2 * k, w2[k]);
  }
}

using Numerator = CTALVOBiquadNumerator;

template <Numerator N> constexpr LaneNum laneNum() {
  if constexpr (N == Numerator::kCommon)
    return LaneNum::Common;
  else if constexpr (N == Numerator::kLowPass)
    return LaneNum::LowPass;
  else if constexpr (N == Numerator::kHighPass)
    return LaneNum::HighPass;
  else if constexpr (N == Numerator::kBandPass)
    return LaneNum::BandPass;
  else
    return LaneNum::Notch;
}

// One section's coefficients and memory held in registers for a run.
template <Numerator N> struct CChainStage {
  CPair b[5];
  CPair w1, w2;
  // Spelled out rather than a loop, which the compiler keeps as a copy
  // through the stack on every call: loaded straight into registers, and
  // the ones the numerator form never reads not at all.
  explicit CChainStage(const CTALVOBiquadPairSection& s)
      : b{load(s.coeffs[0]), load(s.coeffs[1]), load(s.coeffs[2]), load(s.coeffs[3]), load(s.coeffs[4])} {
    w1 = load(s.w1);
    w2 = load(s.w2);
  }
  // The non-gliding step of the lane kernels, operation for operation.
  CPair step(CPair x) {
    const CPair w = (x + b[4] * w2) + b[3] * w1;
    const CPair y = numerator<laneNum<N>()>(b, w, w1, w2);
    w2 = w1;
    w1 = w;
    return y;
  }
  void save(CTALVOBiquadPairSection& s) const {
    store(s.w1, w1);
    store(s.w2, w2);
  }
};

// One or two sections of the given forms in one loop over the frames.
template <Numerator N0, Numerator... Rest>
void chainPair(CTALVOBiquadPairSection* sections, const f64* inA, const f64* inB, f64* outA, f64* outB, u32 n) {
  CChainStage<N0> s0(sections[0]);
  if constexpr (sizeof...(Rest) == 0) {
    for (u32 i = 0; i < n; ++i) {
      const CPair y = s0.step(CPair{inA[i], inB[i]});
      outA[i] = y[0];
      outB[i] = y[1];
    }
  } else {
    CChainStage<Rest...> s1(sections[1]);
    for (u32 i = 0; i < n; ++i) {
      const CPair y = s1.step(s0.step(CPair{inA[i], inB[i]}));
      outA[i] = y[0];
      outB[i] = y[1];
    }
    s1.save(sections[1]);
  }
  s0.save(sections[0]);
}

using ChainRun = void (*)(CTALVOBiquadPairSection*, const f64*, const f64*, f64*, f64*, u32);

ChainRun singleRun(Numerator n) {
  switch (n) {
  case Numerator::kCommon:
    return &chainPair<Numerator::kCommon>;
  case Numerator::kLowPass:
    return &chainPair<Numerator::kLowPass>;
  case Numerator::kHighPass:
    return &chainPair<Numerator::kHighPass>;
  case Numerator::kBandPass:
    return &chainPair<Numerator::kBandPass>;
  case Numerator::kNotch:
    break;
  }
  return &chainPair<Numerator::kNotch>;
}

// Two sections of one form (the halves of a fourth-order split), else null.
ChainRun twinRun(Numerator a, Numerator b) {
  if (a != b)
    return nullptr;
  switch (a) {
  case Numerator::kCommon:
    return &chainPair<Numerator::kCommon, Numerator::kCommon>;
  case Numerator::kLowPass:
    return &chainPair<Numerator::kLowPass, Numerator::kLowPass>;
  case Numerator::kHighPass:
    return &chainPair<Numerator::kHighPass, Numerator::kHighPass>;
  default:
    return nullptr;
  }
}

} // namespace

void talvoSetBiquadPairCoefficients(CTALVOBiquadPairSection& section, const f64* coeffs) noexcept {
  // As the lane kernels spread them, so that each lane's arithmetic is theirs.
  for (int j = 0; j < 5; ++j)
    store(section.coeffs[j], splat(coeffs[j]));
}

void talvoBiquadChainPair(CTALVOBiquadPairSection* sections, u32 count, const f64* inA, const f64* inB, f64* outA,
                          f64* outB, u32 n) noexcept {
  if (n == 0)
    return;
  if (count == 0) {
    if (outA != inA)
      std::memmove(outA, inA, sizeof(f64) * n);
    if (outB != inB)
      std::memmove(outB, inB, sizeof(f64) * n);
    return;
  }
  // Two sections at a time where a pair runs as one loop, else one; each
  // later run works on the output in place.
  u32 s = 0;
  while (s < count) {
    const ChainRun twin = s + 1 < count ? twinRun(sections[s].numerator, sections[s + 1].numerator) : nullptr;
    if (twin != nullptr) {
      twin(sections + s, inA, inB, outA, outB, n);
      s += 2;
    } else {
      singleRun(sections[s].numerator)(sections + s, inA, inB, outA, outB, n);
      s += 1;
    }
    inA = outA;
    inB = outB;
  }
}

namespace {

// A chain that no single loop takes, for a count fixed when the routine is
// picked: kChains[count].
template <u32 kCount>
void chainOf(CTALVOBiquadPairSection* sections, const f64* inA, const f64* inB, f64* outA, f64* outB, u32 n) {
  talvoBiquadChainPair(sections, kCount, inA, inB, outA, outB, n);
}

template <u32... kCounts>
constexpr std::array<ChainRun, sizeof...(kCounts)> chainsOf(std::integer_sequence<u32, kCounts...>) {
  return {&chainOf<kCounts>...};
}

constexpr auto kChains = chainsOf(std::make_integer_sequence<u32, kTALVOBiquadPairRunLimit + 1>());

} // namespace

CTALVOBiquadPairRun talvoBiquadPairRunOf(const CTALVOBiquadPairSection* sections, u32 count) noexcept {
  if (count == 0 || count > kTALVOBiquadPairRunLimit)
    return nullptr;
  if (count == 1)
    return singleRun(sections[0].numerator);
  if (count == 2)
    if (const ChainRun twin = twinRun(sections[0].numerator, sections[1].numerator))
      return twin;
  return kChains[count];
}

void TALVO_fltbiqli(CTALVOKernelContext* call, f64 value) {
  TALVO_fltbiqi(call, value);
  auto* s = reinterpret_cast<CTALVOBiquadLanesState*>(call->args[0]);
  for (int j = 0; j < 4; ++j)
    s->w1[j] = s->w2[j] = s->fade1[j] = s->fade2[j] = 0.0;
}

void TALVO_fltbiqlu(CTALVOKernelContext* call, f64 value) {
  auto* s = reinterpret_cast<CTALVOBiquadLanesState*>(call->args[0]);
  const bool starts = s->shared.glide.remaining == 0;
  TALVO_fltbiqu(call, value);
  if (starts)
    for (int j = 0; j < 4; ++j) {
      s->fade1[j] = s->w1[j];
      s->fade2[j] = s->w2[j];
    }
}

void TALVO_fltbiqcommon2(CTALVOKernelContext* call, f64 /*value*/) {
  processLanes<1, LaneNum::Common>(call);
}

void TALVO_fltbiqcommon4(CTALVOKernelContext* call, f64 /*value*/) {
  processLanes<2, LaneNum::Common>(call);
}

void TALVO_fltbiqlp2(CTALVOKernelContext* call, f64 /*value*/) {
  processLanes<1, LaneNum::LowPass>(call);
}

void TALVO_fltbiqhp2(CTALVOKernelContext* call, f64 /*value*/) {
  processLanes<1, LaneNum::HighPass>(call);
}

void TALVO_fltbiqbp2(CTALVOKernelContext* call, f64 /*value*/) {
  processLanes<1, LaneNum::BandPass>(call);
}

void TALVO_fltbiqnotch2(CTALVOKernelContext* call, f64 /*value*/) {
  processLanes<1, LaneNum::Notch>(call);
}

} // namespace kel

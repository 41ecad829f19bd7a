// Half-band kernels: the mean of two chains of second-order allpass sections
// (a + z^-2) / (1 + a z^-2), the second chain's output delayed by one sample.
// Every signal a section needs two samples back is kept in a ring of four
// values; the ring index steps down by one per sample.
//
// State of N coefficients, in doubles: a[0..N-1], d, then 4 x (N + 2) history
// values (the direct branch's input and section outputs, then the delayed
// branch's), then the ring index as a u32 in the last slot.

#include "Audio/TALVO/TALVOFilterKernels.h"

#include <cstring>

namespace kel {

namespace {

template <u32 N> constexpr u32 kHistoryAt = N + 1;
template <u32 N> constexpr u32 kIndexAt = N + 1 + 4 * (N + 2);

template <u32 N> void setupHalfBand(CTALVOKernelContext* call) {
  f64* s = call->args[0];
  const f64* list = call->args[1];
  // A shorter list leaves its missing coefficients 0 (a plain delay section).
  for (u32 i = 0; i < N; ++i)
    s[i] = i < call->count ? list[i] : 0.0;
  s[N] = 0.0;
  for (u32 i = 0; i < 4 * (N + 2); ++i)
    s[kHistoryAt<N> + i] = 0.0;
  const u32 index = 3;
  std::memcpy(&s[kIndexAt<N>], &index, sizeof(index));
}

// One branch of N/2 sections starting at ring `ring`; returns the last output.
template <u32 H> inline f64 runBranch(const f64* a, f64* hist, u32 ring, f64 x, u32 rd, u32 wr) {
  hist[ring * 4 + wr] = x;
  f64 u = x;
  for (u32 j = 0; j < H; ++j) {
    const u32 r = ring + 1 + j;
    const f64 y = a[j] * (u - hist[r * 4 + rd]) + hist[(r - 1) * 4 + rd];
    hist[r * 4 + wr] = y;
    u = y;
  }
  return u;
}

template <u32 N> void processHalfBand(CTALVOKernelContext* call) {
  constexpr u32 H = N / 2;
  const u32 n = call->count;
  if (n == 0)
    return;
  f64* out = call->args[0];
  f64* s = call->args[1];
  const f64* in = call->args[2];
  f64 a[N];
  for (u32 i = 0; i < N; ++i)
    a[i] = s[i];
  f64 d = s[N];
  f64* hist = s + kHistoryAt<N>;
  u32 index = 0;
  std::memcpy(&index, &s[kIndexAt<N>], sizeof(index));
  for (u32 i = 0; i < n; ++i) {
    const f64 x = in[i];
    const u32 rd = index & 3;
    const u32 wr = (index + 2) & 3;
    const f64 p = runBranch<H>(a, hist, 0, x, rd, wr);
    out[i] = 0.5 * (p + d);
    d = runBranch<H>(a + H, hist, H + 1, x, rd, wr);
    index = (index + 3) & 3;
  }
  s[N] = d;
  std::memcpy(&s[kIndexAt<N>], &index, sizeof(index));
}

} // namespace

#define KEL_TALVO_HALF_BAND(N)                                                                               \
  void TALVO_flthbf##N##i(CTALVOKernelContext* call, f64 /*value*/) {                                        \
    setupHalfBand<N>(call);                                                                                  \
  }                                                                                                          \
  void TALVO_flthbf##N(CTALVOKernelContext* call, f64 /*value*/) {                                           \
    processHalfBand<N>(call);                                                                                \
  }

KEL_TALVO_HALF_BAND(2)
KEL_TALVO_HALF_BAND(4)
KEL_TALVO_HALF_BAND(6)
KEL_TALVO_HALF_BAND(8)
KEL_TALVO_HALF_BAND(10)
KEL_TALVO_HALF_BAND(12)
KEL_TALVO_HALF_BAND(14)
KEL_TALVO_HALF_BAND(16)

#undef KEL_TALVO_HALF_BAND

} // namespace kel

#pragma once
// Direct-form FIR sums over a contiguous window, for filters short enough
// that the time domain beats block convolution. The taps are given reversed
// (r[j] = h[L - 1 - j]), so every output is a forward dot product over the
// window that starts at its own position: y[i] = sum_j r[j] x[i + j]. The
// caller lays the filter's history in front of the new input, so x holds
// (count - 1) * stride + first + taps values.
//
// firCorrelate runs each dot product on pairs of taps in two lanes and
// four outputs at a time: the exact sums in a different order, so they
// match a plain loop to rounding, not bit for bit. firCorrelatePhases sums
// each output tap after tap in order, which is what firCorrelate gives when
// every other window value is zero: the two agree bit for bit on a
// zero-stuffed input.
//
// Each has a baseline form and an AVX2 form that adds the same products in
// the same order (four outputs or two pairs of lanes per register, no fused
// multiply-add), so the two give the same bits; the plain entry points take
// the AVX2 form where the processor has it. The symmetric sums also have an
// AVX-512 form (twice the outputs per register, each summed as before) for
// the shapes the resampler runs: both phases, and kept outputs two apart.
// Runs of 64 outputs or more (of a phase, or kept) go lane-major: the window
// is first turned so that each lane follows outputs far apart and a tap's
// values for eight outputs are one aligned row, read once for several
// outputs; each output is still summed as before, so every form gives the
// same bits. A lane's window reaches a tap set's length past its own
// outputs, rows the next lane turns again: runs of 256 and 512 outputs give
// each lane more outputs of its own, and turn fewer rows twice.

#include "Core/KelTypes.h"

namespace kel {

// y[first + k * stride] = sum_j r[j] x[first + k * stride + j] for k < count;
// the other places of y are left as they are.
void firCorrelate(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) noexcept;

// Two tap sets of the same length over one window, interleaved into y: the
// two phases of an interpolating filter whose input is every other sample.
// r0011 holds each tap of both sets twice (r0[0], r0[0], r1[0], r1[0],
// r0[1], ...); y[2i] = sum_j r0[j] x[i + j], y[2i + 1] = sum_j r1[j] x[i + j],
// i < count.
void firCorrelatePhases(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept;

// The same sums for a symmetric tap set (r[j] == r[taps - 1 - j], so r is its
// own reverse), each window folded in half: the pair sums x[k + j] +
// x[k + taps - 1 - j] are multiplied and added with one rounding (a fused
// multiply-add) in two chains from zero, the pairs at even j in one and those
// at odd j in the other, in order; then the chains' total, then the middle
// tap of an odd count. Half the multiplications of firCorrelate; the same
// bits in every form, at every stride. Places as firCorrelate.
void firCorrelateSymmetric(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                           u32 stride) noexcept;

// Both phases of a symmetric filter over the even samples of a zero-stuffed
// window, interleaved into y: y[2i] = sum_j h0[j] x[i + j] (taps0 taps),
// y[2i + 1] = sum_j h1[j] x[i + 1 + j] (taps0 - 1 taps), i < count; each
// phase folded in one chain, pair after pair, then its middle tap. For the
// phases of an odd-length symmetric filter (h0 = h[0], h[2], ...; h1 = h[1],
// h[3], ...) these are the bits firCorrelateSymmetric gives over the stuffed
// window: a pair of zeros adds exactly nothing, so there one of its chains
// stays zero and the other runs as the phase's. The two phases' folds share
// their later halves' values, which are read once.
void firCorrelateSymmetricPhases(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                 u32 count) noexcept;

// The rate stages' moves, exact copies in every form (a product by 1 or 2
// rounds nothing):
//
//   stuffZeros        y[2i] = gain x[i], y[2i + 1] = 0, i < count (an
//                     interpolator's zero-stuffing, gain 2: x + x)
//   copyEvens         y[i] = x[2i], i < count (reads x[0] ... x[2 count - 2]
//                     only)
//   interleavePhases  y[2i] = a[i], y[2i + 1] = b[i], i < count (a
//                     half-band filter's two phases into one stream)
void stuffZeros(f64* y, const f64* x, f64 gain, u32 count) noexcept;
void copyEvens(f64* y, const f64* x, u32 count) noexcept;
void interleavePhases(f64* y, const f64* a, const f64* b, u32 count) noexcept;

namespace talvo {
void stuffZerosBaseline(f64* y, const f64* x, f64 gain, u32 count) noexcept;
void copyEvensBaseline(f64* y, const f64* x, u32 count) noexcept;
void interleavePhasesBaseline(f64* y, const f64* a, const f64* b, u32 count) noexcept;
// Only where talvoHaveAVX2() holds.
void stuffZerosAVX2(f64* y, const f64* x, f64 gain, u32 count) noexcept;
void copyEvensAVX2(f64* y, const f64* x, u32 count) noexcept;
void interleavePhasesAVX2(f64* y, const f64* a, const f64* b, u32 count) noexcept;
// Only where talvoHaveAVX512() holds.
void stuffZerosAVX512(f64* y, const f64* x, f64 gain, u32 count) noexcept;
void copyEvensAVX512(f64* y, const f64* x, u32 count) noexcept;
void interleavePhasesAVX512(f64* y, const f64* a, const f64* b, u32 count) noexcept;
void firCorrelateSymmetricBaseline(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                                   u32 stride) noexcept;
void firCorrelateSymmetricPhasesBaseline(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                         u32 count) noexcept;
// Only where talvoHaveFMA() holds.
void firCorrelateSymmetricFMA(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                              u32 stride) noexcept;
void firCorrelateSymmetricPhasesFMA(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                    u32 count) noexcept;
// Only where talvoHaveAVX512() holds: stride 2 and both phases in AVX-512,
// the rest as the FMA forms.
void firCorrelateSymmetricAVX512(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first,
                                 u32 stride) noexcept;
void firCorrelateSymmetricPhasesAVX512(const f64* h0, const f64* h1, u32 taps0, const f64* x, f64* y,
                                       u32 count) noexcept;
void firCorrelateBaseline(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) noexcept;
void firCorrelatePhasesBaseline(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept;
// Only where talvoHaveAVX2() holds.
void firCorrelateAVX2(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) noexcept;
void firCorrelatePhasesAVX2(const f64* r0011, u32 taps, const f64* x, f64* y, u32 count) noexcept;
} // namespace talvo

} // namespace kel

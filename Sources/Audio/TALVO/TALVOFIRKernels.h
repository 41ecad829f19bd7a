#pragma once
// Direct-form FIR sums over a contiguous window, for filters short enough
// that the time domain beats block convolution. The taps are given reversed
// (r[j] = h[L - 1 - j]), so every output is a forward dot product over the
// window that starts at its own position: y[i] = sum_j r[j] x[i + j]. The
// caller lays the filter's history in front of the new input, so x holds
// (count - 1) * stride + first + taps values.
//
// Each dot product runs on pairs of taps in two lanes and several outputs
// at a time, so the sums are the exact ones in a different order: they
// match a plain loop to rounding, not bit for bit.

#include "Core/KelTypes.h"

namespace kel {

// y[first + k * stride] = sum_j r[j] x[first + k * stride + j] for k < count;
// the other places of y are left as they are.
void firCorrelate(const f64* r, u32 taps, const f64* x, f64* y, u32 count, u32 first, u32 stride) noexcept;

// Two tap sets of the same length over one window, interleaved into y: the
// two phases of an interpolating filter whose input is every other sample.
// y[2i] = sum_j r0[j] x[i + j], y[2i + 1] = sum_j r1[j] x[i + j], i < count.
void firCorrelatePhases(const f64* r0, const f64* r1, u32 taps, const f64* x, f64* y, u32 count) noexcept;

} // namespace kel

#pragma once
// Not public: the coefficient glide's bookkeeping that the biquad, biquad
// lane and one-pole kernels share. Everything else uses
// Audio/TALVO/TALVOFilterKernels.h.
//
// S is a filter state with the coefficient sets `coeffs`, `target` and
// `pending` (arrays of the same length), a CTALVOGlide `glide`, the byte
// `hasPending` and the glide length `length` in samples.

#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Core/KelTypes.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace kel::detail {

// New coefficients: while a glide runs they wait as pending (only the newest
// waits); otherwise a glide to them starts. True when it started, so that a
// family with an outgoing filter copies its memory into it.
template <class S> inline bool talvoRetarget(S& s, const f64* next) noexcept {
  constexpr std::size_t n = std::extent_v<decltype(S::coeffs)>;
  if (s.glide.remaining != 0) {
    std::copy(next, next + n, s.pending);
    s.hasPending = 1;
    return false;
  }
  std::copy(next, next + n, s.target);
  talvoStartGlide(s.glide, s.length);
  return true;
}

// Samples of the glide's run that were processed: at its end the target
// becomes the current set and pending coefficients start the next glide at
// the very next sample. True when a glide started, so that a family with an
// outgoing filter restarts it from the main filter's memory.
template <class S> inline bool talvoAdvanceGlide(S& s, u32 run) noexcept {
  s.glide.remaining -= static_cast<i32>(run);
  if (s.glide.remaining != 0)
    return false;
  std::copy(std::begin(s.target), std::end(s.target), s.coeffs);
  if (s.hasPending == 0)
    return false;
  std::copy(std::begin(s.pending), std::end(s.pending), s.target);
  s.hasPending = 0;
  talvoStartGlide(s.glide, s.length);
  return true;
}

} // namespace kel::detail

#pragma once
// CFFTWRealTransform: a real transform of size N = 2^order on FFTW3 (double
// precision), with no scaling in either direction, in the packed layout the
// audio side works in:
//
//   value  0     1        2     3     4     5    ...  N-2         N-1
//          R0    R(N/2)   Re1   Im1   Re2   Im2  ...  Re(N/2-1)   Im(N/2-1)
//
// FFTW writes N/2 + 1 complex bins; the forward transform runs from the
// caller's array into the object's work array and packs the bins back into
// the caller's array, the inverse unpacks into the work array and runs from
// there into the caller's array. Plans are executed on the caller's arrays
// (new-array execution), so they must have the alignment they were planned
// for: one plan pair is made for every 16-byte offset within FFTW's SIMD
// alignment, and an array that is not even 16-byte aligned goes through a
// scratch copy.
//
// Call sequence: create (plans with FFTW_ESTIMATE: quick, and the arrays are
// not touched), then any number of forward/inverse calls, then destroy.
// Threads: FFTW's planner is not thread-safe, so create and destroy must run
// under one process-wide lock (CRealFFT holds it); forward and inverse touch
// only the object and the caller's array and need no lock, but one object
// serves one thread at a time (its work array).

#include "Core/KelTypes.h"

namespace kel {

class CFFTWRealTransform {
public:
  static constexpr u32 kMaxOffsets = 4;

  CFFTWRealTransform() = default;
  ~CFFTWRealTransform() { destroy(); }
  CFFTWRealTransform(const CFFTWRealTransform&) = delete;
  CFFTWRealTransform& operator=(const CFFTWRealTransform&) = delete;

  // Makes the plans and memory for 2^order values (order 0 to 30); false
  // when FFTW gives no memory or no plan (the object then stays empty).
  [[nodiscard]] bool create(u32 order) noexcept;
  void destroy() noexcept;

  u32 getSize() const noexcept { return size_; }
  // In place: N real values to the packed spectrum, unscaled.
  void forward(f64* data) noexcept;
  // In place: the packed spectrum to N real values, unscaled (N times the input of forward).
  void inverse(f64* data) noexcept;

private:
  // Plan slot of data's 16-byte offset within FFTW's alignment, or -1.
  i32 planSlot(const f64* data) const noexcept;

  u32 size_ = 0;
  u32 offsets_ = 0;
  f64* work_ = nullptr;    // N + 2 values: the N/2 + 1 complex bins
  f64* scratch_ = nullptr; // N values + alignment room: planning and unaligned arrays
  void* forwardPlans_[kMaxOffsets] = {};
  void* inversePlans_[kMaxOffsets] = {};
};

} // namespace kel

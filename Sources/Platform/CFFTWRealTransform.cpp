/*
 * Runs real transforms through out-of-place FFTW plans and converts between FFTW's complex bins
 * and the packed array the caller holds. create settles how many alignment slots exist and fills
 * one plan pair for each; forward and inverse ask planSlot which pair fits the array, or detour
 * through scratch_. Sizes below 2 have no plans, and both directions then return at once.
 */
#include "Platform/CFFTWRealTransform.h"

#include <fftw3.h>

#include <cstdint>
#include <cstring>

namespace kel {

namespace {

// FFTW's SIMD alignment in bytes (16, 32 or 64): the smallest power of two
// that it counts as aligned.
u32 fftwAlignment() noexcept {
  // The numbers stand in as addresses and no memory is read: with 32-byte alignment, 16 leaves a
  // remainder and 32 leaves none, so the result is 32.
  u32 a = 16;
  while (a < 64 && fftw_alignment_of(reinterpret_cast<double*>(static_cast<std::uintptr_t>(a))) != 0)
    a *= 2;
  return a;
}

} // namespace

bool CFFTWRealTransform::create(u32 order) noexcept {
  destroy();
  // The limit keeps n within the int that FFTW's planner takes.
  if (order > 30)
    return false;
  const u32 n = 1u << order;
  size_ = n;
  if (n < 2)
    return true; // one value is its own spectrum
  offsets_ = fftwAlignment() / 16;
  work_ = static_cast<f64*>(fftw_malloc(sizeof(f64) * (n + 2)));
  scratch_ = static_cast<f64*>(fftw_malloc(sizeof(f64) * (n + 2 * kMaxOffsets)));
  if (work_ == nullptr || scratch_ == nullptr) {
    destroy();
    return false;
  }
  auto* bins = reinterpret_cast<fftw_complex*>(work_);
  for (u32 k = 0; k < offsets_; ++k) {
    // Two f64 are 16 bytes, so slot 3 starts 48 bytes in; the spare values allocated above leave
    // room for that shift.
    f64* real = scratch_ + 2 * k;
    forwardPlans_[k] = fftw_plan_dft_r2c_1d(static_cast<int>(n), real, bins, FFTW_ESTIMATE);
    inversePlans_[k] = fftw_plan_dft_c2r_1d(static_cast<int>(n), bins, real, FFTW_ESTIMATE);
    if (forwardPlans_[k] == nullptr || inversePlans_[k] == nullptr) {
      destroy();
      return false;
    }
  }
  return true;
}

void CFFTWRealTransform::destroy() noexcept {
  for (u32 k = 0; k < kMaxOffsets; ++k) {
    if (forwardPlans_[k] != nullptr)
      fftw_destroy_plan(static_cast<fftw_plan>(forwardPlans_[k]));
    if (inversePlans_[k] != nullptr)
      fftw_destroy_plan(static_cast<fftw_plan>(inversePlans_[k]));
    forwardPlans_[k] = nullptr;
    inversePlans_[k] = nullptr;
  }
  fftw_free(work_);
  fftw_free(scratch_);
  work_ = nullptr;
  scratch_ = nullptr;
  size_ = 0;
  offsets_ = 0;
}

i32 CFFTWRealTransform::planSlot(const f64* data) const noexcept {
  const int misalignment = fftw_alignment_of(const_cast<double*>(data));
  if (misalignment % 16 != 0)
    return -1;
  return misalignment / 16;
}

void CFFTWRealTransform::forward(f64* data) noexcept {
  const u32 n = size_;
  if (n < 2)
    return;
  auto* bins = reinterpret_cast<fftw_complex*>(work_);
  const i32 slot = planSlot(data);
  if (slot >= 0) {
    fftw_execute_dft_r2c(static_cast<fftw_plan>(forwardPlans_[slot]), data, bins);
  } else {
    std::memcpy(scratch_, data, sizeof(f64) * n);
    fftw_execute_dft_r2c(static_cast<fftw_plan>(forwardPlans_[0]), scratch_, bins);
  }
  data[0] = work_[0];
  // With real input, bins 0 and N/2 have zero imaginary parts, so both fit in the first two
  // values; for N = 8 this reads work_[8].
  data[1] = work_[n];
  std::memcpy(data + 2, work_ + 2, sizeof(f64) * (n - 2));
}

void CFFTWRealTransform::inverse(f64* data) noexcept {
  const u32 n = size_;
  if (n < 2)
    return;
  work_[0] = data[0];
  work_[1] = 0.0;
  std::memcpy(work_ + 2, data + 2, sizeof(f64) * (n - 2));
  work_[n] = data[1];
  work_[n + 1] = 0.0;
  auto* bins = reinterpret_cast<fftw_complex*>(work_);
  const i32 slot = planSlot(data);
  if (slot >= 0) {
    // A complex-to-real plan may overwrite its input; work_ is refilled on each call, so nothing
    // is lost.
    fftw_execute_dft_c2r(static_cast<fftw_plan>(inversePlans_[slot]), bins, data);
  } else {
    fftw_execute_dft_c2r(static_cast<fftw_plan>(inversePlans_[0]), bins, scratch_);
    std::memcpy(data, scratch_, sizeof(f64) * n);
  }
}

} // namespace kel

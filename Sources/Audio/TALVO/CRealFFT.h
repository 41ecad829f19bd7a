#pragma once
// CRealFFT: a real transform of one power-of-two size N = 2^order (order 0 to
// 30), kept in process-wide free lists per order so that the set-up of the
// transform is made once per size and the objects are reused by the FIR and
// spectrum modules and by the displays, on any thread.
//
// Packed spectrum layout (forward writes it in place over the N inputs,
// inverse reads it): [R0, R(N/2), Re1, Im1, ..., Re(N/2-1), Im(N/2-1)].
// Neither direction divides by N; callers multiply by getScale() = 1/N where
// they need to.
//
// Call sequence: acquire (exclusive use), forward/inverse any number of
// times, release. Objects are never destroyed before program exit.
//
// Threads: acquire and release take one process-wide recursive mutex that
// guards only the free lists and the construction of a new object (plans are
// made only there, never while transforming). A steady-state audio block
// therefore never plans and never waits on the mutex: modules acquire at
// preparation. An acquired object belongs to one thread until released.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"
#include "Platform/CFFTWRealTransform.h"

namespace kel {

class CRealFFT : public CKelMemAllocator {
public:
  static constexpr i32 kMaxOrder = 30;

  // The head of the free list of order, or a new object; null for an order
  // outside 0 to 30 or when the transform cannot be set up.
  static CRealFFT* acquire(i32 order);
  // Puts fft back on the head of its order's list (null is ignored).
  static void release(CRealFFT* fft);
  // Objects lying on the free list of order (tests).
  static i32 countFree(i32 order);

  u32 getOrder() const noexcept { return order_; }
  u32 getSize() const noexcept { return size_; }
  f64 getScale() const noexcept { return scale_; }

  void forward(f64* data) noexcept { transform_.forward(data); }
  void inverse(f64* data) noexcept { transform_.inverse(data); }

  // Each object destroys the rest of its list first (program exit).
  ~CRealFFT() override;

private:
  friend struct CRealFFTTable;
  explicit CRealFFT(u32 order) noexcept;
  CRealFFT(const CRealFFT&) = delete;
  CRealFFT& operator=(const CRealFFT&) = delete;

  u32 order_ = 0;
  u32 size_ = 1;
  f64 scale_ = 1.0;
  CRealFFT* next_ = nullptr;
  CFFTWRealTransform transform_;
};

} // namespace kel

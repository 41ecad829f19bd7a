#pragma once
// A long FIR filter before a decimator, with the block convolver's latency,
// that computes only the outputs the decimator keeps: those at one parity
// (counted from the first sample after priming); the others are zero. Each
// kept output y[t] (t = 2m + p) is the sum of two half filters at half the
// rate, over the pairs (x[t - 1], x[t]) that end at kept places:
//
//   a[m] = x[2m + p - 1], b[m] = x[2m + p]       (x[-1]: the primed past)
//   y[2m + p] = sum_j h[2j + 1] a[m - P/2 - j] + sum_j h[2j] b[m - P/2 - j]
//
// One paired block convolver of P/2 samples runs both: the two inputs'
// products meet in its accumulators, so each block takes two forward
// transforms and one inverse of half the size the whole filter would.
//
// Priming, as the convolver: the output starts as if the input had been its
// first sample forever.
//
// Ownership: the filter owns its convolver. Threads: one module's thread;
// process takes only pooled buffers. Set-up may find no transform where
// planning is deferred: isComplete tells.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

namespace kel {

class CFFTConvolverSet;

class CDecimatingFIR : public CKelMemAllocator {
public:
  CDecimatingFIR() = default;
  ~CDecimatingFIR() override;
  CDecimatingFIR(const CDecimatingFIR&) = delete;
  CDecimatingFIR& operator=(const CDecimatingFIR&) = delete;

  // length taps (2 or more) at taps, output delayed by delay samples (32 or
  // more, a power of two), only the outputs of keptParity (0 or 1) computed.
  void init(CAudioBufferPool* pool, const f64* taps, u32 length, u32 delay, i32 keptParity) noexcept;
  // out = the filtered in at the kept places, 0 at the others (n samples,
  // any n); in and out may be the same buffer.
  void process(const f64* in, f64* out, u32 n) noexcept;
  // The next process starts as if the input had been constant at its first sample.
  void requestPriming() noexcept { needPriming_ = 1; }
  bool isComplete() const noexcept;

  u32 getTapCount() const noexcept { return length_; }
  u32 getDelay() const noexcept { return delay_; }
  i32 getKeptParity() const noexcept { return kept_; }

private:
  u8 needPriming_ = 1;
  u8 kept_ = 0;
  u8 parity_ = 0; // of the next input sample
  CAudioBufferPool* pool_ = nullptr;
  u32 length_ = 0;
  u32 delay_ = 0;
  CFFTConvolverSet* set_ = nullptr;
  f64 pending_ = 0.0; // the first sample of a pair whose second is still to come
};

} // namespace kel

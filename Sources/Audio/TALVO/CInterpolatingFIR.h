#pragma once
// A long half-band FIR filter after an interpolator, with the block
// convolver's latency, run at the base rate. Its input is zero-stuffed (the
// samples at odd places, counted from the first after priming, are zero),
// so each output meets the input's even samples e[m] = x[2m] through the
// taps of one parity only:
//
//   y[2p + r] = sum_j h[2j + r] e[p - j]
//
// A half-band design has one tap of the centre's parity c (the centre; the
// others are the design's zeros, which the generator leaves at rounding
// level), so that phase is the centre tap on e delayed, and only the other
// phase runs through a block convolver: one transform of half the size and
// half the products of the whole filter over the stuffed signal, per pair
// of output samples. The zeros dropped and the half-size transforms round
// differently from the whole filter's convolver, far below 1e-12 of a
// full-scale signal.
//
// Priming, as the convolver: the output starts as if the input had been its
// first sample forever, at the odd places too; the part the phases do not
// see (the past's odd samples) is added from the taps' tail sums until the
// whole filter has moved past it.
//
// Ownership: the filter owns its convolver and pooled buffers. Threads: one
// module's thread; process takes only pooled buffers. Set-up may find no
// transform where planning is deferred: isComplete tells.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

namespace kel {

class CFFTConvolverSet;
enum class CFFTPartitioning : u8;

class CInterpolatingFIR : public CKelMemAllocator {
public:
  // Largest size of the centre's-parity taps other than the centre, relative
  // to the centre, that still counts as zero.
  static constexpr f64 kZeroTap = 1e-15;

  CInterpolatingFIR() = default;
  ~CInterpolatingFIR() override;
  CInterpolatingFIR(const CInterpolatingFIR&) = delete;
  CInterpolatingFIR& operator=(const CInterpolatingFIR&) = delete;

  // Whether the length taps are of a half-band design: odd length (3 or
  // more), taps of the centre's parity zero but the centre.
  static bool isHalfBand(const f64* taps, u32 length) noexcept;
  // A half-band filter of length taps at taps, output delayed by delay
  // samples (32 or more, a power of two), its long phase split as given;
  // other taps leave it empty.
  void init(CAudioBufferPool* pool, const f64* taps, u32 length, u32 delay, CFFTPartitioning partitioning) noexcept;
  // out = the filtered in (n samples, any n); in and out may be the same buffer.
  void process(const f64* in, f64* out, u32 n) noexcept;
  // The next process starts as if the input had been constant at its first sample.
  void requestPriming() noexcept { needPriming_ = 1; }
  bool isComplete() const noexcept;

  u32 getTapCount() const noexcept { return length_; }
  u32 getDelay() const noexcept { return delay_; }

private:
  void release() noexcept;

  u8 needPriming_ = 1;
  u8 parity_ = 0;      // of the next input sample
  u8 centreParity_ = 0;
  CAudioBufferPool* pool_ = nullptr;
  u32 length_ = 0;
  u32 delay_ = 0;
  u32 centreDelay_ = 0; // of the centre phase, in even samples
  u32 tailCount_ = 0;   // output places the primed past's odd samples reach
  f64 centre_ = 0.0;
  f64 x0_ = 0.0;
  f64 pending_ = 0.0; // the odd place's output of a block's last even sample
  u64 position_ = 0;  // of the next input sample since priming
  CFFTConvolverSet* set_ = nullptr;
  f64* centrePast_ = nullptr; // the latest centreDelay_ even samples
  f64* tail_ = nullptr;       // per output place: the taps on the past's odd samples
};

} // namespace kel

#pragma once
// A short FIR filter run directly in the time domain where a block
// convolver would cost more, with the convolver's latency: the output is
// the convolution delayed by a fixed number of samples, primed as the
// convolver is (as if the input had been its first sample forever), so the
// two forms give the same output to rounding.
//
// Zero-stuffed input: when every other input sample is zero (an
// interpolator's output), only the taps that meet the other samples add
// anything. While the odd samples of the input and of the whole window are
// zero, the filter runs its two phases over the even samples alone (half the
// work); any other block runs the full sum. Both forms add the same non-zero
// products in the same order, so the output does not depend on the choice,
// nor on where the blocks begin.
//
// A filter told that its input is zero-stuffed (the caller's guarantee, an
// interpolator's output) does not look for non-zero odd samples.
//
// Kept outputs: a filter before a decimator may be told which parity of its
// output is kept; the full sum then computes only those and writes zero in
// the others, which are not meant to be read.
//
// Symmetric taps of odd length (a linear-phase design): every form folds
// its windows in half (firCorrelateSymmetric, and its two-phase form over the
// even samples), with half the multiplications; the forms still give the same
// bits as each other, the two-phase one on a zero-stuffed input, the kept
// outputs at their places.
//
// Ownership: the filter's taps, histories and per-block work buffers come
// from the buffer pool given to init. Threads: one module's thread; process
// takes only pooled buffers.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

namespace kel {

class CDirectBlockFIR : public CKelMemAllocator {
public:
  CDirectBlockFIR() = default;
  ~CDirectBlockFIR() override;
  CDirectBlockFIR(const CDirectBlockFIR&) = delete;
  CDirectBlockFIR& operator=(const CDirectBlockFIR&) = delete;

  // length taps at taps (length 1 or more), output delayed by delay samples.
  void init(CAudioBufferPool* pool, const f64* taps, u32 length, u32 delay) noexcept;
  // out = the filtered in (n samples); in and out may be the same buffer.
  void process(const f64* in, f64* out, u32 n) noexcept;
  // The next process starts as if the input had been constant at its first sample.
  void requestPriming() noexcept { needPriming_ = 1; }
  // 0 or 1: only outputs of that parity (counted from the first sample after
  // priming) are needed; -1: all.
  void setKeptParity(i32 parity) noexcept { keptParity_ = parity < 0 ? -1 : parity & 1; }
  // Whether every odd sample (counted from the first after priming) is zero.
  void setZeroStuffedInput(bool on) noexcept { stuffedInput_ = on ? 1 : 0; }

  u32 getTapCount() const noexcept { return length_; }
  u32 getDelay() const noexcept { return delay_; }
  // Whether the last block ran the two phases over the even samples.
  bool ranPhases() const noexcept { return ranPhases_ != 0; }

private:
  void prime(f64 x0) noexcept;
  // Appends n values to the history of size count (oldest first).
  static void shiftIn(f64* history, u32 count, const f64* values, u32 n) noexcept;
  // The n samples of block from place at on; apart: out does not overlap
  // block, whose earlier samples are then the history of this piece.
  void processPiece(const f64* block, u32 at, f64* out, u32 n, bool apart) noexcept;
  // Whether any of from[0], from[2], ... (count values) is not zero.
  static bool anyNonZeroOdd(const f64* from, u32 count) noexcept;

  static constexpr u32 kChunk = 256;       // even
  static constexpr u32 kApartChunk = 1024; // even
  // Even samples (history and piece) the two-phase form keeps on the stack:
  // a long piece's, whose history of at most kChunk samples holds at most
  // kChunk / 2 even ones, always fit.
  static constexpr u32 kStackEvens = (kApartChunk + kChunk) / 2;

  u8 needPriming_ = 1;
  u8 ranPhases_ = 0;
  u8 phasesAllowed_ = 0;
  u8 parity_ = 0; // of the next input sample
  u8 symmetric_ = 0; // odd length, taps their own reverse
  u8 stuffedInput_ = 0;
  i32 keptParity_ = -1;
  CAudioBufferPool* pool_ = nullptr;
  u32 length_ = 0;
  u32 delay_ = 0;
  u32 history_ = 0;     // L - 1 + delay input samples
  u32 phaseLength_ = 0; // taps per phase, ceil(L / 2)
  u32 evenHistory_ = 0; // phaseLength - 1 + delay / 2 even samples
  u64 cleanRun_ = 0;    // latest samples with zero at every odd place
  f64* reversed_ = nullptr;
  // The tap layout of the two-phase form: phases_ for taps that are not
  // symmetric, symmetricPhases_ for symmetric ones; the other stays null.
  f64* phases_ = nullptr; // both phases, reversed, each tap twice (firCorrelatePhases)
  f64* past_ = nullptr;
  f64* evenPast_ = nullptr;
  f64* symmetricPhases_ = nullptr; // h[0], h[2], ... then h[1], h[3], ...
};

} // namespace kel

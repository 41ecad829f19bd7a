#include "Audio/TALVO/CDirectBlockFIR.h"

#include "Audio/TALVO/TALVOFIRKernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kel {

CDirectBlockFIR::~CDirectBlockFIR() {
  CAudioBufferPool::releaseAndClear(reversed_);
  CAudioBufferPool::releaseAndClear(phases_);
  CAudioBufferPool::releaseAndClear(past_);
  CAudioBufferPool::releaseAndClear(evenPast_);
  CAudioBufferPool::releaseAndClear(symmetricPhases_);
}

void CDirectBlockFIR::init(CAudioBufferPool* pool, const f64* taps, u32 length, u32 delay) noexcept {
  pool_ = pool;
  length_ = length;
  delay_ = delay;
  history_ = length == 0 ? 0 : length - 1 + delay;
  phaseLength_ = (length + 1) / 2;
  // The phases line up with the even samples only for an even delay.
  phasesAllowed_ = length >= 2 && delay % 2 == 0 ? 1 : 0;
  evenHistory_ = phaseLength_ == 0 ? 0 : phaseLength_ - 1 + delay / 2;
  // A linear-phase filter of odd length: its taps and each of its phases
  // are their own reverse, so the sums can fold each window in half. Only
  // the tap layout of the form that runs is kept.
  symmetric_ = length >= 3 && length % 2 == 1 ? 1 : 0;
  for (u32 j = 0; symmetric_ != 0 && j < length / 2; ++j)
    symmetric_ = taps[j] == taps[length - 1 - j] ? 1 : 0;
  pool->ensureSamples(reversed_, std::max(length, 1u));
  pool->ensureSamples(past_, std::max(history_, 1u));
  pool->ensureSamples(evenPast_, std::max(evenHistory_, 1u));
  if (symmetric_ != 0) {
    CAudioBufferPool::releaseAndClear(phases_);
    pool->ensureSamples(symmetricPhases_, length);
  } else {
    CAudioBufferPool::releaseAndClear(symmetricPhases_);
    pool->ensureSamples(phases_, std::max(4 * phaseLength_, 1u));
  }
  if (reversed_ == nullptr || past_ == nullptr || evenPast_ == nullptr ||
      (symmetric_ != 0 ? symmetricPhases_ == nullptr : phases_ == nullptr)) {
    length_ = 0;
    return;
  }
  for (u32 j = 0; j < length; ++j)
    reversed_[j] = taps[length - 1 - j];
  if (symmetric_ != 0) {
    for (u32 i = 0; i < length; ++i)
      symmetricPhases_[i % 2 == 0 ? i / 2 : phaseLength_ + i / 2] = taps[i];
  } else {
    // Phase q holds h[2i + q], reversed; an odd length leaves phase 1 one tap
    // short, padded with a zero at its oldest end.
    for (u32 i = 0; i < phaseLength_; ++i) {
      const u32 k0 = 2 * (phaseLength_ - 1 - i);
      phases_[4 * i] = phases_[4 * i + 1] = taps[k0];
      phases_[4 * i + 2] = phases_[4 * i + 3] = k0 + 1 < length ? taps[k0 + 1] : 0.0;
    }
  }
  needPriming_ = 1;
}

void CDirectBlockFIR::prime(f64 x0) noexcept {
  std::fill(past_, past_ + history_, x0);
  std::fill(evenPast_, evenPast_ + evenHistory_, x0);
  // A constant past has non-zero odd samples unless it is zero.
  cleanRun_ = x0 == 0.0 ? history_ : 0;
  parity_ = 0;
  needPriming_ = 0;
}

void CDirectBlockFIR::shiftIn(f64* history, u32 count, const f64* values, u32 n) noexcept {
  if (n >= count) {
    std::memcpy(history, values + (n - count), sizeof(f64) * count);
    return;
  }
  std::memmove(history, history + n, sizeof(f64) * (count - n));
  std::memcpy(history + (count - n), values, sizeof(f64) * n);
}

void CDirectBlockFIR::process(const f64* in, f64* out, u32 n) noexcept {
  if (n == 0)
    return;
  if (length_ == 0) {
    std::fill(out, out + n, 0.0);
    return;
  }
  if (needPriming_ != 0)
    prime(in[0]);
  // Apart from out, in is read where it lies: past_ then stays the history
  // before the block until every piece has run.
  const auto at = [](const f64* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const bool apart = at(in + n) <= at(out) || at(out + n) <= at(in);
  // Pieces keep the work space within what set-up reserved for the largest
  // block, whatever the block size; of an even length, they keep the
  // two-phase form open and give the same bits as one piece. Apart, work
  // space holds only a short stretch at the block's start (and the even
  // samples of the two-phase form lie on the stack), so the pieces can be
  // longer: the kernels' lane-major forms turn fewer window rows twice.
  const u32 piece = apart && history_ <= kChunk ? kApartChunk : kChunk;
  for (u32 done = 0; done < n; done += piece)
    processPiece(in, done, out + done, std::min(piece, n - done), apart);
  if (apart)
    shiftIn(past_, history_, in, n);
}

bool CDirectBlockFIR::anyNonZeroOdd(const f64* from, u32 count) noexcept {
  // Four independent chains keep the reads from waiting on one another.
  const auto bitsAt = [from](u32 i) {
    u64 v;
    std::memcpy(&v, from + 2 * i, sizeof v);
    return v << 1; // the sign bit dropped
  };
  u64 b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  u32 i = 0;
  for (; i + 3 < count; i += 4) {
    b0 |= bitsAt(i);
    b1 |= bitsAt(i + 1);
    b2 |= bitsAt(i + 2);
    b3 |= bitsAt(i + 3);
  }
  for (; i < count; ++i)
    b0 |= bitsAt(i);
  return (b0 | b1 | b2 | b3) != 0;
}

void CDirectBlockFIR::processPiece(const f64* block, u32 at, f64* out, u32 n, bool apart) noexcept {
  const f64* in = block + at;
  // The samples at odd places of the whole stream: the first of them in this
  // block is at index parity ^ 1.
  const u32 firstOdd = parity_ ^ 1u;
  const u32 firstEven = parity_;
  // The last non-zero odd sample, searched from the end: a plain signal
  // answers at once. A zero-stuffed one is read through first without a
  // branch per sample (the magnitudes' bits, or-ed, are zero only when every
  // sample is +0 or -0), and searched only when that finds one.
  i64 lastNonZeroOdd = -1;
  if (stuffedInput_ != 0) {
    // Told so: nothing to look for.
  } else if (firstOdd < n && in[firstOdd + (n - 1 - firstOdd) / 2 * 2] != 0.0) {
    lastNonZeroOdd = firstOdd + (n - 1 - firstOdd) / 2 * 2;
  } else if (firstOdd < n && anyNonZeroOdd(in + firstOdd, (n - firstOdd + 1) / 2)) {
    for (u32 t = firstOdd + (n - 1 - firstOdd) / 2 * 2;; t -= 2) {
      if (in[t] != 0.0) {
        lastNonZeroOdd = t;
        break;
      }
      if (t < firstOdd + 2)
        break;
    }
  }
  const bool phases =
      phasesAllowed_ != 0 && parity_ == 0 && n % 2 == 0 && lastNonZeroOdd < 0 && cleanRun_ >= history_;
  const u32 evens = (n - firstEven + 1) / 2;
  // Apart, only a piece whose first windows reach back before the block
  // needs the history joined to the input in work space; it is joined to the
  // whole piece, whose outputs then run in one pass (the kernels' widest
  // forms take long runs only). Later pieces read the block itself.
  // (A long piece comes only with a history of at most kChunk samples, so
  // kChunk stitched outputs cover every window that reaches back.)
  const u32 stitched = !apart ? n : at < history_ ? std::min(n, kChunk) : 0;
  const u32 workSize = !apart ? history_ + n : stitched == 0 ? 0 : stitched + length_ - 1;
  // The full sum needs the even samples only to keep their history: then
  // just the newest of them are gathered.
  alignas(64) f64 evenStack[kStackEvens];
  const bool evensOnStack = evenHistory_ + evens <= kStackEvens;
  f64* evenWork = !phases         ? nullptr
                  : evensOnStack ? evenStack
                                 : pool_->allocSamples(std::max(evenHistory_ + evens, 1u));
  f64* work = phases || workSize == 0 ? nullptr : pool_->allocSamples(workSize);
  const auto releaseWork = [&] {
    if (evenWork != nullptr && !evensOnStack)
      CAudioBufferPool::release(evenWork);
    if (work != nullptr)
      CAudioBufferPool::release(work);
  };
  if ((phases && evenWork == nullptr) || (!phases && workSize > 0 && work == nullptr)) {
    // Out of pool memory: silence rather than a read of nothing.
    releaseWork();
    std::fill(out, out + n, 0.0);
    return;
  }
  if (phases) {
    std::memcpy(evenWork, evenPast_, sizeof(f64) * evenHistory_);
    copyEvens(evenWork + evenHistory_, in + firstEven, evens);
    std::memcpy(evenPast_, evenWork + evens, sizeof(f64) * evenHistory_);
    if (!apart)
      shiftIn(past_, history_, in, n);
    if (symmetric_ != 0) {
      firCorrelateSymmetricPhases(symmetricPhases_, symmetricPhases_ + phaseLength_, phaseLength_, evenWork, out,
                                  n / 2);
    } else {
      firCorrelatePhases(phases_, phaseLength_, evenWork, out, n / 2);
    }
  } else {
    const u32 kept = std::min(evens, evenHistory_);
    if (kept < evenHistory_)
      std::memmove(evenPast_, evenPast_ + kept, sizeof(f64) * (evenHistory_ - kept));
    copyEvens(evenPast_ + (evenHistory_ - kept), in + firstEven + 2 * (evens - kept), kept);
    // Output i sums the window from place i of the history before this
    // piece joined to its input: work from the history's place at on, or
    // the block itself once the window starts inside it. Either way the
    // same values in the same order, so the same bits.
    if (workSize > 0) {
      if (!apart) {
        std::memcpy(work, past_, sizeof(f64) * history_);
        std::memcpy(work + history_, in, sizeof(f64) * n);
        std::memcpy(past_, work + n, sizeof(f64) * history_);
      } else {
        const u32 fromPast = std::min(history_ - at, workSize);
        std::memcpy(work, past_ + at, sizeof(f64) * fromPast);
        std::memcpy(work + fromPast, block, sizeof(f64) * (workSize - fromPast));
      }
    }
    const auto correlate = symmetric_ != 0 ? firCorrelateSymmetric : firCorrelate;
    // Outputs from..n - 1 of this piece, every step-th: the stitched ones
    // from work, the rest from the block.
    const auto run = [&](u32 from, u32 step) {
      if (from < stitched)
        correlate(reversed_, length_, work, out, (stitched - from + step - 1) / step, from, step);
      const u32 next = from < stitched ? from + (stitched - from + step - 1) / step * step : from;
      if (next < n)
        correlate(reversed_, length_, in + next - history_, out + next, (n - next + step - 1) / step, 0, step);
    };
    if (keptParity_ < 0) {
      run(0, 1);
    } else {
      const u32 first = static_cast<u32>(keptParity_) ^ parity_;
      std::fill(out, out + n, 0.0);
      if (first < n)
        run(first, 2);
    }
  }
  releaseWork();
  ranPhases_ = phases ? 1 : 0;
  cleanRun_ = lastNonZeroOdd < 0 ? cleanRun_ + n : static_cast<u64>(n - 1 - static_cast<u32>(lastNonZeroOdd));
  parity_ = static_cast<u8>((parity_ + n) & 1u);
}

} // namespace kel

#include "Audio/TALVO/CInterpolatingFIR.h"

#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/TALVO/TALVOFIRKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel {

CInterpolatingFIR::~CInterpolatingFIR() {
  release();
}

void CInterpolatingFIR::release() noexcept {
  delete set_;
  set_ = nullptr;
  CAudioBufferPool::releaseAndClear(centrePast_);
  CAudioBufferPool::releaseAndClear(tail_);
}

bool CInterpolatingFIR::isHalfBand(const f64* taps, u32 length) noexcept {
  if (length < 3 || length % 2 == 0)
    return false;
  const u32 c = (length - 1) / 2;
  const f64 limit = kZeroTap * std::abs(taps[c]);
  if (!(limit > 0.0))
    return false;
  for (u32 k = c % 2; k < length; k += 2)
    if (k != c && !(std::abs(taps[k]) <= limit))
      return false;
  return true;
}

void CInterpolatingFIR::init(CAudioBufferPool* pool, const f64* taps, u32 length, u32 delay,
                             CFFTPartitioning partitioning) noexcept {
  release();
  pool_ = pool;
  length_ = 0;
  delay_ = delay;
  needPriming_ = 1;
  if (!isHalfBand(taps, length) || delay < 32 || (delay & (delay - 1)) != 0)
    return;
  const u32 c = (length - 1) / 2;
  centreParity_ = static_cast<u8>(c & 1u);
  centre_ = taps[c];
  // out[2m + q] = h[c] e[m - delay / 2 - (c - q) / 2], q the centre's parity.
  centreDelay_ = delay / 2 + (c - centreParity_) / 2;
  // The other phase: h[2j + r], r = 1 - q, at half the rate.
  const u32 r = 1u - centreParity_;
  const u32 phaseLength = (length - r + 1) / 2;
  tailCount_ = delay + length;
  f64* phase = pool->allocSamples(phaseLength);
  f64* suffix = pool->allocSamples(length + 2);
  centrePast_ = pool->allocSamples(std::max(centreDelay_, 1u));
  tail_ = pool->allocSamples(tailCount_);
  if (phase == nullptr || suffix == nullptr || centrePast_ == nullptr || tail_ == nullptr) {
    CAudioBufferPool::releaseAndClear(phase);
    CAudioBufferPool::releaseAndClear(suffix);
    release();
    return;
  }
  for (u32 j = 0; j < phaseLength; ++j)
    phase[j] = taps[2 * j + r];
  // The primed past's odd samples meet, at output place t (n = t - delay
  // after the filter's own start), the taps k > n of the other parity than
  // n: sums of every other tap from the end, the centre's phase the centre
  // alone.
  suffix[length] = suffix[length + 1] = 0.0;
  for (u32 k = length; k-- > 0;)
    suffix[k] = ((k & 1u) == r || k == c ? taps[k] : 0.0) + suffix[k + 2];
  for (u32 t = 0; t < tailCount_; ++t) {
    const i64 nth = static_cast<i64>(t) - static_cast<i64>(delay);
    u32 from = static_cast<u32>(std::max<i64>(nth + 1, 0));
    if (((static_cast<i64>(from) - nth) & 1) == 0)
      ++from;
    tail_[t] = from < length ? suffix[from] : 0.0;
  }
  set_ = new CFFTConvolverSet;
  if (set_ != nullptr)
    set_->init(pool, delay / 2, phase, phaseLength, partitioning);
  CAudioBufferPool::release(phase);
  CAudioBufferPool::release(suffix);
  if (set_ == nullptr || set_->getLevelCount() == 0) {
    release();
    return;
  }
  length_ = length;
}

bool CInterpolatingFIR::isComplete() const noexcept {
  return set_ == nullptr || set_->isComplete();
}

void CInterpolatingFIR::process(const f64* in, f64* out, u32 n) noexcept {
  if (n == 0)
    return;
  if (length_ == 0) {
    std::fill(out, out + n, 0.0);
    return;
  }
  if (needPriming_ != 0) {
    set_->requestPriming();
    x0_ = in[0];
    std::fill(centrePast_, centrePast_ + centreDelay_, x0_);
    parity_ = 0;
    position_ = 0;
    pending_ = 0.0;
    needPriming_ = 0;
  }
  // The even samples of the stream in this block, every other one from first.
  const u32 first = parity_ & 1u;
  const u32 k = first < n ? (n - first + 1) / 2 : 0;
  const u32 d = centreDelay_;
  f64* work = pool_->allocSamples(d + 3 * std::max(k, 1u));
  if (work == nullptr) {
    std::fill(out, out + n, 0.0);
    return;
  }
  // history: the centre phase's past, then this block's even samples.
  f64* history = work;
  f64* phase = history + d + k;
  f64* centred = phase + k;
  if (k > 0) {
    std::memcpy(history, centrePast_, sizeof(f64) * d);
    // in is read whole here: out may be the same buffer.
    copyEvens(history + d, in + first, k);
    set_->process(history + d, phase, static_cast<i32>(k));
    for (u32 j = 0; j < k; ++j)
      centred[j] = centre_ * history[j];
    std::memcpy(centrePast_, history + k, sizeof(f64) * d);
  }
  // Each even sample's pair of outputs: its own place, then the next
  // (which may be the next block's first).
  const f64* own = centreParity_ == 0 ? centred : phase;
  const f64* next = centreParity_ == 0 ? phase : centred;
  if (first == 1)
    out[0] = pending_;
  const u32 j = std::min(k, (n - first) / 2);
  interleavePhases(out + first, own, next, j);
  if (j < k) {
    out[first + 2 * j] = own[j];
    pending_ = next[j];
  }
  if (position_ < tailCount_ && x0_ != 0.0) {
    const u32 count = static_cast<u32>(std::min<u64>(n, tailCount_ - position_));
    const f64* tail = tail_ + position_;
    for (u32 i = 0; i < count; ++i)
      out[i] += x0_ * tail[i];
  }
  CAudioBufferPool::release(work);
  position_ += n;
  parity_ = static_cast<u8>((parity_ + n) & 1u);
}

} // namespace kel

#include "Audio/TALVO/CDecimatingFIR.h"

#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/TALVO/TALVOFIRKernels.h"

#include <algorithm>

namespace kel {

CDecimatingFIR::~CDecimatingFIR() {
  delete set_;
}

void CDecimatingFIR::init(CAudioBufferPool* pool, const f64* taps, u32 length, u32 delay, i32 keptParity) noexcept {
  delete set_;
  set_ = nullptr;
  pool_ = pool;
  length_ = 0;
  delay_ = delay;
  kept_ = static_cast<u8>(keptParity & 1);
  needPriming_ = 1;
  if (length < 2 || delay < 32 || (delay & (delay - 1)) != 0)
    return;
  // The odd taps (for the pairs' first samples), zero-padded to the even
  // taps' count, then the even taps.
  const u32 half = (length + 1) / 2;
  f64* phases = pool->allocSamples(2 * half);
  if (phases == nullptr)
    return;
  for (u32 j = 0; j < half; ++j) {
    phases[j] = 2 * j + 1 < length ? taps[2 * j + 1] : 0.0;
    phases[half + j] = taps[2 * j];
  }
  set_ = new CFFTConvolverSet;
  if (set_ != nullptr)
    set_->initPair(pool, delay / 2, phases, phases + half, half);
  CAudioBufferPool::release(phases);
  if (set_ == nullptr || set_->getLevelCount() == 0)
    return;
  length_ = length;
}

bool CDecimatingFIR::isComplete() const noexcept {
  return set_ == nullptr || set_->isComplete();
}

void CDecimatingFIR::process(const f64* in, f64* out, u32 n) noexcept {
  if (n == 0)
    return;
  if (length_ == 0) {
    std::fill(out, out + n, 0.0);
    return;
  }
  if (needPriming_ != 0) {
    set_->requestPriming();
    parity_ = 0;
    // Kept even places pair with the primed past before the first sample.
    pending_ = in[0];
    needPriming_ = 0;
  }
  // The places in this block where pairs end, every other one from first.
  const u32 first = (kept_ ^ parity_) & 1u;
  const u32 k = first < n ? (n - first + 1) / 2 : 0;
  f64* pairs = pool_->allocSamples(3 * std::max(k, 1u));
  if (pairs == nullptr) {
    std::fill(out, out + n, 0.0);
    return;
  }
  f64* a = pairs;
  f64* b = a + k;
  f64* y = b + k;
  // a[j] = x[first + 2j - 1] (the pending sample before the block),
  // b[j] = x[first + 2j].
  if (k > 0) {
    if (first == 0) {
      a[0] = pending_;
      copyEvens(a + 1, in + 1, k - 1);
    } else {
      copyEvens(a, in, k);
    }
    copyEvens(b, in + first, k);
  }
  // A block that ends with a pair's first sample leaves it for the next.
  if (((parity_ + n - 1) & 1u) != kept_)
    pending_ = in[n - 1];
  // in is read whole: out may be the same buffer.
  if (k > 0)
    set_->processPair(a, b, y, static_cast<i32>(k));
  // y at the kept places, zero between: whole (kept, zero) pairs, then a
  // kept last sample.
  if (first == 1)
    out[0] = 0.0;
  const u32 whole = first < n ? (n - first) / 2 : 0;
  stuffZeros(out + first, y, 1.0, whole);
  if (k > whole)
    out[n - 1] = y[whole];
  CAudioBufferPool::release(pairs);
  parity_ = static_cast<u8>((parity_ + n) & 1u);
}

} // namespace kel

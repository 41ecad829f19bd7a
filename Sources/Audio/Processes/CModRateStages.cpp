/*
 * Converts blocks between two rates, doubling their length by inserting zeros or halving it by
 * dropping samples. Each preparation announces the layout with its rate and latencies rescaled,
 * and the block work then fills one pooled buffer per slot. The decimator's preparation also
 * decides which slots are delayed, which its block work relies on.
 */
#include "Audio/Processes/CModRateStages.h"

#include "Audio/TALVO/TALVOFIRKernels.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// The layout of port 0 with every latency mapped by f, at rate.
template <class F> void announceScaled(CAudioProcessBase& p, f64 rate, F f) {
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  const u32 count = p.getMainPort()->getLayout(layout);
  for (u32 i = 0; i < count; ++i)
    layout[i].latency = f(layout[i].latency);
  p.setOutputLayout(layout, count, rate);
}

} // namespace

//==== CModInterpolator

void CModInterpolator::prepare() noexcept {
  if (haveInputsChanged())
    announceScaled(*this, 2.0 * getInputSampleRate(), [](u32 latency) { return 2 * latency; });
}

void CModInterpolator::process() noexcept {
  const CAudioProcessPort* port = getMainPort();
  const u32 n = getBlockLength();
  for (u32 i = 0; i < port->getSlotCount(); ++i) {
    const f64* in = port->getSource(i)->buffer;
    f64* out = getBufferPool()->allocSamples(2 * n);
    stuffZeros(out, in, 2.0, n);
    deliverOutput(i, out, 2 * n);
  }
}

//==== CModDecimator

void CModDecimator::reset() noexcept {
  CAudioProcessBase::reset();
  std::fill(carried_, carried_ + kAudioPortMaxSlots, 0.0);
}

void CModDecimator::prepare() noexcept {
  if (!haveInputsChanged())
    return;
  announceScaled(*this, 0.5 * getInputSampleRate(), [](u32 latency) { return (latency + 1) / 2; });
  // An input latency of 5 becomes (5 + 1) / 2 = 3, so every slot that has a carry place is
  // delayed; a latency of 4 becomes (4 + 1) / 2 = 2 by integer division and needs no delay.
  delayed_ = getInputLatency() % 2 == 0 ? 0 : std::min(getMainPort()->getSlotCount(), kAudioPortMaxSlots);
  std::fill(carried_, carried_ + kAudioPortMaxSlots, 0.0);
}

void CModDecimator::process() noexcept {
  const CAudioProcessPort* port = getMainPort();
  const u32 n = getBlockLength();
  const u32 k = n / 2;
  for (u32 i = 0; i < port->getSlotCount(); ++i) {
    const f64* in = port->getSource(i)->buffer;
    f64* out = getBufferPool()->allocSamples(k);
    if (i < delayed_) {
      // x(2j - 1): the odd samples, one place later.
      if (k > 0) {
        // With n = 4 the output is the carried sample, then in[1]; in[3] is carried to the next
        // block.
        out[0] = carried_[i];
        copyEvens(out + 1, in + 1, k - 1);
      }
      if (n > 0)
        carried_[i] = in[n - 1];
    } else {
      copyEvens(out, in, k);
    }
    deliverOutput(i, out, k);
  }
}

} // namespace kel

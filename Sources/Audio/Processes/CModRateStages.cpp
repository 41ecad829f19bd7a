#include "Audio/Processes/CModRateStages.h"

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
    for (u32 s = 0; s < n; ++s) {
      out[2 * s] = in[s] + in[s];
      out[2 * s + 1] = 0.0;
    }
    deliverOutput(i, out, 2 * n);
  }
}

//==== CModDecimator

CModDecimator::~CModDecimator() {
  deleteLines();
}

void CModDecimator::deleteLines() noexcept {
  for (i32 i = lines_.count(); i-- > 0;)
    delete lines_[i];
  lines_.clear();
}

void CModDecimator::reset() noexcept {
  CAudioProcessBase::reset();
  for (CDSPModDelay* line : lines_)
    line->reset();
}

void CModDecimator::prepare() noexcept {
  if (!haveInputsChanged())
    return;
  announceScaled(*this, 0.5 * getInputSampleRate(), [](u32 latency) { return (latency + 1) / 2; });
  deleteLines();
  if (getInputLatency() % 2 == 0)
    return;
  const i32 crossfade = std::max(1, static_cast<i32>(std::round(getInputSampleRate() * 0.015)));
  for (u32 i = 0; i < getMainPort()->getSlotCount(); ++i) {
    auto* line = new CDSPModDelay;
    line->init(getBufferPool(), 512, crossfade, 0.0, false, 0);
    line->setDelay(1, 0.5);
    lines_.add(line);
  }
}

void CModDecimator::process() noexcept {
  const CAudioProcessPort* port = getMainPort();
  const u32 n = getBlockLength();
  const u32 k = n / 2;
  for (u32 i = 0; i < port->getSlotCount(); ++i) {
    const f64* in = port->getSource(i)->buffer;
    f64* out = nullptr;
    if (static_cast<i32>(i) < lines_.count()) {
      CDSPModDelay& line = *lines_[static_cast<i32>(i)];
      if (line.isFresh())
        line.clearFresh();
      out = getBufferPool()->allocSamples(n);
      line.processBlock(in, out, static_cast<i32>(n));
      for (u32 j = 0; j < k; ++j)
        out[j] = out[2 * j];
    } else {
      out = getBufferPool()->allocSamples(k);
      for (u32 j = 0; j < k; ++j)
        out[j] = in[2 * j];
    }
    deliverOutput(i, out, k);
  }
}

} // namespace kel

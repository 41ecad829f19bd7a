/*
 * Turns time or distance plus extra samples into one whole-sample delay and runs channel 0 through
 * a single line. Preparation has two steps in a fixed order: the first rebuilds the line and the
 * declared latency, the second places the delay relative to that latency. The block function
 * touches only the module and line it is given.
 */
#include "Audio/Processes/CModDelay.h"

#include <algorithm>
#include <cmath>

namespace kel {

void CModDelayModule::runLine(CAudioModule& module, CDSPModDelay& line) noexcept {
  if (module.outputCount == 0)
    return;
  const u32 n = module.blockLength;
  const f64* in = module.input(0);
  f64* out = module.pool->allocSamples(n);
  // An empty block leaves the line fresh.
  if (n > 0) {
    // The fill value must be set while the line still counts as fresh, before clearFresh, so only
    // the first block after a restart supplies it.
    if (line.isFresh() && line.hasFillOption())
      line.setFillValue(in[0]);
    line.clearFresh();
  }
  line.processBlock(in, out, static_cast<i32>(n));
  module.outputs[0].buffer = out;
}

void CModDelayModule::init() noexcept {
  const CObject* declaration = owner->getDeclaration();
  latencySeconds_ = false;
  latencyInSeconds_ = 0.0;
  latencyInSamples_ = 0;
  latencyPositive_ = false;
  fillOption_ = false;
  if (declaration == nullptr)
    return;
  latencySeconds_ = declaration->getAttrBool("is-latency-seconds");
  if (latencySeconds_) {
    const f64 seconds = declaration->getAttrDouble("latency");
    // Written so that a value that is no number counts as 0.
    latencyInSeconds_ = seconds > 0.0 ? seconds : 0.0;
  } else {
    latencyInSamples_ = static_cast<u32>(std::max(declaration->getAttrInt("latency"), 0));
  }
  latencyPositive_ = declaration->getAttrBool("is-latency-positive");
  const auto* base = dynamic_cast<const CAudioProcessDefBase*>(declaration);
  fillOption_ = base != nullptr && base->isCompInput();
}

void CModDelayModule::reset() noexcept {
  line_.reset();
}

void CModDelayModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModDelayModule::prepare() noexcept {
  const f64 r = sampleRate;
  outputCount = inputCount > 0 ? 1 : 0;
  if (fullPreparation || changed_[2] || changed_[3]) {
    const f64 crossfade = std::max(readSlot(slots_[2], 0.01), 0.0001);
    const i32 page = static_cast<i32>(std::round(std::max(readSlot(slots_[3], 64.0), 64.0)));
    // At least one sample, so a low rate cannot round the fade to nothing; 0.01 s at 48000 Hz
    // gives 480.
    const i32 fade = std::max(1, static_cast<i32>(std::round(crossfade * r)));
    line_.init(pool, page, fade, 0.0, fillOption_, 0);
    declared_ = latencySeconds_ ? static_cast<u32>(std::round(latencyInSeconds_ * r)) : latencyInSamples_;
    outputs[0].latency = declared_ + inputLatency;
  }
  if (fullPreparation || changed_[0] || changed_[1] || changed_[4]) {
    const f64 mode = std::round(readSlot(slots_[4], 0.0));
    f64 t = readSlot(slots_[0], 0.0);
    // Seconds sound needs at 340.29 m/s for the stored distance (shown in
    // metres or feet by the converter's 0.001 scale).
    if (mode == 2.0)
      t *= 0.8957066095086422;
    else if (mode == 1.0)
      t *= 2.9386699579770195;
    const f64 s = std::round(readSlot(slots_[1], 0.0));
    // The 12 second limit covers samples and time together, before the declared latency is
    // applied.
    f64 d = std::round(std::min(s / r + t, 12.0) * r);
    const f64 l = static_cast<f64>(declared_);
    // With 480 samples declared at 48000 Hz, a time of 0.005 s is 240 samples: the line is set to
    // 720 when the delay adds, to 240 when it is taken off. A time of 600 samples taken off would
    // give -120, which is held at 0 below.
    if (declared_ > 0)
      d = latencyPositive_ ? l + d : l - d;
    line_.setDelay(static_cast<i32>(std::max(d, 0.0)), 0.5);
  }
}

void CModDelayModule::process() noexcept {
  runLine(*this, line_);
}

} // namespace kel

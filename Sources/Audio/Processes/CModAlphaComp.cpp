#include "Audio/Processes/CModAlphaComp.h"

#include "Audio/CAudioBufferPool.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

void CModAlphaCompModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

CTALVOGainCurve CModAlphaCompModule::makeCurve(f64 threshold, f64 ratio, f64 knee) noexcept {
  CTALVOGainCurve curve;
  curve.threshold = threshold;
  // Even a ratio value of 1 keeps a slope beyond the threshold; 0.002 and
  // less is an infinite ratio.
  const f64 r = std::min(ratio, 0.9999);
  curve.slope = r > 0.002 ? r - 1.0 : -1.0;
  curve.kneeStart = -knee / 2.0;
  const f64 a = std::numbers::pi / 2.0 - std::atan(-curve.slope) / 2.0;
  curve.centre = std::tan(a) * curve.kneeStart;
  curve.radiusSquared = curve.centre * curve.centre;
  curve.kneeEnd = curve.kneeStart - std::sin(2.0 * a) * curve.centre;
  return curve;
}

void CModAlphaCompModule::prepare() noexcept {
  const f64 threshold = readSlot(slots_[0], 0.0) + readSlot(slots_[5], 0.0);
  curve_ = makeCurve(threshold, readSlot(slots_[1], 1.0), readSlot(slots_[2], 6.0));
  kernel_ = TALVO_gainCurveKernel(readSlot(slots_[4], 0.0) >= 0.5, readSlot(slots_[3], 0.0) >= 0.5);
}

void CModAlphaCompModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    f64* out = pool->allocSamples(blockLength);
    kernel_(out, input(k), curve_, blockLength);
    outputs[k].buffer = out;
  }
}

} // namespace kel

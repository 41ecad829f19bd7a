/*
 * Reduces the level signals of several channels to one combined level and blends each channel
 * towards it. prepare caches the settings, chooses the fast stereo routine and labels the outputs;
 * process takes that routine for two inputs and otherwise goes through combinedLevel and
 * reduceInputs. Intermediate levels live in pool buffers that are either released here or handed
 * on as an output, so each path must do exactly one of the two.
 */
#include "Audio/Processes/CModLeveler.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/TALVOElementKernels.h"

#include <cmath>

namespace kel {

namespace {

constexpr f64 kEpsilon = 2.2204461e-16;

} // namespace

bool CModLevelerModule::countsAsZero(f64 v) noexcept {
  // Among finite values only 0 passes, because any other magnitude is larger than its own product
  // with kEpsilon.
  return !(std::fabs(v) > std::fabs(v) * kEpsilon);
}

bool CModLevelerModule::countsAsOne(f64 v) noexcept {
  return !(std::fabs(v - 1.0) > std::fabs(v) * kEpsilon + kEpsilon);
}

void CModLevelerModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModLevelerModule::prepare() noexcept {
  // Each setting is read again only when its flag is set; otherwise the value and its zero and one
  // tests stay as they were.
  if (changed_[0])
    minimum_ = std::round(readSlot(slots_[0], 0.0)) != 0.0;
  if (changed_[1]) {
    mix_ = readSlot(slots_[1], 0.0);
    mixZero_ = countsAsZero(mix_);
    mixOne_ = countsAsOne(mix_);
  }
  if (changed_[2]) {
    linking_ = readSlot(slots_[2], 0.0);
    linkingZero_ = countsAsZero(linking_);
    linkingOne_ = countsAsOne(linking_);
  }
  if (changed_[3])
    avgMode_ = static_cast<i32>(std::round(readSlot(slots_[3], 0.0)));
  if (changed_[4])
    outMode_ = static_cast<i32>(std::round(readSlot(slots_[4], 0.0)));
  reciprocal_ = inputCount > 0 ? 1.0 / static_cast<f64>(inputCount) : 1.0;
  // The usual stereo case's routine, picked here rather than every block.
  linkPair_ = !linkingZero_ && !linkingOne_ && mixZero_ && avgMode_ != 1
                  ? TALVO_linkAmplitudePairKernel(minimum_, outMode_ == 1)
                  : nullptr;
  // A count of -1 matches no real count, so a full preparation labels the outputs again even if
  // their number is unchanged.
  if (fullPreparation)
    currentCount_ = -1;
  const i32 count = inputCount == 0 ? 0 : (linkingOne_ ? 1 : static_cast<i32>(inputCount));
  if (count == currentCount_)
    return;
  for (i32 i = 0; i < count; ++i) {
    outputs[i].channel = inputChannels[i];
    outputs[i].group = inputGroups[i];
    outputs[i].latency = inputLatency;
    outputs[i].buffer = nullptr;
  }
  outputCount = static_cast<u32>(count);
  currentCount_ = count;
}

f64* CModLevelerModule::reduceInputs(CTALVOLevelReduction kind, f64 gain) noexcept {
  const bool sum = kind == CTALVOLevelReduction::kSum || kind == CTALVOLevelReduction::kSumOfSquares;
  const f64* pending[4] = {};
  u32 count = 0;
  bool owned = false;
  // Up to four buffers wait at a time, and each fold leaves its result as the first of the next
  // group. With 7 inputs the folds happen after inputs 4 and 7. owned marks pending[0] as such a
  // partial result, which may be released, rather than an input, which may not.
  for (u32 c = 0; c < inputCount; ++c) {
    pending[count++] = input(c);
    if (count < 4)
      continue;
    f64* folded = pool->allocSamples(blockLength);
    TALVO_reduceLevels(folded, pending, 4, kind, owned, 1.0, blockLength);
    if (owned)
      CAudioBufferPool::release(const_cast<f64*>(pending[0]));
    pending[0] = folded;
    count = 1;
    owned = true;
  }
  // An extreme that was just folded is already final. A sum still needs the last pass, because the
  // folds use a factor of 1 and the gain is applied only there.
  if (count == 1 && owned && !sum)
    return const_cast<f64*>(pending[0]);
  f64* result = pool->allocSamples(blockLength);
  TALVO_reduceLevels(result, pending, count, kind, owned, sum ? gain : 1.0, blockLength);
  if (owned)
    CAudioBufferPool::release(const_cast<f64*>(pending[0]));
  return result;
}

// The returned buffer belongs to the caller. With "RMS" it holds a squared level: inputs 0.5 and
// 0.2 give a maximum of 0.25 and a mean square of 0.145, so a mix of 0.5 yields 0.1975.
f64* CModLevelerModule::combinedLevel() noexcept {
  const bool rms = avgMode_ == 1;
  f64* extreme = nullptr;
  f64* average = nullptr;
  if (!mixOne_) {
    extreme = reduceInputs(minimum_ ? CTALVOLevelReduction::kMinimum : CTALVOLevelReduction::kMaximum, 1.0);
    if (rms)
      TALVO_mulBuffers(extreme, extreme, extreme, blockLength);
  }
  if (!mixZero_)
    average = reduceInputs(rms ? CTALVOLevelReduction::kSumOfSquares : CTALVOLevelReduction::kSum, reciprocal_);
  if (mixZero_)
    return extreme;
  if (mixOne_)
    return average;
  // E + (M - E) mix, into the extreme's buffer.
  TALVO_constmixBuffers(extreme, average, extreme, mix_, blockLength);
  CAudioBufferPool::release(average);
  return extreme;
}

void CModLevelerModule::process() noexcept {
  const u32 n = blockLength;
  // linkPair_ is null when linking is 1, so both outputs exist here.
  if (linkPair_ != nullptr && inputCount == 2) {
    // A stereo pair linked in part towards its extreme, the usual case: one
    // pass, no buffer for the extreme.
    f64* a = pool->allocSamples(n);
    f64* b = pool->allocSamples(n);
    linkPair_(a, b, input(0), input(1), linking_, n);
    outputs[0].buffer = a;
    outputs[1].buffer = b;
    return;
  }
  processOtherwise();
}

void CModLevelerModule::processOtherwise() noexcept {
  const u32 n = blockLength;
  const bool square = outMode_ == 1;
  if (linkingZero_ || inputCount < 2) {
    for (u32 k = 0; k < outputCount; ++k) {
      if (!square) {
        passInput(k);
        continue;
      }
      f64* out = pool->allocSamples(n);
      TALVO_mulBuffers(out, input(k), input(k), n);
      outputs[k].buffer = out;
    }
    return;
  }
  const bool rms = avgMode_ == 1;
  f64* combined = combinedLevel();
  if (linkingOne_) {
    // The combined level is squared exactly when rms is set, so a conversion is needed only when
    // the output mode differs from that.
    if (rms && !square)
      TALVO_sqrtBuffer(combined, combined, n);
    else if (!rms && square)
      TALVO_mulBuffers(combined, combined, combined, n);
    outputs[0].buffer = combined;
    return;
  }
  for (u32 k = 0; k < outputCount; ++k) {
    f64* out = pool->allocSamples(n);
    if (rms)
      TALVO_linkPower(out, input(k), combined, linking_, !square, n);
    else
      TALVO_linkAmplitude(out, input(k), combined, linking_, square, n);
    outputs[k].buffer = out;
  }
  // Released after the loop, since every channel reads it.
  CAudioBufferPool::release(combined);
}

} // namespace kel

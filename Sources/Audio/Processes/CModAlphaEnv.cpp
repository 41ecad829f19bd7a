#include "Audio/Processes/CModAlphaEnv.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

namespace {

// (p0, p1) and the time factor of a mode for the feedback multiplier m.
void modePair(f64 value, f64 m, f64& p0, f64& p1, f64& factor) {
  const f64 mode = std::round(value);
  if (mode == 0.0) {
    p0 = 1.0, p1 = 0.0, factor = m;
  } else if (mode == 1.0) {
    p0 = 0.0, p1 = 1.0, factor = m;
  } else {
    p0 = 1.0, p1 = -1.0, factor = m / 2.0;
  }
}

// The weight between table entries from and to at the fraction f.
f64 blend(int from, int to, f64 f) {
  if (from == to)
    return from;
  const f64 c = 0.5 * std::cos(std::numbers::pi * f);
  return from == 1 ? 0.5 + c : 0.5 - c;
}

} // namespace

void CModAlphaEnvModule::punchWeights(f64 punch, f64& w0, f64& w1, f64& w2, f64& norm) noexcept {
  static constexpr int kTable[3][6] = {{1, 1, 1, 0, 0, 0}, {0, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 0}};
  const f64 u = 6.0 * punch - 0.5;
  const f64 n = std::floor(u);
  const f64 f = u - n;
  if (!(n >= 0.0)) {
    w0 = 1.0, w1 = 0.0, w2 = 0.0;
  } else if (n > 4.0) {
    w0 = 0.0, w1 = 0.0, w2 = 0.0;
  } else {
    const int i = static_cast<int>(n);
    w0 = blend(kTable[0][i], kTable[0][i + 1], f);
    w1 = blend(kTable[1][i], kTable[1][i + 1], f);
    w2 = blend(kTable[2][i], kTable[2][i + 1], f);
  }
  norm = 1.0 / (1.0 + w0 + w1 + w2);
}

void CModAlphaEnvModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModAlphaEnvModule::reset() noexcept {
  const f64 start = inverse_ ? 1.0 : 0.0;
  std::fill(std::begin(env_.y), std::end(env_.y), start);
  env_.previous = start;
}

void CModAlphaEnvModule::prepare() noexcept {
  const bool full = fullPreparation || !prepared_;
  const f64 attack = readSlot(slots_[0], 0.01);
  const f64 release = readSlot(slots_[1], 0.25);
  inverse_ = readSlot(slots_[4], 0.0) >= 0.5;
  const bool feedback = readSlot(slots_[7], 0.0) >= 0.5;
  env_.minRate = readSlot(slots_[5], 0.2);
  punchWeights(readSlot(slots_[6], 1.0), env_.w0, env_.w1, env_.w2, env_.norm);

  const f64 m = feedback ? 2.0 : 1.0;
  f64 ka = m;
  f64 kr = m;
  modePair(readSlot(slots_[2], 1.0), m, env_.pa0, env_.pa1, ka);
  modePair(readSlot(slots_[3], 1.0), m, env_.pr0, env_.pr1, kr);
  const f64 w = 2.0 * std::numbers::pi / sampleRate;
  // Stage 0, fed by the input, is the fastest; each later one half as fast.
  // Only the attack angle is capped at pi.
  for (int k = 0; k < 4; ++k) {
    const f64 share = static_cast<f64>(8 >> k);
    env_.attack[k] = onePoleCoefficient(std::min(w / (ka * attack / share), std::numbers::pi));
    env_.release[k] = onePoleCoefficient(w / (kr * release / share));
  }
  kernel_ = TALVO_envelopeKernel(inverse_, feedback);
  heldKernel_ = TALVO_heldEnvelopeKernel(feedback);
  pairKernel_ = TALVO_envelopePairKernel(inverse_, feedback);
  outputCount = inputCount > 0 ? 1 : 0;
  if (full) {
    CAudioSignal* const* found[kMaxInputs] = {};
    owner->findInputChannels(found, *this, 1);
    held_ = inputCount > 0 ? found[0] : nullptr;
    reset();
  }
  prepared_ = true;
}

void CModAlphaEnvModule::process() noexcept {
  if (outputCount == 0)
    return;
  f64* out = pool->allocSamples(blockLength);
  const f64* held = held_ != nullptr && *held_ != nullptr ? (*held_)->buffer : nullptr;
  if (held != nullptr)
    heldKernel_(out, input(0), held, env_, blockLength);
  else
    kernel_(out, input(0), env_, blockLength);
  outputs[0].buffer = out;
}

// Inline: asked of both modules of every paired block.
inline TALVOEnvelopePairKernel CModAlphaEnvModule::pairKernelNow() const noexcept {
  if (outputCount == 0 || (held_ != nullptr && *held_ != nullptr))
    return nullptr;
  return pairKernel_;
}

// Flattened: the pool's takes are the block's only calls besides the
// kernel's, and the compiler's own choice for them moves with what else
// shares this translation unit.
[[gnu::flatten]] bool CModAlphaEnvModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModAlphaEnvModule&>(partner);
  const TALVOEnvelopePairKernel kernel = pairKernelNow();
  if (kernel == nullptr || other.pairKernelNow() != kernel || !takePairOutputs(*this, other))
    return false;
  kernel(outputs[0].buffer, input(0), env_, other.outputs[0].buffer, other.input(0), other.env_, blockLength);
  return true;
}

} // namespace kel

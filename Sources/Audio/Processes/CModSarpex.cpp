/*
 * Runs a soft-clipping saturator on one channel. The prepare step turns the parameter slots into
 * two shapes, a control filter and gains, stores shape 0 plus the differences to shape 1 in
 * consts_, picks the kernels for the output form and finally resets the state to the rest value it
 * has just worked out. After that, process hands the block to the chosen kernel, and processWith
 * runs two modules in one call if both chose the same pair kernel.
 */
#include "Audio/Processes/CModSarpex.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Processes/ModOutputs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

namespace {

// One parameter set in the units of the curve: offset is a level rather than a fraction, and
// kneeStart plus kneeWidth equals the limit.
struct CShape {
  f64 offset = 0.0;
  f64 gain = 1.0;
  f64 norm = 1.0;
  f64 kneeStart = 0.25;
  f64 kneeWidth = 0.75;
};

CShape makeShape(f64 limit, f64 bias, f64 knee, f64 gain) {
  CShape s;
  s.offset = bias * limit;
  s.gain = gain;
  // The floor of 1.0001 keeps the knee start below a positive limit, so the width stays above
  // zero. A limit of 1 and a knee of 4 give a start of 0.25 and a width of 0.75.
  s.kneeStart = limit / std::max(knee, 1.0001);
  s.kneeWidth = limit - s.kneeStart;
  s.norm = CModSarpexModule::shapeNormaliser(s.offset, s.gain, s.kneeStart, s.kneeWidth);
  return s;
}

} // namespace

// Compares the energy of eight probe inputs with that of their shaped responses. The responses are
// taken relative to the curve's value at the offset, so the bias itself does not count, and the
// probes have both signs because a biased curve bends differently on each side.
f64 CModSarpexModule::shapeNormaliser(f64 offset, f64 gain, f64 kneeStart, f64 kneeWidth) noexcept {
  static constexpr f64 kProbes[8] = {-0.6, -0.3, -0.15, -0.075, 0.6, 0.3, 0.15, 0.075};
  const f64 centre = softShape(offset, kneeStart, kneeWidth);
  f64 q = 0.0;
  for (f64 c : kProbes) {
    const f64 delta = softShape(offset + c * gain, kneeStart, kneeWidth) - centre;
    q += delta * delta;
  }
  // 0.95625 is the sum of the squared probes: N = 1/G where the curve is linear.
  return std::sqrt(0.9562499999999999 / q);
}

// Here v is e^-0.1 times the inverse power response at w, so v = 1 marks the wanted coefficient;
// below 1 the filter damps too little and m must fall. At w = pi/2, m = 0.5 gives 0.9048 * 1.25 /
// 0.25 = 4.52, so the search goes on to 0.75.
f64 CModSarpexModule::lowpassCoefficient(f64 w) noexcept {
  const f64 c = std::cos(w);
  const f64 s = std::sin(w);
  f64 lo = 0.0;
  f64 hi = 1.0;
  f64 m = 0.5;
  // Halving the interval 64 times reaches the last bit; the loop stops long
  // before at the tolerance.
  for (int i = 0; i < 64; ++i) {
    m = (lo + hi) / 2.0;
    const f64 re = m * c + 1.0 - c;
    const f64 im = (m - 1.0) * s;
    const f64 v = 0.9048374180359596 * (re * re + im * im) / (m * m);
    if (v < 1.0) {
      hi = m;
      // The two exits are 0.999 and 1.001 squared, which keeps the amplitude within about 0.1
      // percent of the target.
      if (v >= 0.998001)
        break;
    } else {
      lo = m;
      if (v <= 1.0020009999999997)
        break;
    }
  }
  return m;
}

void CModSarpexModule::bindParams() {
  for (i32 i = 0; i < kSlots; ++i)
    bindSlot(i, &slots_[i], &changed_[i]);
}

void CModSarpexModule::reset() noexcept {
  state_ = CTALVOSarpexState();
  state_.h1 = rest_;
}

void CModSarpexModule::prepare() noexcept {
  const f64 fs = sampleRate;
  const f64 inGain = slot(15, 1.0);
  const f64 inBias = slot(16, 0.0);
  const CShape s0 = makeShape(slot(0, 1.0), inBias + slot(1, 0.0), slot(2, 4.0), inGain);
  CShape s1 = makeShape(slot(3, 1.0), inBias + slot(4, 0.0), slot(5, 4.0), inGain * slot(6, 1.0));
  f64 norm0 = s0.norm;
  if (slot(19, 0.0) >= 0.5) {
    // Both from shape 1's normaliser, so their ratio is "outgain1".
    const f64 balance = std::sqrt(slot(18, 1.0));
    norm0 = s1.norm * balance;
    s1.norm = s1.norm / balance;
  }
  // The correction is in dB and its slope depends on the sign of the drive, with a further slope
  // for the part above 30 dB. A drive of 40 dB with slopes -0.5 and -0.2 gives -20 - 2 = -22 dB.
  const f64 driveDb = 20.0 * std::log10(s0.gain);
  f64 correction = driveDb * (driveDb < 0.0 ? slot(20, 0.0) : slot(21, 0.0));
  if (driveDb > 30.0)
    correction += (driveDb - 30.0) * slot(22, 0.0);
  const f64 outGain = slot(23, 1.0) * std::exp(correction * kNeperPerDb);
  norm0 *= outGain;
  s1.norm *= outGain;

  CTALVOSarpexConsts& k = consts_;
  k.offset0 = s0.offset, k.gain0 = s0.gain, k.norm0 = norm0;
  k.kneeStart0 = s0.kneeStart, k.kneeWidth0 = s0.kneeWidth;
  // Both normalisers must carry their final gains by now, since a factor of 0 has to give shape 0
  // and a factor of 1 exactly shape 1.
  k.offsetDiff = s1.offset - s0.offset;
  k.gainDiff = s1.gain - s0.gain;
  k.normDiff = s1.norm - norm0;
  k.kneeStartDiff = s1.kneeStart - s0.kneeStart;
  k.kneeWidthDiff = s1.kneeWidth - s0.kneeWidth;

  k.highpass = onePoleCoefficient(2.0 * std::numbers::pi * slot(7, 5.0) / fs);
  const bool lowpassOn = slot(9, 0.0) >= 0.5;
  k.lowpass = lowpassOn ? lowpassCoefficient(2.0 * std::numbers::pi * slot(10, 20000.0) / fs) : 1.0;

  // The control low-pass: cookbook low-pass biquad, bandwidth form.
  const f64 w0 = 2.0 * std::numbers::pi * slot(13, 3000.0) / fs;
  const f64 sw = std::sin(w0);
  const f64 cw = std::cos(w0);
  const f64 alpha = sw * std::sinh(0.34657359027997264 * slot(14, 2.0) * w0 / sw);
  k.b0 = (1.0 - cw) / 2.0 / (1.0 + alpha);
  k.b1 = (1.0 - cw) / (1.0 + alpha);
  k.b2 = k.b0;
  // The feedback terms are stored with their signs turned, so they are added in the recursion.
  k.f1 = 2.0 * cw / (1.0 + alpha);
  k.f2 = (alpha - 1.0) / (1.0 + alpha);
  k.xoverGain = slot(11, 1.0);
  k.xoverBias = slot(12, 0.0);

  const bool servo = slot(8, 0.0) >= 0.5;
  // The rest value lets the DC stage start settled for a silent input.
  const f64 lambda0 = 0.5 + 0.5 * softShape(k.xoverBias, 0.0, 1.0);
  // The servo acts ahead of the gain, so its rest value is the offset divided by the gain; the
  // high-passes follow the shaper and rest at the shaped offset.
  const f64 restOffset = k.offset0 + lambda0 * k.offsetDiff;
  if (servo)
    rest_ = restOffset / (k.gain0 + lambda0 * k.gainDiff);
  else
    rest_ = softShape(restOffset, k.kneeStart0 + lambda0 * k.kneeStartDiff, k.kneeWidth0 + lambda0 * k.kneeWidthDiff);

  CTALVOSarpexOutput form = servo ? CTALVOSarpexOutput::kServo : CTALVOSarpexOutput::kHighPasses;
  if (slot(17, 0.0) >= 0.5)
    form = servo ? CTALVOSarpexOutput::kMonitorServo : CTALVOSarpexOutput::kMonitorHighPasses;
  kernel_ = TALVO_sarpexKernel(form);
  pairKernel_ = TALVO_sarpexPairKernel(form);
  outputCount = inputCount > 0 ? 1 : 0;
  reset();
}

void CModSarpexModule::process() noexcept {
  if (outputCount == 0)
    return;
  f64* out = pool->allocSamples(blockLength);
  kernel_(out, input(0), consts_, state_, blockLength);
  outputs[0].buffer = out;
}

bool CModSarpexModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModSarpexModule&>(partner);
  // The form is compared before takePairOutputs runs, so a mismatch returns before any pair
  // outputs are requested.
  if (outputCount == 0 || other.outputCount == 0 || other.pairKernel_ != pairKernel_ ||
      !takePairOutputs(*this, other))
    return false;
  pairKernel_(outputs[0].buffer, input(0), consts_, state_, other.outputs[0].buffer, other.input(0), other.consts_,
              other.state_, blockLength);
  return true;
}

} // namespace kel

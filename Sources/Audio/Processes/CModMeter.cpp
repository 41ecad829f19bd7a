#include "Audio/Processes/CModMeter.h"

#include "Audio/Graph/CAudioBufferPool.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

constexpr f64 kTwoPi = 6.283185307179586;

i32 roundToInt(f64 v) noexcept {
  const f64 r = std::round(v);
  return r < 2.0e9 ? (r > -2.0e9 ? static_cast<i32>(r) : -2000000000) : 2000000000;
}

} // namespace

//==== CMeterStats

f64 CMeterStats::coefficient(f64 fs, f64 seconds) noexcept {
  const f64 k = std::cos(kTwoPi / (fs * seconds * 1.362));
  return k - 1.0 + std::sqrt((2.0 - k) * (2.0 - k) - 1.0);
}

void CMeterStats::configure(f64 fs) noexcept {
  start = difference != 0 || gainMode != 0 ? 1.0 : 0.0;
  aR = integrationTime < 0.0001 ? 1.0 : coefficient(fs, integrationTime);
  aL = releaseTime < 0.0001 ? 1.0 : coefficient(fs, releaseTime);
  aB = coefficient(fs, biasTime);
  if (difference != 0)
    routine = Routine::kDifference;
  else if (gainMode != 0)
    routine = Routine::kGain;
  else if (loudness != 0)
    routine = Routine::kLoudness;
  else
    routine = Routine::kLevel;
  if (routine != Routine::kLoudness)
    return;
  // K-weighting: a high-pass near 38 Hz, then a high shelf of +4 dB near 1.5 kHz.
  {
    const f64 w = 239.61223106957323 / fs;
    const f64 alpha = std::sin(w) * std::sinh(211.07623108366076 / (fs * std::sin(w)));
    const f64 cw = std::cos(w);
    const f64 a0 = 1.0 + alpha;
    coeffs[0] = (1.0 + cw) / 2.0 / a0;
    coeffs[1] = -(1.0 + cw) / a0;
    coeffs[2] = (1.0 + cw) / 2.0 / a0;
    coeffs[3] = 2.0 * cw / a0;
    coeffs[4] = -(1.0 - alpha) / a0;
  }
  {
    const f64 A = 1.2588999027632095;
    const f64 w = 9429.912441572329 / fs;
    const f64 alpha = std::sin(w) * std::sinh(6168.293148788002 / (fs * std::sin(w)));
    const f64 k = 2.244014173540987 * alpha;
    const f64 cw = std::cos(w);
    const f64 a0 = (A + 1.0) - (A - 1.0) * cw + k;
    coeffs[5] = A * ((A + 1.0) + (A - 1.0) * cw + k) / a0;
    coeffs[6] = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0;
    coeffs[7] = A * ((A + 1.0) + (A - 1.0) * cw - k) / a0;
    coeffs[8] = -2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0;
    coeffs[9] = -((A + 1.0) - (A - 1.0) * cw - k) / a0;
  }
}

void CMeterStats::endSubInterval() noexcept {
  const i32 slots = static_cast<i32>(holdLength);
  ring[writeIndex] = c;
  writeIndex = writeIndex == 0 ? lastIndex : writeIndex - 1;
  const bool maxHold = isMaxHold();
  const bool atLeast = maxHold ? c >= h : c <= h;
  if (atLeast) {
    h = c;
    holdLeft = slots - 1;
  } else if (holdLeft > 0) {
    --holdLeft;
  } else {
    // The newest entry sits just above the write index; age a leaves the ring
    // after H - 1 - a more sub-intervals. Newest first, so ties keep the newest.
    i32 bestAge = 0;
    f64 best = ring[(writeIndex + 1) % slots];
    for (i32 age = 1; age < slots; ++age) {
      const f64 v = ring[(writeIndex + 1 + age) % slots];
      if (maxHold ? v > best : v < best) {
        best = v;
        bestAge = age;
      }
    }
    h = best;
    holdLeft = slots - 1 - bestAge;
  }
  c = routine == Routine::kLoudness ? 0.0 : r;
  subLeft = subLength;
}

void CMeterStats::runSamples(const f64* x, const f64* y, i32 n) noexcept {
  switch (routine) {
  case Routine::kLevel:
    for (i32 i = 0; i < n; ++i) {
      const f64 p = x[i] * x[i];
      if (p > c)
        c = p;
      m += (p - m) * aR;
      if (m > r)
        r = m;
      else
        r += (m - r) * aL;
      if (r > c)
        c = r;
    }
    break;
  case Routine::kLoudness:
    for (i32 i = 0; i < n; ++i) {
      const f64 ax = std::fabs(x[i]);
      if (ax > c)
        c = ax;
      const f64 s1 = x[i] + coeffs[3] * states[0] + coeffs[4] * states[1];
      const f64 z1 = coeffs[0] * s1 + coeffs[1] * states[0] + coeffs[2] * states[1];
      states[1] = states[0];
      states[0] = s1;
      const f64 s2 = z1 + coeffs[8] * states[2] + coeffs[9] * states[3];
      const f64 z = coeffs[5] * s2 + coeffs[6] * states[2] + coeffs[7] * states[3];
      states[3] = states[2];
      states[2] = s2;
      const f64 q = z * z;
      m += q;
      if (fillLeft > 0) {
        --fillLeft;
      } else {
        m -= window[windowIndex];
      }
      window[windowIndex] = q;
      windowIndex = windowIndex == 0 ? windowLength - 1 : windowIndex - 1;
      exactSum += q;
      if (--exactLeft <= 0) {
        // The running sum drifts by rounding; every N samples it restarts exact.
        m = exactSum;
        exactSum = 0.0;
        exactLeft = windowLength;
      }
      r = m;
    }
    break;
  case Routine::kGain:
    for (i32 i = 0; i < n; ++i) {
      const f64 p = x[i] * x[i];
      f64 q = p;
      if (useBias != 0) {
        q = p / b;
        b += (p - b) * aB;
      }
      if (q < c)
        c = q;
      m += (q - m) * aR;
      if (m < r)
        r = m;
      else
        r += (m - r) * aL;
      if (r < c)
        c = r;
    }
    break;
  case Routine::kDifference:
    for (i32 i = 0; i < n; ++i) {
      m += (x[i] * x[i] - m) * aR;
      m2 += (y[i] * y[i] - m2) * aR;
      if (useBias == 0)
        continue;
      const f64 q = (m + 1e-15) / (m2 + 1e-15);
      b += (q - b) * aB;
      r = q / b;
      if (r < c)
        c = r;
    }
    break;
  }
}

void CMeterStats::run(const f64* x, const f64* y, i32 n) noexcept {
  if (routine == Routine::kDifference && useBias == 0) {
    runSamples(x, y, n);
    return;
  }
  while (n > 0) {
    const i32 k = std::min(n, subLeft);
    runSamples(x, y, k);
    x += k;
    y += k;
    n -= k;
    subLeft -= k;
    if (subLeft <= 0)
      endSubInterval();
  }
}

void CMeterStats::getValues(f64& v1, f64& v2) const noexcept {
  if (routine == Routine::kDifference && useBias == 0) {
    v1 = std::sqrt((m + 1e-15) / (m2 + 1e-15)) * g;
    v2 = v1 * gp;
  } else if (routine == Routine::kDifference || routine == Routine::kGain) {
    v1 = std::sqrt(std::fabs(r)) * g;
    v2 = std::sqrt(std::min(c, h)) * g * gp;
  } else if (routine == Routine::kLoudness) {
    v1 = g * 0.927414538975768 * std::sqrt(std::fabs(m / windowLength));
    v2 = std::max(c, h) * g * gp;
  } else {
    v1 = std::sqrt(std::fabs(r)) * g;
    v2 = std::sqrt(std::max(c, h)) * g * gp;
  }
  if (inverted != 0) {
    v1 = 1.0 / v1;
    v2 = 1.0 / v2;
  }
}

//==== CModMeterModule

CModMeterModule::~CModMeterModule() {
  CAudioBufferPool::releaseAndClear(ring_);
  CAudioBufferPool::releaseAndClear(window_);
}

void CModMeterModule::init() noexcept {
  CModStatsModule::init();
  const CObject* declaration = owner != nullptr ? owner->getDeclaration() : nullptr;
  stats_.difference = declaration != nullptr && declaration->getAttrBool("is-diff") ? 1 : 0;
  stats_.gainMode = declaration != nullptr && declaration->getAttrBool("is-compression") ? 1 : 0;
  stats_.inverted = declaration != nullptr && declaration->getAttrBool("is-inverted") ? 1 : 0;
}

void CModMeterModule::bindParams() {
  for (i32 i = 0; i < kSlotCount; ++i)
    bindSlot(i, &slots_[i].storage, &slots_[i].changed);
}

void CModMeterModule::prepare() noexcept {
  bool restart = fullPreparation;
  for (const i32 i : {0, 1, 3, 4, 5, 7, 8, 9, 10})
    restart = restart || slots_[i].changed;
  if (restart) {
    CAudioSignal* const* found[kMaxInputs] = {};
    owner->findInputChannels(found, *this, 1);
    second_ = found[0] != nullptr ? found[0] : (inputCount >= 2 ? inputs[1] : inputs[0]);
    prepared_ = 1;
    outputCount = 0;
    reset();
  }
  if (fullPreparation || slots_[2].changed)
    stats_.g = slot(2, 1.0);
  if (fullPreparation || slots_[6].changed)
    stats_.gp = slot(6, 1.0);
}

void CModMeterModule::resetStats() noexcept {
  CMeterStats& s = stats_;
  const f64 fs = sampleRate;
  s.subLength = std::max(roundToInt(0.025 * fs), 1);
  const i32 hold = roundToInt(slot(0, 1.0) * fs / s.subLength);
  s.holdLength = hold < 2 ? 1u : static_cast<u32>(hold);
  const bool second = slot(9, 0.0) >= 0.5;
  s.integrationTime = second ? slot(7, 0.15) : slot(1, 0.15);
  s.releaseTime = second ? slot(8, 0.0) : slot(5, 0.0);
  s.biasTime = slot(3, 1.0);
  s.useBias = slot(4, 0.0) >= 0.5 ? 1 : 0;
  s.loudness = slot(10, 0.0) >= 0.5 ? 1 : 0;
  s.windowLength = 0;
  if (s.loudness != 0 && s.difference == 0 && s.gainMode == 0) {
    // An empty window has nothing to average: it holds one sample at least.
    s.windowLength = std::max(roundToInt(s.integrationTime * fs), 1);
    pool->ensureSamples(window_, static_cast<u32>(s.windowLength));
  }
  s.window = window_;
  pool->ensureSamples(ring_, s.holdLength);
  s.ring = ring_;
  s.configure(fs);
  const f64 u = s.start;
  s.m = s.m2 = s.r = s.b = s.h = s.c = u;
  for (u32 i = 0; i < s.holdLength; ++i)
    s.ring[i] = u;
  s.lastIndex = static_cast<i32>(s.holdLength) - 1;
  s.writeIndex = s.lastIndex;
  s.holdLeft = static_cast<i32>(s.holdLength);
  s.subLeft = s.subLength;
  if (s.routine == CMeterStats::Routine::kLoudness) {
    std::fill(std::begin(s.states), std::end(s.states), 0.0);
    s.windowIndex = 0;
    s.exactSum = 0.0;
    s.fillLeft = s.windowLength;
    s.exactLeft = s.windowLength;
  }
}

void CModMeterModule::accumulate() noexcept {
  const f64* x = input(0) + chunkOffset_;
  const f64* y = (second_ != nullptr ? (*second_)->buffer : input(0)) + chunkOffset_;
  stats_.run(x, y, chunkLength_);
}

CAudioVizData* CModMeterModule::makeVizData() noexcept {
  auto* record = new CAudioVizDataMeter;
  if (record == nullptr)
    return nullptr;
  stats_.getValues(record->level, record->peak);
  return record;
}

} // namespace kel

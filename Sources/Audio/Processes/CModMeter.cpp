/*
 * Measures a smoothed level and a held peak for one channel, or for the ratio of two signals.
 * resetStats sizes the pooled buffers and sets the start state, configure derives the coefficients
 * and picks one of four routines, and run feeds samples to it in pieces that end at sub-interval
 * borders. endSubInterval moves each finished peak into a ring that implements the hold time.
 * runPair does the same for two meters in step, which is valid only if pairsWith agreed. getValues
 * turns the state into the two displayed numbers without changing it.
 */
#include "Audio/Processes/CModMeter.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/detail/TALVOPair.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

constexpr f64 kTwoPi = 6.283185307179586;

i32 roundToInt(f64 v) noexcept {
  const f64 r = std::round(v);
  // The limits are applied before the cast, because converting a double outside the range of i32
  // is undefined. NaN fails the first comparison and gives 2000000000.
  return r < 2.0e9 ? (r > -2.0e9 ? static_cast<i32>(r) : -2000000000) : 2000000000;
}

} // namespace

//==== CMeterStats

f64 CMeterStats::coefficient(f64 fs, f64 seconds) noexcept {
  // Coefficient of a one-pole smoother, y += (x - y) * coefficient, whose -3 dB point lies at 1 /
  // (1.362 x seconds) Hz. For 0.15 s at 48000 Hz the cosine's argument is about 0.00064, and for
  // such small angles the result is nearly the same number.
  const f64 k = std::cos(kTwoPi / (fs * seconds * 1.362));
  return k - 1.0 + std::sqrt((2.0 - k) * (2.0 - k) - 1.0);
}

void CMeterStats::configure(f64 fs) noexcept {
  // Ratios and gains rest at 1, powers at 0. resetStats fills the whole state with this value, so
  // it has to be set first.
  start = difference != 0 || gainMode != 0 ? 1.0 : 0.0;
  // A coefficient of 1 makes the smoother follow its input at once; the branch also keeps a time
  // of 0 out of the division in coefficient.
  aR = integrationTime < 0.0001 ? 1.0 : coefficient(fs, integrationTime);
  aL = releaseTime < 0.0001 ? 1.0 : coefficient(fs, releaseTime);
  aB = coefficient(fs, biasTime);
  // The order sets the priority: the loudness flag has no effect on a difference or gain meter.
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
    // The feedback terms are stored with their signs turned, because runSamples adds them.
    coeffs[3] = 2.0 * cw / a0;
    coeffs[4] = -(1.0 - alpha) / a0;
  }
  {
    // A is the square root of the shelf's gain: 1.2589 squared is about 1.585, or +4 dB.
    const f64 A = 1.2588999027632095;
    const f64 w = 9429.912441572329 / fs;
    const f64 alpha = std::sin(w) * std::sinh(6168.293148788002 / (fs * std::sin(w)));
    // The factor is 2 x sqrt(A).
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
  // The ring is written downwards, so reading upwards from writeIndex + 1 goes from the newest
  // entry to the oldest.
  writeIndex = writeIndex == 0 ? lastIndex : writeIndex - 1;
  const bool maxHold = isMaxHold();
  const bool atLeast = maxHold ? c >= h : c <= h;
  if (atLeast) {
    h = c;
    // The peak stays valid for H - 1 further sub-intervals. With 3 slots, two lower results count
    // holdLeft down to 0, and the third overwrites the peak's ring entry and starts the search
    // below.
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
  // The next peak starts from the smoothed level, which it may not fall behind. Loudness starts
  // from 0 instead, since there r is a sum of squares while c is a sample magnitude.
  c = routine == Routine::kLoudness ? 0.0 : r;
  subLeft = subLength;
}

// Each routine keeps its state in locals through the loop (the samples could
// alias the members as far as the compiler knows) and stores it once.
void CMeterStats::runSamples(const f64* x, const f64* y, i32 n) noexcept {
  f64 cs = c, ms = m, m2s = m2, rs = r, bs = b;
  const f64 ar = aR, al = aL, ab = aB;
  switch (routine) {
  // Works on powers: ms smooths them, rs jumps up to ms at once but falls with the release
  // coefficient, and cs keeps the highest value of either since the sub-interval began.
  case Routine::kLevel: {
    for (i32 i = 0; i < n; ++i) {
      const f64 p = x[i] * x[i];
      if (p > cs)
        cs = p;
      ms += (p - ms) * ar;
      if (ms > rs)
        rs = ms;
      else
        rs += (ms - rs) * al;
      if (rs > cs)
        cs = rs;
    }
    break;
  }
  // The peak is taken from the unfiltered sample. The sample then runs through the two K-weighting
  // sections, and its square enters a sliding sum over the last windowLength samples.
  case Routine::kLoudness: {
    f64 s0 = states[0], s1 = states[1], s2 = states[2], s3 = states[3], exact = exactSum;
    i32 at = windowIndex, fill = fillLeft, exactCount = exactLeft;
    const i32 last = windowLength - 1;
    f64* const squares = window;
    for (i32 i = 0; i < n; ++i) {
      const f64 ax = std::fabs(x[i]);
      if (ax > cs)
        cs = ax;
      const f64 t1 = x[i] + coeffs[3] * s0 + coeffs[4] * s1;
      const f64 z1 = coeffs[0] * t1 + coeffs[1] * s0 + coeffs[2] * s1;
      s1 = s0;
      s0 = t1;
      const f64 t2 = z1 + coeffs[8] * s2 + coeffs[9] * s3;
      const f64 z = coeffs[5] * t2 + coeffs[6] * s2 + coeffs[7] * s3;
      s3 = s2;
      s2 = t2;
      const f64 q = z * z;
      ms += q;
      // Until the window has filled once its entries hold no squares of this run, so nothing is
      // subtracted. Afterwards the oldest square must leave the sum before the next line
      // overwrites it.
      if (fill > 0)
        --fill;
      else
        ms -= squares[at];
      squares[at] = q;
      at = at == 0 ? last : at - 1;
      exact += q;
      // exact has by now added the same windowLength squares that the window holds, so it can
      // replace the running sum without a jump.
      if (--exactCount <= 0) {
        // The running sum drifts by rounding; every N samples it restarts exact.
        ms = exact;
        exact = 0.0;
        exactCount = windowLength;
      }
    }
    if (n > 0)
      rs = ms;
    states[0] = s0;
    states[1] = s1;
    states[2] = s2;
    states[3] = s3;
    exactSum = exact;
    windowIndex = at;
    fillLeft = fill;
    exactLeft = exactCount;
    break;
  }
  // The mirror image of the level routine: rs drops to ms at once and recovers with the release
  // coefficient, and cs keeps the lowest value.
  case Routine::kGain: {
    const bool biased = useBias != 0;
    for (i32 i = 0; i < n; ++i) {
      const f64 p = x[i] * x[i];
      f64 q = p;
      if (biased) {
        // Divides by the slow average as it stood before this sample, then updates it, so a
        // constant offset in the gain fades from the reading.
        q = p / bs;
        bs += (p - bs) * ab;
      }
      if (q < cs)
        cs = q;
      ms += (q - ms) * ar;
      if (ms < rs)
        rs = ms;
      else
        rs += (ms - rs) * al;
      if (rs < cs)
        cs = rs;
    }
    break;
  }
  case Routine::kDifference: {
    // Without bias only the two smoothed powers are needed; getValues forms their ratio, and c and
    // r stay untouched.
    if (useBias == 0) {
      for (i32 i = 0; i < n; ++i) {
        ms += (x[i] * x[i] - ms) * ar;
        m2s += (y[i] * y[i] - m2s) * ar;
      }
    } else {
      for (i32 i = 0; i < n; ++i) {
        ms += (x[i] * x[i] - ms) * ar;
        m2s += (y[i] * y[i] - m2s) * ar;
        // The small constant keeps the quotient finite in silence: two silent inputs give 1.
        const f64 q = (ms + 1e-15) / (m2s + 1e-15);
        bs += (q - bs) * ab;
        rs = q / bs;
        if (rs < cs)
          cs = rs;
      }
    }
    break;
  }
  }
  c = cs;
  m = ms;
  m2 = m2s;
  r = rs;
  b = bs;
}

void CMeterStats::run(const f64* x, const f64* y, i32 n) noexcept {
  // This variant tracks no peak, so it needs no sub-intervals and can take the block in one go.
  if (routine == Routine::kDifference && useBias == 0) {
    runSamples(x, y, n);
    return;
  }
  while (n > 0) {
    // Pieces end where the sub-interval does. With subLeft = 200, subLength = 1200 and n = 512,
    // the pieces are 200 and 312 samples, and 888 remain.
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

bool CMeterStats::pairsWith(const CMeterStats& other) const noexcept {
  // runPair splits the block by one meter's subLeft only, so both counters must agree now and
  // reload with the same length. Hold lengths may differ, because each meter ends the sub-interval
  // on its own ring.
  return routine == other.routine && routine != Routine::kLoudness && useBias == other.useBias &&
         subLeft == other.subLeft && subLength == other.subLength;
}

namespace {

using talvo::CPair;

inline CPair lanes(f64 a, f64 b) noexcept {
  return CPair{a, b};
}

} // namespace

// The loops of runSamples with a's values in lane 0 and b's in lane 1; each
// comparison picks per lane what the branch would.
void CMeterStats::runPairSamples(CMeterStats& a, const f64* xa, const f64* ya, CMeterStats& b, const f64* xb,
                                 const f64* yb, i32 n) noexcept {
  CPair cs = lanes(a.c, b.c), ms = lanes(a.m, b.m), rs = lanes(a.r, b.r);
  CPair m2s = lanes(a.m2, b.m2), bs = lanes(a.b, b.b);
  const CPair ar = lanes(a.aR, b.aR), al = lanes(a.aL, b.aL), ab = lanes(a.aB, b.aB);
  switch (a.routine) {
  case Routine::kLevel:
    for (i32 i = 0; i < n; ++i) {
      const CPair v = lanes(xa[i], xb[i]);
      const CPair p = v * v;
      cs = p > cs ? p : cs;
      ms += (p - ms) * ar;
      rs = ms > rs ? ms : rs + (ms - rs) * al;
      cs = rs > cs ? rs : cs;
    }
    break;
  case Routine::kGain:
    for (i32 i = 0; i < n; ++i) {
      const CPair v = lanes(xa[i], xb[i]);
      const CPair p = v * v;
      CPair q = p;
      // The flag of a stands for both meters, since pairsWith demands equal ones.
      if (a.useBias != 0) {
        q = p / bs;
        bs += (p - bs) * ab;
      }
      cs = q < cs ? q : cs;
      ms += (q - ms) * ar;
      rs = ms < rs ? ms : rs + (ms - rs) * al;
      cs = rs < cs ? rs : cs;
    }
    break;
  case Routine::kDifference: {
    const CPair tiny = lanes(1e-15, 1e-15);
    for (i32 i = 0; i < n; ++i) {
      const CPair v = lanes(xa[i], xb[i]);
      const CPair w = lanes(ya[i], yb[i]);
      ms += (v * v - ms) * ar;
      m2s += (w * w - m2s) * ar;
      if (a.useBias == 0)
        continue;
      const CPair q = (ms + tiny) / (m2s + tiny);
      bs += (q - bs) * ab;
      rs = q / bs;
      cs = rs < cs ? rs : cs;
    }
    break;
  }
  case Routine::kLoudness:
    // Never paired (pairsWith).
    break;
  }
  // All five values are written back for each routine; those a routine does not use return
  // unchanged.
  a.c = cs[0];
  b.c = cs[1];
  a.m = ms[0];
  b.m = ms[1];
  a.r = rs[0];
  b.r = rs[1];
  a.m2 = m2s[0];
  b.m2 = m2s[1];
  a.b = bs[0];
  b.b = bs[1];
}

void CMeterStats::runPair(CMeterStats& a, const f64* xa, const f64* ya, CMeterStats& b, const f64* xb,
                          const f64* yb, i32 n) noexcept {
  if (a.routine == Routine::kDifference && a.useBias == 0) {
    runPairSamples(a, xa, ya, b, xb, yb, n);
    return;
  }
  while (n > 0) {
    const i32 k = std::min(n, a.subLeft);
    runPairSamples(a, xa, ya, b, xb, yb, k);
    xa += k;
    ya += k;
    xb += k;
    yb += k;
    n -= k;
    a.subLeft -= k;
    b.subLeft -= k;
    // Both counters reach 0 on the same sample, so testing one is enough.
    if (a.subLeft <= 0) {
      a.endSubInterval();
      b.endSubInterval();
    }
  }
}

void CMeterStats::getValues(f64& v1, f64& v2) const noexcept {
  if (routine == Routine::kDifference && useBias == 0) {
    // m and m2 are powers, so the root of their quotient is an amplitude ratio. The second value
    // has no peak of its own here and is the first one scaled by gp.
    v1 = std::sqrt((m + 1e-15) / (m2 + 1e-15)) * g;
    v2 = v1 * gp;
  } else if (routine == Routine::kDifference || routine == Routine::kGain) {
    v1 = std::sqrt(std::fabs(r)) * g;
    // c belongs to the unfinished sub-interval; combining it with the held h shows a new extreme
    // without waiting for the interval to end.
    v2 = std::sqrt(std::min(c, h)) * g * gp;
  } else if (routine == Routine::kLoudness) {
    // m / windowLength is the mean square. Rounding in the running sum can leave m slightly below
    // 0, hence the fabs. The peak below needs no root, as it is already a magnitude.
    v1 = g * 0.927414538975768 * std::sqrt(std::fabs(m / windowLength));
    v2 = std::max(c, h) * g * gp;
  } else {
    v1 = std::sqrt(std::fabs(r)) * g;
    v2 = std::sqrt(std::max(c, h)) * g * gp;
  }
  if (inverted != 0) {
    // Shows the reciprocal, so a gain of 0.5 reads as 2.
    v1 = 1.0 / v1;
    v2 = 1.0 / v2;
  }
}

//==== CModMeterModule

CModMeterModule::~CModMeterModule() {
  // The module owns both buffers; stats_ only borrows the pointers.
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
  // Slots 2 and 6 are missing because they are mere output factors: getValues applies them, so
  // they can change without losing the measured state.
  for (const i32 i : {0, 1, 3, 4, 5, 7, 8, 9, 10})
    restart = restart || slots_[i].changed;
  if (restart) {
    CAudioSignal* const* found[kMaxInputs] = {};
    owner->findInputChannels(found, *this, 1);
    // Without a channel from findInputChannels the second input falls back to input 1, or to input
    // 0 when there is no other.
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
  // A sub-interval lasts 25 ms, 1200 samples at 48000 Hz, so a hold time of 1 s gives 40 ring
  // entries. At least one of each is kept.
  s.subLength = std::max(roundToInt(0.025 * fs), 1);
  const i32 hold = roundToInt(slot(0, 1.0) * fs / s.subLength);
  s.holdLength = hold < 2 ? 1u : static_cast<u32>(hold);
  // Slot 9 switches between two sets of times: slots 1 and 5, or slots 7 and 8.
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
  // The pointer is taken after ensureSamples, which may have changed window_; the ring below
  // follows the same order.
  s.window = window_;
  pool->ensureSamples(ring_, s.holdLength);
  s.ring = ring_;
  s.configure(fs);
  const f64 u = s.start;
  s.m = s.m2 = s.r = s.b = s.h = s.c = u;
  // A ring full of the start value lets a search run before all entries have been written, without
  // finding leftovers.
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
    // Both counters start at a full window, so the first exact restart coincides with the window
    // being full.
    s.fillLeft = s.windowLength;
    s.exactLeft = s.windowLength;
  }
}

void CModMeterModule::accumulate() noexcept {
  // Only the current chunk is measured; both inputs are shifted by the same offset to stay
  // aligned.
  stats_.run(input(0) + chunkOffset_, secondInput() + chunkOffset_, chunkLength_);
}

bool CModMeterModule::pairsWith(const CModStatsModule& other) const noexcept {
  // The cast relies on the caller comparing only modules of this class.
  return stats_.pairsWith(static_cast<const CModMeterModule&>(other).stats_);
}

void CModMeterModule::accumulateWith(CModStatsModule& partner) noexcept {
  auto& other = static_cast<CModMeterModule&>(partner);
  CMeterStats::runPair(stats_, input(0) + chunkOffset_, secondInput() + chunkOffset_, other.stats_,
                       other.input(0) + other.chunkOffset_, other.secondInput() + other.chunkOffset_, chunkLength_);
}

CAudioVizData* CModMeterModule::makeVizData() noexcept {
  auto* record = new CAudioVizDataMeter;
  if (record == nullptr)
    return nullptr;
  stats_.getValues(record->level, record->peak);
  return record;
}

} // namespace kel

#include "Audio/TALVO/TALVODynamicsKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

f64 onePoleCoefficient(f64 w) noexcept {
  const f64 c = std::cos(w);
  return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

//==== gain curve

namespace {

// Levels on the far side of the knee's start by more than a relative 1e-9
// (many orders above the rounding of the logarithm and the subtraction) get
// no change: they skip both the logarithm and the exponential, and get the
// exact 1 that exp(0) gives. A NaN level compares false and takes the full
// path, as does the knee's neighbourhood.
template <bool kDownward> inline bool certainlyUnchanged(f64 level, f64 bound) {
  return kDownward ? level > bound : level < bound;
}

// The loop of both forms, inline in each so that each channel of a pair runs
// the one-channel loop.
template <bool kDownward, bool kInverse>
[[gnu::always_inline]] inline void gainCurveLoop(f64* out, const f64* level, const CTALVOGainCurve& curve, u32 n) {
  const f64 t = curve.threshold;
  const f64 s = curve.slope;
  const f64 h = curve.kneeStart;
  const f64 c = curve.centre;
  const f64 q = curve.radiusSquared;
  const f64 e = curve.kneeEnd;
  const f64 bound = kDownward ? curve.unchangedAbove : curve.unchangedBelow;
  for (u32 i = 0; i < n; ++i) {
    if (certainlyUnchanged<kDownward>(level[i], bound)) {
      out[i] = 1.0;
      continue;
    }
    const f64 l = std::log(level[i]) * kDbPerNeper;
    const f64 v = kDownward ? t - l : l - t;
    f64 g = 0.0;
    // A NaN overshoot is not above the knee start: no change.
    if (v > h) {
      if (v >= e) {
        g = s * v;
      } else {
        const f64 r = v - h;
        g = c + std::sqrt(q - r * r);
      }
    }
    out[i] = g == 0.0 ? 1.0 : std::exp((kInverse ? -g : g) * kNeperPerDb);
  }
}

template <bool kDownward, bool kInverse>
void gainCurve(f64* out, const f64* level, const CTALVOGainCurve& curve, u32 n) {
  gainCurveLoop<kDownward, kInverse>(out, level, curve, n);
}

template <bool kDownward, bool kInverse>
void gainCurvePair(f64* outA, const f64* levelA, const CTALVOGainCurve& curveA, f64* outB, const f64* levelB,
                   const CTALVOGainCurve& curveB, u32 n) {
  gainCurveLoop<kDownward, kInverse>(outA, levelA, curveA, n);
  gainCurveLoop<kDownward, kInverse>(outB, levelB, curveB, n);
}

} // namespace

CTALVOGainCurve makeGainCurve(f64 threshold, f64 ratio, f64 knee) noexcept {
  CTALVOGainCurve curve;
  curve.threshold = threshold;
  const f64 r = std::min(ratio, 0.9999);
  curve.slope = r > 0.002 ? r - 1.0 : -1.0;
  curve.kneeStart = -knee / 2.0;
  // The circle of centre (kneeStart, centre) and radius |centre| touches the
  // zero line at kneeStart and the slope at kneeEnd.
  const f64 a = std::numbers::pi / 2.0 - std::atan(-curve.slope) / 2.0;
  curve.centre = std::tan(a) * curve.kneeStart;
  curve.radiusSquared = curve.centre * curve.centre;
  curve.kneeEnd = curve.kneeStart - std::sin(2.0 * a) * curve.centre;
  // Levels on the far side of the knee's start by more than a relative 1e-9
  // (many orders above the rounding of the logarithm and the subtraction).
  curve.unchangedAbove = std::exp((threshold - curve.kneeStart) * kNeperPerDb) * (1.0 + 1e-9);
  curve.unchangedBelow = std::exp((threshold + curve.kneeStart) * kNeperPerDb) * (1.0 - 1e-9);
  return curve;
}

TALVOGainCurveKernel TALVO_gainCurveKernel(bool downward, bool inverse) noexcept {
  if (downward)
    return inverse ? &gainCurve<true, true> : &gainCurve<true, false>;
  return inverse ? &gainCurve<false, true> : &gainCurve<false, false>;
}

TALVOGainCurvePairKernel TALVO_gainCurvePairKernel(bool downward, bool inverse) noexcept {
  if (downward)
    return inverse ? &gainCurvePair<true, true> : &gainCurvePair<true, false>;
  return inverse ? &gainCurvePair<false, true> : &gainCurvePair<false, false>;
}

//==== mean-square smoothers

void TALVO_rms1(f64* out, const f64* in, f64 a, f64& s1, u32 n) noexcept {
  f64 m = s1;
  for (u32 i = 0; i < n; ++i) {
    m = m + a * (in[i] * in[i] - m);
    out[i] = std::sqrt(m) + 1e-15;
  }
  s1 = m;
}

void TALVO_rms2(f64* out, const f64* in, f64 a, f64& s1, f64& s2, u32 n) noexcept {
  f64 m1 = s1;
  f64 m2 = s2;
  for (u32 i = 0; i < n; ++i) {
    m1 = m1 + a * (in[i] * in[i] - m1);
    m2 = m2 + a * (m1 - m2);
    out[i] = std::sqrt(m2) + 1e-15;
  }
  s1 = m1;
  s2 = m2;
}

void TALVO_rms1Pair(f64* outA, const f64* inA, f64 aA, f64& s1A, f64* outB, const f64* inB, f64 aB, f64& s1B,
                    u32 n) noexcept {
  f64 mA = s1A;
  f64 mB = s1B;
  for (u32 i = 0; i < n; ++i) {
    const f64 xA = inA[i];
    const f64 xB = inB[i];
    mA = mA + aA * (xA * xA - mA);
    mB = mB + aB * (xB * xB - mB);
    outA[i] = std::sqrt(mA) + 1e-15;
    outB[i] = std::sqrt(mB) + 1e-15;
  }
  s1A = mA;
  s1B = mB;
}

void TALVO_rms2Pair(f64* outA, const f64* inA, f64 aA, f64& s1A, f64& s2A, f64* outB, const f64* inB, f64 aB,
                    f64& s1B, f64& s2B, u32 n) noexcept {
  f64 m1A = s1A, m2A = s2A;
  f64 m1B = s1B, m2B = s2B;
  for (u32 i = 0; i < n; ++i) {
    const f64 xA = inA[i];
    const f64 xB = inB[i];
    m1A = m1A + aA * (xA * xA - m1A);
    m1B = m1B + aB * (xB * xB - m1B);
    m2A = m2A + aA * (m1A - m2A);
    m2B = m2B + aB * (m1B - m2B);
    outA[i] = std::sqrt(m2A) + 1e-15;
    outB[i] = std::sqrt(m2B) + 1e-15;
  }
  s1A = m1A, s2A = m2A;
  s1B = m1B, s2B = m2B;
}

//==== four-stage attack/release smoother

namespace {

[[gnu::always_inline]] inline f64 rate(f64 g, f64 minRate) {
  return g > minRate ? g : minRate;
}

// The stages are always inline: the compiler's own choice for them moves
// with what else shares their translation unit, and a stage left out of line
// costs a call in every sample of every stage.

// One stage, rising-is-attack.
template <class S>
[[gnu::always_inline]] inline void stageRising(f64 x, f64& y, f64 att, f64 rel, const S& e) {
  if (x >= y)
    y = y + rate(e.pa0 + e.pa1 * y / (1e-15 + x), e.minRate) * att * (x - y);
  else
    y = y + rate(e.pr0 + e.pr1 * x / y, e.minRate) * rel * (x - y);
}

// One stage, falling-is-attack.
template <class S>
[[gnu::always_inline]] inline void stageFalling(f64 x, f64& y, f64 att, f64 rel, const S& e) {
  if (x > y)
    y = y + rate(e.pr0 + e.pr1 * y / x, e.minRate) * rel * (x - y);
  else
    y = y + rate(e.pa0 + e.pa1 * x / (1e-15 + y), e.minRate) * att * (x - y);
}

[[gnu::always_inline]] inline f64 average(const CTALVOEnvelope& e) {
  return e.norm * (e.w0 * e.y[0] + e.w1 * e.y[1] + e.w2 * e.y[2] + e.y[3]);
}

template <bool kInverse, class S> [[gnu::always_inline]] inline void stage(f64 x, f64& y, int k, const S& e) {
  if (kInverse)
    stageFalling(x, y, e.attack[k], e.release[k], e);
  else
    stageRising(x, y, e.attack[k], e.release[k], e);
}

// One step of the skewed order: stage k works on sample t - k, for the
// stages whose bit k is set in stages (each has a sample in [0, n)). Always
// inline, so that a constant set of stages leaves no test behind and the
// steps that fill and drain the skew are no calls, costs every block pays
// however short it is. The stages' memories y are apart from the settings
// e (a record, or a view of one).
template <bool kInverse, class S>
[[gnu::always_inline]] inline void envelopeStep(f64* out, const f64* in, f64 (&y)[4], const S& e, u32 t,
                                                u32 stages) {
  if (stages & 8u) {
    stage<kInverse>(y[2], y[3], 3, e);
    out[t - 3] = e.norm * (out[t - 3] + y[3]);
  }
  if (stages & 4u) {
    stage<kInverse>(y[1], y[2], 2, e);
    out[t - 2] += e.w2 * y[2];
  }
  if (stages & 2u) {
    stage<kInverse>(y[0], y[1], 1, e);
    out[t - 1] += e.w1 * y[1];
  }
  if (stages & 1u) {
    stage<kInverse>(in[t], y[0], 0, e);
    out[t] = e.w0 * y[0];
  }
}

// One step of one channel, or of two interleaved.
template <bool kInverse, bool kPair, class S>
[[gnu::always_inline]] inline void envelopeStepOf(f64* outA, const f64* inA, f64 (&yA)[4], const S& a,
                                                  f64* outB, const f64* inB, f64 (&yB)[4], const S& b,
                                                  u32 t, u32 stages) {
  envelopeStep<kInverse, S>(outA, inA, yA, a, t, stages);
  if (kPair)
    envelopeStep<kInverse, S>(outB, inB, yB, b, t, stages);
}

// The steps of a block over one channel, or two interleaved: a block of 3
// samples or more fills and drains the skew in steps whose stages are
// constants, so that no step asks which of its stages have a sample.
template <bool kInverse, bool kPair, class S>
[[gnu::always_inline]] inline void envelopeSteps(f64* outA, const f64* inA, f64 (&yA)[4], const S& a,
                                                 f64* outB, const f64* inB, f64 (&yB)[4], const S& b,
                                                 u32 n) {
#define KEL_ENVELOPE_STEP(T, STAGES)                                                                                   \
  envelopeStepOf<kInverse, kPair, S>(outA, inA, yA, a, outB, inB, yB, b, T, STAGES)
  if (n < 3) {
    for (u32 t = 0; t < n + 3; ++t) {
      u32 stages = 0;
      for (u32 k = 0; k < 4; ++k)
        if (t >= k && t - k < n)
          stages |= 1u << k;
      KEL_ENVELOPE_STEP(t, stages);
    }
    return;
  }
  KEL_ENVELOPE_STEP(0, 1u);
  KEL_ENVELOPE_STEP(1, 3u);
  KEL_ENVELOPE_STEP(2, 7u);
  for (u32 t = 3; t < n; ++t)
    KEL_ENVELOPE_STEP(t, 15u);
  KEL_ENVELOPE_STEP(n, 14u);
  KEL_ENVELOPE_STEP(n + 1, 12u);
  KEL_ENVELOPE_STEP(n + 2, 8u);
#undef KEL_ENVELOPE_STEP
}

// Without feedback nothing flows back from a sample's average into the next
// sample, so stage k can run k samples behind stage 0: the four stages of one
// step then depend on no one else's result of that step and their divisions
// overlap, where the plain order waits for each in turn. The average is summed
// in the plain order's sequence, so the output is the same.
template <bool kInverse> void envelopeSkewed(f64* out, const f64* in, CTALVOEnvelope& e, u32 n) {
  envelopeSteps<kInverse, false>(out, in, e.y, e, nullptr, nullptr, e.y, e, n);
  if (n > 0)
    e.previous = out[n - 1];
}

// The routines below run on a copy of the envelope on their own stack: the
// output is a double array that could alias the caller's record, so on the
// record itself every sample would reload the rates and weights and store the
// stages back. The arithmetic is unchanged.
template <bool kInverse, bool kFeedback> void envelopeOn(f64* out, const f64* in, CTALVOEnvelope& e, u32 n) {
  if (!kFeedback && out != in) {
    envelopeSkewed<kInverse>(out, in, e, n);
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    f64 x = in[i];
    if (kFeedback)
      x = kInverse ? x / e.previous : x / (e.previous + 1e-15);
    for (int k = 0; k < 4; ++k) {
      stage<kInverse>(x, e.y[k], k, e);
      x = e.y[k];
    }
    const f64 avg = average(e);
    out[i] = kFeedback ? avg * e.previous : avg;
    e.previous = avg;
  }
}

// What a block changes in the record: the stages and P; the settings stay.
inline void keepEnvelopeState(CTALVOEnvelope& e, const CTALVOEnvelope& local) {
  for (int k = 0; k < 4; ++k)
    e.y[k] = local.y[k];
  e.previous = local.previous;
}

template <bool kInverse, bool kFeedback> void envelope(f64* out, const f64* in, CTALVOEnvelope& e, u32 n) {
  CTALVOEnvelope local = e;
  envelopeOn<kInverse, kFeedback>(out, in, local, n);
  keepEnvelopeState(e, local);
}

// A record's settings as the pair's steps read them: in place, all but the
// floor every stage applies, which is held by value and stays in a register.
struct CEnvelopeSettingsInPlace {
  explicit CEnvelopeSettingsInPlace(const CTALVOEnvelope& e)
      : attack(e.attack), release(e.release), pa0(e.pa0), pa1(e.pa1), pr0(e.pr0), pr1(e.pr1), w0(e.w0), w1(e.w1),
        w2(e.w2), norm(e.norm), minRate(e.minRate) {}
  const f64 (&attack)[4];
  const f64 (&release)[4];
  const f64 &pa0, &pa1, &pr0, &pr1;
  const f64 &w0, &w1, &w2, &norm;
  f64 minRate;
};

// The pair keeps only the stages' memories on its own stack and reads the
// settings in place: a block's entry then loads 10 values instead of copying
// both records, with the loop as it was on the copies.
template <bool kInverse>
void envelopePair(f64* outA, const f64* inA, CTALVOEnvelope& a, f64* outB, const f64* inB, CTALVOEnvelope& b, u32 n) {
  f64 yA[4] = {a.y[0], a.y[1], a.y[2], a.y[3]};
  f64 yB[4] = {b.y[0], b.y[1], b.y[2], b.y[3]};
  const CEnvelopeSettingsInPlace sa(a), sb(b);
  envelopeSteps<kInverse, true>(outA, inA, yA, sa, outB, inB, yB, sb, n);
  for (int k = 0; k < 4; ++k) {
    a.y[k] = yA[k];
    b.y[k] = yB[k];
  }
  if (n > 0) {
    a.previous = outA[n - 1];
    b.previous = outB[n - 1];
  }
}

// The feedback form's two channels in one loop: every sample's stages wait
// for the previous sample's average, so one channel alone runs its chain of
// divisions end to end; interleaved, the other channel's chain fills the
// gaps. Per channel the arithmetic of envelopeOn.
template <bool kInverse>
void feedbackPairOn(f64* outA, const f64* inA, CTALVOEnvelope& a, f64* outB, const f64* inB,
                    CTALVOEnvelope& b, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    f64 xA = inA[i];
    f64 xB = inB[i];
    xA = kInverse ? xA / a.previous : xA / (a.previous + 1e-15);
    xB = kInverse ? xB / b.previous : xB / (b.previous + 1e-15);
    for (int k = 0; k < 4; ++k) {
      stage<kInverse>(xA, a.y[k], k, a);
      stage<kInverse>(xB, b.y[k], k, b);
      xA = a.y[k];
      xB = b.y[k];
    }
    const f64 avgA = average(a);
    const f64 avgB = average(b);
    outA[i] = avgA * a.previous;
    outB[i] = avgB * b.previous;
    a.previous = avgA;
    b.previous = avgB;
  }
}

template <bool kInverse>
void feedbackPair(f64* outA, const f64* inA, CTALVOEnvelope& a, f64* outB, const f64* inB, CTALVOEnvelope& b,
                  u32 n) {
  CTALVOEnvelope localA = a;
  CTALVOEnvelope localB = b;
  feedbackPairOn<kInverse>(outA, inA, localA, outB, inB, localB, n);
  keepEnvelopeState(a, localA);
  keepEnvelopeState(b, localB);
}

template <bool kFeedback>
void heldEnvelopeOn(f64* out, const f64* in, const f64* held, CTALVOEnvelope& e, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    f64 x = in[i];
    f64 z = held[i];
    if (kFeedback) {
      x = x / e.previous;
      z = z / e.previous;
    }
    f64& y0 = e.y[0];
    if (x <= y0)
      y0 = y0 + rate(e.pa0 + e.pa1 * x / (1e-15 + y0), e.minRate) * e.attack[0] * (x - y0);
    else if (!(y0 > z))
      y0 = y0 + rate(e.pr0 + e.pr1 * y0 / x, e.minRate) * e.release[0] * (x - y0);
    for (int k = 1; k < 4; ++k)
      stageFalling(e.y[k - 1], e.y[k], e.attack[k], e.release[k], e);
    const f64 avg = average(e);
    out[i] = kFeedback ? avg * e.previous : avg;
    e.previous = avg;
  }
}

template <bool kFeedback>
void heldEnvelope(f64* out, const f64* in, const f64* held, CTALVOEnvelope& e, u32 n) {
  CTALVOEnvelope local = e;
  heldEnvelopeOn<kFeedback>(out, in, held, local, n);
  keepEnvelopeState(e, local);
}

} // namespace

TALVOEnvelopeKernel TALVO_envelopeKernel(bool inverse, bool feedback) noexcept {
  if (inverse)
    return feedback ? &envelope<true, true> : &envelope<true, false>;
  return feedback ? &envelope<false, true> : &envelope<false, false>;
}

TALVOEnvelopePairKernel TALVO_envelopePairKernel(bool inverse, bool feedback) noexcept {
  if (feedback)
    return inverse ? &feedbackPair<true> : &feedbackPair<false>;
  return inverse ? &envelopePair<true> : &envelopePair<false>;
}

TALVOHeldEnvelopeKernel TALVO_heldEnvelopeKernel(bool feedback) noexcept {
  return feedback ? &heldEnvelope<true> : &heldEnvelope<false>;
}

//==== channel linking

void TALVO_reduceLevels(f64* out, const f64* const* in, u32 count, CTALVOLevelReduction kind, bool firstIsSquared,
                        f64 gain, u32 n) noexcept {
  const f64* a = in[0];
  const f64* b = count > 1 ? in[1] : nullptr;
  const f64* c = count > 2 ? in[2] : nullptr;
  const f64* d = count > 3 ? in[3] : nullptr;
  switch (kind) {
  case CTALVOLevelReduction::kMinimum:
  case CTALVOLevelReduction::kMaximum: {
    const bool minimum = kind == CTALVOLevelReduction::kMinimum;
    if (count == 2) {
      // The stereo case, without the loop over inputs in every sample.
      if (minimum)
        for (u32 i = 0; i < n; ++i)
          out[i] = b[i] < a[i] ? b[i] : a[i];
      else
        for (u32 i = 0; i < n; ++i)
          out[i] = b[i] > a[i] ? b[i] : a[i];
      break;
    }
    for (u32 i = 0; i < n; ++i) {
      f64 m = a[i];
      for (u32 k = 1; k < count; ++k) {
        const f64 x = in[k][i];
        m = minimum ? (x < m ? x : m) : (x > m ? x : m);
      }
      out[i] = m;
    }
    break;
  }
  case CTALVOLevelReduction::kSum:
    for (u32 i = 0; i < n; ++i) {
      f64 s = a[i];
      if (b != nullptr)
        s += b[i];
      if (c != nullptr)
        s += c[i];
      if (d != nullptr)
        s += d[i];
      out[i] = s * gain;
    }
    break;
  case CTALVOLevelReduction::kSumOfSquares:
    for (u32 i = 0; i < n; ++i) {
      f64 s = firstIsSquared ? a[i] : a[i] * a[i];
      if (b != nullptr)
        s += b[i] * b[i];
      if (c != nullptr)
        s += c[i] * c[i];
      if (d != nullptr)
        s += d[i] * d[i];
      out[i] = s * gain;
    }
    break;
  }
}

void TALVO_linkAmplitude(f64* out, const f64* x, const f64* combined, f64 linking, bool square, u32 n) noexcept {
  if (square) {
    for (u32 i = 0; i < n; ++i) {
      const f64 v = x[i] + (combined[i] - x[i]) * linking;
      out[i] = v * v;
    }
    return;
  }
  for (u32 i = 0; i < n; ++i)
    out[i] = x[i] + (combined[i] - x[i]) * linking;
}

namespace {

template <bool kMinimum, bool kSquare>
void linkAmplitudePair(f64* outA, f64* outB, const f64* a, const f64* b, f64 linking, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i) {
    const f64 x = a[i], y = b[i];
    // As the reduction takes it: the first input unless the second beats it.
    const f64 m = kMinimum ? (y < x ? y : x) : (y > x ? y : x);
    const f64 u = x + (m - x) * linking;
    const f64 v = y + (m - y) * linking;
    outA[i] = kSquare ? u * u : u;
    outB[i] = kSquare ? v * v : v;
  }
}

} // namespace

TALVOLinkAmplitudePairKernel TALVO_linkAmplitudePairKernel(bool minimum, bool square) noexcept {
  if (minimum)
    return square ? &linkAmplitudePair<true, true> : &linkAmplitudePair<true, false>;
  return square ? &linkAmplitudePair<false, true> : &linkAmplitudePair<false, false>;
}

void TALVO_linkAmplitudePair(f64* outA, f64* outB, const f64* a, const f64* b, bool minimum, f64 linking,
                             bool square, u32 n) noexcept {
  TALVO_linkAmplitudePairKernel(minimum, square)(outA, outB, a, b, linking, n);
}

void TALVO_linkPower(f64* out, const f64* x, const f64* combined, f64 linking, bool root, u32 n) noexcept {
  for (u32 i = 0; i < n; ++i) {
    const f64 p = x[i] * x[i];
    const f64 v = p + (combined[i] - p) * linking;
    out[i] = root ? std::sqrt(v) : v;
  }
}

//==== products

namespace {

[[gnu::always_inline]] inline void mulcomplementLoop(f64* out, const f64* a, const f64* b, u32 n) {
  for (u32 i = 0; i < n; ++i)
    out[i] = a[i] * (1.0 - b[i]);
}

} // namespace

void TALVO_mulcomplement(f64* out, const f64* a, const f64* b, u32 n) noexcept {
  mulcomplementLoop(out, a, b, n);
}

void TALVO_mulcomplementPair(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                             u32 n) noexcept {
  mulcomplementLoop(outA, a, x, n);
  mulcomplementLoop(outB, b, y, n);
}

//==== two-shape waveshaper

namespace {

// The body of softShape, inlined into the waveshaper's loop: as a call, the
// two shapes of every sample each cost a call in the middle of the
// sample-to-sample recursion, and the control's shape (t = 0, d = 1) could
// not drop its subtraction and division, which are exact there.
[[gnu::always_inline]] inline f64 shapeOf(f64 u, f64 t, f64 d) {
  if (u > t) {
    const f64 r = 2.0 * (u - t) / d;
    return t + d * (1.0 - 24.0 / ((((r + 3.0) * r + 6.0) * r + 12.0) * r + 24.0));
  }
  if (u < -t) {
    const f64 r = -2.0 * (u + t) / d;
    return -t - d * (1.0 - 24.0 / ((((r + 3.0) * r + 6.0) * r + 12.0) * r + 24.0));
  }
  return u;
}

} // namespace

f64 softShape(f64 u, f64 t, f64 d) noexcept {
  return shapeOf(u, t, d);
}

namespace {

// One sample of the waveshaper; the output sample (lambda when monitoring).
template <bool kServo, bool kMonitor>
[[gnu::always_inline]] inline f64 sarpexStep(f64 x, const CTALVOSarpexConsts& k, CTALVOSarpexState& s) {
  const f64 a = s.previous + k.f1 * s.a + k.f2 * s.b;
  const f64 z = k.b0 * a + k.b1 * s.a + k.b2 * s.b;
  s.b = s.a;
  s.a = a;
  const f64 lambda = 0.5 + 0.5 * shapeOf(k.xoverGain * z + k.xoverBias, 0.0, 1.0);
  const f64 g = k.gain0 + lambda * k.gainDiff;
  const f64 o = k.offset0 + lambda * k.offsetDiff;
  const f64 t = k.kneeStart0 + lambda * k.kneeStartDiff;
  const f64 d = k.kneeWidth0 + lambda * k.kneeWidthDiff;
  const f64 nm = k.norm0 + lambda * k.normDiff;
  s.lowpass = s.lowpass + k.lowpass * (x - s.lowpass);
  f64 result = 0.0;
  if (kServo) {
    const f64 y = shapeOf(g * (s.lowpass - s.h1) + o, t, d);
    s.h1 = s.h1 + k.highpass * y;
    result = nm * y;
  } else {
    const f64 y = shapeOf(g * s.lowpass + o, t, d);
    s.h1 = s.h1 + k.highpass * (y - s.h1);
    const f64 v = nm * (y - s.h1);
    s.h2 = s.h2 + k.highpass * (v - s.h2);
    result = v - s.h2;
  }
  s.previous = result;
  return kMonitor ? lambda : result;
}

// The loops run on copies of the constants and the state on their own
// stack: the output is a double array that could alias the caller's
// records, so on the records themselves every sample would reload the
// constants and store the state back in the middle of the recursion.
template <bool kServo, bool kMonitor>
void sarpex(f64* out, const f64* in, const CTALVOSarpexConsts& consts, CTALVOSarpexState& state, u32 n) {
  const CTALVOSarpexConsts k = consts;
  CTALVOSarpexState s = state;
  for (u32 i = 0; i < n; ++i)
    out[i] = sarpexStep<kServo, kMonitor>(in[i], k, s);
  state = s;
}

// Two channels' recursions in one loop: each sample waits for the previous
// one's whole chain (two shapes and their divisions), so alone a channel
// leaves the processor idle most of the time; interleaved, the other
// channel's chain runs in those gaps. Per channel the arithmetic of sarpex.
template <bool kServo, bool kMonitor>
void sarpexPair(f64* outA, const f64* inA, const CTALVOSarpexConsts& constsA, CTALVOSarpexState& stateA,
                f64* outB, const f64* inB, const CTALVOSarpexConsts& constsB, CTALVOSarpexState& stateB,
                u32 n) {
  const CTALVOSarpexConsts kA = constsA;
  const CTALVOSarpexConsts kB = constsB;
  CTALVOSarpexState sA = stateA;
  CTALVOSarpexState sB = stateB;
  for (u32 i = 0; i < n; ++i) {
    const f64 yA = sarpexStep<kServo, kMonitor>(inA[i], kA, sA);
    const f64 yB = sarpexStep<kServo, kMonitor>(inB[i], kB, sB);
    outA[i] = yA;
    outB[i] = yB;
  }
  stateA = sA;
  stateB = sB;
}

} // namespace

TALVOSarpexKernel TALVO_sarpexKernel(CTALVOSarpexOutput form) noexcept {
  switch (form) {
  case CTALVOSarpexOutput::kServo:
    return &sarpex<true, false>;
  case CTALVOSarpexOutput::kMonitorHighPasses:
    return &sarpex<false, true>;
  case CTALVOSarpexOutput::kMonitorServo:
    return &sarpex<true, true>;
  case CTALVOSarpexOutput::kHighPasses:
    break;
  }
  return &sarpex<false, false>;
}

TALVOSarpexPairKernel TALVO_sarpexPairKernel(CTALVOSarpexOutput form) noexcept {
  switch (form) {
  case CTALVOSarpexOutput::kServo:
    return &sarpexPair<true, false>;
  case CTALVOSarpexOutput::kMonitorHighPasses:
    return &sarpexPair<false, true>;
  case CTALVOSarpexOutput::kMonitorServo:
    return &sarpexPair<true, true>;
  case CTALVOSarpexOutput::kHighPasses:
    break;
  }
  return &sarpexPair<false, false>;
}

} // namespace kel

#pragma once
// The per-sample kernels of the dynamics and shaping modules: the static gain
// curve, the level followers (mean-square smoothers and the four-stage
// attack/release smoother), the reductions and blends of channel linking,
// the complement product and the two-shape waveshaper.
//
// Every kernel is a plain routine: destination, sources, parameters, count.
// A count of 0 writes nothing. Kernels that keep state take it by reference
// and leave it where the last sample left it, so consecutive calls over the
// pieces of a signal give the same result as one call over the whole.
//
// Threads: a kernel touches only its arguments; the owner of the state calls it.

#include "Audio/TALVO/CTALVOContext.h"
#include "Core/KelTypes.h"

#include <limits>

namespace kel {

// 20 / ln 10 and ln 10 / 20: level in dB = ln(x) kDbPerNeper, factor = exp(dB kNeperPerDb).
inline constexpr f64 kDbPerNeper = 8.685889638065037;
inline constexpr f64 kNeperPerDb = 0.11512925464970228;

// The factor a of the one-pole smoother y += a (x - y) whose response is
// 3 dB down at the angle w (radians per sample): cos w - 1 + sqrt((2 - cos w)^2 - 1).
f64 onePoleCoefficient(f64 w) noexcept;

//==== gain curve

// A threshold with a slope beyond it and a circular-arc knee, in dB of
// overshoot v (level minus threshold, or threshold minus level downward):
//   change 0 for v <= kneeStart (and for v not a number), slope v for
//   v >= kneeEnd, centre + sqrt(radiusSquared - (v - kneeStart)^2) between;
//   output exp(change kNeperPerDb), or exp(-change kNeperPerDb) inverse.
struct CTALVOGainCurve {
  f64 threshold = 0.0;     // dB
  f64 slope = -0.0001;     // in [-1, -0.0001]
  f64 kneeStart = -3.0;    // -knee / 2
  f64 centre = 0.0;        // height of the arc's centre (<= 0)
  f64 radiusSquared = 0.0; // centre^2
  f64 kneeEnd = 0.0;       // where the arc meets the slope
  // The levels (as factors) beyond which the curve certainly changes
  // nothing, downward (above) and upward (below): worked out with the curve,
  // so that a block does not take an exponential for them. NaN (a curve set
  // up field by field) sends every level through the full computation,
  // which gives the same result.
  f64 unchangedAbove = std::numeric_limits<f64>::quiet_NaN();
  f64 unchangedBelow = std::numeric_limits<f64>::quiet_NaN();
};

// The curve of a threshold (dB), a ratio value (1/ratio: limited to 0.9999,
// so even 1 keeps a slope; 0.002 and less is an infinite ratio) and a knee
// width (dB): the arc starts knee/2 before the threshold.
CTALVOGainCurve makeGainCurve(f64 threshold, f64 ratio, f64 knee) noexcept;

using TALVOGainCurveKernel = void (*)(f64* out, const f64* level, const CTALVOGainCurve& curve, u32 n);
// The routine of one of the four variants.
TALVOGainCurveKernel TALVO_gainCurveKernel(bool downward, bool inverse) noexcept;
// Two channels, each on its own curve, in one call: the variant's routine on
// channel A, then on channel B.
using TALVOGainCurvePairKernel = void (*)(f64* outA, const f64* levelA, const CTALVOGainCurve& curveA, f64* outB,
                                          const f64* levelB, const CTALVOGainCurve& curveB, u32 n);
TALVOGainCurvePairKernel TALVO_gainCurvePairKernel(bool downward, bool inverse) noexcept;

//==== mean-square smoothers

// s1 += a (x^2 - s1); out = sqrt(s1) + 1e-15.
void TALVO_rms1(f64* out, const f64* in, f64 a, f64& s1, u32 n) noexcept;
// s1 += a (x^2 - s1); s2 += a (s1 - s2); out = sqrt(s2) + 1e-15.
void TALVO_rms2(f64* out, const f64* in, f64 a, f64& s1, f64& s2, u32 n) noexcept;
// Two channels at once, each with its own coefficient and state, in one loop
// so that the two recursions overlap; per channel the arithmetic (and so the
// output) of the one-channel routine.
void TALVO_rms1Pair(f64* outA, const f64* inA, f64 aA, f64& s1A, f64* outB, const f64* inB, f64 aB, f64& s1B,
                    u32 n) noexcept;
void TALVO_rms2Pair(f64* outA, const f64* inA, f64 aA, f64& s1A, f64& s2A, f64* outB, const f64* inB, f64 aB,
                    f64& s1B, f64& s2B, u32 n) noexcept;

//==== four-stage attack/release smoother

// Stage k moves y[k] += max(g, minRate) a (x - y[k]) towards its input x
// (the input for stage 0, else y[k - 1] just updated), with the attack or
// the release coefficient a of the stage and the rate factor g of the mode
// pair (p0, p1): rising-is-attack, x >= y attacks with g = pa0 + pa1 y / (1e-15 + x),
// else g = pr0 + pr1 x / y; falling-is-attack (inverse), x > y releases with
// g = pr0 + pr1 y / x, else g = pa0 + pa1 x / (1e-15 + y).
// Output avg = norm (w0 y0 + w1 y1 + w2 y2 + y3); in the feedback form the
// input is divided by the previous average P (P + 1e-15 rising-is-attack)
// and the output is avg P before P takes avg.
struct CTALVOEnvelope {
  f64 y[4] = {};
  f64 previous = 0.0; // P
  f64 attack[4] = {};
  f64 release[4] = {};
  f64 pa0 = 0.0, pa1 = 1.0, pr0 = 0.0, pr1 = 1.0;
  f64 w0 = 0.0, w1 = 0.0, w2 = 0.0;
  f64 norm = 1.0;
  f64 minRate = 0.2;
};

using TALVOEnvelopeKernel = void (*)(f64* out, const f64* in, CTALVOEnvelope& env, u32 n);
// The one-input routine of an orientation and form.
TALVOEnvelopeKernel TALVO_envelopeKernel(bool inverse, bool feedback) noexcept;
// Two channels of the one-input form at once, each on its own record
// (settings included): per channel the arithmetic of the one-channel
// routine, so each output is the same to the bit, with the two recursions
// interleaved so that the processor overlaps them. Outputs must not be inputs.
using TALVOEnvelopePairKernel = void (*)(f64* outA, const f64* inA, CTALVOEnvelope& a, f64* outB,
                                         const f64* inB, CTALVOEnvelope& b, u32 n);
TALVOEnvelopePairKernel TALVO_envelopePairKernel(bool inverse, bool feedback) noexcept;
// The two-input form: stage 0 holds while its input is above it and it is
// above held; every stage follows the falling-is-attack orientation. In the
// feedback form both inputs are divided by P.
using TALVOHeldEnvelopeKernel = void (*)(f64* out, const f64* in, const f64* held, CTALVOEnvelope& env, u32 n);
TALVOHeldEnvelopeKernel TALVO_heldEnvelopeKernel(bool feedback) noexcept;

//==== channel linking

enum class CTALVOLevelReduction : u8 { kMinimum, kMaximum, kSum, kSumOfSquares };

// out = the reduction of count (1 to 4) inputs per sample, in input order;
// kSumOfSquares squares every input but the first when firstIsSquared, and
// the sums are multiplied by gain (minimum and maximum ignore it).
void TALVO_reduceLevels(f64* out, const f64* const* in, u32 count, CTALVOLevelReduction kind, bool firstIsSquared,
                        f64 gain, u32 n) noexcept;
// out = x + (combined - x) linking, squared when square.
void TALVO_linkAmplitude(f64* out, const f64* x, const f64* combined, f64 linking, bool square, u32 n) noexcept;
// out = x^2 + (combined - x^2) linking, its root when root.
void TALVO_linkPower(f64* out, const f64* x, const f64* combined, f64 linking, bool root, u32 n) noexcept;
// Two channels linked towards their extreme in one pass: per channel
// TALVO_linkAmplitude with combined the two inputs' kMinimum (minimum) or
// kMaximum reduction, the same bits without the buffer between them.
void TALVO_linkAmplitudePair(f64* outA, f64* outB, const f64* a, const f64* b, bool minimum, f64 linking,
                             bool square, u32 n) noexcept;
// The routine TALVO_linkAmplitudePair runs for minimum and square, for a
// caller that picks it once for many blocks.
using TALVOLinkAmplitudePairKernel = void (*)(f64* outA, f64* outB, const f64* a, const f64* b, f64 linking,
                                              u32 n) noexcept;
TALVOLinkAmplitudePairKernel TALVO_linkAmplitudePairKernel(bool minimum, bool square) noexcept;

//==== products

// out = a (1 - b).
void TALVO_mulcomplement(f64* out, const f64* a, const f64* b, u32 n) noexcept;
// Two channels (outA = a (1 - x), outB = b (1 - y)) in one call, as
// TALVOProductPairRun.
void TALVO_mulcomplementPair(f64* outA, const f64* a, const f64* x, f64* outB, const f64* b, const f64* y,
                             u32 n) noexcept;

//==== two-shape waveshaper

// The soft limiter F(u; t, d): u inside [-t, t], t + d (1 - 24 / P(2 (u - t) / d))
// above, its mirror below, with P(r) = r^4 + 3r^3 + 6r^2 + 12r + 24.
f64 softShape(f64 u, f64 t, f64 d) noexcept;

// Per sample: the control biquad low-passes the previous output into c =
// xoverGain z + xoverBias, lambda = 0.5 + 0.5 F(c; 0, 1) interpolates gain,
// offset, knee start, knee width and normaliser between the two shapes; the
// input low-pass l += lowpass (x - l) feeds the shaper; the DC stage is
// either a servo (u = G (l - h1) + o, h1 += highpass y, out = N y) or two
// one-pole high-passes around the normaliser.
struct CTALVOSarpexConsts {
  f64 offset0 = 0.0, gain0 = 1.0, norm0 = 1.0, kneeStart0 = 0.25, kneeWidth0 = 0.75;
  f64 offsetDiff = 0.0, gainDiff = 0.0, normDiff = 0.0, kneeStartDiff = 0.0, kneeWidthDiff = 0.0;
  f64 highpass = 0.0;
  f64 lowpass = 1.0;
  f64 b0 = 0.0, b1 = 0.0, b2 = 0.0, f1 = 0.0, f2 = 0.0; // control biquad
  f64 xoverGain = 1.0;
  f64 xoverBias = 0.0;
};

struct CTALVOSarpexState {
  f64 a = 0.0, b = 0.0; // control biquad
  f64 lowpass = 0.0;
  f64 h1 = 0.0, h2 = 0.0;
  f64 previous = 0.0;
};

enum class CTALVOSarpexOutput : u8 { kHighPasses, kServo, kMonitorHighPasses, kMonitorServo };
using TALVOSarpexKernel = void (*)(f64* out, const f64* in, const CTALVOSarpexConsts& k, CTALVOSarpexState& s,
                                   u32 n);
TALVOSarpexKernel TALVO_sarpexKernel(CTALVOSarpexOutput form) noexcept;
// Two channels of one form at once, each with its own constants and state:
// per channel the arithmetic of the one-channel routine, so each output is
// the same to the bit, with the two recursions interleaved so that the
// processor overlaps them.
using TALVOSarpexPairKernel = void (*)(f64* outA, const f64* inA, const CTALVOSarpexConsts& kA,
                                       CTALVOSarpexState& sA, f64* outB, const f64* inB,
                                       const CTALVOSarpexConsts& kB, CTALVOSarpexState& sB, u32 n);
TALVOSarpexPairKernel TALVO_sarpexPairKernel(CTALVOSarpexOutput form) noexcept;

} // namespace kel

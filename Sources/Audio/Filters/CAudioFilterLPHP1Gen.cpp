/*
 * Computes coefficients for first-order sections, half-band allpass pairs and windowed-sinc
 * low-passes. The first two designs go with kernels picked from the tables below, so the table
 * order and the type or count checked in init belong together. The FIR design has no kernels; it
 * builds its taps from the settings and adds its delay to the list's latency.
 */
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"

#include "Audio/TALVO/TALVOFilterKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

namespace {

// The first two entries are shared by the three types; the third kernel is entry 2 + type, so the
// order follows the type numbers.
const CTALVOKernelDesc kOnePoleKernels[] = {
    {&TALVO_fltlphp1i, 2, 1, "TALVO_fltlphp1i"}, {&TALVO_fltlphp1u, 2, 1, "TALVO_fltlphp1u"},
    {&TALVO_fltlp1, 3, 3, "TALVO_fltlp1"},       {&TALVO_flthp1, 3, 3, "TALVO_flthp1"},
    {&TALVO_flthp1g, 3, 3, "TALVO_flthp1g"},
};

// Entries come in pairs by coefficients per list: n uses 2(n - 1) and the one after it, so n = 3
// gives entries 4 and 5, the flthbf6 pair.
const CTALVOKernelDesc kHalfBandKernels[] = {
    {&TALVO_flthbf2i, 2, 1, "TALVO_flthbf2i"},   {&TALVO_flthbf2, 3, 3, "TALVO_flthbf2"},
    {&TALVO_flthbf4i, 2, 1, "TALVO_flthbf4i"},   {&TALVO_flthbf4, 3, 3, "TALVO_flthbf4"},
    {&TALVO_flthbf6i, 2, 1, "TALVO_flthbf6i"},   {&TALVO_flthbf6, 3, 3, "TALVO_flthbf6"},
    {&TALVO_flthbf8i, 2, 1, "TALVO_flthbf8i"},   {&TALVO_flthbf8, 3, 3, "TALVO_flthbf8"},
    {&TALVO_flthbf10i, 2, 1, "TALVO_flthbf10i"}, {&TALVO_flthbf10, 3, 3, "TALVO_flthbf10"},
    {&TALVO_flthbf12i, 2, 1, "TALVO_flthbf12i"}, {&TALVO_flthbf12, 3, 3, "TALVO_flthbf12"},
    {&TALVO_flthbf14i, 2, 1, "TALVO_flthbf14i"}, {&TALVO_flthbf14, 3, 3, "TALVO_flthbf14"},
    {&TALVO_flthbf16i, 2, 1, "TALVO_flthbf16i"}, {&TALVO_flthbf16, 3, 3, "TALVO_flthbf16"},
};

} // namespace

//==== one-pole

CError* CAudioFilterLPHP1Gen::init() {
  if (CError* error = initType(
          3, "@kelstr_CAudioFilterLPHP1Gen_init_InvalidType Invalid filter type '%1' specified.", type_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CAudioFilterLPHP1Gen::addToChain(CAudioFilterGenResultList* list,
                                      const CAudioFilterGenSettings* settings, CTALVOContext* context,
                                      f64 sampleRate) {
  f64 f = 0.0;
  if (!settings->find("freq", f) || 2.0 * f > sampleRate)
    return;
  const f64 w = 2.0 * std::numbers::pi * f / sampleRate;
  const f64 c = std::cos(w);
  // Solves a^2 + 2a(1 - c) - 2(1 - c) = 0, the condition that the low-pass a / (1 - (1 - a)z^-1)
  // passes half the power at f. At a quarter of the sample rate c = 0 and a = sqrt(3) - 1 = 0.732.
  const f64 a = c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
  static constexpr u32 kKindIds[3] = {9, 10, 16};
  CAudioFilterGenResult* result = list->append(
      CTALVOFilterWorkspace::fillKernelSet(context, kKindIds[type_], &kOnePoleKernels[0], &kOnePoleKernels[1],
                                           &kOnePoleKernels[2 + type_], kTALVOOnePoleStateBytes));
  if (type_ == 0) {
    result->first.add(a);
    result->first.add(0.0);
  } else if (type_ == 1) {
    // This equals the input minus the type 0 low-pass, so the two outputs add up to the input.
    result->first.add(1.0 - a);
    result->first.add(a - 1.0);
  } else {
    // The root is the unscaled high-pass magnitude at f, and g brings it to 0.7079, which is
    // 10^(-3/20). At a quarter of the rate the magnitude is 0.366 and g is 1.934.
    const f64 s = std::sin(w);
    const f64 p = c * (a - 1.0);
    const f64 q = s * (a - 1.0);
    const f64 g = 0.7079457843841379 /
                  std::sqrt(((p + 1.0 - a) * (p + 1.0 - a) + q * q) / ((p + 1.0) * (p + 1.0) + q * q));
    result->first.add((1.0 - a) * g);
    result->first.add(g * (a - 1.0));
  }
  result->second.add(a - 1.0);
}

//==== half-band

CError* CAudioFilterHBFGen::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  a_.clear();
  b_.clear();
  parseNumberList(getAttrString("a"), 0.0, a_);
  if (a_.count() == 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.");
  parseNumberList(getAttrString("b"), 0.0, b_);
  if (b_.count() == 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.");
  if (a_.count() != b_.count())
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should "
                         "match in 'a' and 'b' coefficient lists.");
  // The kernels go up to 16 coefficients, 8 in each list.
  if (a_.count() > kMaxCoeffs)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioFilterHBFGen_init_TooManyCoeffs At most 8 coefficients "
                         "can be defined in each of the 'a' and 'b' lists.");
  return nullptr;
}

void CAudioFilterHBFGen::addToChain(CAudioFilterGenResultList* list,
                                    const CAudioFilterGenSettings* /*settings*/, CTALVOContext* context,
                                    f64 /*sampleRate*/) {
  // A successful init leaves 1 to 8 here. A count of 0, as before init, would put the table index
  // outside the table.
  const u32 id = static_cast<u32>(a_.count());
  if (id == 0)
    return;
  CAudioFilterGenResult* result = list->append(CTALVOFilterWorkspace::fillKernelSet(
      context, id, &kHalfBandKernels[2 * (id - 1)], &kHalfBandKernels[2 * (id - 1)],
      &kHalfBandKernels[2 * (id - 1) + 1], talvoHalfBandStateBytes(2 * id)));
  result->first = a_;
  result->second = b_;
}

//==== FIR low-pass

f64 besselI0(f64 v) {
  // The function is even, so the sign is dropped. The first polynomial serves small arguments and
  // gives 1 at 0; the second has e^x / sqrt(x) taken out and runs in 3.75 / x.
  const f64 x = std::fabs(v);
  if (x < 3.75) {
    const f64 t = (x / 3.75) * (x / 3.75);
    return 1.0 + t * (3.5156229 +
                      t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
  }
  const f64 t = 3.75 / x;
  const f64 poly =
      0.39894228 +
      t * (0.01328592 +
           t * (0.00225319 +
                t * (-0.00157565 +
                     t * (0.00916281 +
                          t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
  return std::exp(x) / std::sqrt(x) * poly;
}

void CAudioFilterFIRLPGen::addToChain(CAudioFilterGenResultList* list,
                                      const CAudioFilterGenSettings* settings, CTALVOContext* /*context*/,
                                      f64 sampleRate) {
  f64 length = 0.0;
  f64 f = 0.0;
  f64 beta = 0.0;
  if (!settings->find("length", length) || !settings->find("freq", f) || !settings->find("beta", beta))
    return;
  // Half the filter length in samples, growing as the frequency falls. At a rate of 48000, a
  // length of 0.001 and 12000 Hz give 24, so 49 taps; 6000 Hz gives 48. The test below is negated
  // so that a NaN from 0 / 0 is caught too.
  const f64 half = 0.125 * sampleRate * sampleRate * length / f;
  // A non-positive or unbounded design (no length, no frequency) has no taps to give.
  if (!(half >= 0.0) || half > 1.0e7)
    return;
  const i32 H = static_cast<i32>(std::floor(half));
  const f64 w = 2.0 * std::numbers::pi * f / sampleRate;
  // The upper limit keeps exp(x) in besselI0 far from overflow, which for a double starts near
  // 709.
  const f64 betaUsed = std::max(std::min(beta, 350.0), 1.0);
  const f64 i0b = besselI0(betaUsed);
  CAudioFilterGenResult* result = list->append(nullptr);
  result->first.setCount(2 * H + 1);
  f64* taps = result->first.data();
  constexpr f64 kInvPi = 0.3183098861837907;
  // sin(wn) / (pi n) cannot be divided out at n = 0, so its limit w / pi is set directly: 0.5 at a
  // quarter of the rate.
  taps[H] = w * kInvPi;
  const f64 twoCos = 2.0 * std::cos(w);
  f64 sPrev = -std::sin(w); // s(-1)
  f64 sCur = 0.0;           // s(0)
  for (i32 n = 1; n <= H; ++n) {
    // Uses sin((n + 1)w) = 2 cos(w) sin(nw) - sin((n - 1)w), so no sine is computed per tap. The
    // start values make the first step give sin(w).
    const f64 sNext = twoCos * sCur - sPrev;
    sPrev = sCur;
    sCur = sNext;
    const f64 r = n / half;
    const f64 window = r * r > 1.0 ? 0.0 : besselI0(betaUsed * std::sqrt(1.0 - r * r)) / i0b;
    const f64 tap = sCur * kInvPi / n * window;
    taps[H + n] = tap;
    taps[H - n] = tap;
  }
  // Added, not set, because earlier generators may have put in their delay. deleteResults does not
  // reset it.
  list->latency += static_cast<u32>(H);
}

} // namespace kel

/*
 * Turns one set of frequency, gain and bandwidth settings into the coefficients of a single
 * biquad. The attributes read by init choose the formula; addToChain then derives the angle, its
 * sine and cosine and the width terms, fills b0 to a2 in the switch, and appends them with a
 * kernel set that matches the shape of the numerator. When the settings yield no section, nothing
 * is appended.
 */
#include "Audio/Filters/CAudioFilterRBJGen.h"

#include "Audio/TALVO/TALVOFilterKernels.h"

#include <cmath>

namespace kel {

namespace {

const CTALVOKernelDesc kRBJKernels[] = {
    {&TALVO_fltbiqi, 2, 1, "TALVO_fltbiqi"},           {&TALVO_fltbiqu, 2, 1, "TALVO_fltbiqu"},
    {&TALVO_fltbiqcommon, 3, 3, "TALVO_fltbiqcommon"}, {&TALVO_fltbiqlp, 3, 3, "TALVO_fltbiqlp"},
    {&TALVO_fltbiqhp, 3, 3, "TALVO_fltbiqhp"},         {&TALVO_fltbiqbp, 3, 3, "TALVO_fltbiqbp"},
    {&TALVO_fltbiqnotch, 3, 3, "TALVO_fltbiqnotch"},
};

} // namespace

// The two leading kernels are shared and the third is picked by kind, so numeratorKind must stay
// within 0 to 4: kind 4 reaches index 6, the last row.
CTALVOFilterKernelSet* getBiquadKernelSet(CTALVOContext* context, u32 numeratorKind) {
  return CTALVOFilterWorkspace::fillKernelSet(context, 11 + numeratorKind, &kRBJKernels[0], &kRBJKernels[1],
                                              &kRBJKernels[2 + numeratorKind], kTALVOBiquadStateBytes);
}

CError* CAudioFilterRBJGen::init() {
  if (CError* error =
          initType(kTypeCount,
                   "@kelstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.", type_))
    return KEL_TRACE_CTX(error, getFullName());
  isQ_ = getAttrBool("is-q") ? 1 : 0;
  isType2_ = getAttrBool("is-type2") ? 1 : 0;
  isInverted_ = getAttrBool("is-inverted") ? 1 : 0;
  isGainQ_ = getAttrBool("is-gain-q") ? 1 : 0;
  return nullptr;
}

void CAudioFilterRBJGen::addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                                    CTALVOContext* context, f64 sampleRate) {
  f64 f = 0.0;
  f64 g = 0.0;
  f64 b = 0.0;
  if (!findSectionSettings(settings, sampleRate, f, g, b))
    return;
  const f64 w0 = 6.283185307179586 * f / sampleRate;
  const f64 s = std::sin(w0);
  const f64 c = std::cos(w0);
  const f64 A = std::sqrt(g);
  f64 alpha = 0.0;
  f64 beta = 0.0;
  f64 R = b;
  // "is-gain-q" wins over "is-q". In all three branches beta equals 2 * sqrt(A) * alpha.
  if (isGainQ_ != 0) {
    alpha = s / (2.0 * g);
    beta = std::sqrt(A) * s / g;
    R = g;
  } else if (isQ_ != 0) {
    alpha = s / (2.0 * b);
    beta = std::sqrt(A) * s / b;
  } else {
    // The constant is ln(2) / 2, so one octave gives sinh(h) = 0.354, a Q of about 1.41.
    f64 h = b * 0.34657359027997264;
    if (isType2_ == 0)
      h = h * w0 / s;
    alpha = s * std::sinh(h);
    beta = 2.0 * alpha * std::sqrt(A);
  }
  f64 b0 = 0, b1 = 0, b2 = 0, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
  u32 kind = 0;
  switch (type_) {
  case 0:
    b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, b2 = (1.0 - c) / 2.0, kind = 1;
    break;
  case 1:
    b0 = (1.0 + c) / 2.0, b1 = -(1.0 + c), b2 = (1.0 + c) / 2.0, kind = 2;
    break;
  case 2:
    b0 = alpha, b1 = 0.0, b2 = -alpha, kind = 3;
    break;
  case 3:
    b0 = s / 2.0, b1 = 0.0, b2 = -s / 2.0, kind = 3;
    break;
  case 4:
    b0 = 1.0, b1 = -2.0 * c, b2 = 1.0, kind = 4;
    break;
  case 5:
    // The numerator is the denominator reversed, which keeps the magnitude at 1.
    b0 = 1.0 - alpha, b1 = -2.0 * c, b2 = 1.0 + alpha;
    break;
  case 6:
    b0 = 1.0 + alpha * A, b1 = -2.0 * c, b2 = 1.0 - alpha * A;
    a0 = 1.0 + alpha / A, a2 = 1.0 - alpha / A;
    break;
  case 7:
    // At 0 Hz the coefficient sums are 4g(1 - c) over 4(1 - c), a gain of g; at half the sample
    // rate the gain is 1. Type 8 swaps the two ends.
    b0 = A * ((A + 1) - (A - 1) * c + beta), b1 = 2 * A * ((A - 1) - (A + 1) * c),
    b2 = A * ((A + 1) - (A - 1) * c - beta);
    a0 = (A + 1) + (A - 1) * c + beta, a1 = -2 * ((A - 1) + (A + 1) * c), a2 = (A + 1) + (A - 1) * c - beta;
    break;
  case 8:
    b0 = A * ((A + 1) + (A - 1) * c + beta), b1 = -2 * A * ((A - 1) + (A + 1) * c),
    b2 = A * ((A + 1) + (A - 1) * c - beta);
    a0 = (A + 1) - (A - 1) * c + beta, a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - beta;
    break;
  case 9:
    // Reduces to R², -2Rc, 1 over 1, -2Rc, R², stable only while R is below 1.
    b0 = R * R, b1 = -2.0 * R * c, b2 = ((s / R) * (s / R) + (c / R) * (c / R)) * R * R;
    a0 = 1.0, a1 = -2.0 * R * c, a2 = (s * R) * (s * R) + (R * c) * (R * c);
    break;
  default:
    b0 = -c, b1 = 2.0, b2 = -c;
    break;
  }
  // Negating all three keeps their ratios, so the kind chosen above still fits.
  if (isInverted_ != 0 && type_ <= 1) {
    b0 = -b0;
    b1 = -b1;
    b2 = -b2;
  }
  appendBiquadResult(list, getBiquadKernelSet(context, kind), b0, b1, b2, a0, a1, a2);
}

} // namespace kel

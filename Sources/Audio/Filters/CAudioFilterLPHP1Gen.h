#pragma once
// CAudioFilterLPHP1Gen ("audio:fltgen-lphp1"): a first-order section, -3 dB
// at "freq": type 0 low-pass, 1 high-pass, 2 high-pass scaled to exactly
// -3 dB at "freq". Appends one section, none above half the sample rate.
//
// CAudioFilterHBFGen ("audio:fltgen-hbf"): a half-band filter given by its
// two allpass lists "a" and "b" (equal counts, 1 to 8 each); needs no setting.
//
// CAudioFilterFIRLPGen ("audio:fltgen-firlp"): a linear-phase low-pass of
// 2H + 1 taps, a sinc windowed by a Kaiser window, from "length" (seconds at
// a quarter of the sample rate), "freq" and "beta"; no kernel set, and H
// samples added to the list's latency.

#include "Audio/Filters/CAudioFilterGen.h"

namespace kel {

class CAudioFilterLPHP1Gen : public CAudioFilterGen {
public:
  CAudioFilterLPHP1Gen() = default;
  ~CAudioFilterLPHP1Gen() override = default;
  [[nodiscard]] CError* init() override;
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                  CTALVOContext* context, f64 sampleRate) override;

private:
  i32 type_ = 0;
};

class CAudioFilterHBFGen : public CAudioFilterGen {
public:
  static constexpr i32 kMaxCoeffs = 8;

  CAudioFilterHBFGen() = default;
  ~CAudioFilterHBFGen() override = default;
  [[nodiscard]] CError* init() override;
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                  CTALVOContext* context, f64 sampleRate) override;

private:
  CDoubleArray a_;
  CDoubleArray b_;
};

class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
  CAudioFilterFIRLPGen() = default;
  ~CAudioFilterFIRLPGen() override = default;
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                  CTALVOContext* context, f64 sampleRate) override;
};

// The modified Bessel function of order 0 (polynomial approximations).
f64 besselI0(f64 v);

} // namespace kel

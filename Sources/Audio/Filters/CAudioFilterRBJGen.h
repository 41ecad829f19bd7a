#pragma once
// CAudioFilterRBJGen ("audio:fltgen-rbj"): one second-order section from the
// cookbook formulas, in eleven types (0 low-pass, 1 high-pass, 2 band-pass
// 0 dB at the centre, 3 band-pass with centre gain Q, 4 notch, 5 all-pass,
// 6 peaking, 7 low shelf, 8 high shelf, 9 all-pass of pole radius "bw",
// 10 low-pass minus high-pass numerator). "bw" is an octave bandwidth, with
// or without its warping term ("is-type2"), or a Q ("is-q"); with
// "is-gain-q" the "gain" setting is the Q as well as the gain. "is-inverted"
// negates the numerator of the low- and high-pass. Needs "freq", "gain" and
// "bw"; appends one section, none above half the sample rate.

#include "Audio/Filters/CAudioFilterGen.h"

namespace kel {

class CAudioFilterRBJGen : public CAudioFilterGen {
public:
  static constexpr i32 kTypeCount = 11;

  CAudioFilterRBJGen() = default;
  ~CAudioFilterRBJGen() override = default;
  [[nodiscard]] CError* init() override;
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                  CTALVOContext* context, f64 sampleRate) override;

  i32 getType() const noexcept { return type_; }

private:
  i32 type_ = 0;
  u8 isQ_ = 0;
  u8 isType2_ = 0;
  u8 isInverted_ = 0;
  u8 isGainQ_ = 0;
};

// The biquad kernel set of filter kind 11 + numerator kind (0 general,
// 1 low-pass, 2 high-pass, 3 band-pass, 4 notch); null without a context.
CTALVOFilterKernelSet* getBiquadKernelSet(CTALVOContext* context, u32 numeratorKind);

} // namespace kel

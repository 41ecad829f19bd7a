#pragma once
// CAudioFilterMagnusGen ("audio:fltgen-magnus"): one second-order section
// from closed-form formulas that fix its magnitude at chosen frequencies:
// peaking equalisers (types 0 to 2; 1 at 0 Hz, g at "freq", about sqrt(g) at
// the band edges freq x 2^(-+bw/2)) and band-passes (types 3 to 5; 0 at 0 Hz,
// 1 at "freq", type 3 then scaled by g). Needs "freq", "gain" and "bw" for
// every type; appends one general section, none above half the sample rate.

#include "Audio/Filters/CAudioFilterGen.h"

namespace kel {

class CAudioFilterMagnusGen : public CAudioFilterGen {
public:
  static constexpr i32 kTypeCount = 6;

  CAudioFilterMagnusGen() = default;
  ~CAudioFilterMagnusGen() override = default;
  [[nodiscard]] CError* init() override;
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                  CTALVOContext* context, f64 sampleRate) override;

private:
  i32 type_ = 0;
};

} // namespace kel

#pragma once
// CAudioParamConverterFreq (tag "audio:cvt-freq"): a frequency in hertz on the
// logarithmic mapping. Text: the parameter's first switch name (its switch
// value), hertz, or kilohertz with a final "k" or "K" ("1.5k" is 1500).
// Printed by formatFreq, or as the first switch name when the value lies at
// its switch value. Unreadable text gives min, or 0 unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter; init reads
// "scale-power" and "scale-threshold" (CAudioParamConverterLog).

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterFreq : public CAudioParamConverterLog {
public:
  CAudioParamConverterFreq() = default;
  ~CAudioParamConverterFreq() override = default;

  // The text of a frequency, as the converter and the equaliser surface print
  // it: normal mode "20.0", "150", "1.50k", "21.0k"; compact "20", "1000",
  // "1.5k", "10k"; precise "1000.00" (hertz with two decimals).
  static CString formatFreq(i32 mode, f64 hz);

  //==== overrides
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;

private:
  // Hertz, or kilohertz before a final 'k' / 'K'; *readable tells whether the
  // number was whole.
  static f64 readHertz(const CString& text, bool* readable) noexcept;
};

} // namespace kel

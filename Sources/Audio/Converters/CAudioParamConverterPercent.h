#pragma once
// CAudioParamConverterPercent (tag "audio:cvt-percent"): a fraction (real
// value 1 = 100 %) shown in percent, on the linear mapping. Text: the
// parameter's first switch name (its switch value), or a number of percent;
// printed with one decimal (integers in the compact mode), or as the first
// switch name when the value lies at its switch value. Unreadable text gives
// min, or 0 unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter.

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterPercent : public CAudioParamConverter {
public:
  CAudioParamConverterPercent() = default;
  ~CAudioParamConverterPercent() override = default;

  //==== overrides
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;
  // 100 * the real value.
  f64 normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const override;
  // 0.01 * d, limited, then realToNormalized.
  f64 displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const override;
};

} // namespace kel

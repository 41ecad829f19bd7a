#pragma once
// CAudioParamConverterBW (tag "audio:cvt-bw"): a bandwidth in octaves. The
// real value is the display value; the mapping is a square law,
// n * ((max - min) * n) + min, so the knob spends its travel on narrow bands.
// Text: a plain number; printed with 2 decimals (3 in the precise mode).
// Unreadable text gives min, or 0.001 octaves unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter.

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterBW : public CAudioParamConverter {
public:
  CAudioParamConverterBW() = default;
  ~CAudioParamConverterBW() override = default;

  //==== overrides
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;
  f64 normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const override;
  f64 realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const override;
};

} // namespace kel

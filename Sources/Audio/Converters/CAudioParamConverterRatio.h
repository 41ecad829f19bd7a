#pragma once
// CAudioParamConverterRatio (tag "audio:cvt-ratio"): a ratio a:b whose real
// value is the slope b / a ("4:1" is 0.25, "1:4" is 4), on an arc-tangent
// mapping so that both ends of a range such as 1:5 ... 20:1 (real 5 ... 0.05,
// a reversed range) get room. Text: "a:b" or "a" (meaning a:1), blanks around
// the numbers allowed; a ratio within 0.001 of 1 reads as 0.999 or 1.001, so
// the text always shows which side of 1:1 it is. Printed as "r:1" for slopes
// below 1 and "1:x" otherwise, with "decimals" (1...10; one decimal fewer for
// large numbers; 1 decimal in the compact mode). A slope of 0 prints "inf:1".
// Unreadable text gives min, or 0.5 unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter; init reads
// "decimals".

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterRatio : public CAudioParamConverter {
public:
  CAudioParamConverterRatio() = default;
  ~CAudioParamConverterRatio() override = default;

  i32 getDecimals() const noexcept { return decimals_; }
  // The slope of a ratio text; false for a text with other than one or two
  // parts between colons, an unreadable number or a zero first number.
  static bool parseRatio(const CString& text, f64& value) noexcept;

  //==== overrides
  // CObject::init, then "decimals"; outside 1...10 fails.
  [[nodiscard]] CError* init() override;
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;
  f64 normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const override;
  f64 realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const override;

private:
  i32 decimals_ = 0;
};

} // namespace kel

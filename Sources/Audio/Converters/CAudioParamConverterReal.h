#pragma once
// CAudioParamConverterReal (tag "audio:cvt-real"): a plain number that is its
// own real and display value, on the linear mapping. Text: a number, printed
// with "decimals" (0...10; 0 prints integers); the compact mode prints one
// decimal below 10 and integers from there. Unreadable text gives min, or 0
// unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter; init reads
// "decimals".

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterReal : public CAudioParamConverter {
public:
  CAudioParamConverterReal() = default;
  ~CAudioParamConverterReal() override = default;

  i32 getDecimals() const noexcept { return decimals_; }

  //==== overrides
  // CObject::init, then "decimals"; a value outside 0...10 fails.
  [[nodiscard]] CError* init() override;
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;

private:
  i32 decimals_ = 0;
};

} // namespace kel

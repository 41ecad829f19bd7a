#pragma once
// CAudioParamConverterGain (tag "audio:cvt-gain"): a linear gain factor shown
// in decibels, on the logarithmic mapping between the linear gains min and
// max. dB(x) = ln(x) * 8.685889638065037 (20 / ln 10), lin(d) its inverse.
// Text: decibels; printed with "decimals" (0...10; 0 prints integers), two
// decimals in the precise mode, and in the compact mode one decimal for
// magnitudes below 10 dB, integers from there. A gain of 0 or below prints
// "-inf". Unreadable text gives min, or 1.0 (0 dB) unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter; init reads
// the logarithmic attributes, then "decimals".

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterGain : public CAudioParamConverterLog {
public:
  static constexpr f64 kDecibelsPerNeper = 8.685889638065037;

  CAudioParamConverterGain() = default;
  ~CAudioParamConverterGain() override = default;

  i32 getDecimals() const noexcept { return decimals_; }
  static f64 gainToDecibels(f64 gain) noexcept;
  static f64 decibelsToGain(f64 decibels) noexcept;

  //==== overrides
  // CAudioParamConverterLog::init, then "decimals"; outside 0...10 fails.
  [[nodiscard]] CError* init() override;
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;
  // Decibels of the real value.
  f64 normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const override;
  // lin(d), limited, then realToNormalized.
  f64 displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const override;

private:
  i32 decimals_ = 0;
};

} // namespace kel

/*
 * Shows linear gains as decibels and reads decibels back as gains. Real values and range bounds
 * stay linear, so typed and display values pass through decibelsToGain before limitToRange, and
 * gains pass through gainToDecibels on the way out. init has to succeed before realToText is used,
 * because the normal mode prints with the decimals_ it stores.
 */
#include "Audio/Converters/CAudioParamConverterGain.h"

#include "Core/NumberText.h"

#include <cmath>

namespace kel {

f64 CAudioParamConverterGain::gainToDecibels(f64 gain) noexcept {
  // A gain of 2 gives 0.6931 * 8.6859, about 6.02 dB.
  return std::log(gain) * kDecibelsPerNeper;
}

f64 CAudioParamConverterGain::decibelsToGain(f64 decibels) noexcept {
  return std::exp(decibels / kDecibelsPerNeper);
}

CError* CAudioParamConverterGain::init() {
  if (CError* error = CAudioParamConverterLog::init())
    return KEL_TRACE_CTX(error, getFullName());
  decimals_ = getAttrInt("decimals");
  if (decimals_ < 0 || decimals_ > 10) {
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value "
        "%1 specified.",
        getAttrString("decimals"));
  }
  return nullptr;
}

f64 CAudioParamConverterGain::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                         bool* ok) const {
  bool readable = false;
  const f64 decibels = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  // rangeMin is already a linear gain, so it must not go through decibelsToGain.
  if (!readable)
    return limitToRange(info, position, rangeMin(info, position));
  return limitToRange(info, position, decibelsToGain(decibels));
}

f64 CAudioParamConverterGain::textToRealUnbounded(const CAudioParamInfo&, i32, const CString& text,
                                                  bool* ok) const {
  bool readable = false;
  const f64 decibels = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return decibelsToGain(readable ? decibels : 0.0);
}

CString CAudioParamConverterGain::realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32 mode,
                                             f64 value) const {
  // A gain of 0 or below has no decibel value; declared ranges exclude it.
  if (!(value > 0.0))
    return CString("-inf");
  const f64 decibels = gainToDecibels(value);
  const f64 magnitude = std::fabs(decibels);
  if (mode == kTextModeCompact) {
    // Rounding before comparing sends 9.96 dB to the integer form, "10", instead of "10.0". A
    // magnitude that rounds to 0.00, such as 0.004 dB, takes the integer form as well.
    if (roundAwayFromZero(10.0 * magnitude) < 100.0 && roundAwayFromZero(100.0 * magnitude) > 0.0)
      return fixedText(decibels, 1);
    return integerText(decibels);
  }
  if (mode == kTextModePrecise)
    return fixedText(decibels, 2);
  return decimalText(decibels, decimals_);
}

f64 CAudioParamConverterGain::normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const {
  return gainToDecibels(normalizedToReal(info, position, n));
}

f64 CAudioParamConverterGain::displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const {
  // The range holds linear gains, so d is converted before it is limited.
  return realToNormalized(info, position, limitToRange(info, position, decibelsToGain(d)));
}

} // namespace kel

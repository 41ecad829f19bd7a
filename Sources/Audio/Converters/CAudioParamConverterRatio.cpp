/*
 * Converts between ratio texts and slopes, and spreads the slopes over 0...1 by their angle. Both
 * readers go through parseRatio and differ in their fallback and in limiting to the range.
 * realToText picks the side of the colon that carries the number from the size of the slope. It
 * needs the decimals_ checked by init, while the mapping depends on the range alone.
 */
#include "Audio/Converters/CAudioParamConverterRatio.h"
#include "Core/AsciiChars.h"

#include "Core/NumberText.h"

#include <cmath>

namespace kel {

namespace {

// Reads the characters start ... end - 1 without blanks at both ends.
f64 readTrimmed(const CString& text, i32 start, i32 end, bool* ok) noexcept {
  // Both loops stop where start meets end, so a part made of blanks becomes an empty stretch for
  // parseDoubleText.
  while (start < end && isAsciiBlank(text.charAt(start)))
    ++start;
  while (end > start && isAsciiBlank(text.charAt(end - 1)))
    --end;
  return parseDoubleText(text, ok, start, end - start);
}

} // namespace

bool CAudioParamConverterRatio::parseRatio(const CString& text, f64& value) noexcept {
  // The non-empty parts between colons, found in place (no list is built:
  // the audio side may read texts too).
  const i32 length = text.length();
  i32 partStart[2] = {0, 0};
  i32 partEnd[2] = {0, 0};
  i32 parts = 0;
  // Colons are skipped one by one and do not create empty parts, so ":4:" reads like "4". A third
  // part, as in "1:2:3", fails before it could be stored past the end of the two arrays.
  for (i32 i = 0; i < length;) {
    if (text.charAt(i) == ':') {
      ++i;
      continue;
    }
    const i32 start = i;
    while (i < length && text.charAt(i) != ':')
      ++i;
    if (parts == 2)
      return false;
    partStart[parts] = start;
    partEnd[parts] = i;
    ++parts;
  }
  if (parts == 0)
    return false;

  bool readable = true;
  // With a single part the numerator stays 1, so "4" means 4:1 and gives 0.25.
  f64 numerator = 1.0;
  if (parts == 2) {
    numerator = readTrimmed(text, partStart[1], partEnd[1], &readable);
    if (!readable)
      return false;
  }
  const f64 denominator = readTrimmed(text, partStart[0], partEnd[0], &readable);
  if (!readable || denominator == 0.0)
    return false;
  value = numerator / denominator;
  // Exactly 1 goes to the lower side: "1:1" gives 0.999, and "1:1.0005" gives 1.001.
  if (std::fabs(value - 1.0) < 0.001)
    value = value > 1.0 ? 1.001 : 0.999;
  return true;
}

CError* CAudioParamConverterRatio::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  decimals_ = getAttrInt("decimals");
  if (decimals_ < 1 || decimals_ > 10) {
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamConverterRatio_init_InvalidDecimals Invalid decimals %1 specified.",
        getAttrString("decimals"));
  }
  return nullptr;
}

f64 CAudioParamConverterRatio::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                          bool* ok) const {
  f64 value = 0.0;
  // Huge numbers on both sides ("1e300:1e-300") divide into no number at all;
  // such text is unreadable rather than a value outside every range.
  const bool readable = parseRatio(text, value) && !std::isnan(value);
  if (ok != nullptr)
    *ok = readable;
  return limitToRange(info, position, readable ? value : rangeMin(info, position));
}

f64 CAudioParamConverterRatio::textToRealUnbounded(const CAudioParamInfo&, i32, const CString& text,
                                                   bool* ok) const {
  f64 value = 0.0;
  const bool readable = parseRatio(text, value) && !std::isnan(value);
  if (ok != nullptr)
    *ok = readable;
  return readable ? value : 0.5;
}

CString CAudioParamConverterRatio::realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32 mode,
                                              f64 value) const {
  const i32 decimals = mode == kTextModeCompact ? 1 : decimals_;
  const f64 reciprocal = 1.0 / value;
  // A slope of 0 (a limiter's infinite ratio) has no finite first number;
  // declared ranges exclude it.
  if (std::isinf(reciprocal))
    return CString(reciprocal > 0.0 ? "inf:1" : "-inf:1");
  const i32 thousandths = roundToInt32(1000.0 * reciprocal);
  // A slope of 0.25 has the reciprocal 4, so 4000 thousandths, and prints as "r:1". A slope of 1
  // gives 1000 and takes the "1:x" form. From 10 upwards one decimal is dropped; init demands at
  // least 1, so the count cannot fall below 0.
  if (thousandths >= 1001) {
    CString text = decimalText(reciprocal, thousandths > 9999 ? decimals - 1 : decimals);
    text.append(":1");
    return text;
  }
  CString text("1:");
  text.append(decimalText(value, roundToInt32(10.0 * value) <= 99 ? decimals : decimals - 1));
  return text;
}

f64 CAudioParamConverterRatio::normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const {
  const f64 lo = std::atan(rangeMin(info, position));
  // Interpolates between the angles of the two bounds. For the range 5 ... 0.05, n = 0.5 gives the
  // angle 0.712 and a slope of about 0.86, where a linear mapping would give 2.525.
  return std::tan(lo + n * (std::atan(rangeMax(info, position)) - lo));
}

f64 CAudioParamConverterRatio::realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const {
  const f64 lo = std::atan(rangeMin(info, position));
  // In a reversed range both differences change sign, so min still maps to 0 and max to 1. The
  // bounds must differ, as their angles form the divisor.
  return (std::atan(x) - lo) / (std::atan(rangeMax(info, position)) - lo);
}

} // namespace kel

/*
 * Converts between seconds and a display unit of scale_ seconds, and maps seconds to 0...1 by one
 * of three laws. Text and display values are multiplied by scale_ before limiting, because the
 * range is in seconds; printing divides by it. init must succeed first, since these divisions need
 * its positive scale_. isLog_ takes precedence over isExact_ in the mapping, but isExact_ still
 * sets the decimals.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include "Core/NumberText.h"

#include <cmath>

namespace kel {

CError* CAudioParamConverterTime::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  isLog_ = getAttrBool("is-log");
  scale_ = getAttrDouble("scale");
  isExact_ = getAttrBool("is-exact");
  // Kept as 0 or 1 because realToText adds it to the number of decimals.
  isPrecise_ = getAttrBool("is-precise") ? 1 : 0;
  // Written as a negation so that a NaN scale fails too.
  if (!(scale_ > 0.0)) {
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.",
                         fixedText(scale_, 4));
  }
  return nullptr;
}

f64 CAudioParamConverterTime::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                         bool* ok) const {
  bool readable = false;
  f64 units = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  if (!readable)
    units = rangeMin(info, position) / scale_;
  return limitToRange(info, position, units * scale_);
}

f64 CAudioParamConverterTime::textToRealUnbounded(const CAudioParamInfo&, i32, const CString& text,
                                                  bool* ok) const {
  bool readable = false;
  const f64 units = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return (readable ? units : 0.0) * scale_;
}

CString CAudioParamConverterTime::realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32 mode,
                                             f64 value) const {
  const f64 units = value / scale_;
  // The rounded magnitude picks the format, so 9.6 units count as 10 and print as "10" in the
  // compact mode.
  const i32 whole = roundToInt32(std::fabs(units));
  if (mode == kTextModeCompact) {
    if (roundAwayFromZero(10.0 * std::fabs(units)) <= 0.0)
      return integerText(units);
    if (whole <= 9)
      return fixedText(units, 1);
    if (whole <= 999)
      return integerText(units);
    // Thousands of the display unit, marked with '*'.
    const f64 thousands = value * 0.001 / scale_;
    CString text = whole >= 10000 ? integerText(thousands) : fixedText(thousands, 1);
    text.appendChar('*');
    return text;
  }
  if (!isExact_ && whole > 9) {
    if (whole > 99)
      return decimalText(units, isPrecise_);
    return fixedText(units, isPrecise_ + 1);
  }
  return fixedText(units, isPrecise_ + 2);
}

f64 CAudioParamConverterTime::normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const {
  const f64 min = rangeMin(info, position);
  const f64 max = rangeMax(info, position);
  // The logarithmic law needs bounds above 0: from 0.001 to 1, n = 0.5 gives about 0.0316.
  if (isLog_)
    return std::exp(std::log(min) + n * std::log(max / min));
  if (isExact_)
    return n * (max - min) + min;
  // The square law gives small times more room: from 0 to 2, n = 0.5 gives 0.5 rather than 1.
  return n * ((max - min) * n) + min;
}

f64 CAudioParamConverterTime::realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const {
  const f64 min = rangeMin(info, position);
  const f64 max = rangeMax(info, position);
  if (isLog_)
    return std::log(x / min) / std::log(max / min);
  if (isExact_)
    return (x - min) / (max - min);
  // Inverts the square law: 0.5 in the range 0 to 2 gives sqrt(0.25) = 0.5. fabs keeps the root
  // from becoming NaN when x lies slightly below min.
  return std::sqrt(std::fabs((x - min) / (max - min)));
}

f64 CAudioParamConverterTime::normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const {
  return normalizedToReal(info, position, n) / scale_;
}

f64 CAudioParamConverterTime::displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const {
  return realToNormalized(info, position, limitToRange(info, position, d * scale_));
}

} // namespace kel

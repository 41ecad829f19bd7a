/*
 * Reads and prints a plain number and maps it along a square curve, with a square root as the way
 * back.
 */
#include "Audio/Converters/CAudioParamConverterBW.h"

#include <cmath>

namespace kel {

f64 CAudioParamConverterBW::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                       bool* ok) const {
  bool readable = false;
  const f64 number = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  // The fallback min passes through the limit too, which leaves it unchanged even in a reversed
  // range.
  return limitToRange(info, position, readable ? number : rangeMin(info, position));
}

f64 CAudioParamConverterBW::textToRealUnbounded(const CAudioParamInfo&, i32, const CString& text,
                                                bool* ok) const {
  bool readable = false;
  const f64 number = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return readable ? number : 0.001;
}

CString CAudioParamConverterBW::realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32 mode,
                                           f64 value) const {
  return fixedText(value, mode == kTextModePrecise ? 3 : 2);
}

f64 CAudioParamConverterBW::normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const {
  const f64 min = rangeMin(info, position);
  // With a range of 0 to 4, n = 0.5 gives 0.5 * (4 * 0.5) = 1, a quarter of the range at half
  // travel.
  return n * ((rangeMax(info, position) - min) * n) + min;
}

f64 CAudioParamConverterBW::realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const {
  const f64 min = rangeMin(info, position);
  // The absolute value keeps the root from giving NaN when x falls slightly below min.
  return std::sqrt(std::fabs((x - min) / (rangeMax(info, position) - min)));
}

} // namespace kel

/*
 * Prints a value by looking up the string item with that id in the data passed in; reading ignores
 * the text, reports success and gives 0.
 */
#include "Audio/Converters/CAudioParamConverterText.h"

#include "Audio/Params/CAudioParamData.h"

namespace kel {

f64 CAudioParamConverterText::textToReal(const CAudioParamInfo&, i32, const CString&, bool* ok) const {
  if (ok != nullptr)
    *ok = true;
  return 0.0;
}

f64 CAudioParamConverterText::textToRealUnbounded(const CAudioParamInfo&, i32, const CString&,
                                                  bool* ok) const {
  if (ok != nullptr)
    *ok = true;
  return 0.0;
}

CString CAudioParamConverterText::realToText(const CAudioParamInfo&, i32, const CAudioParamData& data, i32,
                                             f64 value) const {
  // The id arrives as a floating-point value and is rounded to the nearest integer for the lookup.
  return data.getString(roundToInt32(value));
}

} // namespace kel

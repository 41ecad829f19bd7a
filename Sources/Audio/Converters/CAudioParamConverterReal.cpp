/*
 * Reads and prints plain numbers without any scaling. init stores the checked decimals_, which
 * realToText uses outside the compact mode. Both readers share readNumber and report through ok,
 * which may be null; textToReal also limits its result, including the fallback to min.
 */
#include "Audio/Converters/CAudioParamConverterReal.h"

#include "Core/NumberText.h"

#include <cmath>

namespace kel {

CError* CAudioParamConverterReal::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  decimals_ = getAttrInt("decimals");
  if (decimals_ < 0 || decimals_ > 10) {
    return KEL_ERROR_CTX(
        getFullName(), "@kelstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.",
        getAttrString("decimals"));
  }
  return nullptr;
}

f64 CAudioParamConverterReal::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                         bool* ok) const {
  bool readable = false;
  const f64 number = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return limitToRange(info, position, readable ? number : rangeMin(info, position));
}

f64 CAudioParamConverterReal::textToRealUnbounded(const CAudioParamInfo&, i32, const CString& text,
                                                  bool* ok) const {
  bool readable = false;
  const f64 number = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return readable ? number : 0.0;
}

CString CAudioParamConverterReal::realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32 mode,
                                             f64 value) const {
  // The rounded magnitude decides, so 9.96 prints as "10" and not as "10.0", and -9.96 is treated
  // alike.
  if (mode == kTextModeCompact)
    return roundAwayFromZero(10.0 * std::fabs(value)) >= 100.0 ? integerText(value) : fixedText(value, 1);
  return decimalText(value, decimals_);
}

} // namespace kel

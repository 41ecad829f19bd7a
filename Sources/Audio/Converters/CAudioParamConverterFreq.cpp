/*
 * Turns frequencies into text and back. Both readers try the parameter's switch name first and
 * then readHertz; textToReal forces a typed number into the range, while textToRealUnbounded
 * returns it unlimited. realToText goes the other way, again trying the switch name before
 * formatFreq. The class adds no state of its own.
 */
#include "Audio/Converters/CAudioParamConverterFreq.h"

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/NumberText.h"

namespace kel {

CString CAudioParamConverterFreq::formatFreq(i32 mode, f64 hz) {
  const i32 tenths = roundToInt32(10.0 * hz);
  if (mode == kTextModePrecise)
    return fixedText(hz, 2);
  CString text;
  if (mode == kTextModeCompact) {
    if (tenths <= 99)
      return fixedText(hz, 1);
    if (tenths <= 9999)
      return integerText(hz);
    // 1500 Hz gives 15000 tenths and prints "1.5k"; 10000 Hz gives 100000 tenths and prints "10k".
    text = tenths <= 99999 ? fixedText(hz * 0.001, 1) : integerText(hz * 0.001);
    text.appendChar('k');
    return text;
  }
  if (tenths <= 999)
    return fixedText(hz, 1);
  // The rounded value is tested, so 999.6 Hz leaves this branch and prints as "1.00k" instead of
  // "1000".
  if (roundAwayFromZero(hz) <= 999.0)
    return integerText(hz);
  text = roundAwayFromZero(0.1 * hz) <= 999.0 ? fixedText(hz * 0.001, 2) : fixedText(hz * 0.001, 1);
  text.appendChar('k');
  return text;
}

f64 CAudioParamConverterFreq::readHertz(const CString& text, bool* readable) noexcept {
  const i32 length = text.length();
  // Empty text has no last character to look at, so it goes straight to readNumber.
  if (length > 0) {
    const u32 last = text.charAt(length - 1);
    if (last == 'k' || last == 'K')
      return parseDoubleText(text, readable, 0, length - 1) * 1000.0;
  }
  return readNumber(text, readable);
}

f64 CAudioParamConverterFreq::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                         bool* ok) const {
  // A switch value is returned as it is, without limitToRange.
  if (f64 switchValue = 0.0; readSwitch(info, position, text, ok, switchValue))
    return switchValue;
  bool readable = false;
  const f64 hz = readHertz(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return limitToRange(info, position, readable ? hz : rangeMin(info, position));
}

f64 CAudioParamConverterFreq::textToRealUnbounded(const CAudioParamInfo& info, i32 position,
                                                  const CString& text, bool* ok) const {
  if (f64 switchValue = 0.0; readSwitch(info, position, text, ok, switchValue))
    return switchValue;
  bool readable = false;
  const f64 hz = readHertz(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return readable ? hz : 0.0;
}

CString CAudioParamConverterFreq::realToText(const CAudioParamInfo& info, i32, const CAudioParamData&,
                                             i32 mode, f64 value) const {
  CString name;
  if (info.findSwitchName(value, name))
    return name;
  return formatFreq(mode, value);
}

} // namespace kel

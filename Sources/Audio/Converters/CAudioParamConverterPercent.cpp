/*
 * Shows fractions as percent and reads percent back as fractions. The readers try the parameter's
 * switch name first, then take a number and scale it by 0.01; realToText also looks for a switch
 * name before it prints. Range bounds are fractions, so limitToRange comes after the scaling.
 */
#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "Core/NumberText.h"

#include "Audio/Params/CAudioParamInfo.h"

namespace kel {

f64 CAudioParamConverterPercent::textToReal(const CAudioParamInfo& info, i32 position, const CString& text,
                                            bool* ok) const {
  if (f64 switchValue = 0.0; readSwitch(info, position, text, ok, switchValue))
    return switchValue;
  bool readable = false;
  f64 percent = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  // Min is scaled up so that both cases share the factor below: a min of 0.2 becomes 20 and
  // returns as 0.2.
  if (!readable)
    percent = rangeMin(info, position) * 100.0;
  return limitToRange(info, position, percent * 0.01);
}

f64 CAudioParamConverterPercent::textToRealUnbounded(const CAudioParamInfo& info, i32 position,
                                                     const CString& text, bool* ok) const {
  if (f64 switchValue = 0.0; readSwitch(info, position, text, ok, switchValue))
    return switchValue;
  bool readable = false;
  const f64 percent = readNumber(text, &readable);
  if (ok != nullptr)
    *ok = readable;
  return readable ? percent * 0.01 : 0.0;
}

CString CAudioParamConverterPercent::realToText(const CAudioParamInfo& info, i32, const CAudioParamData&,
                                                i32 mode, f64 value) const {
  CString name;
  if (info.findSwitchName(value, name))
    return name;
  const f64 percent = 100.0 * value;
  // The precise mode prints like the normal one: 0.256 gives "25.6" in both and "26" in the
  // compact mode.
  return mode == kTextModeCompact ? integerText(percent) : fixedText(percent, 1);
}

f64 CAudioParamConverterPercent::normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const {
  return 100.0 * normalizedToReal(info, position, n);
}

f64 CAudioParamConverterPercent::displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const {
  return realToNormalized(info, position, limitToRange(info, position, 0.01 * d));
}

} // namespace kel

#pragma once
// CAudioParamConverterText (tag "audio:cvt-text"): the converter of string
// parameters, whose values are ids of string data items. Any text reads as 0
// (the values of such parameters are set as items, not typed); a value prints
// as the text of the item with that id.
//
// Call sequence, ownership and threads: as CAudioParamConverter; the data
// items passed to realToText must not change during the call.

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterText : public CAudioParamConverter {
public:
  CAudioParamConverterText() = default;
  ~CAudioParamConverterText() override = default;

  //==== overrides
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  // The string item of id R(value); empty when there is none.
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;
};

} // namespace kel

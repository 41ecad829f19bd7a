#pragma once
// CAudioParamConverterEnum (tag "audio:cvt-enum"): a whole state number on the
// rounding mapping, shown by its state name. The names come from the
// converter's own "state-names" ("Off;On"; "Lo-shelf|Lo-shlf" gives a long
// and a short name, short names being at most 7 characters) or, when it has
// fewer, from the parameter's state names; state number min is the first
// name. With "is-boolean", "true"/"false"/"1"/"0" read as 1/0 whatever min is.
//
// Text accepted: an integer (decimal, or hexadecimal after "0x", "#" or "$"),
// or a long or short state name in any case with blanks around it; anything
// else gives the first state (R(min)), or 0 unbounded. Printed: the long name
// (normal and precise modes), the short name (short mode), its first 3
// characters (compact mode); "Reserve" ("Rsv" compact) for a number without a
// name; the plain integer when there are no names at all.
//
// Call sequence: as CAudioParamConverter; the attribute handlers of
// "is-boolean" and "state-names" run while the attributes are applied
// (initAttrs). Ownership: the converter owns its name lists. Threads: as
// CAudioParamConverter; reading a text allocates nothing.

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CStringList.h"

namespace kel {

class CAudioParamConverterEnum : public CAudioParamConverterRound {
public:
  CAudioParamConverterEnum() = default;
  ~CAudioParamConverterEnum() override = default;

  // CObject's registration, then "is-boolean" and "state-names".
  static void registerClassInfo(CObjectClassInfo* info);

  bool isBoolean() const noexcept { return isBoolean_; }
  const CStringList& getStateNames() const noexcept { return stateNames_; }
  const CStringList& getStateShortNames() const noexcept { return stateShortNames_; }

  // The state number a text names (see the class comment), counted from
  // firstState; false when it names none.
  bool findStateName(const CAudioParamInfo& info, const CString& text, i32 firstState,
                     i32& state) const noexcept;

  //==== overrides
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  // A typed text equal to a state name or short name selects that state,
  // even when it reads as an integer ("-12" of "-6;-12;-24"); other texts
  // read as textToReal does. Stored values and declarations keep the integer
  // reading: a stored "2" of "1;2;3" is the third state.
  f64 typedTextToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;

  //==== attribute handlers
  [[nodiscard]] virtual CError* attrIsBoolean(CAttrValue& value);
  // Splits the text at ';' (empty parts dropped) into long and short names.
  [[nodiscard]] virtual CError* attrStateNames(CAttrValue& value);

private:
  // The text read as an integer or a state name; false when it is neither.
  bool readState(const CAudioParamInfo& info, const CString& text, i32 firstState, i32& state) const noexcept;

  bool isBoolean_ = false;
  CStringList stateNames_;
  CStringList stateShortNames_;
};

} // namespace kel

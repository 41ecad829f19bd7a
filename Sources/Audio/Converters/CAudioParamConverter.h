#pragma once
// CAudioParamConverter: turns the value at one value position of a parameter
// between its four forms: normalised (0...1, what hosts and knobs move), real
// (what the audio side uses, in the base unit of its kind), display (the real
// value in the unit the user reads, e.g. decibels for a linear gain) and text.
// Also the two intermediate mappings CAudioParamConverterLog (logarithmic with
// power and threshold) and CAudioParamConverterRound (linear, rounded to whole
// numbers), which the concrete kinds in this folder build on.
//
// A converter keeps nothing of any parameter: every operation receives the
// parameter's information record and the value position and reads the range
// (minValues / maxValues of that position; it may be reversed, min > max)
// and the state and switch entries from there, so one converter object in
// the shared tree ("shared::audio.paramcvt.gain") serves every parameter that
// names it.
//
// Call sequence: made from its creator tag in the shared tree; init (the
// kinds with attributes of their own read them), initAttrs, initChilds (here:
// "label" and "is-discrete"); afterwards only the conversions, which never
// fail: unreadable text gives the kind's fallback and a false ok flag.
// Neither normalizedToReal nor realToNormalized limits its input or result.
//
// Text modes of realToText: kTextModeCompact 1, kTextModeShort 2 (the host's
// display), kTextModePrecise 3; any other value is the normal mode.
//
// Ownership: converters belong to the shared tree and live until it is
// released; information records hold plain pointers to them.
// Threads: the fields are written only in the initialisation stages; then any
// thread (the audio thread included) may convert at the same time. No
// conversion takes a lock or allocates, except the text that realToText
// returns (inline in the string for every text the kinds print) and the
// copies of switch names made by CAudioParamInfo::findSwitchName.

#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamData;
class CAudioParamInfo;

class CAudioParamConverter : public CObject {
public:
  static constexpr i32 kTextModeNormal = 0;
  static constexpr i32 kTextModeCompact = 1;
  static constexpr i32 kTextModeShort = 2;
  static constexpr i32 kTextModePrecise = 3;

  CAudioParamConverter() = default;
  ~CAudioParamConverter() override = default;

  //==== declaration
  // The unit text ("dB", "Hz", "%", ...); empty when the attribute is absent.
  const CString& getLabel() const noexcept { return label_; }
  // The real value moves in whole steps.
  bool isDiscrete() const noexcept { return isDiscrete_; }

  //==== overrides
  // CObject::initChilds, then "label" and "is-discrete".
  [[nodiscard]] CError* initChilds() override;

  //==== conversions (any thread; info must not change during a call)
  // The real value of a typed text or of a declaration's default, always
  // within the range of the position; unreadable text gives min and *ok
  // false. ok may be null.
  virtual f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const = 0;
  // A text a person typed (a host's value field, an edit box): by default
  // textToReal; kinds whose names a person types override it.
  virtual f64 typedTextToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const {
    return textToReal(info, position, text, ok);
  }
  // The same reading without the limit; unreadable text gives the kind's
  // fixed fallback (how declarations read their ranges).
  virtual f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                                  bool* ok) const = 0;
  // The display text of a real value; data are the parameter's data items
  // (only the text kind reads them).
  virtual CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                             f64 value) const = 0;
  // n * (max - min) + min.
  virtual f64 normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const;
  // (x - min) / (max - min).
  virtual f64 realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const;
  // normalizedToReal, for kinds whose display value is the real value.
  virtual f64 normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const;
  // d limited to the range, then realToNormalized.
  virtual f64 displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const;

  //==== helpers shared by the kinds
  // The range of a value position; a position the record has no entry for
  // counts as 0...1 rather than reading past the arrays.
  static f64 rangeMin(const CAudioParamInfo& info, i32 position) noexcept;
  static f64 rangeMax(const CAudioParamInfo& info, i32 position) noexcept;
  // x brought into the range (either order); NaN passes unchanged.
  static f64 limitToRange(const CAudioParamInfo& info, i32 position, f64 x) noexcept;
  // Where text names the record's first switch entry: true with that value
  // brought into the range (and *ok true when ok is given). The kinds with
  // switch entries look for one before they read a number.
  static bool readSwitch(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok, f64& value);
  // The whole text read as a decimal number (by its width).
  static f64 readNumber(const CString& text, bool* ok) noexcept;
  // Rounded half away from zero and truncated to an integer; NaN gives 0 and
  // values beyond the type's range its nearest end, so no value is undefined.
  static i64 roundToInt64(f64 x) noexcept;
  static i32 roundToInt32(f64 x) noexcept;
  // formatFixed(R(y * 10^decimals), decimals), decimals 1...20 (0 writes integerText).
  static CString fixedText(f64 y, i32 decimals);
  // The decimal text of R(y).
  static CString integerText(f64 y);
  // integerText for 0 decimals, fixedText otherwise.
  static CString decimalText(f64 y, i32 decimals);

private:
  CString label_;
  bool isDiscrete_ = false;
};

// Logarithmic mapping with power p ("scale-power", > 0, 1 when absent) and
// threshold t ("scale-threshold", <= 1, -1 when absent; <= 0 means none).
// Without threshold the real value runs from min to max along
// exp(ln min + n^(1/p) * ln(max / min)). With one, t is the normalised place
// of the real value 1.0: below it the value runs from min to 1 along the
// power curve, above it from 1 to max on a plain logarithmic scale.
// The mapping needs min > 0 (and max > 1 with a threshold).
class CAudioParamConverterLog : public CAudioParamConverter {
public:
  CAudioParamConverterLog() = default;
  ~CAudioParamConverterLog() override = default;

  f64 getScalePower() const noexcept { return scalePower_; }
  f64 getScaleThreshold() const noexcept { return scaleThreshold_; }

  //==== overrides
  // CObject::init, then "scale-power" (fails when <= 0) and
  // "scale-threshold" (fails when > 1); the field keeps what was read.
  [[nodiscard]] CError* init() override;
  f64 normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const override;
  f64 realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const override;

private:
  // Whether p is 1 within a double's resolution (then no power is taken).
  bool powerIsOne() const noexcept;

  f64 scalePower_ = 0.0;
  f64 scaleThreshold_ = 0.0;
};

// Linear mapping whose real values are whole numbers: R(n * (max - min) + min).
class CAudioParamConverterRound : public CAudioParamConverter {
public:
  CAudioParamConverterRound() = default;
  ~CAudioParamConverterRound() override = default;

  //==== overrides
  f64 normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const override;
  f64 realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const override;
};

} // namespace kel

#pragma once
// CAudioParamConverterTime (tag "audio:cvt-time"): a time in seconds shown in
// the unit "scale" seconds (0.001: milliseconds, 1: seconds). Mapping:
// logarithmic with "is-log", linear with "is-exact", else a square law.
// Text: a number in the display unit. Printed with 2 decimals below 10 units,
// 1 up to 99 and none above (one more each with "is-precise"; always 2 (3)
// with "is-exact"); the compact mode prints one decimal below 10, integers up
// to 999 and thousands of the unit followed by "*" ("1.5*" for 1.5 s in
// milliseconds). Unreadable text gives min, or 0 unbounded.
//
// Call sequence, ownership and threads: as CAudioParamConverter; init reads
// "is-log", "scale" (must be greater than 0), "is-exact" and "is-precise".

#include "Audio/Converters/CAudioParamConverter.h"

namespace kel {

class CAudioParamConverterTime : public CAudioParamConverter {
public:
  CAudioParamConverterTime() = default;
  ~CAudioParamConverterTime() override = default;

  bool isLog() const noexcept { return isLog_; }
  // Seconds per display unit.
  f64 getScale() const noexcept { return scale_; }
  bool isExact() const noexcept { return isExact_; }
  // 1 with "is-precise", else 0: extra decimals.
  i32 getPrecise() const noexcept { return isPrecise_; }

  //==== overrides
  // CObject::init, then the four attributes; a scale of 0 or below (also an
  // absent one) fails.
  [[nodiscard]] CError* init() override;
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override;
  f64 textToRealUnbounded(const CAudioParamInfo& info, i32 position, const CString& text,
                          bool* ok) const override;
  CString realToText(const CAudioParamInfo& info, i32 position, const CAudioParamData& data, i32 mode,
                     f64 value) const override;
  f64 normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const override;
  f64 realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const override;
  // The real value in display units.
  f64 normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const override;
  // d * scale, limited, then realToNormalized.
  f64 displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const override;

private:
  bool isLog_ = false;
  f64 scale_ = 0.0;
  bool isExact_ = false;
  i32 isPrecise_ = 0;
};

} // namespace kel

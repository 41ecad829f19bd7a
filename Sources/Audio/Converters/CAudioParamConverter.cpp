/*
 * Maps a parameter value between its normalised and real forms on a linear, logarithmic or
 * whole-number scale, and supplies the range, rounding and number-text helpers that concrete kinds
 * call. Each conversion reads the range of the given position afresh from the information record.
 * The display conversions go through the virtual mappings, so a kind that overrides only the real
 * mapping gets matching display behaviour. Only the logarithmic mapping depends on state of its
 * own, which its init must fill before the first conversion.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/NumberText.h"

#include <cmath>
#include <cstdint>

namespace kel {

namespace {

// Exact doubles 10^0 ... 10^22: fixedText scales by these, never by pow.
constexpr f64 kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 2^63 and 2^31: the first magnitudes the integer casts cannot take.
constexpr f64 kInt64Bound = 9223372036854775808.0;
constexpr f64 kInt32Bound = 2147483648.0;

} // namespace

//==== CAudioParamConverter

CError* CAudioParamConverter::initChilds() {
  // The base stage runs first; if it fails, the label stays empty and the discrete flag false.
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  label_ = getAttrString("label");
  isDiscrete_ = getAttrBool("is-discrete");
  return nullptr;
}

// A reversed range needs no special case: with min 10 and max 0, n = 0.25 gives 0.25 * -10 + 10 =
// 7.5.
f64 CAudioParamConverter::normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const {
  const f64 min = rangeMin(info, position);
  return n * (rangeMax(info, position) - min) + min;
}

f64 CAudioParamConverter::realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const {
  const f64 min = rangeMin(info, position);
  return (x - min) / (rangeMax(info, position) - min);
}

f64 CAudioParamConverter::normalizedToDisplay(const CAudioParamInfo& info, i32 position, f64 n) const {
  return normalizedToReal(info, position, n);
}

// The limit is applied in real units before the mapping, so a display value outside the range
// lands on one of its ends instead of being extrapolated.
f64 CAudioParamConverter::displayToNormalized(const CAudioParamInfo& info, i32 position, f64 d) const {
  return realToNormalized(info, position, limitToRange(info, position, d));
}

f64 CAudioParamConverter::rangeMin(const CAudioParamInfo& info, i32 position) noexcept {
  const CSmallArray<f64>& values = info.minValues();
  return position >= 0 && position < values.count() ? values[position] : 0.0;
}

f64 CAudioParamConverter::rangeMax(const CAudioParamInfo& info, i32 position) noexcept {
  const CSmallArray<f64>& values = info.maxValues();
  // Each end is checked against its own array, so a position listed only among the minimums pairs
  // its own min with 1.0.
  return position >= 0 && position < values.count() ? values[position] : 1.0;
}

f64 CAudioParamConverter::limitToRange(const CAudioParamInfo& info, i32 position, f64 x) noexcept {
  const f64 min = rangeMin(info, position);
  const f64 max = rangeMax(info, position);
  const f64 lo = min < max ? min : max;
  const f64 hi = min < max ? max : min;
  // Both comparisons are false for NaN, which is how it falls through to the last return.
  if (x < lo)
    return lo;
  if (x > hi)
    return hi;
  return x;
}

// When no entry matches, ok and value stay untouched, so the caller can go on to read the text as
// a number.
bool CAudioParamConverter::readSwitch(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok,
                                      f64& value) {
  f64 switchValue = 0.0;
  if (!info.findSwitchValue(text, switchValue))
    return false;
  if (ok != nullptr)
    *ok = true;
  value = limitToRange(info, position, switchValue);
  return true;
}

f64 CAudioParamConverter::readNumber(const CString& text, bool* ok) noexcept {
  return parseDoubleText(text, ok);
}

i64 CAudioParamConverter::roundToInt64(f64 x) noexcept {
  const f64 r = roundAwayFromZero(x);
  // NaN must be caught first: it fails both bound checks and would reach the cast, which is
  // undefined for it.
  if (std::isnan(r))
    return 0;
  // INT64_MAX has no exact double and would round up to 2^63, so the test is against 2^63 itself
  // with >=.
  if (r >= kInt64Bound)
    return INT64_MAX;
  if (r <= -kInt64Bound)
    return INT64_MIN;
  return static_cast<i64>(r);
}

i32 CAudioParamConverter::roundToInt32(f64 x) noexcept {
  const f64 r = roundAwayFromZero(x);
  if (std::isnan(r))
    return 0;
  if (r >= kInt32Bound)
    return INT32_MAX;
  if (r <= -kInt32Bound)
    return INT32_MIN;
  return static_cast<i32>(r);
}

// The decimals are produced by integer scaling: 0.125 with 2 decimals becomes 12.5, rounds to 13
// and is written by formatFixed(13, 2). A product too large for 64 bits saturates in roundToInt64.
CString CAudioParamConverter::fixedText(f64 y, i32 decimals) {
  if (decimals <= 0)
    return integerText(y);
  // The cap keeps the index inside the power table, which ends at 10^22.
  const i32 places = decimals > 20 ? 20 : decimals;
  return formatFixed(roundToInt64(y * kPowersOfTen[places]), places);
}

CString CAudioParamConverter::integerText(f64 y) {
  return CString::fromInt64(roundToInt64(y));
}

CString CAudioParamConverter::decimalText(f64 y, i32 decimals) {
  return decimals == 0 ? integerText(y) : fixedText(y, decimals);
}

//==== CAudioParamConverterLog

CError* CAudioParamConverterLog::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  // Absent or unreadable attributes take the defaults; the fields keep what
  // was read even when it is refused.
  const CString& powerText = getAttrString("scale-power");
  bool readable = false;
  scalePower_ = parseDoubleText(powerText, &readable);
  if (!readable)
    scalePower_ = 1.0;
  // Written as a negated comparison so that NaN is refused along with zero and negative powers.
  if (!(scalePower_ > 0.0)) {
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamConverterLog_init_InvalidScalePower Invalid 'scale-power' attribute "
        "value %1 specified.",
        powerText);
  }

  const CString& thresholdText = getAttrString("scale-threshold");
  scaleThreshold_ = parseDoubleText(thresholdText, &readable);
  if (!readable)
    scaleThreshold_ = -1.0;
  if (scaleThreshold_ > 1.0) {
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid 'scale-threshold' "
        "attribute value %1 specified.",
        thresholdText);
  }
  return nullptr;
}

// The tolerance grows with the power; around 1 it is about 4.4e-16.
bool CAudioParamConverterLog::powerIsOne() const noexcept {
  return std::fabs(scalePower_ - 1.0) <= (std::fabs(scalePower_) + 1.0) * 2.2204461e-16;
}

f64 CAudioParamConverterLog::normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const {
  const f64 min = rangeMin(info, position);
  const f64 max = rangeMax(info, position);
  const f64 t = scaleThreshold_;
  // Example with min 20, max 20000 and power 2: n = 0.25 is shaped to 0.5, giving 20 * sqrt(1000),
  // about 632.
  if (t <= 0.0) {
    const f64 shaped = powerIsOne() ? n : std::pow(n, 1.0 / scalePower_);
    return std::exp(std::log(min) + shaped * std::log(max / min));
  }
  if (n >= t) {
    // Above the threshold: from 1.0 to max, no power. A threshold of exactly 1
    // leaves no room above it; n = 1 then is the real value 1.0, not 0 / 0.
    const f64 shaped = t < 1.0 ? (n - t) / (1.0 - t) : 0.0;
    return std::exp(std::log(1.0) + shaped * std::log(max / 1.0));
  }
  // Example with min 0.01, max 4, threshold 0.75 and power 1: n = 0.375 gives 0.5 here and so 0.1,
  // while n = 0.875 takes the upper branch and gives 2.
  const f64 below = n / t;
  const f64 shaped = powerIsOne() ? below : std::pow(below, 1.0 / scalePower_);
  return std::exp(std::log(min) + shaped * std::log(1.0 / min));
}

// Inverts normalizedToReal branch by branch, choosing by x >= 1.0 where that one chooses by n >=
// t. With min 0.01, max 4, threshold 0.75 and power 1, x = 2 returns 0.875 and x = 0.1 returns
// 0.375. Limit x first: below min the ratio is negative, and a fractional power of it is NaN.
f64 CAudioParamConverterLog::realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const {
  const f64 min = rangeMin(info, position);
  const f64 max = rangeMax(info, position);
  const f64 t = scaleThreshold_;
  if (t > 0.0 && x >= 1.0)
    return (1.0 - t) * (std::log(x) / std::log(max)) + t;
  if (t > 0.0) {
    const f64 r = std::log(x / min) / std::log(1.0 / min);
    return powerIsOne() ? t * r : t * std::pow(r, scalePower_);
  }
  const f64 r = std::log(x / min) / std::log(max / min);
  return powerIsOne() ? r : std::pow(r, scalePower_);
}

//==== CAudioParamConverterRound

f64 CAudioParamConverterRound::normalizedToReal(const CAudioParamInfo& info, i32 position, f64 n) const {
  const f64 min = rangeMin(info, position);
  // Rounding comes after the offset, so the result is whole even when min is not: range 0 to 4
  // with n = 0.6 gives 2.4, then 2.
  return roundAwayFromZero(n * (rangeMax(info, position) - min) + min);
}

// x is not rounded here, so 2.4 in a range of 0 to 4 returns 0.6, while the whole value 2 returns
// 0.5.
f64 CAudioParamConverterRound::realToNormalized(const CAudioParamInfo& info, i32 position, f64 x) const {
  const f64 min = rangeMin(info, position);
  return (x - min) / (rangeMax(info, position) - min);
}

} // namespace kel

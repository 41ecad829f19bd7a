/*
 * Reads a named condition on one or two parameter values from attributes and tests it against
 * current values. init fills each of the two conditions through readCondition, with either a
 * parsed range or a plain number, and isActive picks the matching test by whether the range is
 * valid. A range keeps its bounds as counts of steps, and contains turns the tested value into the
 * same count, so both sides are rounded alike.
 */
#include "Audio/Graph/CAudioProcessBypassStateDef.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"

#include <cmath>

namespace kel {

namespace {

bool parseNumber(const CString& text, f64& out) {
  bool ok = false;
  out = parseDoubleText(text, &ok);
  return ok;
}

// value / step rounded half away from zero, held within 32 bits.
i32 toSteps(f64 value, f64 step) noexcept {
  const f64 q = std::round(value / step);
  // Both limit tests are negated so that NaN ends here as INT32_MIN; the cast below is undefined
  // for NaN and for values outside 32 bits.
  if (!(q > -2147483648.0))
    return INT32_MIN;
  if (!(q < 2147483647.0))
    return INT32_MAX;
  return static_cast<i32>(q);
}

bool isNear(f64 a, f64 b) noexcept {
  return std::fabs(a - b) <= 0.1;
}

} // namespace

//==== CAudioValueRange

bool CAudioValueRange::parse(const CString& text) {
  *this = CAudioValueRange();
  const i32 n = text.length();
  // The shortest text that can parse is like "[1;3]": two brackets, one separator and one
  // character per bound.
  if (n < 5)
    return false;
  const u32 first = text.charAt(0);
  const u32 last = text.charAt(n - 1);
  if ((first != '[' && first != '(') || (last != ']' && last != ')'))
    return false;
  lowerInclusive = first == '[' ? 1 : 0;
  upperInclusive = last == ']' ? 1 : 0;
  CStringList items;
  text.mid(1, n - 2).split(items, ';', true, true);
  CStringList trimmed;
  for (const CString* item : items) {
    // Blank items are dropped before the count, so "[1;;3]" reads as the bounds 1 and 3.
    CString t = item->trim();
    if (!t.isEmpty())
      trimmed.add(t);
  }
  if (trimmed.count() != 2 && trimmed.count() != 3)
    return false;
  // Settled before the bounds, since toSteps divides by it: "[1;2;0.5]" gives 2 and 4, "[1;3]"
  // gives 100 and 300.
  step = 0.01;
  if (trimmed.count() == 3 && (!parseNumber(trimmed[2], step) || !(step > 0.0)))
    return false;
  f64 bound = 0.0;
  if (trimmed[0] == CString("*")) {
    noLower = 1;
  } else {
    if (!parseNumber(trimmed[0], bound))
      return false;
    lower = toSteps(bound, step);
  }
  if (trimmed[1] == CString("*")) {
    noUpper = 1;
  } else {
    if (!parseNumber(trimmed[1], bound))
      return false;
    upper = toSteps(bound, step);
    // An open lower side leaves lower at 0, so comparing it would refuse "[*;-1]". Equal bounds
    // pass.
    if (noLower == 0 && lower > upper)
      return false;
  }
  // Set last, so every early return leaves the range invalid even when some fields are already
  // filled.
  valid = 1;
  return true;
}

bool CAudioValueRange::contains(f64 value) const noexcept {
  // With "[1;3]" and step 0.01, 3.004 counts as 300 and is inside, while 3.006 counts as 301 and
  // is outside.
  const i32 q = toSteps(value, step);
  const bool lowerOk = noLower != 0 || (lowerInclusive != 0 ? lower <= q : lower < q);
  const bool upperOk = noUpper != 0 || (upperInclusive != 0 ? q <= upper : q < upper);
  return lowerOk && upperOk;
}

//==== CAudioProcessBypassStateDef

CError* CAudioProcessBypassStateDef::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  id_ = getAttrInt("id");
  paramName_ = &getAttrString("param");
  if (paramName_->isEmpty())
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
  if (CError* error = readCondition("range", "value", range_, value_,
                                    "@kelstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' "
                                    "attribute value '%1' specified."))
    return error;
  // Read even without an and-param; isActive consults it only when the state has andValues.
  if (CError* error = readCondition("and-range", "and-value", andRange_, andValue_,
                                    "@kelstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' "
                                    "attribute value '%1' specified."))
    return error;
  andParamName_ = &getAttrString("and-param");
  inverted_ = getAttrBool("is-inverted") ? 1 : 0;
  return nullptr;
}

CError* CAudioProcessBypassStateDef::readCondition(const char* rangeAttr, const char* valueAttr, CAudioValueRange& range,
                                                   f64& value, const char* message) {
  const CString& text = getAttrString(rangeAttr);
  if (text.isEmpty())
    value = getAttrDouble(valueAttr);
  else if (!range.parse(text))
    return KEL_ERROR_CTX(getFullName(), message, text);
  return nullptr;
}

bool CAudioProcessBypassStateDef::isActive(const CAudioProcessBypassState& state, i32 element) const noexcept {
  const i32 group = static_cast<i32>(state.group);
  const f64 v = CAudioProcessBase::readParam(state.values, group, element, 0.0);
  bool holds = range_.valid != 0 ? range_.contains(v) : isNear(v, value_);
  if (state.andValues != nullptr) {
    const f64 a = CAudioProcessBase::readParam(state.andValues, group, element, 0.0);
    holds = holds && (andRange_.valid != 0 ? andRange_.contains(a) : isNear(a, andValue_));
  }
  // The inversion covers the joined result, so an inverted pair is active as soon as either
  // condition fails.
  return inverted_ != 0 ? !holds : holds;
}

} // namespace kel

/*
 * Pushes the plain value of a ui-param into an attribute of another object. The two flags are read
 * once in init, while the target, attribute name and increment are looked up again on each notice.
 */
#include "UI/Binding/CUIParamConverter.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CUIParam.h"

#include <cmath>

namespace kel {

CUIParamConverter::~CUIParamConverter() = default;

CError* CUIParamConverter::init() {
  KEL_TRY(CObject::init());
  isIgnoreNegative_ = getAttrBool("is-ignore-negative");
  isInteger_ = getAttrBool("is-integer");
  return nullptr;
}

CError* CUIParamConverter::handleSingleUIParam(CUIParam* uiParam, i32 offset, i32 count) {
  (void)count;
  CObject* target = nullptr;
  if (CError* error = findObjectByAttr(target, CString("target"), true))
    return KEL_TRACE_CTX(error, getFullName());
  const f64 v = uiParam->getPlainValue(offset, -1)[0];
  const CString attr(getAttrString("attr"));
  if (isInteger_) {
    // Negative values are mirrored because floor(v + 0.5) alone would turn -2.5 into -2; here it
    // gives -floor(3.0) = -3. "incr" is added after rounding, so the sign test below sees the sum.
    const i32 n = static_cast<i32>(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v)) + getAttrInt("incr");
    if (isIgnoreNegative_ && n < 0)
      return nullptr;
    if (CError* error = target->setAttrInt(attr, n))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if (CError* error = target->setAttrDouble(attr, v + getAttrDouble("incr")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

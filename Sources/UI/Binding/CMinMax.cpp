/*
 * Keeps the two ends and the scale power of a range and tells listeners when one of them changes.
 * Attributes go through store() one at a time, while attached ui-params go through recompute(),
 * which works out both ends together. Activation, deactivation and a new value of a ui-param all
 * lead to recompute(). A range ui-param takes precedence over a min and max pair.
 */
#include "UI/Binding/CMinMax.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Support/FloatTolerance.h"

#include <cmath>

namespace kel {

CMinMax::~CMinMax() = default;

void CMinMax::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("min"), &callMemberAttr<&CMinMax::attrMin>);
  info->addAttrHandler(CString("max"), &callMemberAttr<&CMinMax::attrMax>);
  info->addAttrHandler(CString("scale-power"), &callMemberAttr<&CMinMax::attrScalePower>);
}

CError* CMinMax::init() {
  KEL_TRY(CObject::init());
  log_ = getAttrBool("is-log");
  return nullptr;
}

CError* CMinMax::initChilds() {
  KEL_TRY(CObject::initChilds());
  KEL_TRY(notifyListeners(CString("min-max-ready"), kNotifyDirect));
  return nullptr;
}

// The field is written before the announcement, so a listener that reads the range back sees the
// new value. A value that differs() takes as equal is dropped silently.
CError* CMinMax::store(f64& field, f64 value) {
  if (!differs(field, value))
    return nullptr;
  field = value;
  if (CError* error = notifyListeners(CString("min-max-update"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CMinMax::attrMin(CAttrValue& value) {
  return store(min_, value.getDouble());
}

CError* CMinMax::attrMax(CAttrValue& value) {
  return store(max_, value.getDouble());
}

CError* CMinMax::attrScalePower(CAttrValue& value) {
  return store(scalePower_, value.getDouble());
}

// Asks the ui-params themselves rather than the activity flags, and does not look at a range
// ui-param.
bool CMinMax::hasInactiveEndParam() const noexcept {
  return (minParam_ != nullptr && !minParam_->isActive()) || (maxParam_ != nullptr && !maxParam_->isActive());
}

void CMinMax::setSingleUIParam(CUIParam* uiParam) {
  const std::string name = uiParam->getName().toStdString();
  if (name == "ui-param-min")
    minParam_ = uiParam;
  else if (name == "ui-param-max")
    maxParam_ = uiParam;
  else if (name == "ui-param-param-min-max")
    rangeParam_ = uiParam;
}

// A ui-param that is none of the three held ones changes no flag and causes no recompute.
void CMinMax::setActive(CUIParam* uiParam, bool active) {
  if (uiParam == nullptr)
    return;
  if (uiParam == minParam_)
    minActive_ = active;
  else if (uiParam == maxParam_)
    maxActive_ = active;
  else if (uiParam == rangeParam_)
    rangeActive_ = active;
  else
    return;
  logAndDestroyError(recompute());
}

void CMinMax::onUIParamActivated(CUIParam* uiParam) {
  setActive(uiParam, true);
}

void CMinMax::onUIParamDeactivated(CUIParam* uiParam) {
  setActive(uiParam, false);
}

CError* CMinMax::handleSingleUIParam(CUIParam*, i32, i32) {
  if (CError* error = recompute())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CMinMax::recompute() {
  // Both ends start at 0, so while the range ui-param or either one of the pair is inactive, ends
  // of 20 and 100 become 0 and 0.
  f64 low = 0.0;
  f64 high = 0.0;
  if (rangeParam_ != nullptr) {
    // The range comes from the bridge's converter; one without a bridge
    // (a simple or shared value) has no range to give.
    CParamBridge* bridge = rangeParam_->getBridge();
    if (bridge == nullptr)
      return nullptr;
    if (rangeActive_) {
      low = bridge->normalizedToDisplay(0, 0.0);
      high = bridge->normalizedToDisplay(0, 1.0);
    }
  } else if (minParam_ != nullptr && maxParam_ != nullptr) {
    if (minActive_ && maxActive_) {
      low = minParam_->normalizedToPlain(0, minParam_->getValue(0)[0]);
      high = maxParam_->normalizedToPlain(0, maxParam_->getValue(0)[0]);
    }
  } else {
    return nullptr;
  }
  if (!differs(low, min_) && !differs(high, max_))
    return nullptr;
  // Both ends are set before the single announcement, so no listener sees a new low end beside an
  // old high one.
  min_ = low;
  max_ = high;
  if (CError* error = notifyListeners(CString("min-max-update"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

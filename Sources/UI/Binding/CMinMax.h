#pragma once
// CMinMax (creator tag "ui:min-max"): a named value range that displays use:
// "min", "max", "scale-power" and "is-log". Child ui-params may take the ends
// over: "ui-param-param-min-max" (the range of its bridge's parameter, in the
// converter's display units), or the pair "ui-param-min" / "ui-param-max"
// (their current values in display units); while such a ui-param is
// inactive the range is 0..0. A range parameter without a bridge, or only
// one of the pair, leaves the declared ends.
//
// Announces "min-max-ready" once (end of initChilds) and "min-max-update"
// whenever an end or the scale power really changes.
//
// Ownership: the ui-params are its children. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

namespace kel {

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
  CMinMax() = default;
  ~CMinMax() override;

  // CObject's registration, then "min", "max" and "scale-power".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 offset, i32 count) override;

  [[nodiscard]] CError* attrMin(CAttrValue& value);
  [[nodiscard]] CError* attrMax(CAttrValue& value);
  [[nodiscard]] CError* attrScalePower(CAttrValue& value);

  f64 getMin() const noexcept { return min_; }
  f64 getMax() const noexcept { return max_; }
  f64 getScalePower() const noexcept { return scalePower_; }
  bool isLog() const noexcept { return log_; }
  // An end taken over by a "ui-param-min" or "ui-param-max" that is inactive.
  bool hasInactiveEndParam() const noexcept;

private:
  [[nodiscard]] CError* store(f64& field, f64 value);
  [[nodiscard]] CError* recompute();
  void setActive(CUIParam* uiParam, bool active);

  bool log_ = false;
  bool minActive_ = false;
  bool maxActive_ = false;
  bool rangeActive_ = false;
  f64 min_ = 0.0;
  f64 max_ = 0.0;
  f64 scalePower_ = 1.0; // a range without "scale-power" is not curved
  CUIParam* minParam_ = nullptr;
  CUIParam* maxParam_ = nullptr;
  CUIParam* rangeParam_ = nullptr;
};

} // namespace kel

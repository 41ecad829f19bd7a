#pragma once
// CUIParamConverter (creator tag "ui:ui-param-converter"): copies the plain
// value of its child ui-param, plus "incr", into the attribute "attr" of the
// object "target" on every notice. With "is-integer" the value is rounded
// half away from zero and "incr" read as an int; with "is-ignore-negative" a
// negative integer result is not written.
//
// Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

namespace kel {

class CUIParamConverter : public CObject, public CUIParamUpdateHandler {
public:
  CUIParamConverter() = default;
  ~CUIParamConverter() override;

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 offset, i32 count) override;

private:
  bool isIgnoreNegative_ = false;
  bool isInteger_ = false;
};

} // namespace kel

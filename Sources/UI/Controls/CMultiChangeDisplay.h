#pragma once
// CMultiChangeDisplay (creator tag "ui:multichange-display"): the panel a
// knob or slider shows while one gesture changes its parameter in every
// active channel group. Showing it sets its view state "show" (the
// document fades it in) and puts the control's value-change engine
// ("ui-param-controller-path") into multi-group mode; hiding undoes both.
//
// While shown, update lists one item per entry "name;group-number" of the
// value list "active-audio-groups": a child of ".items" made from the
// template "multichange-item-tag", given "group-name" and "value" (the
// engine's ui-param's value text of "element" in that group). Surplus items
// are hidden at once and released later. The panel is then centred over its
// owner ("owner-path"), "offset-y" layout units from the owner's top, and
// kept inside the window horizontally (the right edge wins when it is wider
// than the window). "offset-y" is the panel's own; it does not shift the
// view as it does for other views.
//
// Ownership: the items are tree children of ".items".
// Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace kel {

class CStringList;
class CUIParamController;

class CMultiChangeDisplay : public CFrame {
public:
  CMultiChangeDisplay() = default;
  ~CMultiChangeDisplay() override;

  // CFrame's registration, then "element" and "offset-y".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* attrOffsetY(CAttrValue& value) override;
  [[nodiscard]] virtual CError* attrElement(CAttrValue& value);

  [[nodiscard]] CError* setShown(bool show);
  [[nodiscard]] CError* update();
  // The group names and value texts of the lines (empty without a controller or ui-param).
  [[nodiscard]] CError* collectGroupValues(CStringList& names, CStringList& values);

  bool isShown() const noexcept { return shown_; }
  i32 getElement() const noexcept { return element_; }
  f64 getOffsetY() const noexcept { return offsetY_; }
  // The outer borders the last update gave the panel (pixels from the owner's corner).
  f64 getPlacedLeft() const noexcept { return placed_[0]; }
  f64 getPlacedTop() const noexcept { return placed_[1]; }

private:
  i32 element_ = 0;
  bool shown_ = false;
  f64 offsetY_ = 0.0;
  CTarget<CView*> owner_;
  CTarget<CUIParamController*> controller_;
  f64 placed_[2] = {};
};

} // namespace kel

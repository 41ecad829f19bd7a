#pragma once
// CGlobalSettings (creator tag "ui:global-settings"): the user's global input
// and display preferences in the form the controls use them. Declared once
// as "ui.global-settings"; each attribute is a live reference to the shared
// attribute of the same name under "ui.global-data" (kept in the global
// application-data store), so a change reaches every open editor at once.
//
// Conversions (x is the stored value, not clamped):
//   "drag-precision"         0.05 x 0.02^x     (value change per pixel)
//   "mouse-wheel-precision"  0.2 x 0.025^x     (value change per wheel step)
//   "shift-key-precision"    (2/3) x 0.15^x    (factor while Shift is held)
//   "frames-per-second"      integer; the seven switches as bools.
// A value that does not convert counts as 0. The handlers never fail.
//
// Consumers hold a CTarget<CGlobalSettings*> bound to "ui.global-settings"
// and read the fields. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"

namespace kel {

class CGlobalSettings : public CObject {
public:
  CGlobalSettings() = default;
  ~CGlobalSettings() override;

  // CObject's registration, then the eleven attributes in name order.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== attribute handlers
  [[nodiscard]] virtual CError* attrDragPrecision(CAttrValue& value);
  [[nodiscard]] virtual CError* attrFramesPerSecond(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsCurveDragAddsPoints(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsMouseWheelOnLists(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMouseWheelPrecision(CAttrValue& value);
  [[nodiscard]] virtual CError* attrRadialKnobMode(CAttrValue& value);
  [[nodiscard]] virtual CError* attrShiftKeyPrecision(CAttrValue& value);
  [[nodiscard]] virtual CError* attrShowKnobLabels(CAttrValue& value);
  [[nodiscard]] virtual CError* attrShowPresetSelector(CAttrValue& value);
  [[nodiscard]] virtual CError* attrShowVirtualKeyboard(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTabletMode(CAttrValue& value);

  f64 dragPrecision = 0.0;
  i32 framesPerSecond = 40;
  bool isCurveDragAddsPoints = true;
  bool isMouseWheelOnLists = false;
  bool radialKnobMode = false;
  bool showKnobLabels = true;
  bool showPresetSelector = false;
  bool showVirtualKeyboard = true;
  bool tabletMode = false;
  f64 mouseWheelPrecision = 0.0;
  f64 shiftKeyPrecision = 0.0;
};

} // namespace kel

/*
 * Converts stored preference values into the numbers and switches that controls read.
 * registerClassInfo ties each attribute name to a handler, and a handler converts one value and
 * writes one field. The handlers share no state, so they may run in any order, and a field keeps
 * its initial value until its own handler runs. The three precisions follow exponential curves, so
 * equal steps of the stored position change the result by equal ratios.
 */
#include "UI/Windows/CGlobalSettings.h"

#include "Core/Tree/CMemberHandlers.h"

#include <cmath>

namespace kel {

namespace {

// The stored position; a value that is not a number counts as 0.
f64 position(CAttrValue& value) {
  // NaN is the one value that does not equal itself. Unfiltered, it would pass through exp and end
  // up in the precision field.
  const f64 x = value.getDouble();
  return x == x ? x : 0.0;
}

// Each pair describes exp(x * range + coarse): coarse is the logarithm of the result at position
// 0, and range the logarithm of the ratio between positions 1 and 0. Change both ends of a curve
// by changing coarse, its spread by changing range.
constexpr f64 kLnDragRange = -3.912023005428146;   // ln 0.02
constexpr f64 kLnDragCoarse = -2.995732273553991;  // ln 0.05
constexpr f64 kLnWheelRange = -3.6888794541139363; // ln 0.025
constexpr f64 kLnWheelCoarse = -1.6094379124341003; // ln 0.2
constexpr f64 kLnShiftRange = 1.8971199848858813;  // ln (20/3)
constexpr f64 kLnShiftCoarse = 0.4054651081081644; // ln 1.5

} // namespace

CGlobalSettings::~CGlobalSettings() = default;

void CGlobalSettings::registerClassInfo(CObjectClassInfo* info) {
  // The base class registers first, so the attributes of CObject are handled here as well.
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("drag-precision"), &callMemberAttr<&CGlobalSettings::attrDragPrecision>);
  info->addAttrHandler(CString("frames-per-second"), &callMemberAttr<&CGlobalSettings::attrFramesPerSecond>);
  info->addAttrHandler(CString("is-curve-drag-adds-points"), &callMemberAttr<&CGlobalSettings::attrIsCurveDragAddsPoints>);
  info->addAttrHandler(CString("is-mouse-wheel-on-lists"), &callMemberAttr<&CGlobalSettings::attrIsMouseWheelOnLists>);
  info->addAttrHandler(CString("mouse-wheel-precision"), &callMemberAttr<&CGlobalSettings::attrMouseWheelPrecision>);
  info->addAttrHandler(CString("radial-knob-mode"), &callMemberAttr<&CGlobalSettings::attrRadialKnobMode>);
  info->addAttrHandler(CString("shift-key-precision"), &callMemberAttr<&CGlobalSettings::attrShiftKeyPrecision>);
  info->addAttrHandler(CString("show-knob-labels"), &callMemberAttr<&CGlobalSettings::attrShowKnobLabels>);
  info->addAttrHandler(CString("show-preset-selector"), &callMemberAttr<&CGlobalSettings::attrShowPresetSelector>);
  info->addAttrHandler(CString("show-virtual-keyboard"), &callMemberAttr<&CGlobalSettings::attrShowVirtualKeyboard>);
  info->addAttrHandler(CString("tablet-mode"), &callMemberAttr<&CGlobalSettings::attrTabletMode>);
}

CError* CGlobalSettings::attrDragPrecision(CAttrValue& value) {
  // Position 0 gives 0.05, 0.5 about 0.0071 and 1 gives 0.001, so a higher position means finer
  // dragging.
  dragPrecision = std::exp(position(value) * kLnDragRange + kLnDragCoarse);
  return nullptr;
}

CError* CGlobalSettings::attrFramesPerSecond(CAttrValue& value) {
  framesPerSecond = value.getInt();
  return nullptr;
}

CError* CGlobalSettings::attrIsCurveDragAddsPoints(CAttrValue& value) {
  isCurveDragAddsPoints = value.getBool();
  return nullptr;
}

CError* CGlobalSettings::attrIsMouseWheelOnLists(CAttrValue& value) {
  isMouseWheelOnLists = value.getBool();
  return nullptr;
}

CError* CGlobalSettings::attrMouseWheelPrecision(CAttrValue& value) {
  // Runs from 0.2 at position 0 down to 0.005 at position 1.
  mouseWheelPrecision = std::exp(position(value) * kLnWheelRange + kLnWheelCoarse);
  return nullptr;
}

CError* CGlobalSettings::attrRadialKnobMode(CAttrValue& value) {
  radialKnobMode = value.getBool();
  return nullptr;
}

CError* CGlobalSettings::attrShiftKeyPrecision(CAttrValue& value) {
  // The curve yields a divisor, from 1.5 at position 0 to 10 at position 1; its reciprocal is
  // stored, so the factor falls from about 0.667 to 0.1.
  shiftKeyPrecision = 1.0 / std::exp(position(value) * kLnShiftRange + kLnShiftCoarse);
  return nullptr;
}

CError* CGlobalSettings::attrShowKnobLabels(CAttrValue& value) {
  showKnobLabels = value.getBool();
  return nullptr;
}

CError* CGlobalSettings::attrShowPresetSelector(CAttrValue& value) {
  showPresetSelector = value.getBool();
  return nullptr;
}

CError* CGlobalSettings::attrShowVirtualKeyboard(CAttrValue& value) {
  showVirtualKeyboard = value.getBool();
  return nullptr;
}

CError* CGlobalSettings::attrTabletMode(CAttrValue& value) {
  tabletMode = value.getBool();
  return nullptr;
}

} // namespace kel

#pragma once
// CKnob (creator tag "ui:knob"): the rotary knob. It shows one element of a
// parameter (its child ui-param "ui-param", component 0 of the element
// "element" in the ui-param's current group) by picking pre-rendered frames
// of its image set, and changes it through its child parameter controller
// "ui-param-controller".
//
// Mouse: measured from the centre ("center-x", "center-y" of the view's width
// and height), a press inside "inner-radius" starts a linear drag; one in the
// ring up to "outer-radius" a radial drag when the global "radial-knob-mode"
// is on (the value follows the pointed angle over the zone "zone-start" ..
// "zone-end", fractions of a turn counted clockwise from the left; the dead
// zone between snaps to the nearer end), else a linear one. A double click
// resets the element; the wheel steps it. Radii follow the view's width.
//
// Drawing: style 4 when the set has a range "KnobTeeth" (pointer, light and
// teeth frames), style 2 when it has "BG" (base, LED, indicator frames over a
// background, hairlines and a zero mark), else style 1 (frames of the view's
// own range). A hover glow fades in over 0.15 s while the mouse is inside the
// outer radius (and not over the readout), stepped by the window's "render".
//
// Group-wide changes work on plain values: with the bridge named by
// "show-all-channels-bridge" at 0.5 or more, they cover every group the
// ui-param's selector lists, each keeping its own offset; "adjust-value"
// subtracts its "delta" that way as one undo record. Linked knobs ("linked-knob",
// blank-separated paths of the other bands' knob owners) follow a right-button
// drag, a left-button drag with Ctrl, a double click and the wheel with Ctrl,
// by the same plain amount (the opposite with "is-link-inversed" and Ctrl at
// a right-button press, or without either).
//
// Hovered, a knob with "is-knob-labels" (and the global "show-knob-labels")
// makes a labels child from the template "knob-labels-tag", centred on
// itself, and releases it when the hover ends. With
// "is-use-knob-pointer-color" the pointer layers (colour slot 2) are tinted
// with a shade ramp built from the swatch colour's brightest shade, rebuilt
// whenever that palette colour changes.
//
// A press with Alt on a parameter with separate groups shows the panel named
// by "multichange-display" (every group's value) for the drag, whose steps
// then move every gathered group by the same plain amount.
//
// "knob-path-label-min"/"-max" captions take the two texts of the value list
// "knob-path-label-values" whenever it changes.
//
// Ownership: the ui-param, the controller and the captions are tree objects.
// Threads: user-interface thread; draw in render jobs (reads the draw list).

#include "Core/Tree/CTarget.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"

namespace kel {

class CColorSwatch;
class CGlobalSettings;
class CKnobLabels;
class CMultiChangeDisplay;
class CUIParam;
class CUIParamController;
class CValueList;

// The plain values (component 0, in the converter's display scale: dB for a
// gain) of a knob's element per channel group: the groups of a group-wide
// change (distinct groups, empty when only the current group was gathered)
// and each value's group.
struct CKnobGroupValues {
  CSmallArray<i32> distinctGroups;
  CSmallArray<i32> groups;
  CSmallArray<f64> values;
  void clear() {
    distinctGroups.setCount(0);
    groups.setCount(0);
    values.setCount(0);
  }
};

// One image of a knob's draw list at a pixel position.
struct CKnobDrawItem {
  i32 x = 0;
  i32 y = 0;
  CPreparedImage* image = nullptr;
  i32 index = -1; // image index in the set, for tests and diagnostics
};

class CKnob : public CView, public CUIParamUpdateHandler {
public:
  enum Range : i32 {
    kBase = 0, kIndicator, kLED, kColor, kColorHover, kHairlines, kHairlineZero,
    kKnobPointer, kKnobLight, kKnobTeeth, kKnobStatic, kKnobStaticColor, kRangeCount
  };
  enum DragMode : i32 { kNoDrag = 0, kLinear = 1, kRadial = 2 };
  static constexpr f64 kHoverFadeSeconds = 0.15;

  CKnob() = default;
  ~CKnob() override;

  // CView's registration, then "element" and the knob's events.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  //==== mouse
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePressR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;

  //==== geometry and drawing
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  //==== CUIParamUpdateHandler
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  //==== handlers
  [[nodiscard]] virtual CError* attrElement(CAttrValue& value);
  [[nodiscard]] virtual CError* onAdjustValue(CAttrMap* data);
  [[nodiscard]] virtual CError* onKnobLabelValuesChange();
  [[nodiscard]] virtual CError* onReadoutEnter();
  [[nodiscard]] virtual CError* onReadoutExit();
  [[nodiscard]] virtual CError* onWindowRender();

  //==== operations
  [[nodiscard]] CError* updateDisabledState();
  // The radial value of a position in the view's pixels.
  f64 radialValue(f64 x, f64 y) const;
  // The zone a position hits: 0 inner disc, 1 ring, 2 outside.
  i32 hitZone(f64 x, f64 y) const;
  void updateHover();
  // Makes, centres and shows the labels child while the knob or its readout
  // is hovered (with "is-knob-labels" and the global "show-knob-labels"),
  // releases it otherwise.
  [[nodiscard]] CError* updateKnobLabels();
  // (first, last) of a named range; the view's current range for an empty name; (0, -1) when absent.
  void findKnobRange(const CString& name, i32& first, i32& last);
  // first + R((last - first) x f), or -1 for an empty range.
  static i32 rangeFrame(i32 first, i32 last, f64 f);

  //==== group-wide changes and linked knobs
  void gatherGroupValues(CKnobGroupValues& out, bool singleGroup);
  void applyGroupValues(const CKnobGroupValues& set, bool noChangeBracket);
  f64 getDragDelta();
  void applyDragDelta(f64 delta);
  void bindLinkedKnobs();
  void setLinkedActive(bool active, f64 x, f64 y, bool doubleClick, bool allGroups);
  // Arguments as a press gives them; source: the knob whose drag this one follows.
  // Shows the multi-change panel (above the knob, higher when the labels may
  // show) and puts the controller into multi-group mode, or hides it.
  [[nodiscard]] CError* showMultiChangeDisplay(bool show);
  [[nodiscard]] CError* updateMultiChangeDisplay();
  CMultiChangeDisplay* getMultiChangeDisplay();
  void beginDrag(bool forceLinear, bool doubleClick, bool allGroups, CKnob* source, f64 x, f64 y);
  void endDrag();
  i32 getLinkedCount() const noexcept { return linkedKnobs_.count(); }
  CKnob* getLinkedKnob(i32 i) { return linkedKnobs_[i]->resolve(); }
  bool isLinkedActive() const noexcept { return linkedActive_; }

  //==== state
  f64 getValue() const noexcept { return value_; }
  i32 getElement() const noexcept { return element_; }
  i32 getDragMode() const noexcept { return dragMode_; }
  i32 getDrawStyle() const noexcept { return drawStyle_; }
  bool isHovered() const noexcept { return hovered_; }
  bool isAnimating() const noexcept { return animating_; }
  bool isRenderListening() const noexcept { return renderListening_; }
  CKnobLabels* getKnobLabels() const noexcept { return knobLabels_; }
  bool areLabelsShown() const noexcept { return labelsShown_; }
  const CColor& getPointerColour() const noexcept { return pointerColour_; }
  f64 getHoverLevel() const noexcept { return hoverLevel_; }
  CUIParam* getUIParam() const noexcept { return uiParam_; }
  CUIParamController* getController() const noexcept { return controller_; }
  void getImagePosition(i32& x, i32& y) const noexcept { x = imagePos_[0]; y = imagePos_[1]; }
  void getZeroMarkPosition(i32& x, i32& y) const noexcept { x = zeroPos_[0]; y = zeroPos_[1]; }
  void getRange(i32 which, i32& first, i32& last) const noexcept {
    first = ranges_[which][0];
    last = ranges_[which][1];
  }
  const CSmallArray<CKnobDrawItem, 4 * sizeof(CKnobDrawItem)>& getDrawList() const noexcept { return drawList_; }
  f64 getCentreX() const noexcept { return centrePx_[0]; }
  f64 getCentreY() const noexcept { return centrePx_[1]; }
  f64 getInnerRadiusPixels() const noexcept { return innerPx_; }
  f64 getOuterRadiusPixels() const noexcept { return outerPx_; }

private:
  bool isEnabledWithAncestors() const;
  void setRenderListening();
  void addImage(i32 index, i32 x, i32 y, i32 layer, f64 opacity);
  [[nodiscard]] CError* press(CAttrMap* data, bool isRight);

  f64 centreX_ = 0.0;
  f64 centreY_ = 0.0;
  i32 dragMode_ = kNoDrag;
  CTarget<CColorSwatch*> colorSwatch_;
  i32 colorIndex_ = 0;
  f64 value_ = -1.0;
  i32 imagePos_[2] = {};
  i32 zeroPos_[2] = {};
  f64 centrePx_[2] = {};
  f64 innerPx_ = 0.0;
  f64 outerPx_ = 0.0;
  i32 ranges_[kRangeCount][2] = {};
  CKnobGroupValues dragStart_;
  CSmallArray<CKnobDrawItem, 4 * sizeof(CKnobDrawItem)> drawList_;
  i32 drawStyle_ = 0;
  i32 element_ = 0;
  CTarget<CGlobalSettings*> globalSettings_;
  f64 hoverLevel_ = 0.0;
  f64 hoverStart_ = -1.0;
  bool hoverTarget_ = false;
  f64 innerRadius_ = 0.0;
  bool modifierAtPress_ = false;
  bool hovered_ = false;
  bool animating_ = false;
  bool labelsEnabled_ = false;
  bool linkInverted_ = false;
  bool overReadout_ = false;
  bool usePointerColour_ = false;
  bool renderListening_ = false;
  bool linkedActive_ = false;
  bool lastInvert_ = false;
  CPtrArray<CTarget<CKnob*>> linkedKnobs_;
  CTarget<CMultiChangeDisplay*> multiChange_;
  CString renderWindow_;
  CTarget<CView*> minLabel_;
  CTarget<CView*> maxLabel_;
  CTarget<CValueList*> labelValues_;
  CKnobLabels* knobLabels_ = nullptr;
  bool labelsShown_ = false;
  CColor pointerColour_;
  i32 pointerColourVersion_ = -1;
  f64 outerRadius_ = 0.0;
  CUIParam* uiParam_ = nullptr;
  CUIParamController* controller_ = nullptr;
  f64 zoneStart_ = 0.0;
  f64 zoneEnd_ = 0.0;
};

} // namespace kel

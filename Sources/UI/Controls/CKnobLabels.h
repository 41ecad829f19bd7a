#pragma once
// CKnobLabels (creator tag "ui:knob-labels"): the value labels a knob shows
// on an arc around itself while hovered. A picture (its background image)
// whose children are captions, one per text of the value list ".scale",
// re-made whenever that list says "values-changed" and placed again after
// every area change.
//
// The labels' centres lie "label-radius" layout units from the ring centre
// (the parent knob's "center-x", "center-y" fractions of its area), spread
// evenly clockwise over 252 degrees from lower left (first value) over the
// top to lower right (last value), leaving a 108-degree gap at the bottom;
// a single value sits at the top. With "use-small-circles" only every third
// value gets a label and the background is not drawn. Each label is made
// from the template named by "label-tag" and must be a caption.
//
// makeKnobShadeRamp derives the 256 shades of a knob pointer from one tone:
// more saturated in the dark shades, brighter at the top.
//
// Ownership: the captions are tree children; the slots only point to them.
// Threads: user-interface thread; draw in render jobs.

#include "UI/Controls/CPicture.h"

namespace kel {

class CColor;
class CValueList;

class CKnobLabels : public CPicture {
public:
  struct CPlace {
    f64 left = 0.0;
    f64 top = 0.0;
    f64& operator[](i32 i) noexcept { return i == 0 ? left : top; }
    f64 operator[](i32 i) const noexcept { return i == 0 ? left : top; }
  };

  CKnobLabels() = default;
  ~CKnobLabels() override;

  // CView's registration, then "scale-values-change".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  void draw(CWindowRendererThread& job) override;

  // Marks the labels for rebuilding, then rebuilds and places them.
  [[nodiscard]] virtual CError* onScaleValuesChange();

  // The angle of label i of count (one value: the top), radians, measured as
  // the placement uses it: the centre sits at (cx - r cos, cy - r sin).
  static f64 labelAngle(i32 i, i32 count);

  i32 getSlotCount() const noexcept { return slots_.count(); }
  // Null for a slot left empty by "use-small-circles".
  CView* getSlot(i32 i) const noexcept { return slots_[i]; }
  f64 getLabelRadius() const noexcept { return labelRadius_; }
  // The outer borders last given to label i (pixels from this view's corner).
  void getLabelPlace(i32 i, f64& left, f64& top) const noexcept {
    left = places_[i][0];
    top = places_[i][1];
  }

private:
  [[nodiscard]] CError* rebuildAndPlace();

  bool rebuildPending_ = false;
  f64 centreX_ = 0.0;
  f64 centreY_ = 0.0;
  CSmallArray<CView*, 8 * sizeof(CView*)> slots_;
  CSmallArray<CPlace, 8 * sizeof(CPlace)> places_;
  f64 labelRadius_ = 0.0;
  CTarget<CValueList*> valueList_;
  bool useSmallCircles_ = false;
};

// Fills out with the knob pointer shades of base (red, green, blue in 0..1):
// shade i is i/255 of base with 1.65 times its saturation up to shade 193,
// then moving to the base's saturation at 1.35 times its value near shade
// 242; alpha 255, opacity 1.0, and the colour's change count moves on.
void makeKnobShadeRamp(const f64 base[3], CColor& out);

} // namespace kel

#pragma once
// CSimpleSlider (creator tag "ui:simple-slider"): a linear slider. A track of
// three images (start, tiled middle, end) and a handle that the user drags
// along it; it shows and changes component 0 of element 0 of its ui-param
// through its child parameter controller ".ui-param-controller".
//
// Images of the view's image set (from "image-set-range"): 0 handle,
// 1 pressed handle, 2 track start, 3 track middle, 4 track end, 5 handle
// shadow; they are drawn about their own anchors, so the handle image is
// drawn at the handle's centre. Colours: "CSSliderBarPit" (track), "Shadow",
// "CSSliderBar" (handle, state "Hover" while the pointer is on it).
//
// Value 0 is at the left (top when "is-vertical") end, 1 at the other. A press
// inside the handle's hit box (80 % of its image each way) starts a shift
// drag at twice the global drag precision; a double click there resets; a
// press on the track does nothing; the wheel steps the value anywhere on the
// slider. Alt at the press makes the drag change every active channel group
// (not for a single-group parameter) and shows the multi-change panel
// ("multichange-display") for the drag; without a panel the drag still covers
// the groups. The release puts the pointer back on the handle where it was
// grabbed.
//
// Threads: user-interface thread; draw in render jobs reading only what
// prepareDraw settled.

#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"

namespace kel {

class CMultiChangeDisplay;

class CGlobalSettings;
class CUIParamController;

class CSimpleSlider : public CView, public CUIParamUpdateHandler {
public:
  CSimpleSlider() = default;
  ~CSimpleSlider() override;

  // CView's registration, then "ui-style-shadow-hidden".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;

  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  [[nodiscard]] CError* measure() override { return updateCompactSize(); }
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  //==== CUIParamUpdateHandler
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
  // "compact-width" and "compact-height": the handle image's unscaled size.
  [[nodiscard]] virtual CError* updateCompactSize();

  //==== reading
  // Whether (x, y), view units, lies on the handle.
  bool isOnHandle(f64 x, f64 y) const;
  f64 getSliderValue() const noexcept { return sliderValue_; }
  bool isHovered() const noexcept { return hover_; }
  bool isShadowHidden() const noexcept { return shadowHidden_; }
  // Window pixels, as last placed by prepareDraw.
  void getHandlePoint(i32& x, i32& y) const noexcept { x = handlePoint_[0]; y = handlePoint_[1]; }
  f64 getTrackLength() const noexcept { return trackLength_; }
  i32 getTrackSlot(i32 piece) const noexcept { return trackSlots_[piece]; }
  CUIParamController* getController() const noexcept { return controller_; }

private:
  // The handle point along the axis for the current value.
  void placeHandle();

  f64 pressOffset_[2] = {};
  i32 handlePoint_[2] = {};
  i32 trackOrigin_[2] = {};
  f64 handleSize_[2] = {};
  f64 trackLength_ = 0.0;
  i32 trackPoints_[3][2] = {};
  i32 trackSlots_[3] = {};
  // track start, middle, end, shadow, handle, pressed handle
  CPreparedImageList prepared_[6];
  CTarget<CGlobalSettings*> globalSettings_;
  CTarget<CMultiChangeDisplay*> multiChange_;
  bool hover_ = false;
  bool shadowHidden_ = false;
  bool isVertical_ = false;
  f64 sliderValue_ = 0.0;
  CUIParamController* controller_ = nullptr;
};

} // namespace kel

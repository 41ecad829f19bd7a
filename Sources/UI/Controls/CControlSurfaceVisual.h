#pragma once
// CControlSurfaceVisual: the on-screen side of the control surface. After
// every layout pass it works out the plot area (the rectangle in which
// normalised positions 0..1 are laid out; in slider mode inset by half a
// slider image where thumbs would stick out), hands the plot's pixel extent
// to the rulers, and turns the layers' point records into marker items (pixel
// position, image, hit rectangle), the segments that join neighbouring points
// of layers with draggable segments, and the slider tables of slider mode.
// The hit tests, the draw list and the readouts work only on these results.
//
// Call sequence: handleViewAreaUpdate (layout) -> computePlotArea ->
// updatePointMarkers; updatePointMarkers also runs when the curve data or the
// points change.
//
// Ownership: the item lists are owned here. Threads: user-interface thread only.

#include "UI/Controls/CControlSurfaceEvents.h"

namespace kel {

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
  // The slider tables hold this many sliders; points beyond get none.
  static constexpr i32 kMaxSliders = 30;

  struct CSlider {
    i32 baseImage = 0;
    i32 endX = 0;
    i32 endY = 0;
    i32 slot = -1;
    i32 startX = 0;
    i32 startY = 0;
  };

  CControlSurfaceVisual() = default;
  ~CControlSurfaceVisual() override;

  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  [[nodiscard]] CError* updatePointMarkers() override;

  // Plot area inside a total area of width x height (view units); rulers
  // follow when it changed.
  void computePlotArea(f64 width, f64 height);
  void updateRulerRanges();
  // Slider mode: one hairlines view (tag "hairlines-tag", with two rulers
  // "ruler1" and "ruler2") per slider, centred on it.
  [[nodiscard]] CError* updateSliderHairlines();
  CPointRef findSliderAt(f64 x, f64 y) const override;
  // One label view per marker at most (tag "point-num-tag"), showing the
  // point's number beside it; created on demand, afterwards only hidden.
  [[nodiscard]] CError* updatePointNumberLabels();

  CSlider sliders[kMaxSliders];
  f64 sliderRects[kMaxSliders][4] = {};
  CPointRef sliderPoints[kMaxSliders];
  i32 sliderPixels[kMaxSliders][2] = {};
  bool isSliderAxisVertical = false;
  std::vector<std::unique_ptr<CTarget<CView*>>> sliderHairlineViews;
  std::vector<std::unique_ptr<CTarget<CView*>>> pointNumberLabels;
  // Origin of the total area (view units) at the last layout pass.
  f64 areaX = 0.0;
  f64 areaY = 0.0;
  f64 areaWidth = 0.0;
  f64 areaHeight = 0.0;

private:
  void addSlider(const CLayerData& layer, i32 layerIndex, i32 point, const CDrawnPoint& item);
};

} // namespace kel

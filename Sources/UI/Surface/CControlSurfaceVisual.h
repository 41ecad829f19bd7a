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

#include "UI/Controls/CColorModel.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Surface/CControlSurfaceEvents.h"
#include "UI/Views/CViewDrawing.h"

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

  // Slider mode: slider i (0 .. kMaxSliders - 1) as last laid out.
  const CSlider& getSlider(i32 i) const noexcept { return sliders_[i]; }
  const CPointRef& getSliderPoint(i32 i) const noexcept { return sliderPoints_[i]; }
  bool isSliderAxisVertical() const noexcept { return sliderAxisVertical_; }
  const std::vector<std::unique_ptr<CTarget<CView*>>>& getSliderHairlineViews() const noexcept {
    return sliderHairlineViews_;
  }
  const std::vector<std::unique_ptr<CTarget<CView*>>>& getPointNumberLabels() const noexcept {
    return pointNumberLabels_;
  }

  //==== draw list (CControlSurfaceDrawList.cpp)
  // prepareDraw brings the derived data up to date (markers, current graph
  // point, selection set, pending current point, "curpos-db-delta") and
  // rebuilds drawList; draw replays it in order. Image items keep the
  // renderings prepared with the colours of their group (the colour table's
  // name is switched per group: "CSSliderBarPit", the band's colour name or
  // its "_Hover" form, "Shadow", "CSPoint", "CSSelectLine"); slot fills and
  // lines read their colour slot when drawn: 0 rubber band, 2 and 3 segments
  // and the horizon line, 4 crosshair, 5 band lines, 6 the luminance target
  // of colourised bands. The view's own colour name is put back at the end,
  // so those slots come from the surface's own palette entries.
  struct CDrawItem {
    enum Kind : i32 { kImage = 0, kSlotFill = 1, kPolyline = 2 };
    i32 kind = kImage;
    i32 x = 0; // window pixels
    i32 y = 0;
    i32 slot = 1;
    bool repeatX = false;
    bool repeatY = false;
    i32 imageIndex = -1; // relative to "image-set-range"
    f64 imageOpacity = 1.0;
    bool isTinted = false;
    CPreparedImageList images;
    i32 colour = 0; // colour slot of fills and lines
    u32 opacity = 255;
    std::vector<f64> points; // polyline, window pixels
    const CBrush* brush = nullptr;
    f64 lineFactor = 1.0;
    CFillRecord fill;
  };
  [[nodiscard]] bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;
  void addPolylineItem(const f64* points, i32 count, const CBrush* brush, i32 colour, u32 opacity, f64 factor);
  bool isMarkerHighlighted(const CDrawnPoint& marker) const;
  // A drag of a point or a segment is under way.
  bool isDragActive() const noexcept { return grab().dragPoint.point >= 0 || grab().dragSegment >= 0; }

  // The items the last prepareDraw built, in drawing order.
  const std::vector<std::unique_ptr<CDrawItem>>& getDrawList() const noexcept { return drawList_; }

  //==== cursor-position readouts (CControlSurfaceReadouts.cpp)
  // Publishes what lies under the cursor (or the band hovered, dragged or
  // swept) as the surface's "curpos-" attributes, which readout views bind
  // to, and places the crosshair slots through it. Runs on
  // "update-exported-readouts" (posted by postExportedReadoutsUpdate).
  [[nodiscard]] CError* updateExportedReadouts();
  // The same with the cursor at (x, y), view pixels from the total area's origin.
  [[nodiscard]] CError* updateExportedReadoutsAt(f64 x, f64 y);
  [[nodiscard]] CError* onUpdateExportedReadouts() override;
  // The real value at a normalised axis position of a range.
  static f64 mapAxisValue(const CMinMax& range, f64 norm);

private:
  // What one readout update works from: the cursor (or the point on the
  // hovered segment), the point and layer read out, and what it lays out.
  struct CReadout {
    f64 cx = 0.0; // view pixels
    f64 cy = 0.0;
    f64 w1 = 0.0; // plot extent less one pixel
    f64 h1 = 0.0;
    bool suppressed = false; // mouse outside, or the right button held
    bool noHint = true;      // no add-point hint to read out
    CPointRef readoutPoint;
    const CPointData* record = nullptr;
    bool hasPoint = false;
    i32 readoutLayer = -1;
    CLayerData* layer = nullptr;
    CMinMax* rangeX = nullptr;
    CMinMax* rangeY = nullptr;
    CMinMax* rangeYAlt = nullptr;
    f64 rectH[4] = {0.0, -1.0, 0.0, 1.0}; // crosshair slots
    f64 rectV[4] = {-1.0, 0.0, 1.0, 0.0};
    std::vector<f64> heights; // normalised heights of the lines read out
  };
  // The steps of updateExportedReadoutsAt, in the order it runs them.
  void clearCrosshairs();
  void followSegmentForReadout(CReadout& r);
  // False without a layer to read out.
  bool pickReadoutPoint(CReadout& r);
  // A ui-param or range end the readouts would show is inactive.
  bool isReadoutUnusable(const CReadout& r) const;
  [[nodiscard]] CError* publishXReadout(CReadout& r);
  [[nodiscard]] CError* publishYReadout(CReadout& r);
  CString altAxisText(const CReadout& r);
  [[nodiscard]] CError* publishValueReadouts(const CReadout& r);
  [[nodiscard]] CError* placeReadoutPanel(const CReadout& r);
  [[nodiscard]] CError* publishCurrentBand();
  CString activeBandColour(const CDrawnPoint& entry) const;

  // The steps of prepareDraw, in the order it runs them: the derived data,
  // then the items from back to front.
  void refreshDerivedData();
  bool hasDrawContent() const;
  void addSliderPits(CViewColorTable* table);
  // The crosshair, and the segments or a simple-xy curve's horizon line.
  void addLineItems();
  // hideOthers: a drag with band hiding shows only the highlighted markers.
  void addMarkerItems(CViewColorTable* table, bool hideOthers);
  void addBandLine(size_t m, const CDrawnPoint& marker);
  void addMarkerItem(CViewColorTable* table, size_t m, const CDrawnPoint& marker, const CLayerData& layer);
  // The band a click would add.
  void addAddBandHint(CViewColorTable* table);
  // The selection rings of the highlighted markers, the current one's brightest.
  void addHighlightItems(CViewColorTable* table, bool hideOthers);
  void addAreaRectItems();

  void addImageItem(i32 index, i32 x, i32 y, i32 slot, bool repeatX, bool repeatY, const CColor* tint, f64 opacity);
  void addSlotFill(i32 slot, i32 colour);
  // The colourised tint of a band at pixel x, matched against colour slot 6.
  const CColor* bandTint(CLuminanceMatch& cache, f64 pixelX);

  void addSlider(const CLayerData& layer, i32 layerIndex, i32 point, const CDrawnPoint& item);

  // Slider tables, rebuilt by updatePointMarkers in slider mode.
  CSlider sliders_[kMaxSliders];
  f64 sliderRects_[kMaxSliders][4] = {};
  CPointRef sliderPoints_[kMaxSliders];
  i32 sliderPixels_[kMaxSliders][2] = {};
  bool sliderAxisVertical_ = false;
  // Child views made on demand and afterwards only hidden, so they only grow.
  std::vector<std::unique_ptr<CTarget<CView*>>> sliderHairlineViews_;
  std::vector<std::unique_ptr<CTarget<CView*>>> pointNumberLabels_;

  // Drawing caches, rebuilt by prepareDraw.
  std::vector<std::unique_ptr<CDrawItem>> drawList_;
  std::vector<CLuminanceMatch> luminanceCache_; // one per marker
  CLuminanceMatch addBandLuminance_;
  std::vector<i32> bandLineSlots_; // one per marker index, added on demand
  // The filter-type toggle drops one pending current-graph-point update.
  bool skipGraphPointUpdate_ = false;
};

} // namespace kel

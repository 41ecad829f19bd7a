#pragma once
// CControlSurfaceMouse: the control surface's pointer gestures. A left press
// picks what the gesture is (a point drag, an area or zoom rectangle, adding
// a band once the pointer moves, a sweep, a simple-xy stroke, or a double
// click that toggles, adds, removes or resets bands); every move continues
// it (with Ctrl and Alt as axis locks, Alt or both buttons as a bandwidth
// drag, both buttons with Ctrl as a dyn drag, Alt with the right button as
// panning of the zoomed view); the release ends it and closes its one undo
// record. The right button copies the frequency under the pointer, pans,
// strokes freehand or opens the filter-type popup; the wheel changes the
// bandwidth (or dyn value) of the band under the pointer; the extra buttons
// step its filter type. The gesture in progress (CControlSurfaceGesture)
// begins at a press of either button and ends at the release of the last
// button it saw pressed.
//
// Positions: event positions are view pixels; point values are normalised
// per axis with y upwards; one plot width (height) of pointer movement is a
// change of 1.0 times the drag's factor and precision. The drags read the
// pointer from the window's input-device state (CDragInfo).
//
// Undo: the ui-params a gesture writes join the surface's undo group, which
// the release commits under "Control point position change" (or "Control
// points group position change" for two or more points); a sweep's
// temporary changes are cancelled instead. Ui-param notifications are held
// for the gesture and released by the unhold timer.
//
// Threads: user-interface thread only.

#include "UI/Surface/CControlSurfaceSweep.h"
#include "UI/Surface/CControlSurfaceVisual.h"
#include "UI/Windows/CDragInfo.h"

namespace kel {

class CControlSurfaceMouse : public CControlSurfaceVisual {
public:
  using CDragStart = CControlSurfaceDragSetup::CDragStart;

  CControlSurfaceMouse() = default;
  ~CControlSurfaceMouse() override;

  [[nodiscard]] CError* initChilds() override;
  bool isMainDragActive() const override { return dragInfo_.isActive; }

  //==== pointer events of the view
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePressR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseXbuttonRelease(CAttrMap* data) override;

  //==== press
  [[nodiscard]] CError* onDoubleClick(bool ctrl, bool& handled, f64 x, f64 y);
  [[nodiscard]] CError* resetZoom();

  //==== point drag
  // point: the grabbed point, or noPoint to grab the nearest one (or the
  // segment under (x, y)); (pressX, pressY): where the button went down.
  [[nodiscard]] CError* beginPointDrag(const CPointRef& point, f64 x, f64 y, f64 pressX, f64 pressY);
  void prepareDragItems(bool withGrabOffset);
  [[nodiscard]] CError* movePointDrag(bool mirrorLinked, bool fine);
  void endPointDrag();

  //==== move gestures
  [[nodiscard]] CError* panByDrag(f64 dx, f64 dy);
  [[nodiscard]] CError* dragBandwidth(bool fine);
  [[nodiscard]] CError* dragDyn(bool fine);
  void endBandwidthDrag();
  void endDynDrag();
  [[nodiscard]] CError* strokeSimpleXy(bool resetToDefault, f64 x, f64 y);

  //==== release
  [[nodiscard]] CError* applyZoomRect(f64 endX, f64 endY);
  // The frequency (x value) at a normalised plot position of the current layer; 1.0 without a range.
  f64 frequencyAtPosition(f64 pos);

  //==== filter types
  // Off -> the previous type (or one chosen from the frequency when it never
  // had one); on -> off, keeping the type as the previous one ("Filter type
  // change" when committing). onlySwitchOn leaves a band that is on alone.
  [[nodiscard]] CError* toggleFilterType(const CPointRef& target, bool onlySwitchOn, bool commitUndo,
                                         bool& curveChanged);
  [[nodiscard]] CError* openFilterTypePopup(f64 x, f64 y);

  // The running sweep (none while its points are empty).
  const CControlSurfaceSweep& getSweep() const noexcept { return sweep_; }
  bool isSweeping() const noexcept { return sweep_.isRunning(); }

private:
  // Tests that stage a drag in progress reach the drags through it.
  friend class CControlSurfaceTestAccess;

  // The pointer drags: the main one (a point, segment, rectangle or pan),
  // and the bandwidth and dyn drags.
  CDragInfo dragInfo_;
  CDragInfo bandwidthDrag_;
  CDragInfo dynDrag_;
  CControlSurfaceSweep sweep_{*this};
  // What outlives the gesture (see their records for why).
  CControlSurfaceDragSetup dragSetup_;
  CControlSurfaceLastPress lastPress_;

  // One step of a point drag: the pointer's movement as the first drag item
  // holds it, the drag's value factor, the y change it makes and, when the
  // selected points are scaled about the centre line, the scale.
  struct CDragStep {
    const CDragItem& first;
    f64 factor = 1.0;
    f64 dy = 0.0;
    bool isScaling = false;
    f64 scale = 1.0;
  };
  // The steps of movePointDrag, in the order it runs them.
  void applyCurveSlopeFactors(const std::vector<CPointRef>& selected);
  // The first movement: bands that were off come on, and the grabbed
  // layer's ui-params join the undo group (hasGrabbedLayer false: no layer).
  [[nodiscard]] CError* beginDragMovement(const std::vector<CPointRef>& selected, bool& hasGrabbedLayer);
  [[nodiscard]] CError* switchOnDraggedBand(const CPointRef& ref, bool commitUndo);
  CDragStep currentDragStep(const std::vector<CPointRef>& selected) const;
  bool isXFixedInDrag(const CLayerData& layer, const CPointData& record, const CPointRef& ref) const;
  // start: the point's values when the drag began, null when it has none.
  [[nodiscard]] CError* moveDraggedX(CLayerData& layer, CPointData& record, const CPointRef& ref,
                                     const CDragStep& step, const CDragStart* start);
  void moveDraggedY(const CLayerData& layer, CPointData& record, const CPointRef& ref, const CDragStep& step,
                    const CDragStart* start);
  // value kept at the layer's minimum distance from the point's neighbours.
  static f64 keepMinDistance(const CLayerData& layer, i32 point, f64 value, bool isY);
  void queueLinkedMove(const CLayerData& layer, const CPointData& record, const CPointRef& ref,
                       const CDragStep& step);
  [[nodiscard]] CError* finishDragStep(const std::set<i32>& changedLayers);

  // A freehand stroke from (x, y), by either button; resetToDefault as strokeSimpleXy.
  [[nodiscard]] CError* beginFreehandStroke(bool resetToDefault, f64 x, f64 y);
  // The steps of onMousePress.
  // The click's selection: a selected point keeps (or with Shift toggles)
  // its selection, elsewhere the nearest point is selected; a Shift press
  // that selects nothing starts an area rectangle.
  [[nodiscard]] CError* selectOnPress(bool shift, f64 x, f64 y);
  // A press that leaves nothing selected: a band to add once the pointer
  // moves, an area rectangle, or with Ctrl a sweep.
  [[nodiscard]] CError* beginEmptyPress(bool ctrl, f64 x, f64 y);
  void startAreaRect(f64 x, f64 y);

  // The releases' work, before the released button leaves the gesture.
  [[nodiscard]] CError* releaseLeft(CAttrMap* data);
  [[nodiscard]] CError* releaseRight(CAttrMap* data);
  // The released button leaves the gesture, which ends when no button it saw pressed is held.
  void releaseButton(bool isLeft);

  // The steps of releaseLeft, in the order it runs them.
  // Where the pointer goes back to after a drag that hid it; false: it stays.
  bool cursorReturnTarget(f64 target[2]);
  // A click that hardly moved selects what it was released on.
  [[nodiscard]] CError* selectOnClickRelease(bool alt, f64 x, f64 y);
  // The segment click's selection is put back, the zoom rectangle applied,
  // or the points inside the area rectangle are selected.
  [[nodiscard]] CError* finishReleaseSelection(f64 x, f64 y);
  [[nodiscard]] CError* addPointOnShiftClick(bool shift, f64 x, f64 y);
  void endReleasedDrags();
  // Writes the gesture's changes and closes its undo record (a sweep's is cancelled).
  [[nodiscard]] CError* closeGestureRecord(bool swept, size_t selectedCount);

  [[nodiscard]] CError* dragValue(CDragInfo& drag, std::vector<f64>& starts, bool& running, bool isDyn,
                                  bool fine);
  void endValueDrag(CDragInfo& drag, bool& running);
  [[nodiscard]] CError* addOnDrag(f64 x, f64 y, bool ctrl, bool fine);
  void startOwnRecord();
  void listenToUpdateTimer();
  void unlistenUpdateTimer();
  void clearHover();
  void setAxisLock(bool isY, bool lock, bool resetAnchor);
};

} // namespace kel

#pragma once
// CControlSurfaceGesture: the state of the pointer gesture under way on the
// control surface: where and how the button went down, the grabbed points'
// start values, the scaling anchor of a multi-point drag, a freehand stroke's
// progress and the flags the release reads. A press fills it, moves read and
// advance it, the release reads it and clears the flags it owns. The surface
// keeps one privately, hands it out read-only and lets its gesture handlers
// (the pointer events and the auto-scroll) change it.
//
// Positions are view pixels; start values are normalised per axis, y upwards.
// Threads: user-interface thread only.

#include "Core/KelTypes.h"
#include "UI/Surface/CControlSurfaceStructs.h"

#include <vector>

namespace kel {

class CUIParam;

struct CControlSurfaceGesture {
  // Start values of a point when its drag item was prepared.
  struct CDragStart {
    f64 valueX = 0.0;
    f64 valueY = 0.0;
  };

  // The grabbed point, or the grabbed segment (index into the segments) and
  // where along it the press was (0..1).
  CPointRef dragPoint;
  i32 dragSegment = -1;
  f64 dragSegmentPos = 0.0;
  bool hasDragMoved = false;
  bool isAreaSelecting = false;
  bool isZoomSelecting = false;
  // Drags that auto-scroll leaves alone.
  bool isBandwidthDragging = false;
  bool isDynDragging = false;
  bool isStroking = false;
  // The area rectangle's corners in surface pixels.
  f64 areaStart[2] = {0.0, 0.0};
  f64 areaEnd[2] = {0.0, 0.0};
  // One per selected point, in selection order.
  std::vector<CDragStart> dragStartValues;
  std::vector<f64> bandwidthStartValues;
  std::vector<f64> dynStartValues;
  // The grabbed layer's ui-params, which the gesture writes.
  std::vector<CUIParam*> strokeParams;
  // The selected point farthest from the centre line, about which a scaling
  // drag scales; scaleDirection -1 when the current point lies on its other side.
  CPointRef scaleAnchorPoint;
  f64 scaleDirection = 1.0;
  // From the focused point to the press.
  f64 grabOffset[2] = {0.0, 0.0};
  f64 pressPos[2] = {0.0, 0.0};
  // Normalised corner of a zoom rectangle.
  f64 zoomStart[2] = {0.0, 0.0};
  f64 strokeLastPos[2] = {0.0, 0.0};
  f64 strokeLength = 0.0;
  bool isShiftPress = false;
  bool isDoubleClickPress = false;
  bool hadSelectionAtPress = false;
  // A band is added once the pointer moves.
  bool isAddPending = false;
  bool isPointDragging = false;
  bool isSegmentFocused = false;
  // A double click reset a band's gain: the release leaves its values alone.
  bool gainResetMark = false;
  bool isPopupPending = false;
};

} // namespace kel

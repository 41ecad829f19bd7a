#pragma once
// CControlSurfaceGesture: the pointer gesture under way on the control
// surface, a value of its own: a press of either button begins it (a press
// while the other button holds one joins it), the release of the last
// button it saw pressed ends it, except the release after a double click
// that reset a band's gain, which clears nothing. It says how the gesture started (an area or zoom
// rectangle, a band to add, a point drag, a freehand stroke) and the flags
// the release reads. The surface holds it while it runs, hands it out
// read-only (an idle gesture between gestures) and lets its gesture handlers
// (the pointer events and the auto-scroll) change it.
//
// Beside it, the records of what deliberately outlives a gesture, each with
// the reason it does.
//
// Positions are view pixels; start values are normalised per axis, y upwards.
// Threads: user-interface thread only.

#include "Core/KelTypes.h"
#include "UI/Surface/CControlSurfaceStructs.h"

#include <vector>

namespace kel {

class CUIParam;

struct CControlSurfaceGesture {
  // The buttons whose press the gesture has seen and whose release has not
  // come yet; the gesture ends when neither is left.
  bool isLeftHeld = false;
  bool isRightHeld = false;
  bool isAreaSelecting = false;
  bool isZoomSelecting = false;
  // Auto-scroll leaves a stroke alone.
  bool isStroking = false;
  // The area rectangle's corners in surface pixels.
  f64 areaStart[2] = {0.0, 0.0};
  f64 areaEnd[2] = {0.0, 0.0};
  // The grabbed layer's ui-params, which the gesture writes.
  std::vector<CUIParam*> strokeParams;
  // Normalised corner of a zoom rectangle.
  f64 zoomStart[2] = {0.0, 0.0};
  f64 strokeLastPos[2] = {0.0, 0.0};
  bool isShiftPress = false;
  bool hadSelectionAtPress = false;
  // A band is added once the pointer moves.
  bool isAddPending = false;
  bool isPointDragging = false;
  bool isSegmentFocused = false;
  // A double click reset a band's gain: the release leaves its values alone.
  bool gainResetMark = false;
  bool isPopupPending = false;
};

// The point or segment a point drag grabbed. Only the end of a point drag
// lets go of it: a press that starts no drag of its own (an area rectangle,
// a stroke) and its release leave the last grab, which the hover, the
// sorting of a simple-xy curve's points and the focus position read after
// the release.
struct CControlSurfaceGrab {
  // The grabbed point, or the grabbed segment (index into the segments) and
  // where along it the press was (0..1).
  CPointRef dragPoint;
  i32 dragSegment = -1;
  f64 dragSegmentPos = 0.0;
  bool hasDragMoved = false;
};

// The bandwidth and dyn drags of the selected points. Each runs from the
// move that starts it to the move that no longer asks for it, whichever
// gesture that falls in: the left release ends the bandwidth drag, but a dyn
// drag goes on until the first move after the release, and a move with the
// buttons held can start one without any press seen.
struct CControlSurfaceValueDrags {
  bool isBandwidthDragging = false;
  bool isDynDragging = false;
  // One per selected point, in selection order.
  std::vector<f64> bandwidthStartValues;
  std::vector<f64> dynStartValues;
};

// The setup of the last point drag, made when it begins. It lives as long
// as the drag's own start in the main drag: a press that holds the button
// without beginning a drag (the area rectangle turned off) moves the
// selected points from it, and a release returns the pointer by its grab
// offset whenever the main drag hid it, a right-button pan's included.
struct CControlSurfaceDragSetup {
  // Start values of a point when its drag item was prepared.
  struct CDragStart {
    f64 valueX = 0.0;
    f64 valueY = 0.0;
  };
  // One per selected point, in selection order.
  std::vector<CDragStart> dragStartValues;
  // The selected point farthest from the centre line, about which a scaling
  // drag scales; scaleDirection -1 when the current point lies on its other side.
  CPointRef scaleAnchorPoint;
  f64 scaleDirection = 1.0;
  // From the focused point to the press.
  f64 grabOffset[2] = {0.0, 0.0};
};

// Where the last left press was and the length of the last stroke. A release
// reads them even when its own press did not set them: a left release
// without a press judges its Shift click and its layer reset by the last
// press, and a right release after a press that began no stroke judges the
// selection by the last stroke's length.
struct CControlSurfaceLastPress {
  f64 pressPos[2] = {0.0, 0.0};
  bool isDoubleClickPress = false;
  f64 strokeLength = 0.0;
};

} // namespace kel

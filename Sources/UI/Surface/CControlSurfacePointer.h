#pragma once
// CControlSurfacePointer: what the control surface knows about the pointer
// between events: whether it is inside and which buttons it holds, the last
// motion's place, the segment under it and the add-point hint it shows. The
// pointer handlers write it; the drawing and the readouts read it. The
// surface keeps one privately, hands it out read-only and lets its own parts
// change it.
//
// Invariants:
//   - motionMouseWindowX means something only while hasMotionMouseX (set by
//     a motion inside, cleared on entering and leaving);
//   - the add-point hint (0, 0) means no hint; otherwise it is a normalised
//     plot position, y upwards;
//   - hoveredSegment is -1 or the segment index found at the last hover
//     update; a marker pass may rebuild the segments since, so readers
//     check it against the current list.
// Threads: user-interface thread only.

#include "Core/KelTypes.h"

namespace kel {

struct CControlSurfacePointer {
  bool isMouseOutside = true;
  // Set by the gesture handlers: a button is held since a press on the surface.
  bool isMouseDown = false;
  bool isRightButtonDown = false;
  // The last motion event's mouse x in window pixels, while inside.
  bool hasMotionMouseX = false;
  f64 motionMouseWindowX = 0.0;
  i32 hoveredSegment = -1;
  // A segment drag reordered the points so that the dragged segment's index
  // no longer joins the grabbed pair (the selection's segment ends): that
  // index is not drawn as the hovered segment.
  bool segmentEndsChanged = false;
  f64 addPointHintX = 0.0;
  f64 addPointHintY = 0.0;
};

} // namespace kel

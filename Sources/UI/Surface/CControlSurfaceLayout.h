#pragma once
// CControlSurfaceLayout: where the control surface lays out what it draws:
// the total area and the plot inside it, the area rectangle being drawn, the
// corner marks, the view slots the drawing fills and the number of sliders
// laid out. The layout pass and the gesture handlers write it; the drawing,
// the hit tests and the readouts read it. The surface keeps one privately,
// hands it out read-only and lets its own parts change it.
//
// Invariants:
//   - from init on, plotWidth and plotHeight are at least 0.001: the
//     position-to-value mappings divide by them;
//   - the slots are -1 before init and fixed afterwards (init adds them);
//   - sliderCount is at most the slider tables' size.
// Units: view units from the total area's origin, unless said otherwise.
// Threads: user-interface thread only.

#include "Core/KelTypes.h"

namespace kel {

struct CControlSurfaceLayout {
  // Origin and size of the total area at the last layout pass.
  f64 areaX = 0.0;
  f64 areaY = 0.0;
  f64 areaWidth = 0.0;
  f64 areaHeight = 0.0;
  // The plot area inside it.
  f64 plotX = 0.0;
  f64 plotY = 0.0;
  f64 plotWidth = 0.0;
  f64 plotHeight = 0.0;
  // The area (or zoom) rectangle being drawn: x, y, width, height in surface pixels.
  f64 areaRect[4] = {0.0, 0.0, 0.0, 0.0};
  // Where the corner images 50 (top left) and 60 (bottom right) are drawn.
  i32 cornerMarks[2][2] = {{0, 0}, {0, 0}};
  // View slots: the area rectangle's fill and the two crosshair lines.
  i32 selectionAreaSlot = -1;
  i32 crosshairSlotH = -1;
  i32 crosshairSlotV = -1;
  // Sliders laid out by the last marker pass (slider mode).
  i32 sliderCount = 0;
};

} // namespace kel

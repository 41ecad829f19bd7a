#pragma once
// CControlSurfaceUpdates: which of the control surface's derived data are
// stale or already requested: the point items, the markers, the glued
// mode's curve data and the posted readout update, and whether the points
// shown were read from another group's parameter data. Set where the cause
// happens, cleared where the data is rebuilt. The surface keeps one
// privately, hands it out read-only and lets its own parts change it.
//
// Invariants:
//   - exportedReadoutsPosted is true from posting an
//     "update-exported-readouts" event until it arrives, so at most one is
//     on its way;
//   - isCurveDataValid: the point records carry the graph's curve heights
//     (glued mode has read them); false from the start and again once glued
//     mode is switched off, so that positions are clamped to the plot.
// Threads: user-interface thread only.

namespace kel {

struct CControlSurfaceUpdates {
  bool isCurveDataValid = false;
  bool needsPointUpdate = false;
  bool markersDirty = false;
  bool exportedReadoutsPosted = false;
  // Simple-xy mode: the points shown come from another group's parameter data.
  bool pointsFromParamData = false;
};

} // namespace kel

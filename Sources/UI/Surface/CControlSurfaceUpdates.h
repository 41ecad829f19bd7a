#pragma once
// CControlSurfaceUpdates: which of the control surface's derived data are
// stale or already requested: the point items, the markers, the glued
// mode's curve data and the posted readout update, and whether the points
// shown were read from another group's parameter data. Set where the cause
// happens, cleared where the data is rebuilt. The surface keeps one
// privately, hands it out read-only and lets its own parts change it.
//
// Invariants:
//   - exportedReadoutsPosted is true exactly while one
//     "update-exported-readouts" event is on its way (one at a time);
//   - isCurveDataValid is false until the graph has sent curve data, and
//     again whenever that data no longer matches the points.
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

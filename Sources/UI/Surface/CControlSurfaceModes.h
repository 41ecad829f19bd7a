#pragma once
// CControlSurfaceModes: the control surface's display modes that its
// attributes switch while it runs (glued to the curve, sliders, colourised
// bands, the crosshair, hidden switched-off bands, no shadow). The
// surface keeps one privately, hands it out read-only and changes it only in
// its attribute handlers (and init, which starts the crosshair hidden).
//
// Threads: user-interface thread only.

namespace kel {

struct CControlSurfaceModes {
  bool isCrosshairShown = false;
  bool isColorizedBands = false;
  bool isGluedMode = false;
  bool isSliderMode = false;
  bool isBandHidingEnabled = false;
  bool isShadowHidden = true;
};

} // namespace kel

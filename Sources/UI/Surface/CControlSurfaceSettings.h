#pragma once
// CControlSurfaceSettings: what the control surface's document declares about
// its behaviour, read once from the surface's attributes when it starts and
// fixed from then on (the modes that attributes switch at run time, such as
// glued or slider mode, are not part of it). The surface keeps one privately
// and hands it out read-only.
//
// Threads: user-interface thread only.

#include "Core/KelTypes.h"

#include <vector>

namespace kel {

struct CControlSurfaceSettings {
  // One entry of "add-band-auto-types": bands added between lowHz and highHz
  // get this filter mode.
  struct CAddBandAutoType {
    i32 filterMode = 0;
    i32 lowHz = 0;
    i32 highHz = 0;
  };

  // Brush sizes of the segments, at the view's scale 1.
  f64 brushSizeHorizonSegment = 0.0;
  f64 brushSizeHoveredSegment = 0.0;
  f64 brushSizeSegment = 0.0;
  f64 freehandRightButtonDelta = 0.0;
  // Segment hit tests, at the view's scale 1.
  f64 maxDistToSegment = 0.0;
  f64 minDistToSegmentVertex = 0.0;
  i32 maxPointNumberShown = 0;
  i32 maxPointNumberShownGroups = 0;
  std::vector<CAddBandAutoType> addBandAutoTypes;

  bool copyFreqToClipboard = false;
  bool isDblclickAddPoint = false;
  bool isDrawSegments = false;
  bool isExportX = false;
  bool isExportY = false;
  bool isExportBw = false;
  bool isExportDyn = false;
  // Always on in simple-xy mode.
  bool isFreehandModeAllowed = false;
  bool isGainShown = false;
  bool isReadoutPositionFixed = false;
  bool isScaleMultiplePoints = false;
  bool isSelectionAreaEnabled = false;
  bool isShowHairlines = false;
  bool isSimpleXyIgnoreMinmax = false;
  bool isSimpleXyParamMode = false;
  bool isSnapAddBand = false;
  bool isSnapAddBandToCurrent = false;
  bool isSweepingEnabled = false;
  bool isZoomingEnabled = false;
};

} // namespace kel

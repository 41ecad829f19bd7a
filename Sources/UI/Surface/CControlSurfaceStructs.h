#pragma once
// CControlSurfaceStructs: the records every part of the control surface
// works on. One CLayerData per layer (owned by the surface, filled by the
// layer object that declares it) and one CPointData per point slot of a
// layer. Point i of a layer stands for element i of each ui-param the layer
// binds; a layer may hold more slots than points in use (pointCount).
//
// Positions are normalised to the plot: x 0 at the left, 1 at the right;
// y 0 at the bottom, 1 at the top.
//
// Threads: user-interface thread only.

#include "Core/CString.h"
#include "Core/KelTypes.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CMinMax.h"

#include <memory>
#include <vector>

namespace kel {

class CColorSwatch;
class CUIParam;

// A (layer, point) pair; (-1, -1) names no point.
struct CPointRef {
  i32 layer = -1;
  i32 point = -1;
  bool operator==(const CPointRef& other) const noexcept = default;
};

class CControlSurfaceStructs {
public:
  struct CPointData {
    f64 valueBw = 0.0;
    i32 numberBase = 49; // the character '1'
    i32 colorIndex = 0;
    i32 filterMode = -1; // -1 before the first read
    f64 valueDyn = 0.0;
    f64 slopeFactor = 1.0;
    f64 curveValue = 0.0;
    i32 kind = 0; // 0 point, 3 anchor
    bool isFixedX = false;
    bool isFixedY = false;
    bool isCursorFollow = false;
    f64 valueX = 0.0; // clamped to 0..1
    f64 valueY = 0.0;
    f64 posX = 0.0; // not clamped
    f64 posY = 0.0;
    i32 dragItemIndex = -1; // item of the current drag, -1 none
  };

  struct CLayerData {
    CTarget<CColorSwatch*> colorSwatch; // the band colours; the surface's own when unbound
    CPointData pointTemplate;
    CString filterModeValueList;
    f64 freeformDrawingDistanceThreshold = 0.05;
    i32 freeformDrawingPointCount = 60;
    bool isInactive = false;
    bool isDragSegments = false;
    bool isEditable = false;
    bool isFreeformDrawing = false;
    bool isPointsHidden = false;
    bool isSorted = false;
    bool isVertical = false;
    bool isVisible = true;
    CString linkedLayer;
    f64 minDistance = -1.0;
    CTarget<CMinMax*> rangeX;
    CTarget<CMinMax*> rangeY;
    CTarget<CMinMax*> rangeYAlt;
    CString name;
    i32 pointCount = 0;
    std::vector<i32> drawOrder;
    CUIParam* uiParamCount = nullptr;
    CUIParam* uiParamXY = nullptr;
    CUIParam* uiParamX = nullptr;
    CUIParam* uiParamY = nullptr;
    CUIParam* uiParamBw = nullptr;
    CUIParam* uiParamDyn = nullptr;
    CUIParam* uiParamFilterMode = nullptr;
    CUIParam* uiParamPrevFilterMode = nullptr;
    CUIParam* uiParamSel = nullptr;
    CUIParam* uiParamHover = nullptr;
    CUIParam* uiParamReset = nullptr;
    CUIParam* uiParamFreeformDrawing = nullptr;
    CUIParam* uiParamHidePoints = nullptr;
    std::vector<std::unique_ptr<CPointData>> points;
  };

  virtual ~CControlSurfaceStructs() = default;
};

} // namespace kel

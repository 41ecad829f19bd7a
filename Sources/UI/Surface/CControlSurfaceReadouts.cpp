// The control surface's cursor-position readouts: the "curpos-" attributes
// readout views bind to, and the crosshair slots through the readout position.

#include "UI/Surface/CControlSurfaceVisual.h"

#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kel {

namespace {

constexpr f64 kTolerance = 2.22e-16;

// The scale makes the test relative. Callers here pass the value as its own scale, which for a
// finite number is true only at exactly 0.
bool isZeroWithin(f64 v, f64 scale) { return std::fabs(v) <= kTolerance * std::fabs(scale); }

// A value rounded half away from zero to tenths, with one decimal.
CString tenthsText(f64 v) {
  // Adding the half before floor sends ties away from zero on both sides: 0.25 becomes floor(3.0)
  // = 3 and prints "0.3", and -0.25 prints "-0.3".
  const f64 t = v >= 0.0 ? std::floor(v * 10.0 + 0.5) : -std::floor(0.5 - v * 10.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", t / 10.0);
  return CString(text);
}

CString intText(i32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  return CString(text);
}

// A parameter formats its text through its bridge, so callers test this before calling getBridge()
// and otherwise fall back to the range or leave the text empty.
bool bridged(const CUIParam* p) { return p != nullptr && p->getBridge() != nullptr; }

} // namespace

// Interpolates between the range's ends, on logarithms when the range is logarithmic. For 20 to
// 20000, norm 0.5 gives 10010 on a linear range and about 632.5, the geometric mean, on a
// logarithmic one. norm is not clamped here; callers pass 0 to 1 where they derive it from the
// cursor.
f64 CControlSurfaceVisual::mapAxisValue(const CMinMax& range, f64 norm) {
  const f64 min = range.getMin();
  const f64 max = range.getMax();
  const bool isLog = range.isLog();
  // Logarithms need both ends above zero; otherwise the result is min, whatever norm is.
  if (isLog && (min <= 0.0 || max <= 0.0))
    return min;
  // A scale power other than 1 bends norm before the interpolation: power 2 turns 0.25 into 0.5.
  // Power 0 is skipped because its reciprocal does not exist.
  const f64 power = range.getScalePower();
  if (std::fabs(power - 1.0) > kTolerance * (std::fabs(power) + 1.0) && power != 0.0)
    norm = std::pow(norm, 1.0 / power);
  return isLog ? std::exp(std::log(max / min) * norm + std::log(min)) : min + (max - min) * norm;
}

// The posted flag drops before the update runs, so it is down even when the update fails.
CError* CControlSurfaceVisual::onUpdateExportedReadouts() {
  editUpdates().exportedReadoutsPosted = false;
  if (CError* error = updateExportedReadouts())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceVisual::updateExportedReadouts() {
  f64 mouse[2] = {0.0, 0.0};
  getMousePosition(mouse, false, true);
  if (CError* error = updateExportedReadoutsAt(mouse[0], mouse[1]))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Sets an attribute of the readouts; a failure ends the update with the surface's name.
#define KEL_SET(call)                                                                                        \
  if (CError* error = (call))                                                                                \
    return KEL_TRACE_CTX(error, getFullName());

// Fills one CReadout step by step, and the order matters: the segment step may move the position,
// the point step picks record, layer and ranges, and the axis steps then compute the crosshair
// rectangles and the heights that the panel placement reads. A failing attribute stops the update,
// and those already written stay.
CError* CControlSurfaceVisual::updateExportedReadoutsAt(f64 mouseX, f64 mouseY) {
  const CControlSurfaceSettings& s = settings();
  if ((!s.isExportX && !s.isExportY && !s.isExportBw && !s.isExportDyn) || getLayerCount() == 0) {
    clearCrosshairs();
    return nullptr;
  }
  CReadout r;
  r.cx = mouseX;
  r.cy = mouseY;
  // While suppressed, the axis, bandwidth and dynamics texts are not written and keep their last
  // values; the labels and the spectrum are hidden instead.
  r.suppressed = pointer().isMouseOutside || pointer().isRightButtonDown;
  // The floor of 1.1 leaves at least about 0.1, so dividing by w1 or h1 stays finite on a
  // collapsed plot. Taking off one pixel maps the last pixel to 1.0: a plot 401 wide gives w1 =
  // 400.
  r.w1 = std::max(1.1, layout().plotWidth) - 1.0;
  r.h1 = std::max(1.1, layout().plotHeight) - 1.0;
  followSegmentForReadout(r);
  if (!pickReadoutPoint(r)) {
    clearCrosshairs();
    return nullptr;
  }
  // One inactive parameter or range end among the exported ones hides the four readout groups and
  // ends the update, so the hover parameter and the panel's side stay as they were.
  if (!r.suppressed && isReadoutUnusable(r)) {
    for (const char* name :
         {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
      KEL_SET(setAttrInt(CString(name), 1));
    clearCrosshairs();
    return nullptr;
  }
  // Must be set before the axis readouts, which use it to choose between cursor and hint when no
  // point is picked.
  r.noHint = pointer().addPointHintX == 0.0 && pointer().addPointHintY == 0.0;
  if (s.isExportX && !r.suppressed)
    if (CError* error = publishXReadout(r))
      return error;
  if (points().currentPoint().layer >= 0 && points().currentPoint().point >= 0)
    if (const CPointData* current = getPointRecordAt(CPointRef{r.readoutLayer, points().currentPoint().point}))
      KEL_SET(setAttrDouble(CString("curpos-x-norm"), current->valueX));
  if (s.isExportY && !r.suppressed)
    if (CError* error = publishYReadout(r))
      return error;
  if (CError* error = publishValueReadouts(r))
    return error;
  if (CError* error = placeReadoutPanel(r))
    return error;
  KEL_SET(setAttrInt(CString("curpos-hide-labels"), r.suppressed ? 1 : 0));
  KEL_SET(setAttrInt(CString("curpos-hide-spectrum"), r.suppressed ? 1 : 0));
  if (CError* error = publishCurrentBand())
    return error;
  if (CUIParam* hover = r.layer->uiParamHover) {
    // The hover parameter counts from 1, with 0 for no point, so point index 2 is written as 3.
    // Comparing first avoids setting the parameter again on every motion over the same marker.
    const f64 v = static_cast<f64>(r.hasPoint ? r.readoutPoint.point + 1 : 0);
    if (hover->getPlainValue(0, -1)[0] != v)
      hover->setPlainValue(0, -1, CUIParamValue(v, v, v, v));
  }
  setSlotArea(layout().crosshairSlotH, r.rectH);
  setSlotArea(layout().crosshairSlotV, r.rectV);
  return nullptr;
}

void CControlSurfaceVisual::clearCrosshairs() {
  clearSlotArea(layout().crosshairSlotH);
  clearSlotArea(layout().crosshairSlotV);
}

// Replaces r.cx and r.cy with the nearest place on the hovered segment, or with the focus position
// while a segment is dragged. The index is checked against the current list because segments may
// have been rebuilt since the hover was found.
void CControlSurfaceVisual::followSegmentForReadout(CReadout& r) {
  // Over a segment the readout follows the segment, not the cursor.
  if (grab().dragSegment < 0 && pointer().hoveredSegment >= 0 &&
      pointer().hoveredSegment < static_cast<i32>(getSegments().size())) {
    const f64* p = getSegments()[static_cast<size_t>(pointer().hoveredSegment)].points;
    const f64 dx = p[2] - p[0];
    const f64 dy = p[3] - p[1];
    // t is the cursor's projection on the segment, scaled by the squared length d2, so t / d2 runs
    // from 0 to 1 between the ends. From (0, 0) to (10, 0) with the cursor at (4, 3), t is 40, d2
    // is 100 and the readout moves to (4, 0).
    const f64 t = (r.cx - p[0]) * dx + (r.cy - p[1]) * dy;
    const f64 d2 = dx * dx + dy * dy;
    // A cursor before the start takes the start. A segment without length also has t = 0 and ends
    // here, before the division by d2.
    if (isZeroWithin(t, t) || t < 0.0) {
      r.cx = p[0];
      r.cy = p[1];
    } else if (t >= d2) {
      r.cx = p[2];
      r.cy = p[3];
    } else if (isZeroWithin(d2, d2)) {
      r.cx = r.cy = 0.0;
    } else {
      r.cx = p[0] + dx * t / d2;
      r.cy = p[1] + dy * t / d2;
    }
  } else if (grab().dragSegment >= 0) {
    f64 fx = 0.0;
    f64 fy = 0.0;
    // Without a focus position the cursor's own place and height scale remain.
    if (getFocusPosition(fx, fy)) {
      r.cx = fx;
      r.cy = fy;
      // The Y readout now scales by the whole plot height: 300 instead of 299 on a plot 300 high.
      r.h1 = std::max(1.1, layout().plotHeight);
    }
  }
}

// The hovered point comes first; the current point stands in only during a drag. Without a usable
// point the layer is the surface's current one, and the result is false when that layer does not
// exist.
bool CControlSurfaceVisual::pickReadoutPoint(CReadout& r) {
  if (points().hoveredPoint().layer != -1 && points().hoveredPoint().point != -1) {
    r.readoutPoint = points().hoveredPoint();
  } else if (points().currentPoint().layer >= 0 && points().currentPoint().point >= 0 && isDragActive()) {
    r.readoutPoint = points().currentPoint();
    // Dropping the point index during an area selection also makes the layer choice below fall
    // back to the current layer.
    if (gesture().isAreaSelecting)
      r.readoutPoint.point = -1;
  }
  r.record = getPointRecordAt(r.readoutPoint);
  r.hasPoint = r.record != nullptr;
  r.readoutLayer =
      r.readoutPoint.layer >= 0 && r.readoutPoint.point >= 0 ? r.readoutPoint.layer : getCurrentLayer();
  r.layer = getLayer(r.readoutLayer);
  if (r.layer == nullptr)
    return false;
  // A resolved range can be null, so each reader tests it before use.
  r.rangeX = r.layer->rangeX.resolve();
  r.rangeY = r.layer->rangeY.resolve();
  r.rangeYAlt = r.layer->rangeYAlt.resolve();
  return true;
}

// A missing parameter or range does not count as inactive, and the bandwidth parameter matters
// only when a point is picked.
bool CControlSurfaceVisual::isReadoutUnusable(const CReadout& r) const {
  const auto inactive = [](CUIParam* p) { return p != nullptr && !p->checkActivity(); };
  const CLayerData& layer = *r.layer;
  if (settings().isExportX && ((bridged(layer.uiParamXY) && inactive(layer.uiParamXY)) ||
                               (bridged(layer.uiParamX) && inactive(layer.uiParamX)) ||
                               (r.rangeX != nullptr && r.rangeX->hasInactiveEndParam())))
    return true;
  if (settings().isExportY &&
      ((bridged(layer.uiParamXY) && inactive(layer.uiParamXY)) || inactive(layer.uiParamY) ||
       (r.rangeY != nullptr && r.rangeY->hasInactiveEndParam()) ||
       (r.rangeYAlt != nullptr && r.rangeYAlt->hasInactiveEndParam())))
    return true;
  return settings().isExportBw && r.hasPoint && inactive(layer.uiParamBw);
}

// The position comes from the picked point, else from the add-point hint, else from the cursor
// clamped to the plot. With plotX 10, w1 400 and the cursor at 110, xNorm is 0.25.
CError* CControlSurfaceVisual::publishXReadout(CReadout& r) {
  const f64 xNorm = r.hasPoint ? r.record->valueX
                    : r.noHint ? std::clamp((r.cx - layout().plotX) / r.w1, 0.0, 1.0)
                               : pointer().addPointHintX;
  // Going back from the normalised value to pixels puts the line on the point or the hint even
  // when the cursor is elsewhere.
  r.rectV[0] = r.w1 * xNorm + layout().plotX;
  r.rectV[1] = 0.0;
  r.rectV[2] = 1.0;
  r.rectV[3] = layout().areaHeight;
  CString xText;
  // Without an X range the text stays empty, and the note and detune below are derived from this
  // 1.0.
  f64 x = 1.0;
  if (r.rangeX != nullptr) {
    x = mapAxisValue(*r.rangeX, xNorm);
    if (bridged(r.layer->uiParamXY))
      r.layer->uiParamXY->getBridge()->plainValueToText(xText, 0, 0, x);
    else if (bridged(r.layer->uiParamX))
      r.layer->uiParamX->getBridge()->plainValueToText(xText, 0, 0, x);
    else
      xText = CAudioParamConverterFreq::formatFreq(0, x);
  }
  const CNoteName note = frequencyToNoteName(x);
  KEL_SET(setAttrText(CString("curpos-x"), xText));
  KEL_SET(setAttrText(CString("curpos-note"), note.name));
  KEL_SET(setAttrText(CString("curpos-detune"), intText(note.cents)));
  return nullptr;
}

// Works like the X readout with the axis flipped, as normalised y grows upwards: with plotY 20, h1
// 200 and the cursor at 70, yNorm is 0.75 and the line returns to 70.
CError* CControlSurfaceVisual::publishYReadout(CReadout& r) {
  const CPointData* record = r.record;
  // A point's height is its curve value while the curve data is valid, and its own stored value
  // until then.
  const f64 yNorm = r.hasPoint ? (updates().isCurveDataValid ? record->curveValue : record->valueY)
                    : r.noHint ? std::clamp(1.0 - (r.cy - layout().plotY) / r.h1, 0.0, 1.0)
                               : pointer().addPointHintY;
  // For a point of kind 3 the line ignores the value and sits 15 scaled pixels above the bottom of
  // the plot.
  const f64 py = r.hasPoint && record->kind == 3 ? layout().plotY + r.h1 - 15.0 * getUIScale()
                                                 : (1.0 - yNorm) * r.h1 + layout().plotY;
  r.rectH[0] = 0.0;
  r.rectH[1] = py;
  r.rectH[2] = layout().areaWidth;
  r.rectH[3] = 1.0;
  // placeReadoutPanel reads this height later; with no Y readout the list gets no entry from here
  // and the panel keeps its side.
  r.heights.push_back(yNorm);
  const f64 v = positionToNormalized(true, r.readoutLayer, yNorm);
  // Stays empty when there is neither a bridge nor a range, which sets the opacity below to 0. The
  // XY parameter is asked with 1 as first argument for Y, where the X readout passes 0.
  CString yText;
  if (bridged(r.layer->uiParamXY))
    r.layer->uiParamXY->getBridge()->valueToText(yText, 1, 0, v);
  else if (bridged(r.layer->uiParamY))
    r.layer->uiParamY->getBridge()->valueToText(yText, 0, 0, v);
  else if (r.rangeY != nullptr)
    yText = tenthsText(mapAxisValue(*r.rangeY, yNorm));
  const CString altText = altAxisText(r);
  // A drag hides the cursor; the gain is shown then even where it is not otherwise.
  if (!settings().isGainShown && !isDragActive()) {
    KEL_SET(setAttrText(CString("curpos-y"), CString()));
    KEL_SET(setAttrDouble(CString("curpos-y-opacity"), 0.0));
  } else {
    KEL_SET(setAttrText(CString("curpos-y"), yText));
    KEL_SET(setAttrDouble(CString("curpos-y-opacity"), yText.isEmpty() ? 0.0 : 1.0));
  }
  KEL_SET(setAttrText(CString("curpos-y-alt"), altText));
  return nullptr;
}

// Reads the second Y scale at the height of the point or the cursor, measured inside that scale's
// own view, which may have another top and height than the plot. No range or no view gives an
// empty text.
CString CControlSurfaceVisual::altAxisText(const CReadout& r) {
  CView* altView = getScrollerBaseViewYAlt();
  if (r.rangeYAlt == nullptr || altView == nullptr)
    return CString();
  const f64* altArea = altView->getLastArea();
  f64 p = 0.0;
  if (r.hasPoint) {
    // The point's y goes from plot to surface coordinates by adding areaY, then becomes relative
    // to the view by subtracting its top.
    p = (1.0 - r.record->valueY) * r.h1 + layout().plotY + layout().areaY - altArea[1];
  } else {
    f64 inView[2] = {0.0, 0.0};
    altView->getMousePosition(inView, false, true);
    p = inView[1];
  }
  const f64 h = altArea[3] - 1.0;
  // A view one pixel high makes h zero, so the division is skipped. With h 200 and p 50, t is
  // 0.75.
  const f64 t = isZeroWithin(h, h) ? 0.0 : std::clamp(1.0 - p / h, 0.0, 1.0);
  return tenthsText(mapAxisValue(*r.rangeYAlt, t));
}

// No picked point or no bridge yields an empty text, and the matching opacity of 0 hides the field
// rather than leaving an old value visible.
CError* CControlSurfaceVisual::publishValueReadouts(const CReadout& r) {
  auto pointText = [&](CUIParam* p, f64 value) {
    CString text;
    if (r.hasPoint && bridged(p))
      p->getBridge()->valueToText(text, 0, 0, value);
    return text;
  };
  if (settings().isExportBw && !r.suppressed) {
    const CString text = pointText(r.layer->uiParamBw, r.hasPoint ? r.record->valueBw : 0.0);
    KEL_SET(setAttrText(CString("curpos-bw"), text));
    KEL_SET(setAttrDouble(CString("curpos-bw-opacity"), text.isEmpty() ? 0.0 : 1.0));
  }
  if (settings().isExportDyn && !r.suppressed) {
    const CString text = pointText(r.layer->uiParamDyn, r.hasPoint ? r.record->valueDyn : 0.0);
    KEL_SET(setAttrText(CString("curpos-dyn"), text));
    KEL_SET(setAttrDouble(CString("curpos-dyn-opacity"), text.isEmpty() ? 0.0 : 1.0));
  }
  return nullptr;
}

CError* CControlSurfaceVisual::placeReadoutPanel(const CReadout& r) {
  // The panel moves away from the readout line when it would cover it.
  const bool wasBottom = getAttrString("curpos-alignment") == CString("bottom");
  // A fixed panel is moved back to the top if it was at the bottom, and the line's height is then
  // ignored.
  if (settings().isReadoutPositionFixed) {
    if (wasBottom)
      KEL_SET(setAttrText(CString("curpos-alignment"), CString("top")));
    return nullptr;
  }
  bool bottom = wasBottom;
  const f64* clip = getLastClipArea();
  // The side changes only when a line comes within 30 of the clip edge the panel occupies. With a
  // clip from 0 to 300, y = 20 sends a top panel to the bottom, where it stays until y exceeds
  // 270; this gap keeps it from flipping back and forth.
  for (const f64 height : r.heights) {
    const f64 y = (1.0 - height) * layout().areaHeight + layout().areaY;
    if (bottom && y > clip[1] + clip[3] - 30.0)
      bottom = false;
    else if (!bottom && y < clip[1] + 30.0)
      bottom = true;
  }
  if (bottom != wasBottom)
    KEL_SET(setAttrText(CString("curpos-alignment"), CString(bottom ? "bottom" : "top")));
  return nullptr;
}

// Shows one group of values when the current point is on the current layer and the other when it
// is on another layer; without a current point both are hidden. If its marker is not among the
// drawn points, the colour attribute keeps its last value.
CError* CControlSurfaceVisual::publishCurrentBand() {
  bool sameLayer = false;
  bool otherLayer = false;
  if (points().currentPoint().layer >= 0 && points().currentPoint().point >= 0) {
    i32 count = 0;
    i32 maximum = 0;
    KEL_SET(getPointCount(points().currentPoint().layer, count, maximum, -1));
    // An index past the layer's point count is treated like no current point.
    if (points().currentPoint().point < count) {
      sameLayer = points().currentPoint().layer == getCurrentLayer();
      otherLayer = !sameLayer;
    }
  }
  KEL_SET(setAttrInt(CString("curpos-hide-values"), sameLayer ? 0 : 1));
  KEL_SET(setAttrInt(CString("curpos-hide-td-values"), otherLayer ? 0 : 1));
  if (!sameLayer && !otherLayer)
    return nullptr;
  const auto entry =
      std::find_if(getDrawnPoints().begin(), getDrawnPoints().end(),
                   [this](const CDrawnPoint& item) { return item.ref == points().currentPoint(); });
  if (entry == getDrawnPoints().end())
    return nullptr;
  KEL_SET(setAttrText(CString("curpos-active-color"), activeBandColour(*entry)));
  return nullptr;
}

// The hue follows the marker's place across the surface: with areaX 100, a width of 800 and pixelX
// 300 it is 0.25. The width test also guards that division.
CString CControlSurfaceVisual::activeBandColour(const CDrawnPoint& entry) const {
  if (!modes().isColorizedBands || layout().areaWidth <= 0.0 || entry.isNotColourised)
    return entry.colourName;
  f64 rgb[3];
  CColor::hueToRGB(rgb, (entry.pixelX - layout().areaX) / layout().areaWidth);
  i32 c[3];
  colorToRgb255(rgb[0], rgb[1], rgb[2], c);
  char text[16];
  // Masking keeps each channel to two hex digits, so the text is seven characters and fits the
  // buffer.
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0] & 255, c[1] & 255, c[2] & 255);
  return CString(text);
}

#undef KEL_SET

} // namespace kel

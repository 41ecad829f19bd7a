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

bool isZeroWithin(f64 v, f64 scale) { return std::fabs(v) <= kTolerance * std::fabs(scale); }

// A value rounded half away from zero to tenths, with one decimal.
CString tenthsText(f64 v) {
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

bool bridged(const CUIParam* p) { return p != nullptr && p->getBridge() != nullptr; }

} // namespace

f64 CControlSurfaceVisual::mapAxisValue(const CMinMax& range, f64 norm) {
  const f64 min = range.getMin();
  const f64 max = range.getMax();
  const bool isLog = range.isLog();
  if (isLog && (min <= 0.0 || max <= 0.0))
    return min;
  const f64 power = range.getScalePower();
  if (std::fabs(power - 1.0) > kTolerance * (std::fabs(power) + 1.0) && power != 0.0)
    norm = std::pow(norm, 1.0 / power);
  return isLog ? std::exp(std::log(max / min) * norm + std::log(min)) : min + (max - min) * norm;
}

CError* CControlSurfaceVisual::onUpdateExportedReadouts() {
  exportedReadoutsPosted = false;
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

CError* CControlSurfaceVisual::updateExportedReadoutsAt(f64 mouseX, f64 mouseY) {
#define KEL_SET(call)                                                                                                  \
  if (CError* error = (call))                                                                                          \
    return KEL_TRACE_CTX(error, getFullName());

  auto emptyCrosshairs = [this] {
    clearSlotArea(crosshairSlotH);
    clearSlotArea(crosshairSlotV);
  };
  if ((!settings().isExportX && !settings().isExportY && !settings().isExportBw && !settings().isExportDyn) ||
      layers.empty()) {
    emptyCrosshairs();
    return nullptr;
  }

  f64 rectH[4] = {0.0, -1.0, 0.0, 1.0};
  f64 rectV[4] = {-1.0, 0.0, 1.0, 0.0};
  f64 cx = mouseX;
  f64 cy = mouseY;
  const bool suppressed = isMouseOutside || isRightButtonDown;
  const f64 w1 = std::max(1.1, plotWidth) - 1.0;
  f64 h1 = std::max(1.1, plotHeight) - 1.0;

  // Over a segment the readout follows the segment, not the cursor.
  if (gesture().dragSegment < 0 && hoveredSegment >= 0 &&
      hoveredSegment < static_cast<i32>(segments.size())) {
    const f64* p = segments[static_cast<size_t>(hoveredSegment)].points;
    const f64 dx = p[2] - p[0];
    const f64 dy = p[3] - p[1];
    const f64 t = (cx - p[0]) * dx + (cy - p[1]) * dy;
    const f64 d2 = dx * dx + dy * dy;
    if (isZeroWithin(t, t) || t < 0.0) {
      cx = p[0];
      cy = p[1];
    } else if (t >= d2) {
      cx = p[2];
      cy = p[3];
    } else if (isZeroWithin(d2, d2)) {
      cx = cy = 0.0;
    } else {
      cx = p[0] + dx * t / d2;
      cy = p[1] + dy * t / d2;
    }
  } else if (gesture().dragSegment >= 0) {
    f64 fx = 0.0;
    f64 fy = 0.0;
    if (getFocusPosition(fx, fy)) {
      cx = fx;
      cy = fy;
      h1 = std::max(1.1, plotHeight);
    }
  }

  CPointRef readoutPoint = noPoint;
  if (hoveredPoint.layer != -1 && hoveredPoint.point != -1) {
    readoutPoint = hoveredPoint;
  } else if (currentPoint.layer >= 0 && currentPoint.point >= 0 && isDragActive()) {
    readoutPoint = currentPoint;
    if (gesture().isAreaSelecting)
      readoutPoint.point = -1;
  }
  const CPointData* record = getPointRecordAt(readoutPoint);
  const bool hasPoint = record != nullptr;
  const i32 readoutLayer = readoutPoint.layer >= 0 && readoutPoint.point >= 0 ? readoutPoint.layer : currentLayer;
  CLayerData* layer = getLayer(readoutLayer);
  if (layer == nullptr) {
    emptyCrosshairs();
    return nullptr;
  }
  CMinMax* rangeX = layer->rangeX.resolve();
  CMinMax* rangeY = layer->rangeY.resolve();
  CMinMax* rangeYAlt = layer->rangeYAlt.resolve();

  if (!suppressed) {
    auto inactive = [](CUIParam* p) { return p != nullptr && !p->checkActivity(); };
    bool unusable = false;
    if (settings().isExportX)
      unusable = (bridged(layer->uiParamXY) && inactive(layer->uiParamXY)) ||
                 (bridged(layer->uiParamX) && inactive(layer->uiParamX)) ||
                 (rangeX != nullptr && rangeX->hasInactiveEndParam());
    if (settings().isExportY && !unusable)
      unusable = (bridged(layer->uiParamXY) && inactive(layer->uiParamXY)) || inactive(layer->uiParamY) ||
                 (rangeY != nullptr && rangeY->hasInactiveEndParam()) ||
                 (rangeYAlt != nullptr && rangeYAlt->hasInactiveEndParam());
    if (settings().isExportBw && !unusable)
      unusable = hasPoint && inactive(layer->uiParamBw);
    if (unusable) {
      for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
        KEL_SET(setAttrInt(CString(name), 1));
      emptyCrosshairs();
      return nullptr;
    }
  }

  const bool noHint = addPointHintX == 0.0 && addPointHintY == 0.0;
  if (settings().isExportX && !suppressed) {
    const f64 xNorm = hasPoint ? record->valueX : noHint ? std::clamp((cx - plotX) / w1, 0.0, 1.0) : addPointHintX;
    rectV[0] = w1 * xNorm + plotX;
    rectV[1] = 0.0;
    rectV[2] = 1.0;
    rectV[3] = areaHeight;
    CString xText;
    f64 x = 1.0;
    if (rangeX != nullptr) {
      x = mapAxisValue(*rangeX, xNorm);
      if (bridged(layer->uiParamXY))
        layer->uiParamXY->getBridge()->plainValueToText(xText, 0, 0, x);
      else if (bridged(layer->uiParamX))
        layer->uiParamX->getBridge()->plainValueToText(xText, 0, 0, x);
      else
        xText = CAudioParamConverterFreq::formatFreq(0, x);
    }
    const CNoteName note = frequencyToNoteName(x);
    KEL_SET(setAttrText(CString("curpos-x"), xText));
    KEL_SET(setAttrText(CString("curpos-note"), note.name));
    KEL_SET(setAttrText(CString("curpos-detune"), intText(note.cents)));
  }

  if (currentPoint.layer >= 0 && currentPoint.point >= 0)
    if (const CPointData* current = getPointRecordAt(CPointRef{readoutLayer, currentPoint.point}))
      KEL_SET(setAttrDouble(CString("curpos-x-norm"), current->valueX));

  std::vector<f64> heights;
  if (settings().isExportY && !suppressed) {
    const f64 yNorm = hasPoint ? (isCurveDataValid ? record->curveValue : record->valueY)
                               : noHint ? std::clamp(1.0 - (cy - plotY) / h1, 0.0, 1.0)
                                        : addPointHintY;
    const f64 py = hasPoint && record->kind == 3 ? plotY + h1 - 15.0 * getUIScale() : (1.0 - yNorm) * h1 + plotY;
    rectH[0] = 0.0;
    rectH[1] = py;
    rectH[2] = areaWidth;
    rectH[3] = 1.0;
    heights.push_back(yNorm);
    const f64 v = positionToNormalized(true, readoutLayer, yNorm);
    CString yText;
    if (bridged(layer->uiParamXY))
      layer->uiParamXY->getBridge()->valueToText(yText, 1, 0, v);
    else if (bridged(layer->uiParamY))
      layer->uiParamY->getBridge()->valueToText(yText, 0, 0, v);
    else if (rangeY != nullptr)
      yText = tenthsText(mapAxisValue(*rangeY, yNorm));
    CString altText;
    CView* altView = scrollerBaseViewYAlt.resolve();
    if (rangeYAlt != nullptr && altView != nullptr) {
      const f64* altArea = altView->getLastArea();
      f64 p = 0.0;
      if (hasPoint) {
        p = (1.0 - record->valueY) * h1 + plotY + areaY - altArea[1];
      } else {
        f64 inView[2] = {0.0, 0.0};
        altView->getMousePosition(inView, false, true);
        p = inView[1];
      }
      const f64 h = altArea[3] - 1.0;
      const f64 t = isZeroWithin(h, h) ? 0.0 : std::clamp(1.0 - p / h, 0.0, 1.0);
      altText = tenthsText(mapAxisValue(*rangeYAlt, t));
    }
    // A drag hides the cursor; the gain is shown then even where it is not otherwise.
    if (!settings().isGainShown && !isDragActive()) {
      KEL_SET(setAttrText(CString("curpos-y"), CString()));
      KEL_SET(setAttrDouble(CString("curpos-y-opacity"), 0.0));
    } else {
      KEL_SET(setAttrText(CString("curpos-y"), yText));
      KEL_SET(setAttrDouble(CString("curpos-y-opacity"), yText.isEmpty() ? 0.0 : 1.0));
    }
    KEL_SET(setAttrText(CString("curpos-y-alt"), altText));
  }

  auto pointText = [&](CUIParam* p, f64 value) {
    CString text;
    if (hasPoint && bridged(p))
      p->getBridge()->valueToText(text, 0, 0, value);
    return text;
  };
  if (settings().isExportBw && !suppressed) {
    const CString text = pointText(layer->uiParamBw, hasPoint ? record->valueBw : 0.0);
    KEL_SET(setAttrText(CString("curpos-bw"), text));
    KEL_SET(setAttrDouble(CString("curpos-bw-opacity"), text.isEmpty() ? 0.0 : 1.0));
  }
  if (settings().isExportDyn && !suppressed) {
    const CString text = pointText(layer->uiParamDyn, hasPoint ? record->valueDyn : 0.0);
    KEL_SET(setAttrText(CString("curpos-dyn"), text));
    KEL_SET(setAttrDouble(CString("curpos-dyn-opacity"), text.isEmpty() ? 0.0 : 1.0));
  }

  // The panel moves away from the readout line when it would cover it.
  const bool wasBottom = getAttrString("curpos-alignment") == CString("bottom");
  if (settings().isReadoutPositionFixed) {
    if (wasBottom)
      KEL_SET(setAttrText(CString("curpos-alignment"), CString("top")));
  } else {
    bool bottom = wasBottom;
    const f64* clip = getLastClipArea();
    for (const f64 height : heights) {
      const f64 y = (1.0 - height) * areaHeight + areaY;
      if (bottom && y > clip[1] + clip[3] - 30.0)
        bottom = false;
      else if (!bottom && y < clip[1] + 30.0)
        bottom = true;
    }
    if (bottom != wasBottom)
      KEL_SET(setAttrText(CString("curpos-alignment"), CString(bottom ? "bottom" : "top")));
  }

  KEL_SET(setAttrInt(CString("curpos-hide-labels"), suppressed ? 1 : 0));
  KEL_SET(setAttrInt(CString("curpos-hide-spectrum"), suppressed ? 1 : 0));

  bool sameLayer = false;
  bool otherLayer = false;
  if (currentPoint.layer >= 0 && currentPoint.point >= 0) {
    i32 count = 0;
    i32 maximum = 0;
    KEL_SET(getPointCount(currentPoint.layer, count, maximum, -1));
    if (currentPoint.point < count) {
      sameLayer = currentPoint.layer == currentLayer;
      otherLayer = !sameLayer;
    }
  }
  KEL_SET(setAttrInt(CString("curpos-hide-values"), sameLayer ? 0 : 1));
  KEL_SET(setAttrInt(CString("curpos-hide-td-values"), otherLayer ? 0 : 1));
  if (sameLayer || otherLayer) {
    const auto entry = std::find_if(drawnPoints.begin(), drawnPoints.end(),
                                    [this](const CDrawnPoint& item) { return item.ref == currentPoint; });
    if (entry != drawnPoints.end()) {
      CString colour = entry->colourName;
      if (isColorizedBands && areaWidth > 0.0 && !entry->isNotColourised) {
        f64 rgb[3];
        CColor::hueToRGB(rgb, (entry->pixelX - areaX) / areaWidth);
        i32 c[3];
        colorToRgb255(rgb[0], rgb[1], rgb[2], c);
        char text[16];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0] & 255, c[1] & 255, c[2] & 255);
        colour = CString(text);
      }
      KEL_SET(setAttrText(CString("curpos-active-color"), colour));
    }
  }
  if (CUIParam* hover = layer->uiParamHover) {
    const f64 v = static_cast<f64>(hasPoint ? readoutPoint.point + 1 : 0);
    if (hover->getPlainValue(0, -1)[0] != v)
      hover->setPlainValue(0, -1, CUIParamValue(v, v, v, v));
  }
  setSlotArea(crosshairSlotH, rectH);
  setSlotArea(crosshairSlotV, rectV);
  return nullptr;
#undef KEL_SET
}

} // namespace kel

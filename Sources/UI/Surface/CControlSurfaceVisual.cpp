/*
 * Turns the layers' normalised points into pixel geometry for drawing and hit tests. An area
 * change stores the view rectangle, derives the plot rectangle inside it and rebuilds the markers,
 * segments and sliders; the number labels and the slider hairlines are then fitted to that result.
 * The shared state is the layout record and the slider tables, which addSlider fills and the
 * hairlines and findSliderAt read up to sliderCount. Marker positions and hit rectangles are
 * relative to the view, while pixelX and pixelY include the view's origin.
 */
#include "UI/Surface/CControlSurfaceVisual.h"

#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CRuler.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Positions are rounded to 1/128 pixel first, then to a whole pixel.
f64 round128(f64 x) {
  // The first step can change the result: 10.499 becomes 1344 / 128 = 10.5 and then 11, where
  // rounding it directly would give 10.
  return roundHalfAway(x * 128.0) / 128.0;
}
bool inUnit(f64 v) { return v > -1e-5 && v < 1.00001; }

} // namespace

CControlSurfaceVisual::~CControlSurfaceVisual() = default;

CError* CControlSurfaceVisual::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  editLayout().areaX = total[0];
  editLayout().areaY = total[1];
  editLayout().areaWidth = total[2];
  editLayout().areaHeight = total[3];
  // The order matters: markers are placed inside the plot rectangle, and the hairlines read the
  // slider count and rectangles that the marker rebuild writes.
  computePlotArea(total[2], total[3]);
  if (CError* error = updatePointMarkers())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = updateSliderHairlines())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Keeps one hairline view with two rulers per slider. Surplus views are dropped from the back and
// absent ones appended, so view i belongs to slider i of the tables.
CError* CControlSurfaceVisual::updateSliderHairlines() {
  if (!modes().isSliderMode)
    return nullptr;
  auto rulerPath = [](const CString& view, const char* ruler) {
    CString path(view);
    path.append(ruler);
    return path;
  };
  bool changed = false;
  while (static_cast<i32>(sliderHairlineViews_.size()) > layout().sliderCount) {
    CTarget<CView*>& last = *sliderHairlineViews_.back();
    // The path is taken while the view still exists, since it is the key for finding the view's
    // two rulers in the shared ruler list.
    const CString full = last.getFullPath();
    for (const char* name : {".ruler1", ".ruler2"}) {
      const CString path = rulerPath(full, name);
      const auto it = std::find_if(editRulers().begin(), editRulers().end(),
                                   [&path](const auto& ruler) { return ruler->getDefaultPath() == path; });
      if (it != editRulers().end())
        editRulers().erase(it);
    }
    if (CView* view = last.resolve())
      view->requestReleaseBridged();
    sliderHairlineViews_.pop_back();
    changed = true;
  }
  const f64 scale = getUIScale();
  while (static_cast<i32>(sliderHairlineViews_.size()) < layout().sliderCount) {
    const i32 n = static_cast<i32>(sliderHairlineViews_.size());
    CAttrMap attrs;
    attrs.findOrInsert(CString("min-max"))->value.setText(getAttrString("min-max"));
    attrs.findOrInsert(CString("ruler-stepping"))->value.setText(getAttrString("ruler-stepping"));
    // Slider rectangles are in scaled pixels and the attribute is not: a width of 40 at scale 2 is
    // passed as 20.
    attrs.findOrInsert(CString("width"))->value.setDouble(sliderRects_[n][2] / scale);
    CView* view = nullptr;
    const CString tag = getAttrString("hairlines-tag");
    if (CError* error = createChild(view, tag, CString("hairlines"), hasRuntimeTemplate(tag), nullptr, &attrs))
      return KEL_TRACE_CTX(error, getFullName());
    auto ref = std::make_unique<CTarget<CView*>>();
    ref->bind(this, view->getFullName(), CString(), nullptr, CString());
    ref->setRequired(true);
    sliderHairlineViews_.push_back(std::move(ref));
    for (const char* name : {".ruler1", ".ruler2"}) {
      auto ruler = std::make_unique<CTarget<CRuler*>>();
      ruler->bind(this, rulerPath(view->getFullName(), name), CString(), nullptr, CString());
      editRulers().push_back(std::move(ruler));
    }
    changed = true;
  }
  // New rulers have no coordinate range yet, and computePlotArea skips the ranges when the plot
  // has not changed, so they are set here.
  if (changed)
    updateRulerRanges();
  // Moves each hairline view to its slider on every call. The pixel position includes the view's
  // origin, which is taken off again: pixel 300, origin 100 and width 40 give a left border of
  // 180.
  for (i32 i = 0; i < static_cast<i32>(sliderHairlineViews_.size()); ++i)
    if (CView* view = sliderHairlineViews_[static_cast<size_t>(i)]->resolve())
      if (CViewArea* area = view->getArea())
        area->setOuterBorderLeft(sliderPixels_[i][0] - layout().areaX - sliderRects_[i][2] / 2);
  return nullptr;
}

// Outside slider mode the plot fills the view. In slider mode it is inset by half the largest
// handle, so that handles at the ends of their travel stay inside. Two vertical sliders with 30 by
// 20 handles in a 400 by 200 view give a plot of 370 by 180 at (15, 10).
void CControlSurfaceVisual::computePlotArea(f64 width, f64 height) {
  f64 mx = 0.0;
  f64 my = 0.0;
  if (modes().isSliderMode && getLayerCount() > 0) {
    bool marginX = false;
    bool marginY = false;
    f64 halfW = 0.0;
    f64 halfH = 0.0;
    for (const auto& layer : points().layers()) {
      // With two or more points the handles are also spread across the other axis, so that axis
      // needs a margin too. A lone vertical slider gets none at the sides.
      if (layer->pointCount >= 2) {
        if (layer->isVertical)
          marginX = true;
        else
          marginY = true;
      }
      for (i32 i = 0; i < layer->pointCount; ++i) {
        f64 w = 0.0;
        f64 h = 0.0;
        getImageSize(layer->isVertical ? 100 : 200, true, w, h, true);
        // The comparisons must come before halfW and halfH are raised below; afterwards they could
        // not be true.
        if (!layer->isVertical && w / 2 > halfW)
          marginX = true;
        if (layer->isVertical && h / 2 > halfH)
          marginY = true;
        halfW = std::max(halfW, w / 2);
        halfH = std::max(halfH, h / 2);
      }
    }
    mx = marginX ? halfW : 0.0;
    my = marginY ? halfH : 0.0;
  }
  const f64 x = mx;
  const f64 y = my;
  // The lower bound keeps the plot size positive when the margins take up the whole view.
  const f64 w = std::max(width - 2 * mx, 0.001);
  const f64 h = std::max(height - 2 * my, 0.001);
  // An unchanged plot returns here, which spares every ruler a new layout request.
  if (nearlyEqualShort(x, layout().plotX) && nearlyEqualShort(y, layout().plotY) &&
      nearlyEqualShort(w, layout().plotWidth) && nearlyEqualShort(h, layout().plotHeight))
    return;
  editLayout().plotX = x;
  editLayout().plotY = y;
  editLayout().plotWidth = w;
  editLayout().plotHeight = h;
  updateRulerRanges();
}

void CControlSurfaceVisual::updateRulerRanges() {
  for (auto& ref : editRulers()) {
    CRuler* ruler = ref->resolve();
    if (ruler == nullptr)
      continue;
    // A scale's start is the end that shows its maximum: the top of a
    // vertical ruler, the right of a horizontal one (frequencies rise to
    // the right).
    const bool vertical = ruler->isVerticalRuler();
    const f64 start = vertical ? layout().plotY : layout().plotX;
    // The range ends on the last pixel, hence the - 1. A plot at 0 that is 400 wide runs a
    // horizontal ruler from 399 (start) to 0 (end).
    const f64 end = start + (vertical ? layout().plotHeight : layout().plotWidth) - 1;
    ruler->scale.coordStart = vertical ? start : end;
    ruler->scale.coordEnd = vertical ? end : start;
    ruler->isCoordRangeFromView = true;
    if (CViewArea* area = ruler->getArea(); area != nullptr && area->solver() != nullptr)
      area->solver()->queueUpdate(area);
  }
}

// Rebuilds the drawn points, segments and sliders from scratch, then brings the labels up to date.
// The former slider count is kept so that listeners hear only of a real change.
CError* CControlSurfaceVisual::updatePointMarkers() {
  const i32 previousSliders = layout().sliderCount;
  editLayout().sliderCount = 0;
  clearMarkerItems();
  const f64 scale = getUIScale();
  // Layers are added from last to first. Where sliders overlap, findSliderAt therefore picks the
  // one from the layer with the higher index.
  for (i32 l = getLayerCount() - 1; l >= 0; --l) {
    CLayerData& layer = *getLayer(l);
    CColorSwatch* swatch = layer.colorSwatch.resolve();
    // The swatch is required before visibility is tested, so a hidden layer without one also ends
    // the update with an error.
    if (swatch == nullptr)
      swatch = getColorSwatch();
    if (swatch == nullptr)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CControlSurfaceVisual_updatePointMarkers_NoColorSwatch Unable to locate color swatch");
    if (!layer.isVisible)
      continue;
    for (size_t k = 0; k < layer.drawOrder.size(); ++k) {
      // k is the place in the draw order and p the point's slot. End points and segments go by k,
      // ui-param elements by p.
      const i32 p = layer.drawOrder[k];
      const CPointData& point = *getPointRecord(layer, p);
      CDrawnPoint item;
      item.ref = CPointRef{l, p};
      const bool isAnchor = point.kind == 3;
      // A plain point uses image 0 and an anchor image 30; slider handles use 100 (vertical) or
      // 200 (horizontal).
      item.imageIndex = modes().isSliderMode ? (layer.isVertical ? 100 : 200) : point.kind * 10;
      f64 w = 0.0;
      f64 h = 0.0;
      getImageSize(item.imageIndex, true, w, h, true);
      // From here on w and h only size the hit rectangle. A 40 pixel anchor image shrinks to 34
      // and then to 23.8.
      if (!modes().isSliderMode) {
        w *= 0.85;
        h *= 0.85;
      } else if (layer.isVertical) {
        w *= 0.65;
      } else {
        h *= 0.65;
      }
      if (isAnchor) {
        w *= 0.7;
        h *= 0.7;
      }
      // The test uses the unclamped position, while the marker below is drawn clamped. A point
      // outside the plot thus sits on its edge with isInRange false.
      item.isInRange = updates().isCurveDataValid ? inUnit(point.posX) && inUnit(point.curveValue)
                                                  : inUnit(point.posX) && inUnit(point.posY);
      if (settings().isSimpleXyParamMode && (k == 0 || k + 1 == layer.drawOrder.size())) {
        item.isEndPoint = true;
        w *= 1.3;
        h *= 1.3;
      }
      const f64 v = updates().isCurveDataValid ? point.curveValue : point.valueY;
      // The - 1 puts x = 1 on the plot's last pixel column. y is flipped because pixels count
      // downwards: a value of 0.25 in a plot 200 high lies 150 below its top.
      f64 x = std::clamp(point.valueX, 0.0, 1.0) * (layout().plotWidth - 1) + layout().plotX;
      f64 y = (1.0 - std::clamp(v, 0.0, 1.0)) * layout().plotHeight + layout().plotY;
      if (isAnchor) {
        item.drawBandLine = true;
        // An anchor with a fixed y ignores its value and stays 15 scaled pixels above the plot's
        // bottom.
        if (point.isFixedY)
          y = layout().plotY + layout().plotHeight - 15.0 * scale;
      }
      item.colourName = swatch->getColorName(point.colorIndex);
      if (layer.uiParamFilterMode != nullptr &&
          nearlyEqualShort(layer.uiParamFilterMode->getPlainValue(p)[0], 0.0)) {
        // A band that is switched off takes the swatch's first colour.
        item.colourName = swatch->getColorName(0);
        item.isNotColourised = true;
      }
      x = round128(x);
      y = round128(y);
      item.x = x;
      item.y = y;
      item.pixelX = static_cast<i32>(roundHalfAway(x + layout().areaX));
      item.pixelY = static_cast<i32>(roundHalfAway(y + layout().areaY));
      item.hitRect[0] = x - w / 2;
      item.hitRect[1] = y - h / 2;
      item.hitRect[2] = w;
      item.hitRect[3] = h;
      sliderAxisVertical_ = layer.isVertical;
      // Must follow the position fields above, which addSlider copies. Points of layers that are
      // not editable are drawn but get no slider.
      if (modes().isSliderMode && layer.isEditable)
        addSlider(layer, l, p, item);
      addDrawnPoint(item);
      // Joins each point to the next one in draw order, so the last point starts no segment. The
      // ends come from the points' own values, without the pixel rounding of the markers.
      if (layer.isDragSegments && k + 1 < layer.drawOrder.size() && isValidPoint({l, layer.drawOrder[k + 1]})) {
        const i32 q = layer.drawOrder[k + 1];
        const CPointData& next = *getPointRecord(layer, q);
        CSegment segment;
        segment.colorSlot = layer.isEditable ? 2 : 3;
        segment.first = CPointRef{l, p};
        segment.second = CPointRef{l, q};
        segment.points[0] = point.valueX * (layout().plotWidth - 1) + layout().plotX;
        segment.points[1] = (1.0 - point.valueY) * layout().plotHeight + layout().plotY;
        segment.points[2] = next.valueX * (layout().plotWidth - 1) + layout().plotX;
        segment.points[3] = (1.0 - next.valueY) * layout().plotHeight + layout().plotY;
        addSegment(segment);
      }
    }
  }
  // Labels are matched to drawn points by index, so the list has to be complete first.
  if (CError* error = updatePointNumberLabels())
    return KEL_TRACE_CTX(error, getFullName());
  if (layout().sliderCount != previousSliders)
    if (CError* error = notifyListeners(CString("slider-count-changed"), kNotifyDirect))
      return KEL_TRACE_CTX(error, getFullName());
  postExportedReadoutsUpdate();
  return nullptr;
}

CError* CControlSurfaceVisual::updatePointNumberLabels() {
  if (settings().maxPointNumberShown <= 0)
    return nullptr;
  const CString tag = getAttrString("point-num-tag");
  // The pool of labels grows to the largest number of points drawn so far and is not shrunk here.
  // With five labels and three points, the last two get an empty text and are hidden below.
  while (pointNumberLabels_.size() < getDrawnPoints().size()) {
    CView* view = nullptr;
    if (CError* error = createChild(view, tag, CString("point-num"), hasRuntimeTemplate(tag), nullptr, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
    auto ref = std::make_unique<CTarget<CView*>>();
    ref->bind(this, view->getFullName(), CString(), nullptr, CString());
    pointNumberLabels_.push_back(std::move(ref));
  }
  for (size_t i = 0; i < pointNumberLabels_.size(); ++i) {
    CView* view = pointNumberLabels_[i]->resolve();
    if (view == nullptr)
      continue;
    const CString text =
        i < getDrawnPoints().size() ? getPointNumberLabel(getDrawnPoints()[i].ref) : CString();
    if (text.isEmpty()) {
      if (CError* error = view->setAttrInt(CString("is-hidden"), 1))
        return KEL_TRACE_CTX(error, getFullName());
      continue;
    }
    if (CError* error = view->setAttrText(CString("title"), text))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = view->setAttrInt(CString("is-hidden"), 0))
      return KEL_TRACE_CTX(error, getFullName());
    // The label's borders are relative to the view, so the origin contained in pixelX and pixelY
    // is taken off.
    if (CViewArea* area = view->getArea()) {
      area->setOuterBorderLeft(getDrawnPoints()[i].pixelX - layout().areaX);
      area->setOuterBorderTop(getDrawnPoints()[i].pixelY - layout().areaY);
    }
  }
  return nullptr;
}

// Takes view coordinates and returns the first slider hit, or (-1, -1). The right and bottom edges
// are excluded, so sliders that touch do not both claim the shared edge.
CPointRef CControlSurfaceVisual::findSliderAt(f64 x, f64 y) const {
  for (i32 i = 0; i < layout().sliderCount; ++i) {
    const f64* r = sliderRects_[i];
    if (x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3])
      return sliderPoints_[i];
  }
  return CPointRef{};
}

void CControlSurfaceVisual::addSlider(const CLayerData& layer, i32 layerIndex, i32 point, const CDrawnPoint& item) {
  // The tables end at kMaxSliders; further points get no slider.
  if (layout().sliderCount >= kMaxSliders)
    return;
  const i32 n = layout().sliderCount;
  const i32 base = layer.isVertical ? 100 : 200;
  sliderPoints_[n] = CPointRef{layerIndex, point};
  f64 endW = 0.0;
  f64 endH = 0.0;
  f64 startW = 0.0;
  f64 startH = 0.0;
  // The caps at the two ends have their own images: 104 and 102 for a vertical slider, 204 and 202
  // for a horizontal one.
  getImageSize(base + 4, true, endW, endH, true);
  getImageSize(base + 2, true, startW, startH, true);
  f64* rect = sliderRects_[n];
  CSlider& slider = sliders_[n];
  slider.baseImage = base;
  sliderPixels_[n][0] = item.pixelX;
  sliderPixels_[n][1] = item.pixelY;
  f64 slotRect[4];
  if (layer.isVertical) {
    rect[0] = item.x - startW / 2;
    rect[1] = layout().plotY;
    // Rounding the half first makes the width an even whole number: a cap 21 wide gives 2 * 11 =
    // 22.
    rect[2] = 2 * roundHalfAway(startW / 2);
    rect[3] = layout().plotHeight;
    slider.endX = slider.startX = item.pixelX;
    slider.endY = static_cast<i32>(roundHalfAway(layout().areaY + layout().plotY + layout().plotHeight));
    slider.startY = static_cast<i32>(roundHalfAway(layout().areaY + layout().plotY));
    slotRect[0] = 0.0;
    // The slot runs between the centres of the caps and spans the whole view crosswise. A plot at
    // 10 that is 180 high, with caps of 20 (start) and 30 (end), gives a slot from 20 to 175.
    slotRect[1] = layout().plotY + startH / 2;
    slotRect[2] = layout().areaWidth;
    slotRect[3] = layout().plotHeight - (startH + endH) / 2;
  } else {
    rect[0] = layout().plotX;
    rect[1] = item.y - startH / 2;
    rect[2] = layout().plotWidth;
    rect[3] = 2 * roundHalfAway(startH / 2);
    slider.endX = static_cast<i32>(roundHalfAway(layout().areaX + layout().plotX + layout().plotWidth));
    slider.startX = static_cast<i32>(roundHalfAway(layout().areaX + layout().plotX));
    slider.endY = slider.startY = item.pixelY;
    slotRect[0] = layout().plotX + startW / 2;
    slotRect[1] = 0.0;
    slotRect[2] = layout().plotWidth - (startW + endW) / 2;
    slotRect[3] = layout().areaHeight;
  }
  // An entry that already has a slot keeps it, so a rebuild moves the slot instead of adding
  // another.
  if (slider.slot < 0)
    slider.slot = addSlot();
  setSlotArea(slider.slot, slotRect);
  // Raised last, since the count is also the index of the entry being filled.
  ++editLayout().sliderCount;
}

} // namespace kel

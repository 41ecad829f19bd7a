// The control surface's draw list: built on the user-interface thread before
// a frame (prepareDraw), replayed by the render jobs (draw), which only read
// it.

#include "UI/Surface/CControlSurfaceVisual.h"

#include "Core/CLog.h"
#include "Other/Graphics/CBrush.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWindowRendererThread.h"

#include <cmath>

namespace kel {

namespace {

// Puts a colour name in force on the table and leaves it there, so it also applies to items added
// later until the next switch. Without a table nothing happens.
void switchColourName(CViewColorTable* table, const CString& name) {
  if (table != nullptr)
    table->setPrefix(name);
}

} // namespace

// Queues an image and asks for its layers at once. The table's current colour name is the one that
// counts, so callers switch the name before this call and not after it. The tint is passed on here
// and the item keeps only whether there was one.
void CControlSurfaceVisual::addImageItem(i32 index, i32 x, i32 y, i32 slot, bool repeatX, bool repeatY,
                                         const CColor* tint, f64 opacity) {
  auto item = std::make_unique<CDrawItem>();
  item->kind = CDrawItem::kImage;
  item->x = x;
  item->y = y;
  item->slot = slot;
  item->repeatX = repeatX;
  item->repeatY = repeatY;
  item->imageIndex = index;
  item->imageOpacity = opacity;
  item->isTinted = tint != nullptr;
  requestImageLayers(item->images, index, true, 255, tint, opacity);
  drawList_.push_back(std::move(item));
}

// The colour is a slot number that draw looks up, not a colour value, and the opacity stays at the
// item's default.
void CControlSurfaceVisual::addSlotFill(i32 slot, i32 colour) {
  auto item = std::make_unique<CDrawItem>();
  item->kind = CDrawItem::kSlotFill;
  item->slot = slot;
  item->colour = colour;
  drawList_.push_back(std::move(item));
}

void CControlSurfaceVisual::addPolylineItem(const f64* points, i32 count, const CBrush* brush, i32 colour, u32 opacity,
                                            f64 factor) {
  auto item = std::make_unique<CDrawItem>();
  item->kind = CDrawItem::kPolyline;
  item->points.assign(points, points + 2 * count);
  item->brush = brush;
  item->colour = colour;
  item->opacity = opacity;
  item->lineFactor = factor;
  // The fill points into the item's own vector, so this must follow the assign and the vector must
  // not be resized later. Moving the unique_ptr into the list leaves the buffer where it is.
  item->fill.points = item->points.data();
  item->fill.count = static_cast<u32>(count);
  item->fill.brush = brush;
  item->fill.opacity = static_cast<f64>(opacity) / 255.0 * factor;
  prepareFill(item->fill, brush == nullptr, false, false, false, 1.35, 0.85, 1.0);
  drawList_.push_back(std::move(item));
}

// Gives the hue at a pixel's position across the area, matched in luminance to table slot 6, or
// null for no tint. With areaX 100 and a width of 400, pixel 200 gives hue 0.25. The result lives
// in the cache entry, so it is valid only while that entry stays in place.
const CColor* CControlSurfaceVisual::bandTint(CLuminanceMatch& cache, f64 pixelX) {
  if (!modes().isColorizedBands || layout().areaWidth <= 0.0)
    return nullptr;
  f64 rgb[3];
  CColor::hueToRGB(rgb, (pixelX - layout().areaX) / layout().areaWidth);
  CViewColorTable* table = getColorTable();
  const CColor* target = table != nullptr ? table->getSlotColor(6) : nullptr;
  matchColorLuminance(cache, rgb[0], rgb[1], rgb[2], target, false);
  return &cache.result;
}

// While an area is being dragged out, markers inside it light up as a preview, provided their
// layer is active, shows its points and is editable or the marker is already selected. The current
// point lights up regardless. A zoom rectangle selects nothing, so it gives no preview.
bool CControlSurfaceVisual::isMarkerHighlighted(const CDrawnPoint& marker) const {
  const bool inSelection = selection() != nullptr && selection()->isSelected(marker.ref);
  const bool isCurrent = marker.ref == points().currentPoint();
  if (gesture().isAreaSelecting && !gesture().isZoomSelecting && isInsideAreaRect(marker.x, marker.y)) {
    const CLayerData* layer = getLayer(marker.ref.layer);
    return isCurrent ||
           (layer != nullptr && !layer->isInactive && !layer->isPointsHidden && (layer->isEditable || inSelection));
  }
  return inSelection || isCurrent;
}

// Rebuilds the list in paint order, since draw replays it from front to back and later items cover
// earlier ones. Derived data is refreshed first because the content test and the items read it.
// The list is cleared before the early return, so a false result leaves it empty.
bool CControlSurfaceVisual::prepareDraw() {
  refreshDerivedData();
  drawList_.clear();
  if (!hasDrawContent())
    return false;
  const bool hideOthers = modes().isBandHidingEnabled && isDragActive() && !gesture().isAreaSelecting;
  CViewColorTable* table = getColorTable();
  // A copy, because the steps below overwrite the table's prefix and it has to be put back at the
  // end.
  const CString ownColourName = table != nullptr ? table->prefix : CString();
  if (modes().isSliderMode)
    addSliderPits(table);
  else
    addLineItems();
  addMarkerItems(table, hideOthers);
  addAddBandHint(table);
  if (!modes().isSliderMode)
    addHighlightItems(table, hideOthers);
  if (gesture().isAreaSelecting)
    addAreaRectItems();
  // The fills and lines read their slots at draw time: from the surface's own entries.
  switchColourName(table, ownColourName);
  if (table != nullptr)
    table->update();
  return true;
}

void CControlSurfaceVisual::refreshDerivedData() {
  // Their failures must not stop the frame.
  if (updates().markersDirty) {
    // The flag falls before the update runs, so a failing update is logged once and not repeated
    // each frame until something marks the markers dirty again.
    editUpdates().markersDirty = false;
    logAndDestroyError(updatePointMarkers());
  }
  // A one-time skip: it drops a point update requested up to now, including one raised by the
  // marker update above, and then resets itself.
  if (skipGraphPointUpdate_) {
    skipGraphPointUpdate_ = false;
    editUpdates().needsPointUpdate = false;
  }
  if (updates().needsPointUpdate) {
    editUpdates().needsPointUpdate = false;
    logAndDestroyError(updateCurrentGraphPoint(false));
  }
  selectSelectionSet();
  if (selection() != nullptr)
    selection()->applyPendingCurrentPoint();
  logAndDestroyError(updateCursorDbDelta());
}

// A true result means only that something may be drawn. Simple-xy mode passes, for example, even
// when the layer has no bound parameter and no horizon line is added.
bool CControlSurfaceVisual::hasDrawContent() const {
  return modes().isSliderMode || gesture().isAreaSelecting || !getSegments().empty() ||
         settings().isSimpleXyParamMode || !getDrawnPoints().empty() || modes().isCrosshairShown;
}

// Each slider takes three consecutive images. With a base image of 100, image 102 goes to the
// start, 103 into the slider's own slot and 104 to the end.
void CControlSurfaceVisual::addSliderPits(CViewColorTable* table) {
  switchColourName(table, CString("CSSliderBarPit"));
  for (i32 i = 0; i < layout().sliderCount; ++i) {
    const CSlider& s = sliders_[i];
    addImageItem(s.baseImage + 2, s.startX, s.startY, 1, false, false, nullptr, 1.0);
    addImageItem(s.baseImage + 3, s.startX, s.startY, s.slot, false, false, nullptr, 1.0);
    addImageItem(s.baseImage + 4, s.endX, s.endY, 1, false, false, nullptr, 1.0);
  }
}

void CControlSurfaceVisual::addLineItems() {
  const f64 scale = getUIScale();
  if (modes().isCrosshairShown && !pointer().isRightButtonDown) {
    addSlotFill(layout().crosshairSlotH, 4);
    addSlotFill(layout().crosshairSlotV, 4);
  }
  if (settings().isDrawSegments) {
    // Segment ends are relative to the area, so its origin is added. The hovered segment gets its
    // own brush size, except while its ends are marked as changed.
    for (i32 i = 0; i < static_cast<i32>(getSegments().size()); ++i) {
      const CSegment& segment = getSegments()[static_cast<size_t>(i)];
      const f64 size = i == pointer().hoveredSegment && !pointer().segmentEndsChanged
                           ? settings().brushSizeHoveredSegment
                           : settings().brushSizeSegment;
      const f64 points[4] = {segment.points[0] + layout().areaX, segment.points[1] + layout().areaY,
                             segment.points[2] + layout().areaX, segment.points[3] + layout().areaY};
      addPolylineItem(points, 2, CBrush::getShared(size * scale), segment.colorSlot, 255, 1.0);
    }
    return;
  }
  if (!settings().isSimpleXyParamMode)
    return;
  // The horizon line of a simple-xy curve.
  const CLayerData* layer = getLayer(getCurrentLayer());
  if (layer != nullptr && layer->uiParamXY != nullptr && layer->uiParamXY->getBridge() != nullptr) {
    // Half way down the plot: areaY 50, plotY 10 and plotHeight 200 give 160.
    const f64 y = layout().areaY + layout().plotY + layout().plotHeight * 0.5;
    const f64 points[4] = {layout().areaX + layout().plotX, y,
                           layout().areaX + layout().plotX + layout().plotWidth, y};
    addPolylineItem(points, 2, CBrush::getShared(settings().brushSizeHorizonSegment * scale), 2, 255, 1.0);
  }
}

void CControlSurfaceVisual::addMarkerItems(CViewColorTable* table, bool hideOthers) {
  // One cache entry per marker index. The vector grows before the loop, since growing it inside
  // would invalidate tints already handed out, and it never shrinks here.
  if (luminanceCache_.size() < getDrawnPoints().size())
    luminanceCache_.resize(getDrawnPoints().size());
  for (size_t m = 0; m < getDrawnPoints().size(); ++m) {
    const CDrawnPoint& marker = getDrawnPoints()[m];
    const CLayerData* layer = getLayer(marker.ref.layer);
    if (layer == nullptr || layer->isFreeformDrawing || layer->isPointsHidden)
      continue;
    if (hideOthers && !isMarkerHighlighted(marker))
      continue;
    if (marker.drawBandLine)
      addBandLine(m, marker);
    addMarkerItem(table, m, marker, *layer);
  }
}

void CControlSurfaceVisual::addBandLine(size_t m, const CDrawnPoint& marker) {
  // Slots are made on demand and kept for later frames, one per marker index. If marker 3 is the
  // first with a band line, four slots are added.
  while (bandLineSlots_.size() <= m)
    bandLineSlots_.push_back(addSlot());
  // A column one unit wide over the full area height, with x relative to the area: pixelX 150 and
  // areaX 100 give 50.
  const f64 line[4] = {static_cast<f64>(marker.pixelX) - layout().areaX, 0.0, 1.0, layout().areaHeight};
  setSlotArea(bandLineSlots_[m], line);
  addSlotFill(bandLineSlots_[m], 5);
}

void CControlSurfaceVisual::addMarkerItem(CViewColorTable* table, size_t m, const CDrawnPoint& marker,
                                          const CLayerData& layer) {
  const bool isHeld = points().isHeld(marker.ref);
  CString colourName = marker.colourName;
  // A pressed button gives the hover colours to the markers of every active, editable layer, not
  // just the one under the mouse.
  if ((pointer().isMouseDown && layer.isEditable && !layer.isInactive) || isHeld)
    colourName.append("_Hover");
  switchColourName(table, colourName);
  i32 image = marker.imageIndex;
  if (modes().isSliderMode) {
    const bool inSelection = selection() != nullptr && selection()->isSelected(marker.ref);
    if (!inSelection && !modes().isShadowHidden) {
      // The shadow is queued before its marker so that it lies beneath, and the marker's colour
      // name is restored for the image that follows.
      switchColourName(table, CString("Shadow"));
      addImageItem(image + 5, marker.pixelX, marker.pixelY, 1, false, false, nullptr, 1.0);
      switchColourName(table, colourName);
    }
    if (inSelection)
      image += 1;
  } else if (image < 10) {
    // Only images 0 to 9 have these variants. Image 3 becomes 303 when highlighted under band
    // hiding, otherwise 403 for an end point.
    if (modes().isBandHidingEnabled && isMarkerHighlighted(marker))
      image += 300;
    else if (marker.isEndPoint)
      image += 400;
  }
  // The two reductions multiply: an out-of-range marker on an inactive layer is drawn at 0.25 *
  // 0.5 = 0.125.
  f64 opacity = layer.isInactive ? 0.25 : 1.0;
  if (!marker.isInRange && !modes().isSliderMode)
    opacity *= 0.5;
  const CColor* tint = marker.isNotColourised ? nullptr : bandTint(luminanceCache_[m], marker.pixelX);
  addImageItem(image, marker.pixelX, marker.pixelY, 1, false, false, tint, opacity);
}

void CControlSurfaceVisual::addAddBandHint(CViewColorTable* table) {
  // Both hint coordinates at zero stand for no hint, which is how onMouseExit removes it.
  if (!settings().isSnapAddBand || (pointer().addPointHintX == 0.0 && pointer().addPointHintY == 0.0) ||
      pointer().isMouseDown)
    return;
  // The hint is a fraction of the plot, with y counted upwards. With areaX 100, plotX 10 and
  // plotWidth 401, a hint of 0.5 lands on x 310.
  const i32 x = roundHalfAwayToInt(layout().areaX + pointer().addPointHintX * (layout().plotWidth - 1) +
                                   layout().plotX);
  const i32 y = roundHalfAwayToInt(layout().areaY + (1.0 - pointer().addPointHintY) * layout().plotHeight +
                                   layout().plotY);
  switchColourName(table, CString("CSPoint"));
  addImageItem(0, x, y, 1, false, false, bandTint(addBandLuminance_, x), 0.5);
}

void CControlSurfaceVisual::addHighlightItems(CViewColorTable* table, bool hideOthers) {
  switchColourName(table, CString("CSSelectLine"));
  if (hideOthers)
    return;
  for (const CDrawnPoint& marker : getDrawnPoints()) {
    const CLayerData* layer = getLayer(marker.ref.layer);
    if (layer == nullptr || layer->isFreeformDrawing || !isMarkerHighlighted(marker))
      continue;
    // A selected marker uses its image plus 10, so 3 gives 13. The current point turns 3 into 23
    // at full opacity, and 35 into 45 and then 75.
    i32 image = marker.imageIndex + 10;
    f64 opacity = 0.5;
    if (marker.ref == points().currentPoint()) {
      image = marker.imageIndex < 10 ? marker.imageIndex + 20 : marker.imageIndex + 10;
      if (image >= 40 && image < 50)
        image += 30;
      opacity = 1.0;
    }
    // Only results from 10 to 29 have these variants: 23 becomes 323 under band hiding, otherwise
    // 423 for an end point.
    if ((modes().isBandHidingEnabled || marker.isEndPoint) && image >= 10 && image < 30)
      image += modes().isBandHidingEnabled ? 300 : 400;
    addImageItem(image, marker.pixelX, marker.pixelY, 1, false, false, nullptr, opacity);
  }
}

void CControlSurfaceVisual::addAreaRectItems() {
  const CControlSurfaceLayout& l = layout();
  // The fill comes first so the edges lie on top. Image 50 repeats along x from both corner marks
  // and image 60 along y, which together frame the rectangle.
  addSlotFill(l.selectionAreaSlot, 0);
  addImageItem(50, l.cornerMarks[0][0], l.cornerMarks[0][1], l.selectionAreaSlot, true, false, nullptr, 1.0);
  addImageItem(50, l.cornerMarks[1][0], l.cornerMarks[1][1], l.selectionAreaSlot, true, false, nullptr, 1.0);
  addImageItem(60, l.cornerMarks[0][0], l.cornerMarks[0][1], l.selectionAreaSlot, false, true, nullptr, 1.0);
  addImageItem(60, l.cornerMarks[1][0], l.cornerMarks[1][1], l.selectionAreaSlot, false, true, nullptr, 1.0);
}

void CControlSurfaceVisual::draw(CWindowRendererThread& job) {
  for (const auto& item : drawList_) {
    switch (item->kind) {
    case CDrawItem::kImage:
      drawImageList(job, item->images, item->x, item->y, item->slot, item->repeatX, item->repeatY);
      break;
    case CDrawItem::kPolyline: {
      const CColor* colour = getSlotColor(job, item->colour);
      if (colour == nullptr || item->fill.routine == nullptr)
        break;
      // The jobs share the list and only read it, so the colour goes into a copy of the record.
      // Colours are looked up per job, and an item without one is skipped.
      CFillRecord record = item->fill;
      record.color = colour;
      runFill(job, record);
      break;
    }
    case CDrawItem::kSlotFill:
      if (const CColor* colour = getSlotColor(job, item->colour))
        fillSlot(job, item->slot, *colour, item->opacity);
      break;
    default:
      break;
    }
  }
}

} // namespace kel

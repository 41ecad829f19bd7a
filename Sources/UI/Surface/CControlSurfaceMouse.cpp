/*
 * Turns mouse events on a control surface into selection, point moves, filter type switches,
 * freehand strokes, zooming and panning. A press picks the kind of gesture and stores it as flags
 * in the shared gesture state; each move reads those flags to choose one worker; the release reads
 * them once more to finish the selection, close the undo record and clear up. Workers write new
 * values into the point records and mark them dirty, and commitPendingChanges later passes them
 * on. Point drags depend on prepareDragItems having stored the start values first, because
 * movePointDrag computes positions from those starts rather than from the previous step.
 */
#include "UI/Surface/CControlSurfaceMouse.h"

#include "Core/CLog.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIParam.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CGlobalSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kel {

namespace {

// Start value for the minimum searches below. A point with no neighbour on one side keeps this
// gap, so in a stroke its strip runs on past the edge of the view on that side.
constexpr f64 kFar = 1e10;

// The tolerance grows with the size of the operands: around 0.5 it is one kEpsilon in total. The
// comparison includes equality, so two exact zeros, whose tolerance is zero, still count as near.
bool isNear(f64 a, f64 b) {
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kEpsilon;
}

// A missing event map reads as 0, which matches neither the 'L' button code nor the extra buttons
// 1 and 2, so the callers then take their neutral path.
i32 readInt(CAttrMap* data, const char* name) {
  return data != nullptr ? getAttrInt(*data, CString(name)) : 0;
}

} // namespace

// startDrag was given this surface as its owner, so all three drags are stopped before the surface
// goes away, whether or not a gesture is still running.
CControlSurfaceMouse::~CControlSurfaceMouse() {
  dragInfo_.stopDrag();
  bandwidthDrag_.stopDrag();
  dynDrag_.stopDrag();
}

CError* CControlSurfaceMouse::initChilds() {
  KEL_TRY(CControlSurfaceVisual::initChilds());
  return nullptr;
}

// Drops the held points, the hovered point and the readout point together. Strokes and slider
// resets call it so that no point stays highlighted from before they began.
void CControlSurfaceMouse::clearHover() {
  editPoints().clearHeld();
  editPoints().setHovered(noPoint);
  editUpdates().needsPointUpdate = true;
  invalidate();
  editPoints().setHoverReadout(noPoint);
}

// Paired with unlistenUpdateTimer, which closeGestureRecord and releaseRight call. Both look the
// timer up anew and do nothing when the surface has none.
void CControlSurfaceMouse::listenToUpdateTimer() {
  if (CObject* timer = getUpdateTimer())
    listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
}

void CControlSurfaceMouse::unlistenUpdateTimer() {
  if (CObject* timer = getUpdateTimer())
    unlistenObject(timer->getFullName(), CString("tick"));
}

//==== press

CError* CControlSurfaceMouse::resetZoom() {
  // The ratio is the visible share of the range and the offset is where that share starts, so 0
  // and 1 show the whole range. An axis without a scroller view is skipped.
  if (CView* view = getScrollerBaseViewX()) {
    KEL_TRY(view->setAttrDouble(CString("offset-x"), 0.0));
    KEL_TRY(view->setAttrDouble(CString("ratio-x"), 1.0));
  }
  if (CView* view = getScrollerBaseViewYAlt()) {
    KEL_TRY(view->setAttrDouble(CString("offset-y"), 0.0));
    KEL_TRY(view->setAttrDouble(CString("ratio-y"), 1.0));
  }
  stopAutoScroll();
  return nullptr;
}

// The checks run from the most special press to the plain one. isMouseDown is set only after zoom
// reset, freehand stroke and handled double click have returned, so moves that follow those do not
// drag points.
CError* CControlSurfaceMouse::onMousePress(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-press"), data));
  beginGesture().isLeftHeld = true;
  const bool alt = flag(data, "is-alt");
  const bool ctrl = flag(data, "is-ctrl");
  const bool shift = flag(data, "is-shift");
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  const bool doubleClick = flag(data, "is-double-click");
  // Stored before any branch, because later steps measure from here: the travel that triggers a
  // pending add, the shift-click test at release and the grab offset of a dragged band.
  lastPress_.pressPos[0] = x;
  lastPress_.pressPos[1] = y;
  lastPress_.isDoubleClickPress = doubleClick;

  if (alt && doubleClick && settings().isZoomingEnabled) {
    editGesture().isZoomSelecting = false;
    KEL_TRY(resetZoom());
    return nullptr;
  }
  const CLayerData* current = getLayer(getCurrentLayer());
  if (settings().isSimpleXyParamMode && current != nullptr && current->isFreeformDrawing && !ctrl && !shift) {
    KEL_TRY(beginFreehandStroke(false, x, y));
    listenToUpdateTimer();
    return nullptr;
  }
  // A double click that finds nothing to do leaves handled false and goes on as an ordinary press,
  // so it can still select or start an area.
  if (doubleClick) {
    bool handled = false;
    KEL_TRY(onDoubleClick(ctrl, handled, x, y));
    if (handled)
      return nullptr;
  }
  if (selection() == nullptr)
    return nullptr;
  KEL_TRY(selectOnPress(shift, x, y));
  holdParamUpdates();
  editPointer().isMouseDown = true;
  editGesture().isShiftPress = shift;
  // selectOnPress has already run, so an empty selection here means the press hit no point. Only
  // then may it become a sweep, a pending add or an area rectangle.
  if (selection()->getSelectedPoints().empty())
    KEL_TRY(beginEmptyPress(ctrl, x, y));
  startAreaRect(x, y);
  // With the selection area switched off, an empty press has nothing to draw, unless alt turns the
  // rectangle into a zoom. Leaving here keeps the point drag from starting.
  if (gesture().isAreaSelecting && !settings().isSelectionAreaEnabled &&
      !(alt && settings().isZoomingEnabled)) {
    editGesture().isAreaSelecting = false;
    return nullptr;
  }
  // Started for area rectangles too: at release, selectOnClickRelease reads the movement sums of
  // the first drag item to tell a click from a drag. beginPointDrag leaves isPointDragging false
  // in that case.
  KEL_TRY(beginPointDrag(noPoint, x, y, x, y));
  if (gesture().isAreaSelecting && alt && settings().isZoomingEnabled) {
    editGesture().isZoomSelecting = true;
    // The zoom corner is kept as a fraction of the plot size: x = 150 in a plot 600 wide gives
    // 0.25. A plot without size gives 0 instead of a division by zero.
    editGesture().zoomStart[0] = layout().plotWidth > 0.0 ? x / layout().plotWidth : 0.0;
    editGesture().zoomStart[1] = layout().plotHeight > 0.0 ? y / layout().plotHeight : 0.0;
  }
  listenToUpdateTimer();
  postExportedReadoutsUpdate();
  return nullptr;
}

// The last stroke position is set to the press itself, so the first strokeSimpleXy call adds no
// length. With a positive threshold nothing is painted until the pointer has travelled that far;
// slider mode paints at once.
CError* CControlSurfaceMouse::beginFreehandStroke(bool resetToDefault, f64 x, f64 y) {
  lastPress_.strokeLength = 0.0;
  editGesture().strokeLastPos[0] = x;
  editGesture().strokeLastPos[1] = y;
  clearHover();
  editGesture().isStroking = true;
  editGesture().strokeParams.clear();
  return strokeSimpleXy(resetToDefault, x, y);
}

// Decides what the press does to the selection. It saves the old selection first, because
// releaseLeft restores it after a sweep, and notes whether anything was selected, because a click
// that merely deselects must not trigger the reset parameter at release.
CError* CControlSurfaceMouse::selectOnPress(bool shift, f64 x, f64 y) {
  CControlSurfaceSelection& sel = *selection();
  sel.saveSelection();
  editGesture().hadSelectionAtPress = !sel.getSelectedPoints().empty();
  editGesture().isAreaSelecting = false;
  if (sel.isSelectedPointAt(x, y)) {
    // Pressing one of several selected points returns without clearing the selection, so the whole
    // group can be dragged. If the button comes up without movement, selectOnClickRelease selects
    // again as for a single click.
    if (!shift && sel.getSelectedPoints().size() >= 2)
      return sel.selectAt(false, -1, true, x, y);
    if (shift)
      return sel.selectAt(true, -1, true, x, y);
    const i32 nearest = findNearestPoint(true, false, false, x, y, kFar);
    sel.clearSelection(nearest < 0);
    return sel.selectAt(false, -1, true, x, y);
  }
  const size_t sizeBefore = sel.getSelectedPoints().size();
  const i32 nearest = findNearestPoint(true, false, false, x, y, kFar);
  const i32 segment = findSegmentAt(true, x, y);
  if (!shift) {
    // The selection is remembered before it can be cleared. A press on a segment does not clear it
    // here; only a single selected point is dropped by the next check.
    sel.rememberPressSelection();
    if (segment < 0)
      sel.clearSelection(nearest < 0);
  }
  if (segment >= 0 && sel.getSelectedPoints().size() == 1)
    sel.clearSelection(true);
  if (CError* error = sel.selectAt(shift, -1, true, x, y))
    return error;
  // An unchanged count means the shift press added no point, for example three selected before and
  // after. It then opens an area rectangle whose points are added to the present selection at
  // release.
  if (shift && sel.getSelectedPoints().size() == sizeBefore)
    editGesture().isAreaSelecting = true;
  return nullptr;
}

CError* CControlSurfaceMouse::beginEmptyPress(bool ctrl, f64 x, f64 y) {
  // A hint of 0, 0 stands for no hint, which is why it is zeroed after use. With a hint, the point
  // is not added yet: addOnDrag does it once the pointer has moved more than one unit, so a plain
  // click adds nothing.
  if (settings().isSnapAddBand && (pointer().addPointHintX != 0.0 || pointer().addPointHintY != 0.0)) {
    editGesture().isAddPending = true;
    return nullptr;
  }
  editGesture().isAreaSelecting = true;
  // A sweep replaces the area rectangle that was just switched on. In simple-xy mode it also needs
  // a temporary point whose filterMode is not -1.
  if (ctrl && settings().isSweepingEnabled && !modes().isSliderMode &&
      (!settings().isSimpleXyParamMode || getTempPoint().filterMode != -1)) {
    editGesture().isAreaSelecting = false;
    if (CError* error = sweep_.startSweep(x, y))
      return error;
  }
  return nullptr;
}

// The rectangle must start at zero size: selectOnClickRelease takes a width or height below 1e-5
// as a sign that no area was drawn.
void CControlSurfaceMouse::startAreaRect(f64 x, f64 y) {
  CControlSurfaceLayout& edit = editLayout();
  edit.areaRect[0] = edit.areaRect[1] = edit.areaRect[2] = edit.areaRect[3] = 0.0;
  editGesture().areaStart[0] = x;
  editGesture().areaStart[1] = y;
  if (layout().selectionAreaSlot >= 0)
    setSlotArea(layout().selectionAreaSlot, layout().areaRect);
}

// Slider mode resets the slider under the pointer. Otherwise a plain double click on a point
// toggles the selected bands, or removes the selected points in simple-xy mode; on empty ground it
// adds a point; with ctrl it resets the selected points' y. handled tells the press whether to
// stop there.
CError* CControlSurfaceMouse::onDoubleClick(bool ctrl, bool& handled, f64 x, f64 y) {
  handled = false;
  if (modes().isSliderMode) {
    resetPointAt(ctrl, x, y);
    clearHover();
    handled = true;
    return nullptr;
  }
  if (!ctrl) {
    const i32 nearest = findNearestPoint(true, false, false, x, y, kFar);
    if (nearest >= 0) {
      const CPointRef clicked = getDrawnPoints()[static_cast<size_t>(nearest)].ref;
      if (!settings().isSimpleXyParamMode) {
        if (isValidPoint(clicked) && selection() != nullptr) {
          // Only selected points in the same on or off state as the clicked one are toggled. With
          // the clicked band off, a selected band that is off is switched on, while one already on
          // stays on instead of swapping.
          const bool clickedOff = getPointFilterMode(clicked) == 0;
          // The loop walks a copy, since each toggle notifies listeners while the loop is still
          // running.
          const std::vector<CPointRef> selected = selection()->getSelectedPoints();
          for (const CPointRef& ref : selected) {
            if ((getPointFilterMode(ref) == 0) != clickedOff)
              continue;
            bool curveChanged = false;
            KEL_TRY(toggleFilterType(ref, false, false, curveChanged));
          }
          // The switches are one step of their own, not part of the release's
          // position record.
          undoGroup().commit(CString("Filter type change"));
          if (modes().isGluedMode)
            if (CPointData* record = getPointRecordAt(clicked)) {
              record->isCursorFollow = true;
              markPointDirty(clicked.layer, clicked.point);
            }
        }
      } else if (selection() != nullptr) {
        // The key orders by layer and then by point: layer 1 point 2 gives 10002 and comes after
        // layer 0 point 5, which gives 5. This holds while point indices stay below 10000. Only
        // the last removal passes true as its final argument.
        std::vector<CPointRef> order = selection()->getSelectedPoints();
        std::sort(order.begin(), order.end(), [](const CPointRef& a, const CPointRef& b) {
          return a.layer * 10000 + a.point < b.layer * 10000 + b.point;
        });
        for (size_t i = 0; i < order.size(); ++i)
          KEL_TRY(removePoint(order[i], false, -1, i + 1 == order.size()));
      }
      handled = true;
      return nullptr;
    }
    if (!settings().isDblclickAddPoint || getLayerCount() == 0)
      return nullptr;
    const CLayerData* layer = getLayer(getCurrentLayer());
    // A layer with hidden points swallows the double click without adding to it; a missing layer
    // leaves it unhandled, so the press goes on as usual.
    if (layer == nullptr || layer->isPointsHidden) {
      handled = layer != nullptr;
      return nullptr;
    }
    i32 count = 0;
    i32 maximum = 0;
    KEL_TRY(getPointCount(getCurrentLayer(), count, maximum, -1));
    // A full layer also swallows the double click, so it does not turn into an area selection.
    if (count >= maximum) {
      handled = true;
      return nullptr;
    }
    // Cleared first, so that a valid last added point after the call proves that addPoint really
    // made one; handled is derived from it.
    editPoints().setLastAdded(noPoint);
    KEL_TRY(addPoint(getCurrentLayer(), x, updates().isCurveDataValid ? 0.5 * layout().areaHeight : y, false,
                     -1));
    handled = !(points().lastAddedPoint() == noPoint);
    return nullptr;
  }
  if (selection() != nullptr) {
    for (const CPointRef& ref : selection()->getSelectedPoints()) {
      if (settings().isSimpleXyParamMode) {
        KEL_TRY(resetEndPointY(ref));
        continue;
      }
      const CLayerData* layer = getLayer(ref.layer);
      if (layer == nullptr || layer->uiParamY == nullptr)
        continue;
      undoGroup().addParam(layer->uiParamY);
      // Joined to the group, the reset is written into the group's open record.
      layer->uiParamY->resetValue(ref.point, true, false);
    }
  }
  undoGroup().commit(CString());
  // Tells the coming release to do nothing but clear this mark. Without it the release would run
  // its click selection and close a gesture record after the reset was already committed.
  editGesture().gainResetMark = true;
  handled = true;
  return nullptr;
}

//==== point drag

CError* CControlSurfaceMouse::beginPointDrag(const CPointRef& point, f64 x, f64 y, f64 pressX, f64 pressY) {
  KEL_TRY(dragInfo_.startDrag(this, nullptr, isSliderAxisVertical(), true, false));
  // The drag counts its movement from the press, not from where it starts.
  dragInfo_.startX -= x - pressX;
  // Example: a point added when the pointer is at 103 after a press at 100 moves the start back by
  // 3, so the first step includes those three units. An ordinary press passes the same position
  // twice and shifts nothing.
  dragInfo_.startY -= y - pressY;
  dragInfo_.lastX = dragInfo_.startX;
  dragInfo_.lastY = dragInfo_.startY;
  editGrab().hasDragMoved = false;
  editGesture().isSegmentFocused = false;
  // What is grabbed is chosen in this order: the sweep's temporary point, the point passed in, the
  // nearest drawn point, then a segment. dragSegment is -1 whenever a point is grabbed, as a value
  // of 0 or more switches on the segment axis lock.
  if (isSweeping()) {
    editGrab().dragPoint = sweep_.currentTempPoint;
    editGrab().dragSegment = -1;
  } else if (!(point == noPoint)) {
    editGrab().dragPoint = point;
    editGrab().dragSegment = -1;
  } else {
    const i32 nearest = findNearestPoint(true, false, false, x, y, kFar);
    if (nearest >= 0) {
      editGrab().dragPoint = getDrawnPoints()[static_cast<size_t>(nearest)].ref;
      editGrab().dragSegment = -1;
    } else {
      editGrab().dragPoint = noPoint;
      editGrab().dragSegment = findSegmentAt(true, x, y);
      editGrab().dragSegmentPos = 0.0;
      if (grab().dragSegment >= 0 && grab().dragSegment < static_cast<i32>(getSegments().size())) {
        f64 nx = 0.0;
        f64 ny = 0.0;
        editGrab().dragSegmentPos =
            getSegmentFraction(getSegments()[static_cast<size_t>(grab().dragSegment)], x, y, nx, ny);
      }
    }
  }
  prepareDragItems(false);

  dragSetup_.scaleAnchorPoint = noPoint;
  const std::vector<CPointRef> selected =
      selection() != nullptr ? selection()->getSelectedPoints() : std::vector<CPointRef>{};
  // Group scaling stretches the selected points about the centre 0.5. The anchor is the point
  // farthest from it, because the scale divides by the anchor's distance: starts of 0.7 and 0.4
  // lie 0.2 and 0.1 away, so 0.7 is chosen.
  if (settings().isScaleMultiplePoints && !settings().isSimpleXyParamMode && selected.size() >= 2) {
    f64 farthest = -1.0;
    f64 anchorStart = 0.5;
    for (size_t k = 0; k < selected.size() && k < dragSetup_.dragStartValues.size(); ++k) {
      const f64 d = std::fabs(dragSetup_.dragStartValues[k].valueY - 0.5);
      if (d > farthest) {
        farthest = d;
        dragSetup_.scaleAnchorPoint = selected[k];
        anchorStart = dragSetup_.dragStartValues[k].valueY;
      }
    }
    const bool anchorBelow = anchorStart < 0.5;
    // The direction is judged by the current point, a pending one first. A current point on the
    // centre line has no side of its own and takes the anchor's.
    const CPointRef reference = !(points().pendingCurrentPoint() == noPoint) ? points().pendingCurrentPoint() : points().currentPoint();
    bool referenceBelow = false;
    for (size_t k = 0; k < selected.size() && k < dragSetup_.dragStartValues.size(); ++k)
      if (selected[k] == reference) {
        const f64 start = dragSetup_.dragStartValues[k].valueY;
        referenceBelow = isNear(start, 0.5) ? anchorBelow : start < 0.5;
      }
    // -1 makes a current point on the other side of the centre follow the pointer. With the anchor
    // at 0.8 and the current point at 0.4, moving up by 0.1 gives a scale of (0.3 - 0.1) / 0.3 =
    // 0.67, and 0.4 rises to about 0.43.
    dragSetup_.scaleDirection = referenceBelow == anchorBelow ? 1.0 : -1.0;
  }
  editPoints().setHeld(selected);
  // An area rectangle shares this drag but moves no points. The release reads this flag to decide
  // whether to put the cursor back and forget the grabbed point.
  editGesture().isPointDragging = !gesture().isAreaSelecting;
  return nullptr;
}

// Stores where each selected point starts, gives each its own drag item and sets the limits for
// the group. It runs at the start of a drag and again when switchOnDraggedBand moves a band to the
// centre, since the old starts are stale by then.
void CControlSurfaceMouse::prepareDragItems(bool withGrabOffset) {
  dragSetup_.grabOffset[0] = dragSetup_.grabOffset[1] = 0.0;
  f64 fx = 0.0;
  f64 fy = 0.0;
  if (withGrabOffset && getFocusPosition(fx, fy)) {
    // The distance between the press and the focused point. cursorReturnTarget adds it back, so
    // the pointer reappears at the same place relative to the point where it was pressed.
    dragSetup_.grabOffset[0] = lastPress_.pressPos[0] - fx;
    dragSetup_.grabOffset[1] = lastPress_.pressPos[1] - fy;
  }
  dragSetup_.dragStartValues.clear();
  // All records go back to item 0, so no index is left over from an earlier, larger selection.
  for (const auto& layer : points().layers())
    for (auto& record : layer->points)
      record->dragItemIndex = 0;
  f64 minX = 1.0;
  f64 maxX = 0.0;
  f64 minY = 1.0;
  f64 maxY = 0.0;
  i32 itemIndex = 0;
  if (selection() != nullptr)
    for (const CPointRef& ref : selection()->getSelectedPoints()) {
      CPointData* record = getPointRecordAt(ref);
      if (record == nullptr)
        continue;
      // While curve data is valid, the start y is the drawn position posY, not the stored valueY,
      // because the point is then drawn apart from its own value.
      const CDragStart start{
          clamp01(record->valueX),
          clampUnlessCurveValid(updates().isCurveDataValid ? record->posY : record->valueY)};
      dragSetup_.dragStartValues.push_back(start);
      // The drag has one item from its start; later items join it.
      if (itemIndex >= dragInfo_.items.count())
        dragInfo_.addItem();
      record->dragItemIndex = itemIndex++;
      minX = std::min(minX, start.valueX);
      maxX = std::max(maxX, start.valueX);
      // valueY counts upwards and view units count downwards, so y is flipped: a value of 0.75
      // lies at 0.25 from the top.
      minY = std::min(minY, 1.0 - start.valueY);
      maxY = std::max(maxY, 1.0 - start.valueY);
    }
  // The limits use the bounding box of the whole selection, so the group is handled as one block.
  // Points at x 0.2 and 0.5 in a plot 1000 wide give a box 300 wide that starts 200 into the plot.
  const f64 held[4] = {minX * layout().plotWidth + layout().plotX,
                       minY * layout().plotHeight + layout().plotY, (maxX - minX) * layout().plotWidth,
                       (maxY - minY) * layout().plotHeight};
  f64 bound[4] = {layout().plotX, layout().plotY, layout().plotWidth, layout().plotHeight};
  if (updates().isCurveDataValid)
    if (CLayerData* layer = getLayer(getCurrentLayer())) {
      CMinMax* range = layer->rangeY.resolve();
      // Equal range ends would divide by zero, so such a layer keeps the plot itself as its
      // bounds.
      if (range != nullptr && layer->uiParamY != nullptr && range->getMax() != range->getMin()) {
        const f64 m0 = range->getMin();
        const f64 m1 = range->getMax();
        const f64 p0 = layer->uiParamY->normalizedToPlain(0, 0.0);
        const f64 p1 = layer->uiParamY->normalizedToPlain(0, 1.0);
        // The bounds shrink to the part of the drawn range that the parameter can reach. With a
        // drawn range of -30 to 30, a parameter from -12 to 12 and a plot height of 300, they
        // start at 90 and are 120 high.
        bound[1] = (p0 - m0) / (m1 - m0) * layout().plotHeight;
        bound[3] = (p1 - p0) / (m1 - m0) * layout().plotHeight;
      }
    }
  dragInfo_.setLimitsFromRects(bound, held);
}

// Called on every move but acts only when the lock changes, so the anchor is taken once, at the
// moment of the change. With resetAnchor the stored values are 0 instead of the movement made so
// far.
void CControlSurfaceMouse::setAxisLock(bool isY, bool lock, bool resetAnchor) {
  bool& current = isY ? dragInfo_.isLockY : dragInfo_.isLockX;
  if (current == lock)
    return;
  current = lock;
  for (CDragItem* item : dragInfo_.items) {
    if (isY) {
      item->lockValueY = resetAnchor ? 0.0 : item->valueY;
      item->lockSumY = resetAnchor ? 0.0 : item->sumY;
    } else {
      item->lockValueX = resetAnchor ? 0.0 : item->valueX;
      item->lockSumX = resetAnchor ? 0.0 : item->sumX;
    }
  }
}

// One step of a point drag. The slope factors are set before the movement is processed; movement
// below one unit is ignored, so a click does not shift a point; the first real step opens the undo
// record through beginDragMovement; then each selected point is moved from its start.
CError* CControlSurfaceMouse::movePointDrag(bool mirrorLinked, bool fine) {
  // The steps below divide by the plot size, so a plot smaller than one unit is not dragged in.
  if (layout().plotWidth < 1.0 || layout().plotHeight < 1.0)
    return nullptr;
  const std::vector<CPointRef> selected =
      selection() != nullptr ? selection()->getSelectedPoints() : std::vector<CPointRef>{};
  applyCurveSlopeFactors(selected);
  dragInfo_.processMouseMove(fine, false);
  if (dragInfo_.getDragDistance() < 1.0)
    return nullptr;
  dragInfo_.wrapAroundCursor();
  if (!grab().hasDragMoved && (!(grab().dragPoint == noPoint) || grab().dragSegment >= 0)) {
    bool hasGrabbedLayer = false;
    KEL_TRY(beginDragMovement(selected, hasGrabbedLayer));
    if (!hasGrabbedLayer)
      return nullptr;
  }
  const CDragStep step = currentDragStep(selected);
  // A set, so that finishDragStep rebuilds the draw order once per layer however many of its
  // points moved.
  std::set<i32> changedLayers;
  size_t k = 0;
  for (const CPointRef& ref : selected) {
    CLayerData* layer = getLayer(ref.layer);
    CPointData* record = getPointRecordAt(ref);
    if (layer == nullptr || record == nullptr)
      continue;
    const bool hasStart = k < dragSetup_.dragStartValues.size();
    const CDragStart start =
        hasStart ? dragSetup_.dragStartValues[k] : CDragStart{record->valueX, record->valueY};
    // Counts only points that have a record, just as prepareDragItems stored starts only for
    // those. Counting skipped points as well would give the later ones the wrong start.
    ++k;
    if (!isXFixedInDrag(*layer, *record, ref)) {
      KEL_TRY(moveDraggedX(*layer, *record, ref, step, hasStart ? &start : nullptr));
      changedLayers.insert(ref.layer);
    }
    if (!record->isFixedY) {
      moveDraggedY(*layer, *record, ref, step, hasStart ? &start : nullptr);
      changedLayers.insert(ref.layer);
    }
    if (mirrorLinked)
      queueLinkedMove(*layer, *record, ref, step);
  }
  return finishDragStep(changedLayers);
}

// While curve data is valid, all selected items take the x factor of the current point, so the
// group moves sideways in step with it. The y factor stays 1.
void CControlSurfaceMouse::applyCurveSlopeFactors(const std::vector<CPointRef>& selected) {
  if (!updates().isCurveDataValid)
    return;
  const CPointData* current =
      getPointRecordAt(selection() != nullptr ? selection()->getCurrentPoint() : noPoint);
  if (current == nullptr)
    return;
  for (const CPointRef& ref : selected)
    if (const CPointData* record = getPointRecordAt(ref))
      if (record->dragItemIndex >= 0 && record->dragItemIndex < dragInfo_.items.count()) {
        dragInfo_.item(record->dragItemIndex)->factorX = current->slopeFactor;
        dragInfo_.item(record->dragItemIndex)->factorY = 1.0;
      }
}

CError* CControlSurfaceMouse::beginDragMovement(const std::vector<CPointRef>& selected,
                                                bool& hasGrabbedLayer) {
  // Set before the work, so the band switching and the undo setup below run once per drag.
  editGrab().hasDragMoved = true;
  // Only the last selected point asks for a commit, so that switching on several bands does not
  // commit after each one.
  for (size_t k = 0; k < selected.size(); ++k)
    KEL_TRY(switchOnDraggedBand(selected[k], k + 1 == selected.size()));
  const i32 grabbed = grab().dragSegment >= 0 && grab().dragSegment < static_cast<i32>(getSegments().size())
                          ? getSegments()[static_cast<size_t>(grab().dragSegment)].first.layer
                          : grab().dragPoint.layer;
  const CLayerData* layer = getLayer(grabbed);
  hasGrabbedLayer = layer != nullptr;
  if (layer == nullptr)
    return nullptr;
  editGesture().strokeParams.clear();
  // The parameters this drag can change join the undo group now, so the commit at release covers
  // the whole movement. The list is rebuilt because an earlier stroke may have filled it.
  for (CUIParam* p :
       {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn})
    if (p != nullptr) {
      editGesture().strokeParams.push_back(p);
      undoGroup().addParam(p);
    }
  return nullptr;
}

CError* CControlSurfaceMouse::switchOnDraggedBand(const CPointRef& ref, bool commitUndo) {
  bool curveChanged = false;
  const i32 before = getPointFilterMode(ref);
  KEL_TRY(toggleFilterType(ref, true, commitUndo, curveChanged));
  CLayerData* layer = getLayer(ref.layer);
  CPointData* record = getPointRecordAt(ref);
  // Filter mode 0 means the band is off. The mode is read again after the toggle, so only a band
  // that really went from 0 to another type is moved to the centre line.
  const bool switchedOn = before == 0 && layer != nullptr && layer->uiParamFilterMode != nullptr &&
                          roundHalfAwayToInt(layer->uiParamFilterMode->getPlainValue(ref.point)[0]) != 0;
  if (!switchedOn || layer->uiParamY == nullptr || record == nullptr)
    return nullptr;
  // A band that was off starts from the centre line.
  undoGroup().addParam(layer->uiParamY);
  layer->uiParamY->setValue(ref.point, -1, CUIParamValue(0.5));
  record->valueY = record->posY = 0.5;
  // The record has just jumped to 0.5. Without new start values, this drag step would place the
  // band relative to where it stood while it was off.
  prepareDragItems(true);
  markPointDirty(ref.layer, ref.point);
  return nullptr;
}

CControlSurfaceMouse::CDragStep
CControlSurfaceMouse::currentDragStep(const std::vector<CPointRef>& selected) const {
  const CDragItem& first = *dragInfo_.item(0);
  CDragStep step{first};
  step.factor = dragInfo_.valueFactor;
  // The vertical movement as a fraction of the plot: 60 units down in a plot 300 high give 0.2.
  // moveDraggedY subtracts it, because values grow upwards.
  step.dy = step.factor * first.valueY / layout().plotHeight;
  step.isScaling = settings().isScaleMultiplePoints && !settings().isSimpleXyParamMode && selected.size() > 1;
  if (!step.isScaling || selection() == nullptr || !selection()->isSelected(dragSetup_.scaleAnchorPoint))
    return step;
  for (size_t k = 0; k < selected.size() && k < dragSetup_.dragStartValues.size(); ++k)
    if (selected[k] == dragSetup_.scaleAnchorPoint) {
      // Example: an anchor at 0.8 has d = 0.3. Moving up 30 units in a plot 300 high, with
      // direction 1, gives (0.3 + 0.1) / 0.3 = 1.33; the anchor goes to 0.9 and a point at 0.35 to
      // 0.3. If all points sit on the centre, d is zero and no scale is computed.
      const f64 d = dragSetup_.dragStartValues[k].valueY - 0.5;
      if (std::fabs(d) > kEpsilon * (std::fabs(dragSetup_.dragStartValues[k].valueY) + 0.5))
        step.scale = (d - dragSetup_.scaleDirection * step.factor * first.sumY / layout().plotHeight) / d;
    }
  return step;
}

bool CControlSurfaceMouse::isXFixedInDrag(const CLayerData& layer, const CPointData& record,
                                          const CPointRef& ref) const {
  // The end points of a simple-xy curve keep their x; the sweep's temporary point does not.
  const bool isSimpleEnd = settings().isSimpleXyParamMode &&
                           (ref.point == 0 || ref.point == layer.pointCount - 1) &&
                           ref.layer != getTempPoint().layerIndex;
  return record.isFixedX || isSimpleEnd;
}

// Works out the new x and then narrows it in turn: between the curve's end points, away from the
// neighbours, into 0 to 1, and into the positions the layer's own range can reach. The last step
// wins where the limits disagree.
CError* CControlSurfaceMouse::moveDraggedX(CLayerData& layer, CPointData& record, const CPointRef& ref,
                                           const CDragStep& step, const CDragStart* start) {
  // With curve data each point uses its own drag item, which carries its own factor. Otherwise all
  // use the first item, so the group keeps its spacing.
  const CDragItem* item = updates().isCurveDataValid && record.dragItemIndex >= 0 &&
                                  record.dragItemIndex < dragInfo_.items.count()
                              ? dragInfo_.item(record.dragItemIndex)
                              : &step.first;
  f64 nx = start != nullptr ? step.factor * item->valueX / layout().plotWidth + start->valueX : record.valueX;
  if (settings().isSimpleXyParamMode && !isSweeping() && layer.pointCount > 0) {
    // Inner points of a simple-xy curve stay 0.001 clear of the end points, so with ends at 0 and
    // 1 they move between 0.001 and 0.999. min and max are used because std::clamp is undefined
    // when the low bound exceeds the high one, as it would with ends less than 0.002 apart.
    const f64 lo = layer.points.front()->valueX + 0.001;
    const f64 hi = layer.points[static_cast<size_t>(layer.pointCount - 1)]->valueX - 0.001;
    nx = std::min(std::max(nx, lo), hi);
  }
  if (!layer.isVertical)
    nx = keepMinDistance(layer, ref.point, nx, false);
  nx = clamp01(nx);
  const f64 lo = normalizedToPosition(false, ref.layer, 0.0);
  const f64 hi = normalizedToPosition(false, ref.layer, 1.0);
  // The position mapping may run backwards, which makes the position of 0 the larger one. The ends
  // are sorted first, since std::clamp needs them in order.
  nx = std::clamp(nx, std::min(lo, hi), std::max(lo, hi));
  record.valueX = record.posX = nx;
  KEL_TRY(updatePointCurveData());
  markPointDirty(ref.layer, ref.point);
  return nullptr;
}

// A plain drag subtracts the step from the start: 0.6 moved down by 0.2 gives 0.4. A scaled drag
// stretches the start's distance from 0.5 instead. The clamps apply only without curve data, when
// y is the point's own value rather than a place on a curve.
void CControlSurfaceMouse::moveDraggedY(const CLayerData& layer, CPointData& record, const CPointRef& ref,
                                        const CDragStep& step, const CDragStart* start) {
  f64 ny = record.valueY;
  if (start != nullptr)
    ny = step.isScaling ? (start->valueY - 0.5) * step.scale + 0.5 : start->valueY - step.dy;
  if (layer.isVertical)
    ny = keepMinDistance(layer, ref.point, ny, true);
  if (!updates().isCurveDataValid) {
    ny = clampUnlessCurveValid(ny);
    const f64 lo = normalizedToPosition(true, ref.layer, 0.0);
    const f64 hi = normalizedToPosition(true, ref.layer, 1.0);
    ny = std::clamp(ny, std::min(lo, hi), std::max(lo, hi));
  }
  record.valueY = record.posY = ny;
  markPointDirty(ref.layer, ref.point);
}

// Holds a point at least minDistance from its neighbours. With points at 0.2, 0.5 and 0.6 and a
// distance of 0.05, the middle one may move between 0.25 and 0.55. The upper limit is applied last
// and wins when the gap is too narrow for both. Zero or less switches the rule off, and an end
// point has one neighbour.
f64 CControlSurfaceMouse::keepMinDistance(const CLayerData& layer, i32 point, f64 value, bool isY) {
  if (layer.minDistance <= 0.0)
    return value;
  const auto along = [&](i32 i) {
    const CPointData& neighbour = *layer.points[static_cast<size_t>(i)];
    return isY ? neighbour.valueY : neighbour.valueX;
  };
  if (point > 0)
    value = std::max(value, along(point - 1) + layer.minDistance);
  if (point + 1 < layer.pointCount)
    value = std::min(value, along(point + 1) - layer.minDistance);
  return value;
}

// Queues a mirrored move for the point with the same index in the linked layer; a name that
// matches no layer does nothing.
void CControlSurfaceMouse::queueLinkedMove(const CLayerData& layer, const CPointData& record,
                                           const CPointRef& ref, const CDragStep& step) {
  const i32 linked = findLayerByName(layer.linkedLayer);
  if (linked < 0)
    return;
  // The pending move collects steps until it is applied, so this adds the movement of the latest
  // step, dx and dy, and not the sum since the press, which would count earlier steps again.
  CPendingMove& move = editPoints().moveFor(linked, ref.point);
  move.moveX = move.moveX || !record.isFixedX;
  move.moveY = move.moveY || !record.isFixedY;
  // Opposite to the grabbed point's change: x grows with the pointer, y
  // (counted upwards) shrinks as the pointer moves down.
  move.dx -= step.factor * step.first.dx / layout().plotWidth;
  move.dy += step.factor * step.first.dy / layout().plotHeight;
}

CError* CControlSurfaceMouse::finishDragStep(const std::set<i32>& changedLayers) {
  for (i32 l : changedLayers)
    rebuildDrawOrder(l);
  updateScrollOffsets();
  if (!settings().isSimpleXyParamMode)
    return nullptr;
  // A simple-xy layer whose segments are dragged is written at once, so its
  // curve follows the pointer.
  for (i32 l : changedLayers)
    if (const CLayerData* layer = getLayer(l); layer != nullptr && layer->isDragSegments) {
      KEL_TRY(commitPendingChanges());
      break;
    }
  return nullptr;
}

// Ends the point drag but leaves isMouseDown set, so addOnDrag can start a new drag on the added
// point within the same press.
void CControlSurfaceMouse::endPointDrag() {
  editGesture().strokeParams.clear();
  dragInfo_.stopDrag();
  if (gesture().isPointDragging) {
    editGesture().isPointDragging = false;
    editGrab().dragPoint = noPoint;
    editGrab().dragSegment = -1;
  }
}

//==== move

CError* CControlSurfaceMouse::panByDrag(f64 dx, f64 dy) {
  // The visible window is kept inside 0 to 1: at offset 0.7 with a span of 0.25, a move of 0.1
  // would end at 1.05, so the offset becomes 0.75.
  if (CView* view = getScrollerBaseViewX()) {
    f64 offset = 0.0;
    f64 span = 1.0;
    getScrollState(view, false, offset, span);
    f64 n = std::max(0.0, offset + dx);
    if (n + span > 1.0)
      n = 1.0 - span;
    KEL_TRY(view->setAttrDouble(CString("offset-x"), n));
  }
  if (CView* view = getScrollerBaseViewYAlt()) {
    f64 offset = 0.0;
    f64 span = 1.0;
    getScrollState(view, true, offset, span);
    f64 n = std::max(0.0, offset + dy);
    if (n + span > 1.0)
      n = 1.0 - span;
    KEL_TRY(view->setAttrDouble(CString("offset-y"), n));
  }
  return nullptr;
}

// Shared by the bandwidth and dyn drags. The first call starts the drag and stores one start value
// per selected point that has a record; later calls set each value to its start plus the
// horizontal movement, so repeated steps do not add up rounding errors.
CError* CControlSurfaceMouse::dragValue(CDragInfo& drag, std::vector<f64>& starts, bool& running, bool isDyn,
                                        bool fine) {
  const std::vector<CPointRef> selected =
      selection() != nullptr ? selection()->getSelectedPoints() : std::vector<CPointRef>{};
  if (!running) {
    running = true;
    KEL_TRY(drag.startDrag(this, nullptr, false, true, false));
    starts.clear();
    for (const CPointRef& ref : selected)
      if (const CPointData* record = getPointRecordAt(ref))
        starts.push_back(isDyn ? record->valueDyn : record->valueBw);
  }
  drag.processMouseMove(fine, true);
  drag.wrapAroundCursor();
  if (selected.empty() || layout().plotWidth <= 0.0)
    return nullptr;
  // Sideways movement as a fraction of the plot width is added straight to the value: 120 units to
  // the right in a plot 600 wide add 0.2.
  const f64 delta = drag.valueFactor * drag.item(0)->valueX / layout().plotWidth;
  size_t i = 0;
  for (const CPointRef& ref : selected) {
    CPointData* record = getPointRecordAt(ref);
    if (record == nullptr || i >= starts.size())
      continue;
    f64 v = starts[i++] + delta;
    // The small margin keeps rounding at exactly 0 or 1 from counting as a push past the end.
    if (v < -0.0001 || v > 1.0001)
      drag.setOneSidedLimit(); // movement past the end is not accumulated
    v = clamp01(v);
    (isDyn ? record->valueDyn : record->valueBw) = v;
    markPointDirty(ref.layer, ref.point);
  }
  return nullptr;
}

CError* CControlSurfaceMouse::dragBandwidth(bool fine) {
  KEL_TRY(dragValue(bandwidthDrag_, editValueDrags().bandwidthStartValues,
                    editValueDrags().isBandwidthDragging, false, fine));
  return nullptr;
}

CError* CControlSurfaceMouse::dragDyn(bool fine) {
  KEL_TRY(dragValue(dynDrag_, editValueDrags().dynStartValues, editValueDrags().isDynDragging, true, fine));
  return nullptr;
}

// The point drag is still open beneath a value drag and has its own idea of the cursor, so
// dragInfo_ is told as well. A drag that is not running is left alone, which lets callers end it
// without asking first.
void CControlSurfaceMouse::endValueDrag(CDragInfo& drag, bool& running) {
  if (!running)
    return;
  running = false;
  drag.stopDrag();
  dragInfo_.keepCursorAtStart();
}

void CControlSurfaceMouse::endBandwidthDrag() {
  endValueDrag(bandwidthDrag_, editValueDrags().isBandwidthDragging);
}
void CControlSurfaceMouse::endDynDrag() {
  endValueDrag(dynDrag_, editValueDrags().isDynDragging);
}

// Paints the path from the last position to this one onto the points it passes. The stroke
// position and length are updated even while the stroke is too short to paint, so the threshold is
// measured along the whole path.
CError* CControlSurfaceMouse::strokeSimpleXy(bool resetToDefault, f64 x, f64 y) {
  const f64 prevX = gesture().strokeLastPos[0];
  const f64 prevY = gesture().strokeLastPos[1];
  editGesture().strokeLastPos[0] = x;
  editGesture().strokeLastPos[1] = y;
  lastPress_.strokeLength += std::hypot(x - prevX, y - prevY);
  if (!modes().isSliderMode && lastPress_.strokeLength < settings().freehandRightButtonDelta)
    return nullptr;
  struct CItem {
    CPointRef ref;
    f64 x;
    f64 y;
    bool vertical;
  };
  std::vector<CItem> items;
  for (const CDrawnPoint& drawn : getDrawnPoints()) {
    const CLayerData* layer = getLayer(drawn.ref.layer);
    if (layer == nullptr || !layer->isEditable || layer->isInactive || getPointRecordAt(drawn.ref) == nullptr)
      continue;
    items.push_back({drawn.ref, drawn.x, drawn.y, layer->isVertical});
  }
  // Each point owns the strip halfway to its neighbours: of points at x 100, 200 and 300, the
  // middle one owns 150 to 250. Points at the same coordinate, the point itself included, do not
  // count as neighbours.
  for (const CItem& item : items) {
    const f64 c = item.vertical ? item.x : item.y;
    f64 gapBelow = kFar;
    f64 gapAbove = kFar;
    for (const CItem& other : items) {
      const f64 o = item.vertical ? other.x : other.y;
      if (c - o > 0.0)
        gapBelow = std::min(gapBelow, c - o);
      if (o - c > 0.0)
        gapAbove = std::min(gapAbove, o - c);
    }
    const f64 a = item.vertical ? prevX : prevY;
    const f64 m = item.vertical ? x : y;
    f64 t = 0.0;
    // Inside the strip the point takes the pointer's value. A point that a fast move jumped over
    // takes the value where the path crossed it: from x 90 to 310, a point at 200 has t = 110 /
    // 220 = 0.5 and gets the midpoint of the two pointer heights.
    if (m > c - gapBelow / 2.0 && m < c + gapAbove / 2.0)
      t = 1.0;
    else if ((c > a && c < m) || (c > m && c < a))
      t = std::fabs((c - a) / (m - a));
    else
      continue;
    CLayerData* layer = getLayer(item.ref.layer);
    CPointData* record = getPointRecordAt(item.ref);
    bool curveChanged = false;
    KEL_TRY(toggleFilterType(item.ref, true, true, curveChanged));
    f64 value = 0.0;
    if (item.vertical)
      value = layout().plotHeight > 0.0
                  ? 1.0 - (prevY + t * (y - prevY) - layout().plotY) / layout().plotHeight
                  : 0.0;
    else
      value =
          layout().plotWidth > 0.0 ? (prevX + t * (x - prevX) - layout().plotX) / layout().plotWidth : 0.0;
    if (resetToDefault && layer->uiParamY != nullptr)
      value = layer->uiParamY->getDefaultValue(item.ref.point, 0);
    if (item.vertical) {
      // The position keeps the painted value while the stored value is limited: painting to 1.1
      // leaves posY at 1.1 and valueY at 1.
      record->posY = value;
      record->valueY = clamp01(value);
    } else {
      record->posX = value;
      record->valueX = clamp01(value);
    }
    markPointDirty(item.ref.layer, item.ref.point);
    CUIParam* carrier =
        layer->uiParamXY != nullptr ? layer->uiParamXY : (item.vertical ? layer->uiParamY : layer->uiParamX);
    // strokeParams is empty only until the first parameter joins, so the undo group takes it once
    // per stroke and not on every painted point.
    if (carrier != nullptr && gesture().strokeParams.empty()) {
      undoGroup().addParam(carrier);
      editGesture().strokeParams.push_back(carrier);
    }
  }
  return nullptr;
}

// Turns a pending add into a real point and a running drag. The flag is cleared first, so the next
// move goes to the point drag and does not add a second point.
CError* CControlSurfaceMouse::addOnDrag(f64 x, f64 y, bool ctrl, bool fine) {
  editGesture().isAddPending = false;
  const CLayerData* layer = getLayer(getCurrentLayer());
  if (layer == nullptr || layer->isPointsHidden)
    return nullptr;
  // The press already opened a drag with nothing selected; it is closed here before beginPointDrag
  // opens one for the new point.
  endPointDrag();
  // The hint is a fraction of the total area: 0.25 in an area 800 wide gives 200. Outside
  // simple-xy mode the new point starts at half height whatever the hint's y.
  const f64 addX = pointer().addPointHintX * layout().areaWidth;
  const f64 addY = settings().isSimpleXyParamMode ? (1.0 - pointer().addPointHintY) * layout().areaHeight
                                                  : 0.5 * layout().areaHeight;
  editPoints().setLastAdded(noPoint);
  KEL_TRY(addPoint(getCurrentLayer(), addX, addY, false, -1));
  editPointer().addPointHintX = editPointer().addPointHintY = 0.0;
  if (points().lastAddedPoint() == noPoint || selection() == nullptr)
    return nullptr;
  const CPointRef added = points().lastAddedPoint();
  // The new point must be selected before beginPointDrag runs, because the drag items and start
  // values are built from the selection.
  selection()->clearSelection(true);
  selection()->addToSelection(added, true);
  editPoints().setHeld({added});
  editPoints().setHovered(added);
  KEL_TRY(beginPointDrag(added, x, y, lastPress_.pressPos[0], lastPress_.pressPos[1]));
  KEL_TRY(movePointDrag(modes().isSliderMode && ctrl, fine));
  return nullptr;
}

// Runs on every move. Right-button panning comes first and excludes the rest; then the axis locks
// follow the keys; then value drags, and after them stroke, pending add, area, point drag or plain
// hover, of which one runs per move.
CError* CControlSurfaceMouse::onMouseMove(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-move"), data));
  const i32 button = readInt(data, "button");
  const bool buttonL = flag(data, "is-button-l");
  const bool buttonR = flag(data, "is-button-r");
  const bool alt = flag(data, "is-alt");
  const bool ctrl = flag(data, "is-ctrl");
  const bool shift = flag(data, "is-shift");
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  const bool isL = button == 'L';
  const bool fine = shift || (isL && modes().isSliderMode && buttonR);
  {
    f64 area[4];
    getViewArea(area);
    editPointer().motionMouseWindowX = x + area[0];
    editPointer().hasMotionMouseX = true;
  }

  if (pointer().isRightButtonDown) {
    dragInfo_.processMouseMove(fine, false);
    dragInfo_.wrapAroundCursor();
    const f64 factor = dragInfo_.valueFactor;
    // Panning uses the movement of this step only, since panByDrag adds it to the offset the view
    // already has.
    const f64 dx = layout().plotWidth > 0.0 ? factor * dragInfo_.item(0)->dx / layout().plotWidth : 0.0;
    const f64 dy = layout().plotHeight > 0.0 ? factor * dragInfo_.item(0)->dy / layout().plotHeight : 0.0;
    KEL_TRY(panByDrag(dx, dy));
    return nullptr;
  }
  // Set again on every move, so pressing or releasing the keys takes effect in the middle of a
  // drag: ctrl locks x, ctrl with alt locks y.
  if (!modes().isSliderMode && !isSweeping()) {
    setAxisLock(false, ctrl && !alt, false);
    setAxisLock(true, ctrl && alt, false);
  }
  if (dragInfo_.isActive) {
    // Comes after the general locks and overrides x for a dragged segment, which moves only
    // vertically unless ctrl is held.
    if (grab().dragSegment >= 0) {
      setAxisLock(false, !ctrl, true);
    } else if (settings().isSimpleXyParamMode && settings().isDrawSegments && selection() != nullptr &&
               selection()->getSelectedPoints().size() >= 2) {
      const i32 layer = selection()->getSelectedPoints().front().layer;
      const auto n = std::count_if(getDrawnPoints().begin(), getDrawnPoints().end(),
                                   [layer](const CDrawnPoint& p) { return p.ref.layer == layer; });
      // A layer that draws fewer than three points keeps its y free; from three on, dragging two
      // or more selected points moves them sideways unless ctrl is held.
      if (n >= 3)
        setAxisLock(true, !ctrl, true);
    }
  }
  const bool both = buttonL && buttonR;
  const bool g = !settings().isSimpleXyParamMode || isSweeping();
  // The bandwidth drag needs both buttons on a left-button event, or left with alt alone; the dyn
  // drag needs both buttons and ctrl. Both conditions can hold together, and the dyn test below
  // comes first. Simple-xy mode allows them only during a sweep.
  const bool b = (both && isL && g) || (buttonL && alt && !buttonR && isL && !ctrl && g);
  const bool d = both && ctrl && g;
  // Ended before the new state is acted on, so letting go of one button falls back to the point
  // drag within the same move.
  if (valueDrags().isBandwidthDragging && !b)
    endBandwidthDrag();
  if (valueDrags().isDynDragging && !d)
    endDynDrag();
  bool refresh = true;
  if (!modes().isSliderMode && d && !points().heldPoints().empty()) {
    KEL_TRY(dragDyn(shift));
  } else if (!modes().isSliderMode && b && !points().heldPoints().empty()) {
    KEL_TRY(dragBandwidth(shift));
  } else if (!valueDrags().isBandwidthDragging && !valueDrags().isDynDragging) {
    if (gesture().isStroking) {
      KEL_TRY(strokeSimpleXy(ctrl, x, y));
    } else if (gesture().isAddPending &&
               std::hypot(x - lastPress_.pressPos[0], y - lastPress_.pressPos[1]) > 1.0) {
      KEL_TRY(addOnDrag(x, y, ctrl, fine));
    } else if (gesture().isAreaSelecting) {
      KEL_TRY(updateAreaRect(x, y));
    } else if (pointer().isMouseDown) {
      KEL_TRY(movePointDrag(modes().isSliderMode && ctrl, fine));
    } else {
      KEL_TRY(updateHover(x, y));
      refresh = false;
    }
  }
  if (refresh && (pointer().isMouseDown || gesture().isStroking)) {
    updatePointSnapshots();
    postExportedReadoutsUpdate();
  }
  return nullptr;
}

//==== release and the right button

CError* CControlSurfaceMouse::applyZoomRect(f64 endX, f64 endY) {
  const f64 sx = clamp01(gesture().zoomStart[0]);
  const f64 sy = clamp01(gesture().zoomStart[1]);
  const f64 ex = clamp01(endX);
  const f64 ey = clamp01(endY);
  // A rectangle with a diagonal below 10 units counts as a slip and leaves the zoom alone: 6 by 7
  // units is about 9.2 and is ignored.
  if (std::hypot((ex - sx) * layout().plotWidth, (ey - sy) * layout().plotHeight) < 10.0)
    return nullptr;
  auto apply = [](CView* view, f64 s, f64 e, const char* minName, const char* ratioName,
                  const char* offsetName) -> CError* {
    f64 x0 = std::min(s, e);
    f64 w = std::fabs(e - s);
    const f64 minimum = view->getAttrDouble(minName);
    // A selection narrower than the view allows is widened around its middle: from 0.50 to 0.52
    // with a minimum of 0.1, the start moves to 0.46 and the width becomes 0.1.
    if (w < minimum) {
      x0 += (w - minimum) / 2.0;
      w = minimum;
    }
    // The ratio goes first, so the offset is set against the new window width: an offset of 0.8
    // would not fit while the ratio is still 1. A window past the right end is then pushed back to
    // end at 1.
    KEL_TRY(view->setAttrDouble(CString(ratioName), w));
    const f64 start = std::max(x0, 0.0);
    KEL_TRY(view->setAttrDouble(CString(offsetName), start + w > 1.0 ? 1.0 - w : start));
    return nullptr;
  };
  if (CView* view = getScrollerBaseViewX())
    KEL_TRY(apply(view, sx, ex, "min-ratio-x", "ratio-x", "offset-x"));
  if (CView* view = getScrollerBaseViewYAlt())
    KEL_TRY(apply(view, sy, ey, "min-ratio-y", "ratio-y", "offset-y"));
  return nullptr;
}

// Turns a plot fraction into a value of the current layer's x range, undoing the scale power
// first. For a log range from 20 to 20000 with power 1, 0.5 gives about 632.5; a linear one gives
// 10010. Without a range the answer is 1.
f64 CControlSurfaceMouse::frequencyAtPosition(f64 pos) {
  CLayerData* layer = getLayer(getCurrentLayer());
  CMinMax* range = layer != nullptr ? layer->rangeX.resolve() : nullptr;
  if (range == nullptr)
    return 1.0;
  const f64 min = range->getMin();
  const f64 max = range->getMax();
  const f64 power = range->getScalePower();
  // A logarithm needs positive bounds, so a log range that reaches zero or below answers with its
  // minimum.
  if (range->isLog() && (min <= 0.0 || max <= 0.0))
    return min;
  if (std::fabs(power - 1.0) > (std::fabs(power) + 1.0) * kEpsilon)
    pos = std::pow(pos, 1.0 / power);
  return range->isLog() ? std::exp(std::log(max / min) * pos + std::log(min)) : min + (max - min) * pos;
}

CError* CControlSurfaceMouse::onMousePressR(CAttrMap* data) {
  beginGesture().isRightHeld = true;
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  const bool alt = flag(data, "is-alt");
  const bool ctrl = flag(data, "is-ctrl");
  // Copying the frequency replaces all other right-button actions; releaseRight returns early
  // under the same setting.
  if (settings().copyFreqToClipboard) {
    f64 mouse[2] = {x, y};
    f64 inView[2] = {0.0, 0.0};
    // Without a window to ask, the event's own position stands for the mouse.
    if (getMousePosition(inView, false, true) || inView[0] >= 0.0)
      mouse[0] = inView[0];
    // The divisor is the width less one, so the last unit of the plot maps to 1: in a plot 601
    // wide, 300 gives 0.5. The lower bound of 1.1 keeps the divisor above zero.
    const f64 pos = (mouse[0] - layout().plotX) / (std::max(1.1, layout().plotWidth) - 1.0);
    const f64 f = frequencyAtPosition(pos);
    // Rounds to two decimals with halves going away from zero on both sides: 1234.567 becomes
    // 1234.57.
    const f64 hundredths = f >= 0.0 ? std::floor(f * 100.0 + 0.5) : -std::floor(0.5 - f * 100.0);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
    if (CUIPlatform* platform = CUIPlatform::get())
      platform->setClipboardText(CString(text));
    CObject* parent = nullptr;
    KEL_TRY(findObjectByAttr<CObject>(parent, CString("freq-notify-parent"), true));
    // The previous notification is released before a new one is made, so quick clicks do not pile
    // them up.
    releaseFreqNotifyTimer();
    CObject* made = nullptr;
    const CString tag(getAttrString("freq-notify-tag"));
    KEL_TRY(parent->createChild<CObject>(made, tag, CString("freq-notify"), hasRuntimeTemplate(tag), nullptr,
                                         nullptr));
    setFreqNotifyTimer(made);
    if (made != nullptr) {
      CString path(made->getFullName());
      path.append(CString(".timer"));
      // The target serves only to look the timer up by its path and is unbound again at once; the
      // listening is registered under the timer's full name.
      CTarget<CObject*> timer;
      timer.bind(this, path, CString(), nullptr, CString());
      if (CObject* found = timer.resolve())
        listenObject(found->getFullName(), CString("tick"), CString("freq-notify-timer"));
      timer.unbind();
    }
    return nullptr;
  }
  KEL_TRY(runCommand(CString("mouse-press-r"), data));
  // Alt starts a pan and returns before parameter updates are held, since panning changes no
  // points; releaseRight likewise leaves early for it.
  if (alt && settings().isZoomingEnabled) {
    KEL_TRY(dragInfo_.startDrag(this, nullptr, isSliderAxisVertical(), true, true));
    editPointer().isRightButtonDown = true;
    return nullptr;
  }
  holdParamUpdates();
  if (settings().isFreehandModeAllowed) {
    KEL_TRY(beginFreehandStroke(ctrl, x, y));
    return nullptr;
  }
  KEL_TRY(startUnholdTimer());
  KEL_TRY(openFilterTypePopup(x, y));
  return nullptr;
}

// The gesture state ends only when both buttons are up. Ending it on the first release would wipe
// the flags of a drag that the other button still holds.
void CControlSurfaceMouse::releaseButton(bool isLeft) {
  (isLeft ? editGesture().isLeftHeld : editGesture().isRightHeld) = false;
  if (!gesture().isLeftHeld && !gesture().isRightHeld)
    endGesture();
}

CError* CControlSurfaceMouse::onMouseReleaseR(CAttrMap* data) {
  // A release whose press the surface never saw runs on a gesture of its own.
  beginGesture();
  KEL_TRY(releaseRight(data));
  releaseButton(false);
  return nullptr;
}

CError* CControlSurfaceMouse::releaseRight(CAttrMap* data) {
  if (settings().copyFreqToClipboard)
    return nullptr;
  if (pointer().isRightButtonDown) {
    dragInfo_.stopDrag();
    editPointer().isRightButtonDown = false;
    return nullptr;
  }
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  // Pending values are written before the undo commit, so they belong to the record being closed.
  KEL_TRY(commitPendingChanges());
  undoGroup().commit(CString("Control point position change"));
  editGesture().strokeParams.clear();
  editGesture().isStroking = false;
  queueLayoutUpdate();
  unlistenUpdateTimer();
  KEL_TRY(startUnholdTimer());
  endBandwidthDrag();
  // A right click away from the selected points selects all editable drawn points of the current
  // layer. A real freehand stroke, one that reached the threshold, does not count as such a click.
  if (selection() != nullptr && !selection()->isSelectedPointAt(x, y) && !modes().isSliderMode &&
      (!settings().isFreehandModeAllowed || lastPress_.strokeLength < settings().freehandRightButtonDelta)) {
    selection()->clearSelection(false);
    for (const CDrawnPoint& drawn : getDrawnPoints()) {
      const CLayerData* layer = getLayer(drawn.ref.layer);
      if (drawn.ref.layer == getCurrentLayer() && layer != nullptr && layer->isEditable)
        selection()->addToSelection(drawn.ref, true);
    }
  }
  KEL_TRY(runCommand(CString("mouse-release-r"), data));
  return nullptr;
}

CError* CControlSurfaceMouse::onMouseRelease(CAttrMap* data) {
  // A release whose press the surface never saw runs on a gesture of its own.
  beginGesture();
  // A release after a double click that reset a band's gain clears nothing,
  // the gesture included: it goes on until the next release.
  const bool isGainReset = gesture().gainResetMark;
  // releaseLeft clears gainResetMark, which is why its value was copied beforehand.
  KEL_TRY(releaseLeft(data));
  if (!isGainReset)
    releaseButton(true);
  return nullptr;
}

// The order matters: the cursor target and the sweep state are read while the drag still runs, the
// selection is settled next, then the drags end, and the undo record closes last. A sweep finally
// gives back the selection saved at the press.
CError* CControlSurfaceMouse::releaseLeft(CAttrMap* data) {
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  const bool alt = flag(data, "is-alt");
  const bool shift = flag(data, "is-shift");
  editGesture().isStroking = false;
  if (gesture().gainResetMark) {
    editGesture().gainResetMark = false;
    return nullptr;
  }
  f64 target[2] = {0.0, 0.0};
  const bool hasTarget = cursorReturnTarget(target);
  const bool swept = isSweeping();
  if (swept)
    KEL_TRY(sweep_.endSweep());
  if (!gesture().isShiftPress && selection() != nullptr)
    KEL_TRY(selectOnClickRelease(alt, x, y));
  editGesture().hadSelectionAtPress = false;
  if (selection() != nullptr)
    KEL_TRY(finishReleaseSelection(x, y));
  KEL_TRY(addPointOnShiftClick(shift, x, y));
  // Counted before slider mode clears the selection, because the undo text depends on how many
  // points were moved.
  const size_t n = selection() != nullptr ? selection()->getSelectedPoints().size() : 0;
  if (modes().isSliderMode && selection() != nullptr)
    selection()->clearSelection(true);
  // Must come before endReleasedDrags, which clears isPointDragging. The hover update further down
  // then uses the returned position, not the one in the event.
  if (hasTarget && gesture().isPointDragging)
    moveMouseCursorInView(target[0], target[1]);
  endReleasedDrags();
  if (gesture().isZoomSelecting) {
    editGesture().isZoomSelecting = false;
    if (CView* label = getZoomInLabel())
      KEL_TRY(label->setAttrInt(CString("is-hidden"), 1));
  }
  if (hasTarget)
    KEL_TRY(updateHover(target[0], target[1]));
  KEL_TRY(releaseFocus());
  KEL_TRY(closeGestureRecord(swept, n));
  editPoints().setLastAdded(noPoint);
  if (swept && selection() != nullptr)
    selection()->restoreSelection();
  KEL_TRY(runCommand(CString("mouse-release"), data));
  return nullptr;
}

// Tells where a hidden cursor should reappear: on the focused point plus the grab offset. In
// tablet mode, or when the cursor was never hidden, the pointer is left where it is.
bool CControlSurfaceMouse::cursorReturnTarget(f64 target[2]) {
  CGlobalSettings* global = getGlobalSettings();
  const bool tablet = global != nullptr && global->tabletMode;
  if (tablet || !dragInfo_.isCursorHidden || !getFocusPosition(target[0], target[1]))
    return false;
  target[0] += dragSetup_.grabOffset[0];
  target[1] += dragSetup_.grabOffset[1];
  return true;
}

CError* CControlSurfaceMouse::selectOnClickRelease(bool alt, f64 x, f64 y) {
  const CDragItem& first = *dragInfo_.item(0);
  const f64 moved = std::hypot(first.sumX, first.sumY) * dragInfo_.valueFactor;
  // Movement of one unit or more, or a value drag, means this was no click, so the selection stays
  // as the press left it.
  if (!(moved < 1.0) || valueDrags().isBandwidthDragging || valueDrags().isDynDragging)
    return nullptr;
  const i32 nearest = findNearestPoint(true, false, false, x, y, kFar);
  if (nearest < 0 || !selection()->isSelected(getDrawnPoints()[static_cast<size_t>(nearest)].ref))
    selection()->clearSelection(true);
  if (!settings().isSimpleXyParamMode || points().lastAddedPoint() == noPoint)
    if (CError* error = selection()->selectAt(false, -1, false, x, y))
      return error;
  const bool emptyArea = layout().areaRect[2] < 1e-5 || layout().areaRect[3] < 1e-5;
  // A single click on empty ground, with nothing selected at the press and no area drawn, sets the
  // layer's reset parameter to 0. The other conditions keep alt clicks, double clicks and pending
  // adds from setting it off.
  if (!alt && !lastPress_.isDoubleClickPress && !gesture().hadSelectionAtPress && emptyArea &&
      selection()->getSelectedPoints().empty() && getLayerCount() > 0 && !gesture().isAddPending)
    if (const CLayerData* layer = getLayer(getCurrentLayer());
        layer != nullptr && layer->uiParamReset != nullptr)
      layer->uiParamReset->setPlainValue(0, -1, CUIParamValue(0.0));
  return nullptr;
}

CError* CControlSurfaceMouse::finishReleaseSelection(f64 x, f64 y) {
  if (!gesture().isAreaSelecting) {
    selection()->restoreAfterSegmentClick();
    return nullptr;
  }
  // A zoom rectangle is also an area rectangle, so it is handled first and returns; otherwise
  // zooming would select the points inside it.
  if (gesture().isZoomSelecting)
    return applyZoomRect(layout().plotWidth > 0.0 ? x / layout().plotWidth : 0.0,
                         layout().plotHeight > 0.0 ? y / layout().plotHeight : 0.0);
  for (const CDrawnPoint& drawn : getDrawnPoints()) {
    const CLayerData* layer = getLayer(drawn.ref.layer);
    if (layer != nullptr && layer->isEditable && isInsideAreaRect(drawn.x, drawn.y))
      selection()->addToSelection(drawn.ref, true);
  }
  // A rectangle that caught exactly one point may leave no valid current point, so that point is
  // selected on its own.
  if (selection()->getSelectedPoints().size() == 1 && !isValidPoint(selection()->getCurrentPoint()))
    selection()->selectSingle(selection()->getSelectedPoints().front());
  return nullptr;
}

// Adds a point at a shift click on empty ground when the pointer moved less than one unit from the
// press and the layer is not yet full.
CError* CControlSurfaceMouse::addPointOnShiftClick(bool shift, f64 x, f64 y) {
  if (!settings().isDblclickAddPoint || modes().isSliderMode || !shift ||
      findNearestPoint(true, false, false, x, y, kFar) >= 0 ||
      !(std::hypot(x - lastPress_.pressPos[0], y - lastPress_.pressPos[1]) < 1.0) || getLayerCount() <= 0)
    return nullptr;
  i32 count = 0;
  i32 maximum = 0;
  if (CError* error = getPointCount(getCurrentLayer(), count, maximum, -1))
    return error;
  return count < maximum ? addPoint(getCurrentLayer(), x, y, false, -1) : nullptr;
}

// Runs late in releaseLeft, because the steps before it still read isShiftPress, isAreaSelecting,
// isAddPending and isPointDragging. isZoomSelecting is left to the caller, which also hides the
// zoom label.
void CControlSurfaceMouse::endReleasedDrags() {
  editGesture().strokeParams.clear();
  dragInfo_.stopDrag();
  if (gesture().isPointDragging) {
    editGesture().isPointDragging = false;
    editGrab().dragPoint = noPoint;
    editGrab().dragSegment = -1;
  }
  if (valueDrags().isBandwidthDragging) {
    editValueDrags().isBandwidthDragging = false;
    bandwidthDrag_.stopDrag();
    dragInfo_.keepCursorAtStart();
  }
  editPointer().isMouseDown = false;
  editGesture().isShiftPress = false;
  editGesture().isAreaSelecting = false;
  editGesture().isSegmentFocused = false;
  editGesture().isAddPending = false;
  editPointer().addPointHintX = editPointer().addPointHintY = 0.0;
}

CError* CControlSurfaceMouse::closeGestureRecord(bool swept, size_t selectedCount) {
  if (CError* error = commitPendingChanges())
    return error;
  // A sweep cancels its undo group instead of committing it, so it leaves no step to undo. Other
  // gestures are named by the number of selected points, with 0 and 1 sharing the singular text.
  if (!swept)
    undoGroup().commit(CString(selectedCount < 2 ? "Control point position change"
                                                 : "Control points group position change"));
  else
    undoGroup().cancel();
  unlistenUpdateTimer();
  if (CError* error = startUnholdTimer())
    return error;
  postExportedReadoutsUpdate();
  updatePointSnapshots();
  // Simple-xy points are sorted only here, once the gesture is over, so indices held by the drag
  // do not change under it.
  if (settings().isSimpleXyParamMode)
    for (i32 l = 0; l < getLayerCount(); ++l)
      if (CError* error = sortSimplePoints(l, getLayerGroup(l), nullptr))
        return error;
  return nullptr;
}

//==== wheel and extra buttons

void CControlSurfaceMouse::startOwnRecord() {
  // The group's restart would open a record that folds into the previous
  // one; each notch and button release is to be undone on its own.
  undoGroup().commit(CString());
}

CError* CControlSurfaceMouse::onMouseWheel(CAttrMap* data) {
  const bool ctrl = flag(data, "is-ctrl");
  const bool shift = flag(data, "is-shift");
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  CGlobalSettings* global = getGlobalSettings();
  const f64 factor = shift && global != nullptr ? global->shiftKeyPrecision : 1.0;
  // Example: a delta of 1 with a wheel precision of 0.05 and a shift precision of 0.1 gives a step
  // of 0.005. Without global settings both factors are 1.
  const f64 step = number(data, "delta") * factor * (global != nullptr ? global->mouseWheelPrecision : 1.0);
  if (!modes().isSliderMode && (!settings().isSimpleXyParamMode || isSweeping())) {
    // With the button up, each notch opens and commits a record of its own. During a press the
    // change joins the record of the running drag, which the release commits.
    if (!pointer().isMouseDown)
      startOwnRecord();
    std::vector<CPointRef> targets;
    if (pointer().isMouseDown) {
      if (selection() != nullptr)
        targets = selection()->getSelectedPoints();
    } else {
      // This may be noPoint when nothing is hovered; the record lookup in the loop then skips it.
      targets.push_back(points().hoveredPoint());
    }
    const bool dynMode = ctrl && !isSweeping();
    bool first = true;
    for (const CPointRef& ref : targets) {
      CPointData* record = getPointRecordAt(ref);
      if (record == nullptr)
        continue;
      const CLayerData* layer = getLayer(ref.layer);
      // Ctrl turns the wheel to the dyn value, but a layer without that parameter falls back to
      // bandwidth.
      if (dynMode && layer->uiParamDyn != nullptr)
        record->valueDyn = clamp01(record->valueDyn + step);
      else
        record->valueBw = clamp01(record->valueBw + step);
      markPointDirty(ref.layer, ref.point);
      KEL_TRY(commitPendingChanges());
      if (first && !pointer().isMouseDown && selection() != nullptr &&
          !(selection()->getCurrentPoint() == ref)) {
        selection()->clearSelection(false);
        selection()->selectSingle(ref);
      }
      first = false;
    }
    if (!pointer().isMouseDown)
      undoGroup().commit(CString());
  } else if (!(pointer().isMouseDown && settings().isSimpleXyParamMode)) {
    CPointRef target = noPoint;
    if (settings().isSimpleXyParamMode) {
      const i32 nearest = findNearestPoint(true, true, true, x, y, kFar);
      if (nearest >= 0)
        target = getDrawnPoints()[static_cast<size_t>(nearest)].ref;
    } else if (!pointer().isMouseDown) {
      target = points().hoverReadoutPoint();
    }
    const CLayerData* layer = getLayer(target.layer);
    CPointData* record = getPointRecordAt(target);
    // The record test comes first, so a target of noPoint stops here before the layer is read.
    if (record != nullptr && layer->isEditable && !layer->isInactive && !layer->isPointsHidden) {
      if (!pointer().isMouseDown)
        startOwnRecord();
      if (!record->isFixedX && !settings().isSimpleXyParamMode) {
        // The position keeps the full step while the value is limited: 0.98 plus 0.05 gives posX
        // 1.03 and valueX 1. Points with a fixed x, and all points in simple-xy mode, change y
        // instead.
        record->posX = record->valueX + step;
        record->valueX = clamp01(record->posX);
      } else {
        record->posY = record->valueY + step;
        record->valueY = clamp01(record->posY);
      }
      markPointDirty(target.layer, target.point);
      KEL_TRY(commitPendingChanges());
      updatePointSnapshots();
      if (!pointer().isMouseDown)
        undoGroup().commit(CString());
    }
  }
  if (!(points().hoveredPoint() == noPoint))
    postExportedReadoutsUpdate();
  return nullptr;
}

CError* CControlSurfaceMouse::onMouseXbuttonRelease(CAttrMap* data) {
  const CLayerData* layer = getLayer(points().hoveredPoint().layer);
  if (layer == nullptr || points().hoveredPoint().point < 0 || layer->uiParamFilterMode == nullptr ||
      layer->filterModeValueList.isEmpty())
    return nullptr;
  auto* list = dynamic_cast<CValueList*>(findObject(layer->filterModeValueList));
  if (list == nullptr)
    return nullptr;
  CUIParam* mode = layer->uiParamFilterMode;
  i32 m = roundHalfAwayToInt(mode->getPlainValue(points().hoveredPoint().point)[0]);
  // The list begins with leading entries that are no filter modes: 9 entries with 1 leading give
  // modes 0 to 7. Stepping past either end wraps around, so 7 goes to 0 and 0 goes to 7.
  const i32 last = list->getValues().count() - list->getLeadingCount() - 1;
  const i32 button = readInt(data, "xbutton");
  if (button != 1 && button != 2)
    return nullptr; // the type stays: no record that would undo nothing
  if (button == 1)
    ++m;
  else if (button == 2)
    --m;
  if (m < 0)
    m = last;
  else if (m > last)
    m = 0;
  startOwnRecord();
  undoGroup().addParam(mode);
  mode->setPlainValue(points().hoveredPoint().point, -1, CUIParamValue(static_cast<f64>(m)));
  undoGroup().commit(CString());
  return nullptr;
}

//==== filter types

CError* CControlSurfaceMouse::toggleFilterType(const CPointRef& target, bool onlySwitchOn, bool commitUndo,
                                               bool& curveChanged) {
  // Switches a band off by keeping its type in the previous-mode parameter and writing 0, and on
  // again from there: type 3 is stored, and the next toggle brings 3 back. With commitUndo false
  // the changes stay in the open group for the caller to commit.
  curveChanged = false;
  const CLayerData* layer = getLayer(target.layer);
  if (layer == nullptr || target.point < 0 || layer->uiParamFilterMode == nullptr ||
      layer->uiParamPrevFilterMode == nullptr)
    return nullptr;
  CUIParam* mode = layer->uiParamFilterMode;
  CUIParam* previous = layer->uiParamPrevFilterMode;
  const i32 a = roundHalfAwayToInt(mode->getPlainValue(target.point)[0]);
  const i32 b = roundHalfAwayToInt(previous->getPlainValue(target.point)[0]);
  // A band that is already on is left alone, with no undo entry and no notification. Drags and
  // strokes pass onlySwitchOn, so they cannot switch a band off.
  if (a != 0 && onlySwitchOn)
    return nullptr;
  undoGroup().addParam(mode);
  // The band is off and has no earlier type to return to, so one is picked from the point's x,
  // first converted from a position to a normalized value.
  if (a == 0 && b == 0) {
    const CPointData* record = getPointRecordAt(target);
    const f64 x = positionToNormalized(false, target.layer, record != nullptr ? record->valueX : 0.0);
    mode->setPlainValue(target.point, -1, CUIParamValue(getAutoFilterMode(target.layer, x)));
    KEL_TRY(updateCurrentGraphPoint(true));
  } else if (a == 0) {
    mode->setPlainValue(target.point, -1, CUIParamValue(static_cast<f64>(b)));
    KEL_TRY(updateCurrentGraphPoint(true));
    curveChanged = updates().isCurveDataValid;
  } else {
    undoGroup().addParam(previous);
    previous->setPlainValue(target.point, -1, CUIParamValue(static_cast<f64>(a)));
    mode->setPlainValue(target.point, -1, CUIParamValue(0.0));
  }
  if (commitUndo)
    undoGroup().commit(CString("Filter type change"));
  CAttrMap record;
  putInt(record, "index", target.point);
  KEL_TRY(notifyListeners(CString("band-mode-changed"), &record, 0));
  return nullptr;
}

CError* CControlSurfaceMouse::openFilterTypePopup(f64 x, f64 y) {
  if (modes().isSliderMode || settings().isSimpleXyParamMode)
    return nullptr;
  f64 best = kFar * getUIScale();
  const CDrawnPoint* hit = nullptr;
  // Walks from the last drawn point back. Only a strictly smaller distance replaces the hit, so of
  // two points equally near, the one drawn later is taken.
  for (auto it = getDrawnPoints().rbegin(); it != getDrawnPoints().rend(); ++it) {
    if (!isPickable(it->ref.layer))
      continue;
    const f64* r = it->hitRect;
    // The hit rectangle includes its left and top edges but not its right and bottom ones, so
    // rectangles that touch do not both claim the shared edge.
    if (!(x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]))
      continue;
    const f64 distance = std::hypot(x - it->x, y - it->y);
    if (distance < best) {
      best = distance;
      hit = &*it;
    }
  }
  if (hit == nullptr)
    return nullptr;
  const CPointRef ref = hit->ref;
  const CLayerData* layer = getLayer(ref.layer);
  if (layer == nullptr || layer->filterModeValueList.isEmpty() || selection() == nullptr)
    return nullptr;
  // The point is selected before the popup opens, and the popup preselects a type only when
  // exactly one point is selected.
  selection()->clearSelection(false);
  KEL_TRY(selection()->selectAt(false, -1, false, x, y));
  editGesture().isPopupPending = true;
  f64 area[4] = {0.0, 0.0, 0.0, 0.0};
  getViewArea(area);
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  CAttrMap args;
  putText(args, "popup-tag", CString(getAttrString("popup-list-tag")));
  putInt(args, "is-manual-coords", 1);
  putInt(args, "is-popup-toggle-always-create", 1);
  // The popup takes unscaled coordinates: a view origin at 100, a click at 50 and a scale of 2
  // give 75. A scale of zero or less is replaced by 1 above, so the division holds.
  putDouble(args, "shift-x", (area[0] + 0.0 + x) / scale);
  putDouble(args, "shift-y", (area[1] + 0.0 + y) / scale);
  putText(args, "popup-inner-border", CString("LR6"));
  putText(args, "popup-text-source", layer->filterModeValueList);
  if (selection()->getSelectedPoints().size() == 1 && layer->uiParamFilterMode != nullptr)
    if (auto* list = dynamic_cast<CValueList*>(findObject(layer->filterModeValueList)))
      putInt(args, "selected-item",
             list->getLeadingCount() +
                 roundHalfAwayToInt(layer->uiParamFilterMode->getPlainValue(ref.point)[0]));
  KEL_TRY(runEvent(CString("popup-toggle"), &args));
  return nullptr;
}

} // namespace kel

/*
 * Applies attribute changes, events and mouse crossings to the control surface, and scrolls its
 * views after a dragged point or selection rectangle. Attribute handlers store a mode and then
 * request a redraw or a new layout, which later reads it. Auto-scrolling shares two target offsets
 * and a running flag: updateScrollOffsets arms it, computeAutoScrollTarget moves the targets, and
 * stepAutoScroll eases the views towards them and clears the flag once both rest. Outside area
 * selection, a frame does nothing until the flag has been set.
 */
#include "UI/Surface/CControlSurfaceEvents.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Windows/CFileDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kel {

namespace {

// Compares relative to the size of the values, so rounding noise does not count as a change and
// easing can come to rest. Two zeros are equal, as 0 > 0 is false.
bool changed(f64 a, f64 b) { return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * 2.220446e-16; }

} // namespace

CControlSurfaceEvents::~CControlSurfaceEvents() = default;

void CControlSurfaceEvents::registerHandlers(CObjectClassInfo* info) {
  info->addAttrHandler(CString("colorized-bands-enable"),
                       &callMemberAttr<&CControlSurfaceEvents::attrColorizedBandsEnable>);
  info->addAttrHandler(CString("is-band-hiding-enabled"), &callMemberAttr<&CControlSurfaceEvents::attrIsBandHidingEnabled>);
  info->addAttrHandler(CString("is-crosshair-shown"), &callMemberAttr<&CControlSurfaceEvents::attrIsCrosshairShown>);
  info->addAttrHandler(CString("is-glued-mode"), &callMemberAttr<&CControlSurfaceEvents::attrIsGluedMode>);
  info->addAttrHandler(CString("is-slider-mode"), &callMemberAttr<&CControlSurfaceEvents::attrIsSliderMode>);
  info->addAttrHandler(CString("ui-style-shadow-hidden"), &callMemberAttr<&CControlSurfaceEvents::attrUiStyleShadowHidden>);
  info->addAttrHandler(CString("update-fps"), &callMemberAttr<&CControlSurfaceEvents::attrUpdateFps>);

  // The event runs the same method that onTimer calls for each frame, so sending it adds one more
  // easing step.
  addMemberEvent<&CControlSurfaceEvents::onAutoScrollTimer>(info, "auto-scroll-timer");
  addMemberEvent<&CControlSurfaceEvents::onCopyGroup>(info, "copy-group");
  addMemberEvent<&CControlSurfaceEvents::onCsvLoad>(info, "csv-load");
  addMemberEvent<&CControlSurfaceEvents::onCsvSave>(info, "csv-save");
  addMemberEvent<&CControlSurfaceEvents::onDisableFreeformDrawing>(info, "disable-freeform-drawing");
  addMemberEvent<&CControlSurfaceEvents::onDynamicPaletteUpdated>(info, "dynamic-palette-updated");
  addMemberEvent<&CControlSurfaceEvents::onFreqNotifyTimer>(info, "freq-notify-timer");
  addMemberEvent<&CControlSurfaceEvents::onMinMaxUpdate>(info, "min-max-update");
}

CError* CControlSurfaceEvents::initChilds() {
  if (CError* error = CControlSurfaceBase::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // Auto-scroll eases once per rendered frame. The view's one frame
  // subscription carries it (a second handler for the window's "render"
  // would be refused, or would shut out the view's own morphs).
  listenFrames();
  return nullptr;
}

CError* CControlSurfaceEvents::onTimer() {
  if (CError* error = CControlSurfaceBase::onTimer())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = onAutoScrollTimer())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== attribute handlers

CError* CControlSurfaceEvents::attrColorizedBandsEnable(CAttrValue& value) {
  // In simple-xy mode the requested value is not read at all: the mode can only be switched off.
  if (settings().isSimpleXyParamMode) {
    // Simple-xy curves have no bands to colour.
    if (!modes().isColorizedBands)
      return nullptr;
    editModes().isColorizedBands = false;
  } else {
    const bool on = value.getBool();
    if (on == modes().isColorizedBands)
      return nullptr;
    editModes().isColorizedBands = on;
    postExportedReadoutsUpdate();
  }
  // Before life state 3 the value is stored without telling the listeners.
  if (getLifeState() >= 3)
    if (CError* error = notifyListeners(CString("colorized-bands-enable-changed"), kNotifyDirect))
      return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  return nullptr;
}

CError* CControlSurfaceEvents::attrIsBandHidingEnabled(CAttrValue& value) {
  if (const bool on = value.getBool(); on != modes().isBandHidingEnabled) {
    // Only prepareDraw needs the new value, so a redraw is enough and no layout is queued.
    editModes().isBandHidingEnabled = on;
    invalidate();
  }
  return nullptr;
}

CError* CControlSurfaceEvents::attrIsCrosshairShown(CAttrValue& value) {
  if (const bool on = value.getBool(); on != modes().isCrosshairShown) {
    editModes().isCrosshairShown = on;
    invalidate();
  }
  return nullptr;
}

CError* CControlSurfaceEvents::attrIsGluedMode(CAttrValue& value) {
  if (const bool on = value.getBool(); on != modes().isGluedMode) {
    editModes().isGluedMode = on;
    // Leaving glued mode marks the curve data as out of date. Entering it leaves the data as it
    // is.
    if (!on)
      editUpdates().isCurveDataValid = false;
    queueLayoutUpdate();
  }
  return nullptr;
}

CError* CControlSurfaceEvents::attrIsSliderMode(CAttrValue& value) {
  if (const bool on = value.getBool(); on != modes().isSliderMode) {
    // Slider mode changes how the surface is laid out and not just its colours, so a layout is
    // queued in place of a plain redraw.
    editModes().isSliderMode = on;
    queueLayoutUpdate();
  }
  return nullptr;
}

CError* CControlSurfaceEvents::attrUiStyleShadowHidden(CAttrValue& value) {
  // Unlike the other modes, this one is stored and redrawn even when the value is the same.
  editModes().isShadowHidden = value.getBool();
  invalidate();
  return nullptr;
}

// A positive rate retunes the existing timer or creates one. Zero or less releases the timer, and
// does nothing if there is none.
CError* CControlSurfaceEvents::attrUpdateFps(CAttrValue& value) {
  const i32 fps = value.getInt();
  CObject* timer = updateTimer_.resolve();
  if (fps > 0 && timer != nullptr) {
    if (CError* error = timer->setAttrInt(CString("fps"), fps))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if (fps > 0) {
    // The rate goes in with the creation data, so the timer has it from the start and needs no
    // second call.
    CAttrMap data;
    data.findOrInsert(CString("fps"))->value.setInt(fps);
    CObject* made = nullptr;
    const CString tag = getAttrString("timer-tag");
    if (CError* error = createChild(made, tag, CString("update-timer"), false, nullptr, &data))
      return KEL_TRACE_CTX(error, getFullName());
    // The timer is held by its full name and looked up through resolve on each use, not kept as a
    // pointer.
    updateTimer_.bind(this, made->getFullName(), CString(), nullptr, CString());
    updateTimer_.setRequired(true);
    return nullptr;
  }
  if (timer != nullptr) {
    timer->releaseObject();
    updateTimer_.unbind();
  }
  return nullptr;
}

//==== event handlers

CError* CControlSurfaceEvents::onAutoScrollTimer() {
  // Slider mode, bandwidth or dyn drags and freehand strokes do not scroll.
  if (modes().isSliderMode || valueDrags().isBandwidthDragging || valueDrags().isDynDragging ||
      gesture().isStroking)
    return nullptr;
  const CViewArea* area = getArea();
  const f64 width = area != nullptr ? area->value(CViewArea::kAreaWidth) : 0.0;
  const f64 height = area != nullptr ? area->value(CViewArea::kAreaHeight) : 0.0;
  // Both sizes are divisors below, so an area that is missing or has not been laid out ends the
  // step here.
  if (width < 0.1 || height < 0.1)
    return nullptr;
  if (gesture().isAreaSelecting) {
    f64 mouse[2] = {0.0, 0.0};
    (void)getMousePosition(mouse, false, true);
    // The order matters: the targets start from the present offsets, the mouse moves them, the
    // views take a step, and then the rectangle is updated. The mouse y is flipped because targets
    // count y upwards: 50 in a height of 200 becomes 0.75.
    updateScrollOffsets();
    computeAutoScrollTarget(true, mouse[0] / width, 1.0 - mouse[1] / height);
    if (CError* error = stepAutoScroll())
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = updateAreaRect(mouse[0], mouse[1]))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  if (!isAutoScrolling_)
    return nullptr;
  // The first point is measured from the view's real offset and later ones from the target found
  // so far, so their demands add up. The current point comes last and therefore wins when the
  // points do not all fit.
  bool immediate = true;
  if (selection() != nullptr) {
    for (const CPointRef& ref : selection()->getSelectedPoints()) {
      if (const CPointData* point = getPointRecordAt(ref)) {
        computeAutoScrollTarget(immediate, point->valueX, point->valueY);
        immediate = false;
      }
    }
  }
  if (const CPointData* point = getPointRecordAt(points().currentPoint()))
    computeAutoScrollTarget(immediate, point->valueX, point->valueY);
  if (CError* error = stepAutoScroll())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onCopyGroup(CAttrMap* data) {
  const CString text = data != nullptr ? kel::getAttrString(*data, CString("text")) : CString();
  bool ok = false;
  // Group numbers in the text count from 1, so "3" gives group 2. Text that is no number gives -1.
  const i32 number = text.parseInt(0, &ok);
  const i32 group = ok ? number - 1 : -1;
  for (const auto& layer : points().layers()) {
    if (!layer->isEditable || layer->isInactive)
      continue;
    for (CUIParam* p : {layer->uiParamCount, layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw,
                        layer->uiParamDyn, layer->uiParamFilterMode, layer->uiParamPrevFilterMode}) {
      // The first parameter a layer has does the copy for that layer. Without the break, the layer
      // would be copied once for each of its parameters.
      if (p != nullptr) {
        p->copyToGroup(group);
        break;
      }
    }
  }
  return nullptr;
}

// Only opens the dialog. The chosen file arrives later through the "on-csv-load" event, so success
// here does not mean that anything was loaded.
CError* CControlSurfaceEvents::onCsvLoad() {
  CFileDialogOptions options;
  options.mode = CFileDialogOptions::kOpenFiles;
  options.fileTypes.findOrInsert(CString("csv"))->value = CString("Comma-separated values file");
  options.resultEvent = CString("on-csv-load");
  if (CError* error = CFileDialog::openDialog(this, options))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// As for loading, the writing happens when "on-csv-save" arrives.
CError* CControlSurfaceEvents::onCsvSave() {
  CFileDialogOptions options;
  options.mode = CFileDialogOptions::kSaveFile;
  options.fileTypes.findOrInsert(CString("csv"))->value = CString("Comma-separated values file");
  options.resultEvent = CString("on-csv-save");
  if (CError* error = CFileDialog::openDialog(this, options))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onDisableFreeformDrawing() {
  if (CError* error = setFreeformDrawing(getCurrentLayer(), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceEvents::onDynamicPaletteUpdated() {
  // The markers take their colours by name each frame; only the published
  // readouts carry resolved colours.
  postExportedReadoutsUpdate();
  return nullptr;
}

CError* CControlSurfaceEvents::onFreqNotifyTimer() {
  // The timer serves for a single tick: its first event releases it.
  releaseFreqNotifyTimer();
  return nullptr;
}

void CControlSurfaceEvents::releaseFreqNotifyTimer() {
  // The pointer is cleared along with the request, so a second call does nothing.
  if (freqNotifyTimer_ != nullptr) {
    freqNotifyTimer_->requestReleaseBridged();
    freqNotifyTimer_ = nullptr;
  }
}

CObject* CControlSurfaceEvents::getUpdateTimer() {
  return updateTimer_.resolve();
}

CError* CControlSurfaceEvents::onMinMaxUpdate(CAttrMap* record) {
  const CString sender = record != nullptr ? kel::getAttrString(*record, CString("sender")) : CString();
  CTarget<CMinMax*> changedRange;
  // This target is compared with the layers' own by its settings, so it has to be bound in the
  // same way as theirs or no layer will match.
  changedRange.bind(this, sender, CString(), nullptr, CString());
  if (changedRange.resolve() == nullptr) {
    // The sender is text from the event; the line is cut to fit, never overrun.
    char message[1024];
    std::snprintf(message, sizeof message, "Unable to find min/max object: %s", sender.toStdString().c_str());
    char line[1280];
    if (!getFullName().isEmpty())
      std::snprintf(line, sizeof line, "%s // %s", message, getFullName().toStdString().c_str());
    else
      std::snprintf(line, sizeof line, "%s", message);
    logMessage(line, true);
    // An unknown sender is logged and then treated as handled, so the event does not fail.
    return nullptr;
  }
  for (i32 l = 0; l < getLayerCount(); ++l) {
    CLayerData& layer = *getLayer(l);
    const bool isX = isSameTarget(changedRange, layer.rangeX);
    const bool isY = isSameTarget(changedRange, layer.rangeY);
    // A combined xy parameter depends on both ranges, the separate ones on their own axis. If one
    // range serves both axes, the xy parameter still appears once and is updated once.
    CUIParam* affected[3] = {layer.uiParamXY != nullptr && (isX || isY) ? layer.uiParamXY : nullptr,
                             isX ? layer.uiParamX : nullptr, isY ? layer.uiParamY : nullptr};
    for (CUIParam* p : affected)
      if (p != nullptr)
        if (CError* error = onLayerParamChange(l, p, 0, 0))
          return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CControlSurfaceEvents::onMouseEnter() {
  editPointer().isMouseOutside = false;
  // The motion x from before the mouse left no longer counts.
  editPointer().hasMotionMouseX = false;
  postExportedReadoutsUpdate();
  return nullptr;
}

CError* CControlSurfaceEvents::onMouseExit() {
  editPoints().clearHeld();
  editPoints().setHovered(noPoint);
  // The next prepareDraw carries out this update through refreshDerivedData, and the redraw
  // requested below brings it about.
  editUpdates().needsPointUpdate = true;
  invalidate();
  // Zero in both coordinates means no hint, and segment -1 matches no index when the lines are
  // drawn.
  editPointer().addPointHintX = editPointer().addPointHintY = 0.0;
  editPointer().hoveredSegment = -1;
  editPointer().isMouseOutside = true;
  editPointer().hasMotionMouseX = false;
  postExportedReadoutsUpdate();
  // Comes last so that the snapshots are taken with the held and hovered points already cleared.
  updatePointSnapshots();
  return nullptr;
}

//==== auto-scroll and the area rectangle

bool CControlSurfaceEvents::isSameTarget(const CTarget<CMinMax*>& a, const CTarget<CMinMax*>& b) {
  // Compares how the two targets are bound, not what they resolve to. Two different paths to the
  // same object therefore count as different.
  return a.getAttrName() == b.getAttrName() && a.getChangeEvent() == b.getChangeEvent() &&
         a.getListener() == b.getListener() && a.isRequired() == b.isRequired() &&
         a.getDefaultPath() == b.getDefaultPath() && a.getOwner() == b.getOwner();
}

// Gives the scroll position and the visible share as fractions of the content. A view that is
// missing or cannot scroll reports 0 and 1, meaning that everything is visible.
void CControlSurfaceEvents::getScrollState(CView* view, bool isY, f64& offset, f64& span) {
  offset = 0.0;
  span = 1.0;
  const CViewArea* area = view != nullptr ? view->getArea() : nullptr;
  if (area == nullptr || !area->isScrollable())
    return;
  offset = area->value(isY ? CViewArea::kScrollOffsetY : CViewArea::kScrollOffsetX);
  span = area->value(isY ? CViewArea::kRatioY : CViewArea::kRatioX);
}

void CControlSurfaceEvents::updateScrollOffsets() {
  // Below life state 4 the targets stay as they are and auto-scroll is not armed.
  if (getLifeState() < 4)
    return;
  f64 span = 1.0;
  getScrollState(getScrollerBaseViewX(), false, scrollOffsetX_, span);
  getScrollState(getScrollerBaseViewY(), true, scrollOffsetY_, span);
  // Arms the easing; stepAutoScroll disarms it when neither view moves any more.
  isAutoScrolling_ = true;
}

// Takes x and y as fractions of the content, y upwards. With immediate set the view's real offset
// is the starting point, otherwise the pending target is, which lets several calls build on one
// another.
void CControlSurfaceEvents::computeAutoScrollTarget(bool immediate, f64 x, f64 y) {
  for (const bool isY : {false, true}) {
    CView* view = isY ? getScrollerBaseViewY() : getScrollerBaseViewX();
    if (view == nullptr)
      continue;
    f64& target = isY ? scrollOffsetY_ : scrollOffsetX_;
    f64 offset = 0.0;
    f64 span = 1.0;
    getScrollState(view, isY, offset, span);
    if (!immediate)
      offset = target;
    const CViewArea* area = view->getArea();
    const f64 extent = area != nullptr ? area->value(isY ? CViewArea::kAreaHeight : CViewArea::kAreaWidth) : 0.0;
    // The extent is a divisor in autoScrollTarget, so an empty view keeps its target.
    if (extent < 0.1)
      continue;
    (void)autoScrollTarget(isY ? (1.0 - y) * extent : x * extent, offset, span, extent, target);
  }
}

// Finds the smallest scroll that keeps p clear of the window's edges by the margin. Say the margin
// is 10, the extent 1000, the span 0.2 and the offset 0.3, so 300 to 500 is visible. Then p 495
// gives 0.305 and p 305 gives 0.295, while p 400 returns false and leaves the target alone.
bool CControlSurfaceEvents::autoScrollTarget(f64 p, f64 offset, f64 span, f64 extent, f64& target) {
  f64 t = 0.0;
  if (p > (offset + span) * extent - kAutoScrollMargin)
    t = (p + kAutoScrollMargin - span * extent) / extent;
  else if (p < offset * extent + kAutoScrollMargin)
    t = (p - kAutoScrollMargin) / extent;
  else
    return false;
  // Keeps the window inside the content. In the same example p 5 gives -0.005, raised to 0, and p
  // 998 gives 0.808, lowered to 0.8.
  t = std::max(t, 0.0);
  if (t + span > 1.0)
    t = 1.0 - span;
  target = t;
  return true;
}

// Closes 15 percent of the gap per step: from 0.2 towards 0.4 the next offset is 0.23. About a
// fifth of the gap is left after ten steps. The result is capped so that the window does not pass
// the end.
f64 CControlSurfaceEvents::easedOffset(f64 current, f64 target, f64 span) {
  const f64 next = 0.85 * current + 0.15 * target;
  return next + span > 1.0 ? 1.0 - span : next;
}

CError* CControlSurfaceEvents::stepAutoScroll() {
  bool moved = false;
  for (const bool isY : {false, true}) {
    CView* view = isY ? getScrollerBaseViewY() : getScrollerBaseViewX();
    if (view == nullptr)
      continue;
    f64 offset = 0.0;
    f64 span = 1.0;
    getScrollState(view, isY, offset, span);
    const f64 next = easedOffset(offset, isY ? scrollOffsetY_ : scrollOffsetX_, span);
    const char* attr = isY ? "offset-y" : "offset-x";
    // The comparison uses the attribute's stored value, and the attribute is written only on a
    // real change.
    const f64 old = view->getAttrDouble(attr);
    if (changed(next, old)) {
      if (CError* error = view->setAttrDouble(CString(attr), next))
        return KEL_TRACE_CTX(error, getFullName());
      moved = true;
    }
  }
  // One moving axis is enough to keep the easing going for both.
  if (!moved)
    isAutoScrolling_ = false;
  return nullptr;
}

CError* CControlSurfaceEvents::updateAreaRect(f64 x, f64 y) {
  // The rectangle includes the pixel under the mouse.
  editGesture().areaEnd[0] = x > gesture().areaStart[0] ? x + 1.0 : x;
  editGesture().areaEnd[1] = y > gesture().areaStart[1] ? y + 1.0 : y;
  // Start and end may lie either way round, so the rectangle is stored as its upper left corner
  // and a positive size.
  editLayout().areaRect[0] = std::min(gesture().areaStart[0], gesture().areaEnd[0]);
  editLayout().areaRect[1] = std::min(gesture().areaStart[1], gesture().areaEnd[1]);
  editLayout().areaRect[2] = std::fabs(gesture().areaEnd[0] - gesture().areaStart[0]);
  editLayout().areaRect[3] = std::fabs(gesture().areaEnd[1] - gesture().areaStart[1]);
  if (layout().selectionAreaSlot >= 0) {
    setSlotArea(layout().selectionAreaSlot, layout().areaRect);
    CControlSurfaceLayout& edit = editLayout();
    // The marks are aligned to the slot, so the slot's area has to be set first. addAreaRectItems
    // draws its edges from them.
    getAlignedImageCoords(50, true, -1, -1, edit.selectionAreaSlot, edit.cornerMarks[0][0],
                          edit.cornerMarks[0][1]);
    getAlignedImageCoords(60, true, 1, 1, edit.selectionAreaSlot, edit.cornerMarks[1][0],
                          edit.cornerMarks[1][1]);
  }
  CView* label = gesture().isZoomSelecting ? getZoomInLabel() : nullptr;
  if (label == nullptr)
    return nullptr;
  // The label shows from a diagonal of 10 upwards: a rectangle of 6 by 8 just reaches it.
  const f64 diagonal =
      std::sqrt(layout().areaRect[2] * layout().areaRect[2] + layout().areaRect[3] * layout().areaRect[3]);
  if (CError* error = label->setAttrInt(CString("is-hidden"), diagonal < 10.0 ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  if (diagonal >= 10.0) {
    if (CViewArea* area = label->getArea()) {
      const f64 scale = getUIScale();
      // Places the label just inside the rectangle's upper left corner: at a scale of 2 it sits 8
      // to the right and 2 down.
      area->setOuterBorderLeft(layout().areaRect[0] + 4.0 * scale);
      area->setOuterBorderTop(layout().areaRect[1] + scale);
    }
  }
  return nullptr;
}

} // namespace kel

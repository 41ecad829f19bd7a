/*
 * Draws a handle at a point computed from a parameter value and passes pointer input to a
 * parameter controller. Input never writes sliderValue_: the controller changes the parameter, and
 * handleSingleUIParam takes the new value over and moves the handle. handleViewAreaUpdate measures
 * the images and fixes the track, and placeHandle derives the handle point from that, which both
 * hit testing and drawing use. prepareDraw settles the image lists that draw later reads from
 * render jobs. The multi-group mode is set at the press and taken back at the release.
 */
#include "UI/Controls/CSimpleSlider.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CGlobalSettings.h"

#include <cmath>

namespace kel {

CSimpleSlider::~CSimpleSlider() = default;

void CSimpleSlider::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("ui-style-shadow-hidden"),
                       &callMemberAttr<&CSimpleSlider::attrUiStyleShadowHidden>);
}

CError* CSimpleSlider::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  globalSettings_.setRequired(true);
  hover_ = false;
  shadowHidden_ = getAttrBool("ui-style-shadow-hidden");
  isVertical_ = getAttrBool("is-vertical");
  sliderValue_ = 0.0;
  // Each track piece gets a layout slot of its own; handleViewAreaUpdate gives the slots their
  // areas.
  for (i32& slot : trackSlots_)
    slot = addSlot();
  return nullptr;
}

CError* CSimpleSlider::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // The pointer is borrowed from the tree. The pointer handlers test it for null, as it is unset
  // before this call and again after onRelease.
  if (CError* error = findObjectChecked(controller_, CString(".ui-param-controller")))
    return KEL_TRACE_CTX(error, getFullName());
  multiChange_.bind(this, CString(), CString(), nullptr, CString("multichange-display"));
  return nullptr;
}

void CSimpleSlider::onRelease() {
  controller_ = nullptr;
  CView::onRelease();
}

//==== geometry

CError* CSimpleSlider::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  getImageSize(0, true, handleSize_[0], handleSize_[1], true);
  const f64 width = total[2];
  const f64 height = total[3];
  // The path of the handle's centre, shorter than the view by one handle: a view 200 wide with a
  // handle of 20 leaves 180, so the centre runs from 10 to 190.
  trackLength_ = isVertical_ ? height - handleSize_[1] : width - handleSize_[0];
  getAlignedImageCoords(0, true, -1, -1, 1, trackOrigin_[0], trackOrigin_[1]);
  handlePoint_[0] = trackOrigin_[0];
  handlePoint_[1] = trackOrigin_[1];
  if (isVertical_)
    handlePoint_[0] += roundHalfAwayToInt(width * 0.5);
  else
    handlePoint_[1] += roundHalfAwayToInt(height * 0.5);
  f64 startSize[2] = {};
  f64 endSize[2] = {};
  getImageSize(2, true, startSize[0], startSize[1], true);
  getImageSize(4, true, endSize[0], endSize[1], true);
  const i32 axis = isVertical_ ? 1 : 0;
  const f64 length = isVertical_ ? height : width;
  const f64 s = startSize[axis];
  const f64 e = endSize[axis];
  // The pieces share their borders and leave no gap. With length 200, s = 10 and e = 12 they cover
  // 0 to 10, 10 to 188 and 188 to 200.
  auto piece = [&](i32 index, f64 from, f64 to) {
    const f64 r[4] = {isVertical_ ? 0.0 : from, isVertical_ ? from : 0.0, isVertical_ ? width : to - from,
                      isVertical_ ? to - from : height};
    setSlotArea(trackSlots_[index], r);
  };
  piece(0, 0.0, s);
  piece(1, s, length - e);
  piece(2, length - e, length);
  // Along the axis handlePoint_ still equals the track origin here, since placeHandle runs last.
  // Called earlier, it would shift the track images by the current value.
  for (auto& point : trackPoints_) {
    point[0] = handlePoint_[0];
    point[1] = handlePoint_[1];
  }
  // The end images are drawn about their centres: with the sizes above, 5 and 194 from the origin.
  // The middle piece keeps the origin itself.
  trackPoints_[0][axis] += roundHalfAwayToInt(s * 0.5);
  trackPoints_[2][axis] += roundHalfAwayToInt(length - 0.5 * e);
  placeHandle();
  return nullptr;
}

// Computed from the origin each time, so repeated calls add no rounding drift. With a handle of
// 20, a track of 180 and value 0.25 the centre is at 10 + 45 = 55.
void CSimpleSlider::placeHandle() {
  const i32 axis = isVertical_ ? 1 : 0;
  handlePoint_[axis] =
      trackOrigin_[axis] + roundHalfAwayToInt(handleSize_[axis] * 0.5 + sliderValue_ * trackLength_);
}

// The handle point is in window pixels, so the view's corner is subtracted before comparing. A
// handle 20 wide is hit up to 8 on either side of its centre, borders included.
bool CSimpleSlider::isOnHandle(f64 x, f64 y) const {
  const f64* area = getLastArea();
  const f64 hx = handlePoint_[0] - area[0];
  const f64 hy = handlePoint_[1] - area[1];
  return std::fabs(x - hx) <= 0.4 * handleSize_[0] && std::fabs(y - hy) <= 0.4 * handleSize_[1];
}

CError* CSimpleSlider::updateCompactSize() {
  // Attributes may arrive before init made the layout area; the layout measures again later.
  if (getArea() == nullptr)
    return nullptr;
  f64 width = 0.0;
  f64 height = 0.0;
  getImageSize(0, true, width, height, false);
  if (CError* error = setAttrDouble(CString("compact-width"), width))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setAttrDouble(CString("compact-height"), height))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== drawing

bool CSimpleSlider::prepareDraw() {
  placeHandle();
  CViewColorTable* table = getColorTable();
  if (table == nullptr)
    return true;
  // The colour table is also read by others, so its prefix and state are remembered here and put
  // back at the end.
  const CString keepPrefix = table->prefix;
  const i32 shownState = table->stateIndex;
  table->setPrefix(CString("CSSliderBarPit"));
  table->selectColorState(CString());
  for (i32 i = 0; i < 3; ++i)
    requestImageLayers(prepared_[i], 2 + i, true, 255, nullptr, 1.0);
  // When hidden, this list is left as it was; draw skips it by the same flag.
  if (!shadowHidden_) {
    table->setPrefix(CString("Shadow"));
    requestImageLayers(prepared_[3], 5, true, 255, nullptr, 1.0);
  }
  table->setPrefix(CString("CSSliderBar"));
  table->selectColorState(hover_ ? CString("Hover") : CString());
  // Both looks of the handle are prepared, because draw picks one by the drag state it finds when
  // it runs.
  requestImageLayers(prepared_[4], 0, true, 255, nullptr, 1.0);
  requestImageLayers(prepared_[5], 1, true, 255, nullptr, 1.0);
  // The view's own colour and state for whatever else reads the table.
  table->setPrefix(keepPrefix);
  // A remembered index outside the list of states is not restored.
  if (shownState >= 0 && shownState < table->colorStates.count())
    table->selectColorState(table->colorStates[shownState]);
  return true;
}

void CSimpleSlider::draw(CWindowRendererThread& job) {
  // Back to front: track, shadow, handle. Only the middle piece is repeated, along the slider's
  // axis, and the shadow is left out while dragging.
  for (i32 i = 0; i < 3; ++i)
    drawImageList(job, prepared_[i], trackPoints_[i][0], trackPoints_[i][1], trackSlots_[i], i == 1 && !isVertical_,
                  i == 1 && isVertical_);
  const bool dragging = controller_ != nullptr && controller_->isDragging();
  if (!shadowHidden_ && !dragging)
    drawImageList(job, prepared_[3], handlePoint_[0], handlePoint_[1], 1, false, false);
  drawImageList(job, prepared_[dragging ? 5 : 4], handlePoint_[0], handlePoint_[1], 1, false, false);
}

//==== ui-param

void CSimpleSlider::onUIParamActivated(CUIParam*) {
  // Goes back to the declared "is-disabled" instead of simply enabling, so a slider declared
  // disabled stays so. The callback returns nothing, so an error can only be logged.
  logAndDestroyError(setDisabled(getAttrBool("is-disabled")));
}

void CSimpleSlider::onUIParamDeactivated(CUIParam*) {
  logAndDestroyError(setDisabled(true));
}

CError* CSimpleSlider::handleSingleUIParam(CUIParam* uiParam, i32, i32) {
  if (uiParam == nullptr)
    return nullptr;
  const f64 v = uiParam->getValue(0)[0];
  // The tolerance grows with the values, so rounding noise causes no redraw. Two zeros compare as
  // 0 > 0 and count as equal; a NaN fails the test too and leaves the old value in place.
  if (std::fabs(v - sliderValue_) > (std::fabs(v) + std::fabs(sliderValue_)) * kEpsilon) {
    sliderValue_ = v;
    placeHandle();
    invalidate();
  }
  return nullptr;
}

CError* CSimpleSlider::attrUiStyleShadowHidden(CAttrValue& value) {
  // A value that is not a valid bool counts as false and shows the shadow.
  shadowHidden_ = value.hasValid(CAttrValue::kValidBool) && value.getBool();
  invalidate();
  return nullptr;
}

//==== pointer

CError* CSimpleSlider::onMouseMove(CAttrMap* data) {
  const bool on = isOnHandle(number(data, "x"), number(data, "y"));
  if (on != hover_) {
    hover_ = on;
    invalidate();
  }
  // The drag advances before the panel updates, so the panel reads the values after this move.
  if (controller_ != nullptr)
    controller_->advanceDrag(flag(data, "is-shift"), true);
  if (CMultiChangeDisplay* display = multiChange_.resolve())
    if (CError* error = display->update())
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSimpleSlider::onMousePress(CAttrMap* data) {
  if (controller_ == nullptr)
    return nullptr;
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  bool multi = flag(data, "is-alt");
  controller_->resolveTargets();
  CUIParam* uiParam = controller_->getUIParam();
  // A parameter with a single group overrides Alt: there are no other groups to change.
  if (uiParam != nullptr && uiParam->checkActivity() && uiParam->getBridge() != nullptr &&
      uiParam->getBridge()->isSingleGroup())
    multi = false;
  if (!isOnHandle(x, y))
    return nullptr;
  // Returns before startDrag, so the release that follows finds no drag to finish.
  if (flag(data, "is-double-click")) {
    controller_->resetElements(0, 1);
    return nullptr;
  }
  const f64* area = getLastArea();
  // The distance from the handle's centre to the pointer, kept for the release: centre 55 and
  // press at 60 give 5.
  pressOffset_[0] = x - (handlePoint_[0] - area[0]);
  pressOffset_[1] = y - (handlePoint_[1] - area[1]);
  controller_->startDrag(CUIParamController::kShift, 0, 1, nullptr, false, false);
  CGlobalSettings* settings = globalSettings_.resolve();
  const f64 density = getPixelDensity();
  // Written after startDrag, into the drag it opened. Precision 0.5 at density 2 gives 2 * 0.5 *
  // 0.5 = 0.5; a density of zero or less counts as 1.
  controller_->getDragInfo().valueFactor =
      2.0 * (settings != nullptr ? settings->dragPrecision : 0.0) * (density > 0.0 ? 1.0 / density : 1.0);
  if (CMultiChangeDisplay* display = multiChange_.resolve()) {
    // Showing or hiding the panel switches the controller's multi-group mode.
    if (CError* error = display->setShown(multi))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = display->update())
      return KEL_TRACE_CTX(error, getFullName());
  } else {
    controller_->multiGroupFlag = multi;
  }
  invalidate();
  return nullptr;
}

CError* CSimpleSlider::onMouseRelease(CAttrMap*) {
  // Releases after a press on the track or a double click end here, so they neither move the
  // pointer nor touch the multi-group mode.
  if (controller_ == nullptr || !controller_->isDragging())
    return nullptr;
  // The drag is finished while its multi-group mode still holds; the mode is switched off only
  // afterwards.
  controller_->finishDrag();
  if (CMultiChangeDisplay* display = multiChange_.resolve()) {
    if (CError* error = display->setShown(false))
      return KEL_TRACE_CTX(error, getFullName());
  } else {
    controller_->multiGroupFlag = false;
  }
  const f64* area = getLastArea();
  // The handle may have travelled differently from the pointer, so the position is rebuilt from
  // the handle: centre 100 and offset 5 put the pointer at 105. Hover is then tested there without
  // waiting for a move.
  const f64 x = handlePoint_[0] - area[0] + pressOffset_[0];
  const f64 y = handlePoint_[1] - area[1] + pressOffset_[1];
  moveMouseCursorInView(x, y);
  hover_ = isOnHandle(x, y);
  invalidate();
  return nullptr;
}

// Clears only the hover look; a running drag goes on until the release.
CError* CSimpleSlider::onMouseExit() {
  if (hover_) {
    hover_ = false;
    invalidate();
  }
  return nullptr;
}

CError* CSimpleSlider::onMouseWheel(CAttrMap* data) {
  // No hit test, unlike the press, so the pointer need not be on the handle.
  if (controller_ != nullptr)
    controller_->applyWheel(0, 1, flag(data, "is-shift"), number(data, "delta"));
  return nullptr;
}

} // namespace kel

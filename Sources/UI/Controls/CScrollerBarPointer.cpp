// CScrollerBar: the thumb's geometry and drawing, and the pointer and wheel.

#include "UI/Controls/CScrollerBar.h"

#include "Other/Graphics/CColor.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CViewColorTable.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// The real range's mark: white at alpha 64, built once for every bar.
const CColor& realRangeColour() {
  // The first call builds the colour and later calls return the same object. Initialisation of a
  // function-local static is thread-safe, so render jobs may reach it first at the same time.
  static const CColor colour = [] {
    CColor c;
    c.setFlat(255, 255, 255);
    c.setOpacity(64.0 / 255.0);
    return c;
  }();
  return colour;
}

} // namespace

//==== geometry

CError* CScrollerBar::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  // Read before the base class takes the new area, so that the comparison below can tell whether
  // the length changed.
  const f64 before = barLength();
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  // The scrolled view may have reported its range while the bar had no
  // length yet (a parent is laid out before its children): take it now.
  if (before != barLength() && dragPart_ == kNoPart) {
    // Skipped while a part is dragged, so that reading the view back does not disturb the range
    // the drag is changing.
    if (CError* error = syncFromScrolledView())
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Needed even when the length is unchanged, because the rectangles also depend on the size
  // across the bar.
  updateGeometry();
  return nullptr;
}

// Turns the displayed and the real range into image slots for drawing and into partRects_ for hit
// tests. Below a length of 0.1 it returns early and the earlier rectangles stay in place.
void CScrollerBar::updateGeometry() {
  const f64 length = barLength();
  if (length < 0.1)
    return;
  const f64* area = getLastArea();
  const f64 cross = isVertical_ ? area[2] : area[3];
  auto along = [&](i32 image) {
    f64 w = 0.0;
    f64 h = 0.0;
    getImageSize(image, true, w, h, true);
    return isVertical_ ? h : w;
  };
  const f64 s2 = along(2);
  const f64 s1 = along(1);
  // A bar that is not resizeable gets edges of length 0, so the body fills the whole thumb and
  // hitPart cannot match an edge.
  const f64 e4 = isResizeable_ ? along(4) : 0.0;
  const f64 e3 = isResizeable_ ? along(3) : 0.0;
  // The part of an edge that can be grabbed is 0.6 of its image, rounded: an image 15 long gives
  // 9.
  const f64 z2 = roundHalfAway(0.6 * e4);
  const f64 z1 = roundHalfAway(0.6 * e3);
  // Start and end of the drawn thumb. A length of 200, a displayOffset_ of 0.25 and a
  // displayRatio_ of 0.5 give a = 50 and b = 150.
  const f64 a = displayOffset_ * length;
  const f64 b = a + displayRatio_ * length;
  // A rectangle from pos with len along the axis, spanning the cross size from across.
  auto rect = [&](f64 out[4], f64 pos, f64 len, f64 across, f64 thickness) {
    out[0] = isVertical_ ? across : pos;
    out[1] = isVertical_ ? pos : across;
    out[2] = isVertical_ ? thickness : len;
    out[3] = isVertical_ ? len : thickness;
  };
  f64 r[4] = {};
  if (isShowRealRange_) {
    rect(r, offset_ * length, ratio_ * length, 0.4 * cross, 0.2 * cross);
    setSlotArea(realRangeSlot_, r);
  }
  // The middle is placed from the rounded caps and not from a and b, so that it meets both without
  // a gap. With caps of 6 on a thumb from 50 to 150, the caps start at 50 and 144 and the middle
  // runs from 56 for 88.
  const f64 startCap = roundToPixel(a);
  const f64 endCap = roundToPixel(b - s1);
  const f64 middle = roundToPixel(startCap + s2);
  rect(r, startCap, s2, 0.0, cross);
  setSlotArea(imageSlots_[2], r);
  rect(r, endCap, s1, 0.0, cross);
  setSlotArea(imageSlots_[1], r);
  rect(r, middle, roundHalfAway(endCap - middle), 0.0, cross);
  setSlotArea(imageSlots_[0], r);
  rect(r, a, e4, 0.0, cross);
  setSlotArea(imageSlots_[4], r);
  rect(r, b - e3, e3, 0.0, cross);
  setSlotArea(imageSlots_[3], r);
  // The three parts divide the thumb from a to b without overlap. With edges of 9 on a thumb from
  // 50 to 150, the start edge covers 50 to 59, the body 59 to 141 and the end edge 141 to 150.
  rect(partRects_[kStartEdge], a, z2, 0.0, cross);
  rect(partRects_[kBody], a + z2, (b - a) - z1 - z2, 0.0, cross);
  rect(partRects_[kEndEdge], b - z1, z1, 0.0, cross);
  for (i32 i = 0; i < 5; ++i) {
    const i32 atAxis = i == 3 ? 1 : -1;
    getAlignedImageCoords(i, true, isVertical_ ? 0 : atAxis, isVertical_ ? atAxis : 0, imageSlots_[i],
                          imagePoints_[i][0], imagePoints_[i][1]);
  }
}

// The far side of each rectangle is excluded, so a point on a shared border belongs to the part
// that begins there.
i32 CScrollerBar::hitPart(f64 x, f64 y) const {
  for (i32 part = kBody; part <= kStartEdge; ++part) {
    const f64* p = partRects_[part];
    if (x >= p[0] && x < p[0] + p[2] && y >= p[1] && y < p[1] + p[3])
      return part;
  }
  return kNoPart;
}

//==== drawing

bool CScrollerBar::prepareDraw() {
  CViewColorTable* table = getColorTable();
  if (table == nullptr)
    return true;
  // Remembered because the selections below change the table, which is put back at the end.
  const i32 shownState = table->stateIndex;
  const CString plain;
  // A state has to be selected before the layers that should use it are requested. Images 0 to 2
  // share the body's state, so both caps light up together with the middle.
  table->selectColorState(hoverPart_ == kBody ? CString("Hilite") : plain);
  for (i32 i = 0; i < 3; ++i)
    requestImageLayers(prepared_[i], i, true, 255, nullptr, 1.0);
  if (isResizeable_) {
    table->selectColorState(hoverPart_ == kEndEdge ? CString("Hover") : plain);
    requestImageLayers(prepared_[3], 3, true, 255, nullptr, 1.0);
    table->selectColorState(hoverPart_ == kStartEdge ? CString("Hover") : plain);
    requestImageLayers(prepared_[4], 4, true, 255, nullptr, 1.0);
  }
  // The view's own state stays selected for whatever else reads the table.
  if (shownState >= 0 && shownState < table->colorStates.count())
    table->selectColorState(table->colorStates[shownState]);
  return true;
}

void CScrollerBar::draw(CWindowRendererThread& job) {
  // The middle goes first, then the caps and edges over it, and the real range last so that it
  // stays visible on the thumb.
  drawImageList(job, prepared_[0], imagePoints_[0][0], imagePoints_[0][1], imageSlots_[0], !isVertical_,
                isVertical_);
  for (i32 i = 1; i < (isResizeable_ ? 5 : 3); ++i)
    drawImageList(job, prepared_[i], imagePoints_[i][0], imagePoints_[i][1], imageSlots_[i], false, false);
  if (isShowRealRange_)
    fillSlot(job, realRangeSlot_, realRangeColour(), 255);
}

//==== pointer

void CScrollerBar::setHoverPart(i32 part) {
  // Moves within one part end here and cause no redraw.
  if (part == hoverPart_)
    return;
  hoverPart_ = part;
  invalidate();
}

// Starts a drag of the part under (x, y), or failing that pages toward the point. A pan takes the
// body wherever the pointer is. The part already held is passed over, so pressing a second button
// on it leaves the running drag as it is.
CError* CScrollerBar::beginPartDrag(f64 x, f64 y, bool isRight, bool isPan, bool allowPaging) {
  const f64 length = barLength();
  i32 found = kNoPart;
  for (i32 part = kBody; part <= kStartEdge && found == kNoPart; ++part) {
    const f64* p = partRects_[part];
    const bool hit = isPan ? part == kBody : (x >= p[0] && x < p[0] + p[2] && y >= p[1] && y < p[1] + p[3]);
    if (hit && part != dragPart_)
      found = part;
  }
  if (found != kNoPart) {
    dragPart_ = found;
    const bool plainBodyDrag = found == kBody && !isRight && !isPan;
    // A plain left drag of the body keeps the cursor, unless the thumb is drawn longer than the
    // range: it then moves slower than the pointer, which would slide off it. While panning_ is
    // set the cursor is not hidden at all.
    const bool hide = !plainBodyDrag || displayRatio_ > ratio_;
    limitFlag_ = hide && !panning_;
    if (CError* error = dragInfo_.startDrag(this, nullptr, isVertical_, hide && !panning_, false))
      return KEL_TRACE_CTX(error, getFullName());
    moveCounter_ = 0;
    // Limits in pixels relative to the start of the drag. A length of 200, an offset of 0.25 and a
    // ratio of 0.5 allow -50 to 50.
    if (!isResizeable_)
      dragInfo_.setRange(-offset_ * length, (1.0 - ratio_) * length - offset_ * length);
    return nullptr;
  }
  // No part is held and none was hit, so the press is on the track. On a bar of 200, a press at
  // 180 beyond the body pages forward with the mark 0.9.
  if (dragPart_ == kNoPart && allowPaging && !isRight && length >= 0.1) {
    const f64 pos = isVertical_ ? y : x;
    const f64 bodyStart = isVertical_ ? partRects_[kBody][1] : partRects_[kBody][0];
    if (CError* error = startAutoScroll(pos < bodyStart ? -1.0 : 1.0, pos / length, true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CScrollerBar::onMousePress(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-press"), data));
  // A pan begun in onMouseMove must end first: beginPartDrag passes over the part in dragPart_, so
  // a press on the body would otherwise start nothing.
  if (panning_ && dragPart_ != kNoPart) {
    dragInfo_.stopDrag();
    dragPart_ = kNoPart;
    if (CView* view = scrolledView_.resolve())
      view->invalidate();
    panning_ = false;
  }
  pressed_ = true;
  // The new press ends earlier timed scrolling; beginPartDrag below may start it again.
  autoScroll_.active = false;
  if (scrolledView_.resolve() == nullptr)
    return nullptr;
  const bool isPan = flag(data, "is-pan");
  // The double click only swaps the states and begins no drag.
  if (flag(data, "is-double-click") && !isPan && isSnapshotsEnabled_) {
    KEL_TRY(switchSnapshot());
    return nullptr;
  }
  KEL_TRY(beginPartDrag(number(data, "x"), number(data, "y"), false, isPan, true));
  if (isPan)
    setHoverPart(kBody);
  return nullptr;
}

CError* CScrollerBar::onMousePressR(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-press-r"), data));
  const bool isPan = flag(data, "is-pan");
  // Paging stays off in spite of the last argument, because beginPartDrag does not page for a
  // right press.
  KEL_TRY(beginPartDrag(number(data, "x"), number(data, "y"), true, isPan, true));
  if (isPan)
    setHoverPart(kBody);
  return nullptr;
}

CError* CScrollerBar::onMouseMove(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-move"), data));
  const f64 length = barLength();
  // Positions and movements are divided by the length below.
  if (length < 0.1)
    return nullptr;
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  const bool isPan = flag(data, "is-pan");
  const i32 button = static_cast<i32>(number(data, "button"));
  const f64 pos = isVertical_ ? y : x;
  if (button == 'L' && !pressed_ && !panning_) {
    CView* root = getRootView();
    if (root != nullptr && root->getAttrBool("is-popup-window")) {
      // A drag begun elsewhere in a popup carries on as a pan of this bar.
      panning_ = true;
      // With panning_ already set, the drag neither hides the cursor nor sets limitFlag_, and a
      // miss does not page.
      KEL_TRY(beginPartDrag(x, y, false, isPan, false));
      return nullptr;
    }
  }
  if (dragPart_ == kNoPart) {
    // Hover follows the pointer only while nothing is dragged, so a dragged part keeps its
    // highlight when the pointer leaves it.
    setHoverPart(isPan ? hoverPart_ : hitPart(x, y));
  } else {
    dragInfo_.processMouseMove(flag(data, "is-shift"), false);
    if (dragInfo_.isRangeMode) {
      // The thumb stopped at an end forgets the overshoot, so moving back moves it at once.
      CDragItem* it = dragInfo_.item(0);
      // With limits of -50 and 50, a raw position of 70 is cut to 50, so moving back by 5 gives 45
      // and not 65.
      f64& raw = isVertical_ ? it->rawY : it->rawX;
      raw = std::clamp(raw, isVertical_ ? dragInfo_.minY : dragInfo_.minX,
                       isVertical_ ? dragInfo_.maxY : dragInfo_.maxX);
    }
    // An ordinary drag calls this once the pointer is beyond either end of the bar, a pan on every
    // tenth move since beginPartDrag reset the counter.
    if (limitFlag_ && ((!isPan && (pos < 0.0 || pos > length)) || (isPan && ++moveCounter_ % 10 == 0)))
      dragInfo_.keepCursorAtStart();
    const CDragItem* item = dragInfo_.item(0);
    // Turns pixels into a fraction of the bar: with a factor of 1, 20 pixels on a length of 200
    // give 0.1.
    const f64 d = dragInfo_.valueFactor * (isVertical_ ? item->dy : item->dx) / length;
    CError* error = nullptr;
    // An edge drag keeps the opposite end in place. For a range of 0.25 to 0.75 and d = 0.1, the
    // start edge gives 0.35 to 0.75 and the end edge 0.25 to 0.85. A right drag of the body zooms
    // around the middle, with the sign turned on a vertical bar.
    if (dragPart_ == kStartEdge)
      error = setRatio(ratio_ - d, 1, true);
    else if (dragPart_ == kEndEdge)
      error = setRatio(ratio_ + d, -1, true);
    else if (button == 'R' && isResizeable_)
      error = setRatio(ratio_ + (isVertical_ ? -d : d), 0, true);
    else
      error = setOffset(offset_ + d, true, true);
    if (error != nullptr)
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (autoScroll_.active && autoScroll_.mark >= 0.0) {
    // While paging, the pointer steers it.
    const f64 bodyStart = isVertical_ ? partRects_[kBody][1] : partRects_[kBody][0];
    // Only the sign follows the pointer; the size of the step is kept.
    autoScroll_.step = pos < bodyStart ? -std::fabs(autoScroll_.step) : std::fabs(autoScroll_.step);
    autoScroll_.mark = pos / length;
  }
  return nullptr;
}

CError* CScrollerBar::onMouseRelease(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-release"), data));
  pressed_ = false;
  // Has to come before dragPart_ is cleared and the drag stopped, since it needs the rectangle of
  // the part that was held.
  if (dragInfo_.isCursorHidden && dragPart_ != kNoPart)
    dragInfo_.moveCursorToRectCenter(partRects_[dragPart_]);
  dragPart_ = kNoPart;
  if (panning_) {
    panning_ = false;
    hoverPart_ = kNoPart;
    invalidate();
  }
  dragInfo_.stopDrag();
  autoScroll_.active = false;
  return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CAttrMap* data) {
  KEL_TRY(runCommand(CString("mouse-release-r"), data));
  if (dragPart_ != kNoPart) {
    // A pan drops the highlight and leaves the cursor where it is. Unlike the left release, this
    // handler changes neither pressed_ nor the timed scrolling.
    if (flag(data, "is-pan")) {
      hoverPart_ = kNoPart;
      invalidate();
    } else if (dragInfo_.isCursorHidden) {
      dragInfo_.moveCursorToRectCenter(partRects_[dragPart_]);
    }
  }
  dragPart_ = kNoPart;
  dragInfo_.stopDrag();
  return nullptr;
}

CError* CScrollerBar::onMouseExit() {
  setHoverPart(kNoPart);
  // Only a pan ends when the pointer leaves; an ordinary drag goes on until its button is
  // released.
  if (panning_) {
    dragInfo_.stopDrag();
    dragPart_ = kNoPart;
    if (CView* view = scrolledView_.resolve())
      view->invalidate();
    panning_ = false;
  }
  return nullptr;
}

CError* CScrollerBar::onMouseWheel(CAttrMap* data) {
  // The wheel is ignored during a drag, which is changing the same range.
  if (dragPart_ != kNoPart)
    return nullptr;
  setHoverPart(kNoPart);
  const f64 delta = number(data, "delta");
  CView* view = scrolledView_.resolve();
  if (!isResizeable_ && view != nullptr) {
    // Half the visible part per step, measured along the bar's own axis.
    const i32 axis = isVertical_ ? 3 : 2;
    const f64 total = view->getLastArea()[axis];
    // A view 1000 long with 250 visible gives 0.25, so a delta of 1 lowers the offset by 0.125. A
    // view without length gives 0 and does not move.
    const f64 shown = total > 0.0 ? view->getLastClipArea()[axis] / total : 0.0;
    if (CError* error = setOffset(offset_ - 0.5 * delta * shown, true, true))
      return KEL_TRACE_CTX(error, getFullName());
  } else if (isResizeable_) {
    if (CError* error = setRatio(ratio_ + delta * 0.1, 0, true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // The thumb may have moved under a resting pointer, so the move handler looks up the hovered
  // part again.
  KEL_TRY(onMouseMove(data));
  return nullptr;
}

} // namespace kel

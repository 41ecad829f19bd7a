/*
 * Keeps a scroll bar in step with the view it scrolls and with two optional ui-params. Positions
 * are fractions of the content: ratio_ is the part in sight and offset_ its start, at most 1 -
 * ratio_. Changes pass through setOffset() and setRatio(), which clamp them, ignore those too
 * small to matter and, when asked, write them to the view and the ui-params. Changes made
 * elsewhere come in through syncFromScrolledView(), which writes nothing back. A second pair,
 * displayOffset_ and displayRatio_, describes the drawn thumb, which may be longer than the real
 * range.
 */
#include "UI/Controls/CScrollerBar.h"

#include "Core/CLog.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/Tree/CMemberHandlers.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CUpdateTimer.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

bool equalish(f64 a, f64 b) {
  // The tolerance grows with the size of the values, and the <= makes two zeros equal.
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kEpsilon;
}

f64 clampTo(f64 v, f64 lo, f64 hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

CScrollerBar::CScrollerBar() = default;

CScrollerBar::~CScrollerBar() {
  dragInfo_.stopDrag();
}

void CScrollerBar::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  // This attribute has a handler, so later changes reach the bar; the other scrolling attributes
  // are read once in init().
  info->addAttrHandler(CString("scroll-step-size"), &callMemberAttr<&CScrollerBar::attrScrollStepSize>);
  addMemberEvent<&CScrollerBar::onChangeRatioBy>(info, "change-ratio-by");
  addMemberEvent<&CScrollerBar::onScrollStart>(info, "scroll-start");
  addMemberEvent<&CScrollerBar::onScrollStop>(info, "scroll-stop");
  addMemberEvent<&CScrollerBar::onScrollTimer>(info, "scroll-timer");
  addMemberEvent<&CScrollerBar::onScrolledViewChanged>(info, "scrolled-view-changed");
  addMemberEvent<&CScrollerBar::onSwitchSnapshot>(info, "switch-snapshot");
  addMemberEvent<&CScrollerBar::onUpdateScroller>(info, "update-scroller");
}

f64 CScrollerBar::now() {
  return getSecondsSinceLoad();
}

CError* CScrollerBar::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  // Both ui-params are optional: an absent one neither disables the bar nor holds back the other.
  isDisableIfAbsent = false;
  offsetParamId_ = addUIParam(CString(".ui-param-offset"), false);
  ratioParamId_ = addUIParam(CString(".ui-param-ratio"), false);
  isResizeable_ = getAttrBool("is-resizeable");
  isShowRealRange_ = getAttrBool("is-show-real-range");
  isSnapshotsEnabled_ = getAttrBool("is-snapshots-enabled");
  isVertical_ = getAttrBool("is-vertical");
  scrollFastFps_ = getAttrDouble("scroll-fast-fps");
  scrollFrameSize_ = getAttrDouble("scroll-frame-size");
  scrollHoldTime_ = getAttrDouble("scroll-hold-time");
  scrollScreensPerSecond_ = getAttrDouble("scroll-screens-per-second");
  scrollStepSize_ = getAttrDouble("scroll-step-size");
  initTime_ = getFrameTime();
  for (i32& slot : imageSlots_)
    slot = addSlot();
  if (isShowRealRange_)
    realRangeSlot_ = addSlot();
  if (CViewColorTable* table = getColorTable()) {
    table->setSlotName(0, CString());
    table->setSlotName(1, CString("Edge"));
  }
  // Bound before the first sync, because setOffset() and setRatio() do nothing while the view
  // cannot be resolved.
  if (CObject* owner = getOwner())
    scrolledView_.bind(owner, CString(), CString("scrolled-view-changed"), this, CString("scrolled-view"));
  if (CError* error = syncFromScrolledView())
    return KEL_TRACE_CTX(error, getFullName());
  // A bar that can resize the range stays useful at ratio 1, so it is shown from the start and
  // setRatio() leaves its state alone.
  if (isResizeable_) {
    if (CView* parent = getParentView())
      if (CError* error = parent->setState(CString("shown"), true))
        return KEL_TRACE_CTX(error, getFullName());
  }
  // The reference belongs to the owner, whose attribute names the view, so a
  // subscription through it would be the owner's, which has no such handler:
  // the bar subscribes itself, at the view's full name.
  if (CObject* owner = getOwner()) {
    const CString path = scrolledView_.getPath();
    if (!path.isEmpty())
      listenObject(owner->makeFullPath(path), CString("update-scroller"), CString("update-scroller"));
  }
  return nullptr;
}

CError* CScrollerBar::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  scrollTimer_.bind(this, CString(), CString(), nullptr, CString("scroll-timer"));
  scrollTimer_.setRequired(true);
  scrollTimer_.listen(CString("tick"), CString("scroll-timer"));
  // A missing timer is logged and is no error: startAutoScroll() then returns without scrolling.
  if (scrollTimer_.getPath().isEmpty() || scrollTimer_.resolve() == nullptr)
    logMessage("Scroller bar without its scroll timer.", true);
  return nullptr;
}

//==== helpers

f64 CScrollerBar::barLength() const {
  const f64* area = getLastArea();
  return isVertical_ ? area[3] : area[2];
}

f64 CScrollerBar::minRatio() {
  CView* view = scrolledView_.resolve();
  if (view == nullptr)
    return 0.0001;
  const CString name(isVertical_ ? "min-ratio-y" : "min-ratio-x");
  CAttrValue* value = view->findAttr(name);
  // The layout's own floor applies to an absent or unreadable value.
  const f64 m = value != nullptr ? value->getDouble() : 0.0;
  // An absent attribute counts as 0 and becomes 0.0001; a value of 1.5 becomes 1.
  return clampTo(m, 0.0001, 1.0);
}

void CScrollerBar::scrolledViewRange(CView* view, f64& offset, f64& ratio) const {
  // Offset 0 and ratio 1 mean that everything is in sight, the answer for a missing view, one
  // without an area and one that does not scroll.
  offset = 0.0;
  ratio = 1.0;
  CViewArea* area = view != nullptr ? view->getArea() : nullptr;
  if (area == nullptr || !area->isScrollable())
    return;
  offset = area->value(isVertical_ ? CViewArea::kScrollOffsetY : CViewArea::kScrollOffsetX);
  ratio = area->value(isVertical_ ? CViewArea::kRatioY : CViewArea::kRatioX);
}

// Leaves the bar's own offset_ and ratio_ untouched, so the caller has to sync afterwards.
CError* CScrollerBar::writeViewState(CView* view, f64 offset, f64 ratio) {
  KEL_TRY(view->setAttrDouble(CString(offsetName()), offset, true));
  KEL_TRY(view->setAttrDouble(CString(ratioName()), ratio, true));
  writeParam(offsetParamId_, offset);
  writeParam(ratioParamId_, ratio);
  return nullptr;
}

void CScrollerBar::writeParam(i32 id, f64 value) {
  CUIParam* p = getUIParam(id);
  if (p == nullptr)
    return;
  // The notice of this write comes back to the bar: it must not send the
  // other ui-param's older value to the view.
  writingParams_ = true;
  // The flag covers the notices that arrive while this call runs; handleUIParamById() drops them.
  p->setValue(0, -1, CUIParamValue(value));
  writingParams_ = false;
}

//==== model

CError* CScrollerBar::setOffset(f64 offset, bool applyToView, bool moveDisplay) {
  CView* view = scrolledView_.resolve();
  if (view == nullptr)
    return nullptr;
  // The limit depends on ratio_, so a caller that changes both must set the ratio first. With
  // ratio_ 0.25 an offset of 0.9 becomes 0.75.
  const f64 o = clampTo(offset, 0.0, 1.0 - ratio_);
  if (equalish(o, offset_))
    return nullptr;
  const f64 diff = o - offset_;
  offset_ = o;
  if (moveDisplay) {
    displayOffset_ += diff;
    // Example: the real range moves from 0.50 to 0.52 with ratio_ 0.01, under a thumb of 0.05
    // drawn at 0.46. Half speed gives 0.47, whose end 0.52 falls short of the real end 0.53, so
    // the thumb is pushed on to 0.48.
    if (ratio_ < displayRatio_) {
      // The lengthened thumb moves at half speed and keeps the real range inside.
      displayOffset_ -= diff * 0.5;
      if (diff < 0.0 && displayOffset_ > o)
        displayOffset_ = o;
      else if (diff > 0.0 && o + ratio_ > displayOffset_ + displayRatio_)
        displayOffset_ = o + ratio_ - displayRatio_;
    }
    displayOffset_ = clampTo(displayOffset_, 0.0, 1.0 - displayRatio_);
  }
  if (applyToView) {
    if (CError* error = view->setAttrDouble(CString(offsetName()), offset_, true))
      return KEL_TRACE_CTX(error, getFullName());
    writeParam(offsetParamId_, offset_);
  }
  updateGeometry();
  invalidate();
  view->invalidate();
  return nullptr;
}

// The anchor says what stays in place: 1 the end of the range, 0 its middle, any other value its
// start. Each branch also works out the drawn thumb, which is why setOffset() is told not to move
// it.
CError* CScrollerBar::setRatio(f64 ratio, i32 anchor, bool applyToView) {
  CView* view = scrolledView_.resolve();
  // A bar without a usable length has no thumb to work out, and the length is a divisor below.
  const f64 length = barLength();
  if (view == nullptr || length < 0.1)
    return nullptr;
  const f64 r = std::min(std::max(ratio, minRatio()), 1.0);
  if (equalish(r, ratio_))
    return nullptr;
  // The smallest thumb as a fraction of the bar. If the minimum came to 20 scaled pixels, a bar of
  // 200 would give 0.1, and a bar of 10 would give 1, as the thumb cannot outgrow the bar.
  const f64 minThumb = std::min(kMinThumbPixels * getUIScale(), length) / length;
  const f64 diff = r - ratio_;
  if (anchor == 1) {
    // The start moves by as much as the ratio changes, so the end stays: offset 0.3 and ratio 0.2
    // growing by 0.1 become 0.2 and 0.3. If the start would pass 0, the growth is cut: from offset
    // 0.05 a growth of 0.1 adds just 0.05.
    const f64 d = offset_ - diff < 0.0 ? offset_ : diff;
    const f64 o = offset_ - d;
    const f64 oldOffset = offset_;
    const f64 oldDrawnEnd = displayOffset_ + displayRatio_;
    ratio_ += d;
    f64 newDisplayOffset = 0.0;
    f64 newDisplayRatio = 0.0;
    if (ratio_ <= minThumb) {
      newDisplayRatio = minThumb;
      const bool keepStart = diff > 0.0 && displayOffset_ > oldOffset && oldDrawnEnd > oldOffset + ratio_;
      newDisplayOffset = keepStart ? oldOffset : oldDrawnEnd - minThumb;
    } else {
      newDisplayOffset = clampTo(o, 0.0, 1.0 - ratio_);
      newDisplayRatio = ratio_;
    }
    // ratio_ already has its new value here, so setOffset() clamps against the new limit.
    if (CError* error = setOffset(o, applyToView, false))
      return KEL_TRACE_CTX(error, getFullName());
    displayOffset_ = newDisplayOffset;
    displayRatio_ = newDisplayRatio;
  } else if (anchor == 0) {
    ratio_ = r;
    // Half the change goes to each side: offset 0.4 with the ratio going from 0.2 to 0.3 becomes
    // 0.35, and the middle stays at 0.5. A range that would run well past the end is put against
    // it instead: offset 0.8 with ratio 0.3 becomes 0.7.
    const f64 o = offset_ <= 1.0 - r + 0.01 ? offset_ - diff * 0.5 : 1.0 - r;
    if (CError* error = setOffset(o, applyToView, false))
      return KEL_TRACE_CTX(error, getFullName());
    if (ratio_ < minThumb) {
      displayRatio_ = minThumb;
      // The lengthened thumb is centred on the real range: ratio 0.02 at offset 0.5 with a minimum
      // of 0.1 is drawn from 0.46, unless that passes an end of the bar.
      displayOffset_ = clampTo((ratio_ - minThumb) * 0.5 + offset_, 0.0, 1.0 - minThumb);
    } else {
      displayOffset_ = offset_;
      displayRatio_ = ratio_;
    }
  } else {
    // The start is fixed, so the ratio can grow only to the end of the content: at offset 0.7 a
    // wish for 0.5 gives 0.3.
    ratio_ = std::min(r, 1.0 - offset_);
    if (ratio_ <= minThumb) {
      displayRatio_ = minThumb;
      // A growing range pushes the thumb along once it reaches the thumb's end. Offset 0.5 and
      // ratio 0.08 end at 0.58, so a thumb of 0.1 drawn at 0.45 moves to 0.48.
      if (diff > 0.0 && offset_ + ratio_ - minThumb > displayOffset_)
        displayOffset_ = offset_ + ratio_ - minThumb;
    } else {
      displayOffset_ = offset_;
      displayRatio_ = ratio_;
    }
  }
  if (applyToView) {
    if (CError* error = view->setAttrDouble(CString(ratioName()), ratio_, true))
      return KEL_TRACE_CTX(error, getFullName());
    writeParam(ratioParamId_, ratio_);
  }
  // Such a bar has nothing to do when all is in sight, so its parent loses the "shown" state at
  // ratio 1. In the first second after init() the change is made at once.
  if (!isResizeable_) {
    if (CView* parent = getParentView()) {
      const bool instant = getFrameTime() - initTime_ < 1.0;
      const CString shown("shown");
      CError* error = ratio_ == 1.0 ? parent->unsetState(shown, instant) : parent->setState(shown, instant);
      if (error != nullptr)
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  updateGeometry();
  invalidate();
  view->invalidate();
  return nullptr;
}

CError* CScrollerBar::syncFromScrolledView() {
  CView* view = scrolledView_.resolve();
  if (view == nullptr)
    return nullptr;
  f64 o = 0.0;
  f64 r = 1.0;
  scrolledViewRange(view, o, r);
  // The offset is set twice. With ratio_ still 1, an offset of 0.6 is clamped to 0; after the
  // ratio becomes 0.25 the second call can store 0.6. That call also undoes the shift setRatio()
  // makes to keep the middle in place.
  if (CError* error = setOffset(o, false, true))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setRatio(r, 0, false))
    return KEL_TRACE_CTX(error, getFullName());
  // The ratio may have widened the offsets allowed.
  if (CError* error = setOffset(o, false, true))
    return KEL_TRACE_CTX(error, getFullName());
  // The setters return early when nothing changed, yet the bar itself may have a new size, so the
  // geometry is worked out here in any case.
  updateGeometry();
  return nullptr;
}

CError* CScrollerBar::handleUIParamById(const CUIParamUpdate& update) {
  if (update.elementCount != 0 || writingParams_)
    return nullptr;
  if (CError* error = applyUIParams())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CScrollerBar::applyUIParams() {
  CView* view = scrolledView_.resolve();
  if (view == nullptr)
    return nullptr;
  // The values go to the view first and the bar then reads back what the view's area reports, so
  // the bar follows the view and not the ui-params directly.
  if (CUIParam* p = getUIParam(ratioParamId_))
    KEL_TRY(view->setAttrDouble(CString(ratioName()), p->getValue(0)[0], true));
  if (CUIParam* p = getUIParam(offsetParamId_))
    KEL_TRY(view->setAttrDouble(CString(offsetName()), p->getValue(0)[0], true));
  KEL_TRY(syncFromScrolledView());
  return nullptr;
}

CError* CScrollerBar::switchSnapshot() {
  if (!isSnapshotsEnabled_)
    return nullptr;
  CView* view = scrolledView_.resolve();
  if (view == nullptr)
    return nullptr;
  // Saves the present state in the current slot, then flips the index between 0 and 1 and restores
  // the other slot. Saving has to come first, or the state being left would be lost.
  scrolledViewRange(view, snapshots_[snapshotIndex_][0], snapshots_[snapshotIndex_][1]);
  snapshotIndex_ = 1 - snapshotIndex_;
  KEL_TRY(writeViewState(view, snapshots_[snapshotIndex_][0], snapshots_[snapshotIndex_][1]));
  // What the view's layout reports after the change.
  KEL_TRY(syncFromScrolledView());
  setHoverPart(kNoPart);
  invalidate();
  return nullptr;
}

//==== timed scrolling

CError* CScrollerBar::startAutoScroll(f64 direction, f64 mark, bool page) {
  CUpdateTimer* timer = scrollTimer_.resolve();
  if (timer == nullptr)
    return nullptr;
  // A step size of 0 or less makes no step (only the arrows' first jump, itself 0).
  const f64 s = std::max(scrollStepSize_, 0.0);
  const f64 t = timer->getIntervalMs();
  f64 first = 0.0;
  if (page) {
    // A page is rounded to whole steps: a frame size of 0.9 with a step of 0.25 gives 4 steps, so
    // one full screen, which is then scaled by ratio_.
    const f64 m = s > 0.0 ? roundHalfAway(scrollFrameSize_ / s) : 0.0;
    first = m * s * ratio_ * direction;
    autoScroll_.rate = scrollFastFps_;
    autoScroll_.step = first;
    autoScroll_.mark = mark;
  } else {
    first = s * ratio_ * direction;
    // The steps due in one timer interval: 20 ms at 2.5 screens a second is 0.05 of a screen, or 5
    // steps of 0.01. Less than half a step rounds to 0, and then nothing repeats.
    const f64 n = s > 0.0 ? roundHalfAway(t * 0.001 * scrollScreensPerSecond_ / s) : 0.0;
    // The rate is so high that the wait between steps is about 0.1 ms, so in practice the timer's
    // own ticks set the pace.
    autoScroll_.rate = 9999.0;
    autoScroll_.step = s * n * direction * ratio_;
    // Offsets are not below 0, so a mark of -1 is never in sight and the scrolling does not pause.
    autoScroll_.mark = -1.0;
  }
  if (CError* error = setOffset(offset_ + first, true, true))
    return KEL_TRACE_CTX(error, getFullName());
  autoScroll_.nextTime = now() + scrollHoldTime_;
  // Nothing repeats a step of 0.
  autoScroll_.active = autoScroll_.step != 0.0 && autoScroll_.rate > 0.0;
  return nullptr;
}

CError* CScrollerBar::onScrollStart(CAttrMap* data) {
  const f64 delta = data != nullptr ? kel::getAttrDouble(*data, CString("delta")) : 0.0;
  // A delta of 0 or a missing one scrolls backwards.
  if (CError* error = startAutoScroll(delta > 0.0 ? 1.0 : -1.0, -1.0, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CScrollerBar::onScrollStop() {
  autoScroll_.active = false;
  return nullptr;
}

CError* CScrollerBar::onScrollTimer() {
  const f64 t = now();
  if (!autoScroll_.active || !(t > autoScroll_.nextTime))
    return nullptr;
  // The scrolling is paused here, not ended: active stays set until scroll-stop, so it goes on if
  // the mark leaves the visible range.
  if (autoScroll_.mark >= offset_ && autoScroll_.mark <= offset_ + ratio_)
    return nullptr;
  if (CError* error = setOffset(offset_ + autoScroll_.step, true, true))
    return KEL_TRACE_CTX(error, getFullName());
  // Counted from this tick and not from the time that was due, so a late tick is not made up for
  // by a burst of steps.
  autoScroll_.nextTime = t + 1.0 / autoScroll_.rate;
  return nullptr;
}

//==== attribute and events

CError* CScrollerBar::attrScrollStepSize(CAttrValue& value) {
  // The value is read before its valid flag is tested; one that is no number gives 0, which makes
  // no steps.
  const f64 s = value.getDouble();
  scrollStepSize_ = value.hasValid(CAttrValue::kValidDouble) ? s : 0.0;
  return nullptr;
}

CError* CScrollerBar::onChangeRatioBy(CAttrMap* data) {
  if (!isResizeable_)
    return nullptr;
  const f64 delta = data != nullptr ? kel::getAttrDouble(*data, CString("delta")) : 0.0;
  // Anchor 0 lets the range grow or shrink around its middle.
  if (CError* error = setRatio(ratio_ + delta, 0, true))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CScrollerBar::onScrolledViewChanged() {
  // With both ui-params present, their values are carried over to the new view. Otherwise nothing
  // is sent to it, and the bar waits for the layout update asked for below.
  if (getUIParam(offsetParamId_) != nullptr && getUIParam(ratioParamId_) != nullptr) {
    if (CError* error = applyUIParams())
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (CViewArea* area = getArea()) {
    area->setForceUpdate();
    if (area->solver() != nullptr)
      area->solver()->queueUpdate(area);
  }
  return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot() {
  if (CError* error = switchSnapshot())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CScrollerBar::onUpdateScroller() {
  // While a part is being dragged the bar leads, so reports from the view must not move the thumb
  // under the pointer.
  if (dragPart_ != kNoPart)
    return nullptr;
  if (CError* error = syncFromScrolledView())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel

#pragma once
// CScrollerBar (creator tag "ui:scroller-bar"): the bar of a scroller. It
// shows which part of a scrolled view is visible and lets the user scroll it
// and, when "is-resizeable", zoom it.
//
// Range model: offset (start of the visible range) and ratio (its length),
// both fractions of the scrolled view's full length along the bar's axis;
// offset stays in [0, 1 - ratio], ratio in [the view's "min-ratio-x"/"-y",
// 1]. The bar writes the scrolled view's "offset-x"/"ratio-x" (or "-y" on a
// vertical bar) and the optional ui-params ".ui-param-offset" and
// ".ui-param-ratio"; the view's layout sends "update-scroller" after it
// changes and the bar reads its offset and ratio back. The scrolled view is
// named by the owner's "scrolled-view".
//
// The drawn thumb (displayOffset, displayRatio) equals the range unless the
// range is shorter than 40 unscaled pixels: the thumb then keeps that
// length, and while dragged moves at half the speed of the range, always
// keeping the range inside it.
//
// Timed scrolling: the arrow buttons send "scroll-start" ("delta" -1 or 1)
// and "scroll-stop"; a press on the track pages toward the pointer until the
// thumb covers it. Both step on the "tick" of the timer "scroll-timer". A
// "scroll-step-size" of 0 or less makes no step: only the first jump of the
// arrows happens, and paging takes no step at all.
//
// Pointer (CScrollerBarPointer.cpp): the thumb's parts (0 body, 1 end edge,
// 2 start edge; edges only when resizeable) are dragged with a CDragInfo;
// the wheel scrolls half the visible part per step (measured along the
// bar's own axis) or, when resizeable, zooms by 0.1. A double click swaps
// two stored view states when "is-snapshots-enabled".
//
// Not resizeable: the scroller (the bar's parent view) has the state "shown"
// exactly while ratio < 1; during the first second after init the change is
// immediate.
//
// Threads: user-interface thread; draw in render jobs reading only what
// prepareDraw settled.

#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CDragInfo.h"

namespace kel {

class CUpdateTimer;

// Timed scrolling: steps of `step` every 1 / rate seconds once `nextTime`
// has passed, until the thumb covers `mark` (a fraction of the bar, -1 none).
struct CScrollerAutoScroll {
  f64 rate = 0.0;
  f64 step = 0.0;
  f64 mark = -1.0;
  f64 nextTime = 0.0;
  bool active = false;
};

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
  enum Part : i32 { kNoPart = -1, kBody = 0, kEndEdge = 1, kStartEdge = 2 };
  static constexpr f64 kMinThumbPixels = 40.0;

  CScrollerBar();
  ~CScrollerBar() override;

  // CView's registration, then "scroll-step-size" and the bar's events in name order.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  //==== pointer
  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePressR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;

  //==== geometry and drawing
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  //==== handlers
  [[nodiscard]] virtual CError* attrScrollStepSize(CAttrValue& value);
  [[nodiscard]] virtual CError* onChangeRatioBy(CAttrMap* data);
  [[nodiscard]] virtual CError* onScrollStart(CAttrMap* data);
  [[nodiscard]] virtual CError* onScrollStop();
  [[nodiscard]] virtual CError* onScrollTimer();
  [[nodiscard]] virtual CError* onScrolledViewChanged();
  [[nodiscard]] virtual CError* onSwitchSnapshot();
  [[nodiscard]] virtual CError* onUpdateScroller();
  // The two ui-params' values to the scrolled view (whole-param notices only).
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;

  //==== model
  [[nodiscard]] CError* setOffset(f64 offset, bool applyToView, bool moveDisplay);
  // anchor 0 keeps the middle, -1 the start, 1 the end of the visible range.
  [[nodiscard]] CError* setRatio(f64 ratio, i32 anchor, bool applyToView);
  [[nodiscard]] CError* syncFromScrolledView();
  [[nodiscard]] CError* switchSnapshot();
  // direction -1 or +1; mark a fraction of the bar (paging only).
  [[nodiscard]] CError* startAutoScroll(f64 direction, f64 mark, bool page);
  [[nodiscard]] CError* applyUIParams();

  //==== geometry
  void updateGeometry();
  // The first part (0, 1, 2) whose rectangle holds (x, y), view units; -1 none.
  i32 hitPart(f64 x, f64 y) const;
  [[nodiscard]] CError* beginPartDrag(f64 x, f64 y, bool isRight, bool isPan, bool allowPaging);

  //==== reading
  f64 getOffset() const noexcept { return offset_; }
  f64 getRatio() const noexcept { return ratio_; }
  f64 getDisplayOffset() const noexcept { return displayOffset_; }
  f64 getDisplayRatio() const noexcept { return displayRatio_; }
  f64 getScrollStepSize() const noexcept { return scrollStepSize_; }
  bool isResizeable() const noexcept { return isResizeable_; }
  bool isVerticalBar() const noexcept { return isVertical_; }
  i32 getHoverPart() const noexcept { return hoverPart_; }
  i32 getDragPart() const noexcept { return dragPart_; }
  bool isPressed() const noexcept { return pressed_; }
  bool isPanning() const noexcept { return panning_; }
  i32 getSnapshotIndex() const noexcept { return snapshotIndex_; }
  // x, y, width, height in view units.
  const f64* getPartRect(i32 part) const noexcept { return partRects_[part]; }
  i32 getImageSlot(i32 image) const noexcept { return imageSlots_[image]; }
  i32 getRealRangeSlot() const noexcept { return realRangeSlot_; }
  // Tests move the next step's time.
  CScrollerAutoScroll& getAutoScroll() noexcept { return autoScroll_; }
  CDragInfo& getDragInfo() noexcept { return dragInfo_; }
  CView* getScrolledView() { return scrolledView_.resolve(); }
  // The bar's length along its axis, window pixels.
  f64 barLength() const;
  // The scrolled view's minimum ratio along the bar's axis.
  f64 minRatio();
  // Seconds on the clock timed scrolling runs by.
  static f64 now();

private:
  const char* offsetName() const noexcept { return isVertical_ ? "offset-y" : "offset-x"; }
  const char* ratioName() const noexcept { return isVertical_ ? "ratio-y" : "ratio-x"; }
  // The scrolled view's current offset and ratio (0 and 1 unless its layout scrolls).
  void scrolledViewRange(CView* view, f64& offset, f64& ratio) const;
  void setHoverPart(i32 part);
  // Offset first, then ratio, of the scrolled view; both ui-params follow.
  [[nodiscard]] CError* writeViewState(CView* view, f64 offset, f64 ratio);
  // Element 0 of a registered ui-param, when it is there.
  void writeParam(i32 id, f64 value);

  //==== model
  f64 offset_ = 0.0;
  f64 ratio_ = 1.0;
  f64 displayOffset_ = 0.0;
  f64 displayRatio_ = 1.0;
  f64 snapshots_[2][2] = {{0.0, 1.0}, {0.0, 1.0}};
  i32 snapshotIndex_ = 0;
  f64 scrollFastFps_ = 0.0;
  f64 scrollFrameSize_ = 0.0;
  f64 scrollHoldTime_ = 0.0;
  f64 scrollScreensPerSecond_ = 0.0;
  f64 scrollStepSize_ = 0.0;
  CScrollerAutoScroll autoScroll_;
  bool isResizeable_ = false;
  bool isShowRealRange_ = false;
  bool isSnapshotsEnabled_ = false;
  bool isVertical_ = false;
  f64 initTime_ = 0.0;
  i32 offsetParamId_ = -1;
  i32 ratioParamId_ = -1;
  bool writingParams_ = false;
  CTarget<CView*> scrolledView_;
  CTarget<CUpdateTimer*> scrollTimer_;

  //==== pointer and drawing
  i32 imageSlots_[5] = {};
  i32 realRangeSlot_ = 0;
  i32 imagePoints_[5][2] = {};
  CPreparedImageList prepared_[5];
  i32 hoverPart_ = kNoPart;
  i32 moveCounter_ = 0;
  CDragInfo dragInfo_;
  bool limitFlag_ = false;
  bool panning_ = false;
  bool pressed_ = false;
  i32 dragPart_ = kNoPart;
  f64 partRects_[3][4] = {};
};

} // namespace kel

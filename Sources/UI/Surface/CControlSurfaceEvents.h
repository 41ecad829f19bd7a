#pragma once
// CControlSurfaceEvents: the control surface's reactions to its own
// attributes, to its named events and to the pointer entering and leaving
// it, and the auto-scroll that keeps a drawn rectangle or the selected points
// inside the zoomed view.
//
// The zoom state lives in the scroller base views ("scroller-base-view-x",
// "-y"): their layout records give the visible part's offset and span
// (0..1), their "offset-x" / "offset-y" attributes move it. Auto-scroll
// computes target offsets that bring a position 20 pixels inside the visible
// part, then eases towards them once per rendered frame (15 % of the
// remaining way each frame) until neither axis moves any more.
//
// Threads: user-interface thread only.

#include "UI/Surface/CControlSurfaceBase.h"

namespace kel {

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
  // Margin kept between an auto-scrolled position and the visible edge, in pixels.
  static constexpr f64 kAutoScrollMargin = 20.0;

  CControlSurfaceEvents() = default;
  ~CControlSurfaceEvents() override;

  // The attribute handlers and events of this layer of the chain.
  static void registerHandlers(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;
  // Each rendered frame: the view's own per-frame work, then an auto-scroll step.
  [[nodiscard]] CError* onTimer() override;

  //==== attribute handlers
  [[nodiscard]] virtual CError* attrColorizedBandsEnable(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsBandHidingEnabled(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsCrosshairShown(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsGluedMode(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsSliderMode(CAttrValue& value);
  [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
  [[nodiscard]] virtual CError* attrUpdateFps(CAttrValue& value);

  //==== event handlers
  [[nodiscard]] virtual CError* onAutoScrollTimer();
  [[nodiscard]] virtual CError* onCopyGroup(CAttrMap* data);
  [[nodiscard]] virtual CError* onCsvLoad();
  [[nodiscard]] virtual CError* onCsvSave();
  [[nodiscard]] virtual CError* onDisableFreeformDrawing();
  [[nodiscard]] CError* onDynamicPaletteUpdated() override;
  [[nodiscard]] virtual CError* onFreqNotifyTimer();
  // A range object changed: the layers using it re-read that axis's ui-params.
  [[nodiscard]] virtual CError* onMinMaxUpdate(CAttrMap* record);
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseExit() override;

  //==== auto-scroll and the area rectangle
  void updateScrollOffsets() override;
  // x, y: normalised surface position, y upwards. immediate: from the
  // current offsets, else from the targets so far.
  void computeAutoScrollTarget(bool immediate, f64 x, f64 y);
  [[nodiscard]] CError* stepAutoScroll();
  // x, y: the rectangle's moving corner in surface pixels.
  [[nodiscard]] CError* updateAreaRect(f64 x, f64 y);
  // The offset (of a view extent pixels long, showing span from offset) that
  // brings pixel p kAutoScrollMargin inside; false when p is inside already.
  static bool autoScrollTarget(f64 p, f64 offset, f64 span, f64 extent, f64& target);
  // One smoothing step from current towards target.
  static f64 easedOffset(f64 current, f64 target, f64 span);
  static bool isSameTarget(const CTarget<CMinMax*>& a, const CTarget<CMinMax*>& b);
  // The zoom state of a scroller base view: offset 0 and span 1 without one.
  static void getScrollState(CView* view, bool isY, f64& offset, f64& span);

  //==== reset, commands and the filter-type popup's result (CControlSurfaceCommands.cpp)
  // "reset", "sel-next", "sel-prev", "toggle-freeform-drawing", "update-timer".
  static void registerCommandHandlers(CObjectClassInfo* info);
  // Every editable, active layer back to its defaults as one undo record,
  // titled "<title> (<group name>) reset", or "Control surface reset".
  [[nodiscard]] virtual CError* onReset(CAttrMap* data);
  [[nodiscard]] virtual CError* onSelNext();
  [[nodiscard]] virtual CError* onSelPrev();
  [[nodiscard]] virtual CError* onToggleFreeformDrawing(CAttrMap* data);
  [[nodiscard]] virtual CError* onUpdateTimer();
  // The chosen filter type goes to every selected point (one undo record
  // each); the list's removal code removes the first selected point instead.
  [[nodiscard]] CError* onPopupResult(CAttrMap* data) override;

  //==== curve CSV files (CControlSurfaceCsv.cpp)
  // "perform-csv-load" / "perform-csv-save" with "path" (folder) and
  // "filename": the current layer's points from or to a CSV table in the
  // layout "csv-table-format" names (1: x;y of the xy ui-param, 2:
  // x;y;bw;dyn;filter mode); any other format does nothing. A load is one
  // undo record ("CSV file load"); a save replaces the file in one step.
  // Failures run the view commands "error-csv-load" / "error-csv-save".
  [[nodiscard]] virtual CError* onPerformCsvLoad(CAttrMap* data);
  [[nodiscard]] virtual CError* onPerformCsvSave(CAttrMap* data);

  // The "update-timer" child "update-fps" makes, null when none runs.
  CObject* getUpdateTimer();
  // The "freq-notify" child a right click made, null once it has told its news.
  CObject* getFreqNotifyTimer() const noexcept { return freqNotifyTimer_; }

protected:
  bool wantsFrames() const override { return true; }
  // A pan by hand takes over from the auto-scroll.
  void stopAutoScroll() noexcept { isAutoScrolling_ = false; }
  // Asks the running "freq-notify" child, if any, to go, and forgets it.
  void releaseFreqNotifyTimer();
  void setFreqNotifyTimer(CObject* timer) noexcept { freqNotifyTimer_ = timer; }

private:
  bool isAutoScrolling_ = false;
  CTarget<CObject*> updateTimer_;
  CObject* freqNotifyTimer_ = nullptr;
  // The auto-scroll's target offsets (0..1) of the two scroller base views.
  f64 scrollOffsetX_ = 0.0;
  f64 scrollOffsetY_ = 0.0;
};

} // namespace kel

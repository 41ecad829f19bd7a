#pragma once
// CViewArea: the layout record of one view.
//
// Ties a view to its window's layout value graph (CLayoutSolver) through a
// fixed set of value nodes (position, size, borders, limits, the slot its
// parent grants it), keeps its layout settings (placement kind, alignment,
// sizing kind per axis, visibility) and the results of the last update pass:
// totalArea and clipArea in window device pixels.
//
// Call sequence: the root view creates an area without parent, which creates
// the solver and the window's CLayoutScale; every other view creates its area
// under its parent view's area. Attribute handlers call the setters, which
// install values and formulas and queue structure work; updateLayout (the
// layout driver) rebuilds the formulas of queued containers, lets values
// propagate and tells each view whose area changed through its
// CViewAreaUpdateHandler. Each view destroys its own area; an area never
// destroys its children, and the root's area destroys the solver with itself,
// so child areas go first.
// Threads: user-interface thread only; no locks.

#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "UI/Layout/CLayoutSolver.h"

namespace kel {

class CViewAreaUpdateHandler;

// Pixel density, its inverse, UI scale (the window's visual scale times the
// pixel density), its inverse; all 1.0 when created. Owned by the root area,
// written by the window renderer before it calls CViewArea::setUIScale.
struct CLayoutScale {
  f64 pixelDensity = 1.0;
  f64 pixelDensityInverse = 1.0;
  f64 uiScale = 1.0;
  f64 uiScaleInverse = 1.0;
};

// One inline row (or column) of an area and its four nodes.
struct CLayoutRow {
  enum Node : i32 { kLength = 0, kCompactLength = 1, kThickness = 2, kCompactThickness = 3 };
  i32 firstChild = 0;
  i32 lastChild = 0;
  i32 nodes[4] = {};
  CLayoutNode* nodePtrs[4] = {};
};

class CViewArea : public CKelMemAllocator {
public:
  // Value nodes, in the order of the node table.
  enum Node : i32 {
    kAreaX = 0, kAreaY, kAreaWidth, kAreaHeight,
    kInnerBorderBottom, kInnerBorderLeft, kInnerBorderRight, kInnerBorderTop,
    kOuterBorderBottom, kOuterBorderLeft, kOuterBorderRight, kOuterBorderTop,
    kLayoutChildCount, kCompactWidth, kCompactHeight,
    kMinWidth, kMinHeight, kMaxWidth, kMaxHeight,
    kSlotX, kSlotY, kSlotWidth, kSlotHeight,
    kAvailableWidth, kAvailableHeight,
    kScrollOffsetX, kScrollOffsetY, kRatioX, kRatioY, kScrollerWidth, kScrollerHeight,
  };
  static constexpr i32 kPlainNodeCount = 25;
  static constexpr i32 kScrollNodeCount = 31;

  enum Placement : i32 {
    kPlacementNone = 0, kPlacementInline, kPlacementFull, kPlacementTop, kPlacementBottom, kPlacementLeft,
    kPlacementRight, kPlacementOverlay, kPlacementWindowOverlay, kPlacementMatch, kPlacementScrollerH,
    kPlacementScrollerV, kPlacementScrollerP,
  };

  enum SizeMode : i32 {
    SizeNone = 0, SizeBalanced, SizeCompact, SizeCompactPercent, SizeFull, SizePixels, SizePercent,
  };

  CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable);
  ~CViewArea() override;
  CViewArea(const CViewArea&) = delete;
  CViewArea& operator=(const CViewArea&) = delete;

  //==== scale
  // Root only: gives the two scale nodes plain values; everything scaled follows.
  void setUIScale(f64 uiScale, f64 pixelDensity);
  // A length that follows the UI scale: Const c, Node uiScale, Mul [, Round],
  // c the value in logical units (value / uiScale for device pixels).
  void setScaledValue(i32 nodeIndex, bool isRounded, bool isDevicePixels, f64 value);

  //==== borders, compact size, scrolling
  void setInnerBorderBottom(f64 v) { setScaledValue(kInnerBorderBottom, true, false, v); }
  void setInnerBorderLeft(f64 v) { setScaledValue(kInnerBorderLeft, true, false, v); }
  void setInnerBorderRight(f64 v) { setScaledValue(kInnerBorderRight, true, false, v); }
  void setInnerBorderTop(f64 v) { setScaledValue(kInnerBorderTop, true, false, v); }
  void setOuterBorderBottom(f64 v) { setScaledValue(kOuterBorderBottom, true, true, v); }
  void setOuterBorderLeft(f64 v) { setScaledValue(kOuterBorderLeft, true, true, v); }
  void setOuterBorderRight(f64 v) { setScaledValue(kOuterBorderRight, true, true, v); }
  void setOuterBorderTop(f64 v) { setScaledValue(kOuterBorderTop, true, true, v); }
  // Turns the automatic compact size of that axis off; negative values count as 0.
  void setCompactWidth(f64 devicePixels);
  void setCompactHeight(f64 devicePixels);
  // Scrollable areas only; elsewhere they do nothing.
  void setScrollerWidth(f64 devicePixels);
  void setScrollerHeight(f64 devicePixels);
  void setOffsetX(f64 v);
  void setOffsetY(f64 v);
  void setRatioX(f64 v);
  void setRatioY(f64 v);
  // Clamped to 0...1 and raised to at least 0.0001; the ratio node is not touched.
  void setMinRatioX(f64 v);
  void setMinRatioY(f64 v);

  //==== drawn extent
  // Device pixels; stored in logical units, so they follow the UI scale.
  void setSpreadBottom(f64 v) { setSpreadSide(0, v); }
  void setSpreadLeft(f64 v) { setSpreadSide(1, v); }
  void setSpreadRight(f64 v) { setSpreadSide(2, v); }
  void setSpreadTop(f64 v) { setSpreadSide(3, v); }
  f64 getSpreadBottom() const { return spread_[0] * uiScaleValue(); }
  f64 getSpreadLeft() const { return spread_[1] * uiScaleValue(); }
  f64 getSpreadRight() const { return spread_[2] * uiScaleValue(); }
  f64 getSpreadTop() const { return spread_[3] * uiScaleValue(); }
  // Logical units; nothing is queued.
  void setOpaqueBorder(bool enabled, f64 left, f64 top, f64 right, f64 bottom);
  // Shrinks x, y, width, height by the opaque border times the UI scale.
  void applyOpaqueBorder(f64 rect[4]) const;
  void setUnclipLevel(i32 level);

  //==== placement and flow
  void setAlignmentH(i32 v);
  void setAlignmentV(i32 v);
  void setInlineAlignmentH(i32 v);
  void setInlineAlignmentV(i32 v);
  void setIsInlineVertical(bool v);
  void setIsNewInlineRow(bool v);
  // Ignored on the root. A scroller kind under a parent that does not scroll is
  // logged and becomes "inline".
  void setPlacement(i32 kind);
  // For "match": the area whose position and size this one copies. The matched
  // area knows who matches it, so its destruction clears this reference and
  // queues this area's parent again.
  void setMatchArea(CViewArea* area);
  // Ignored on the root; effective visibility follows down the tree.
  void setVisible(bool visible);
  // Controls set it after a visual change: the next update pass tells the view.
  void setForceUpdate() { forceUpdate_ = true; }

  //==== size rules (width; the height twins follow)
  void setWidthBalanced() { setSizeBalanced(kHorizontal); }
  void setWidthCompact() { setSizeCompact(kHorizontal); }
  void setWidthCompactPercent(f64 f) { setSizeCompactPercent(kHorizontal, f); }
  void setWidthFull() { setSizeFull(kHorizontal); }
  void setWidthPixels(f64 devicePixels) { setSizePixels(kHorizontal, devicePixels); }
  void setWidthPercent(f64 fraction) { setSizePercent(kHorizontal, fraction); }
  void setMinWidthBalanced() { setMinBalanced(kHorizontal); }
  void setMinWidthCompact() { setMinCompact(kHorizontal); }
  void setMinWidthPixels(f64 devicePixels) { setMinPixels(kHorizontal, devicePixels); }
  void setMinWidthPercent(f64 fraction) { setLimitPercent(kHorizontal, kMinWidth, fraction); }
  void setMaxWidthPixels(f64 devicePixels) { setMaxPixels(kHorizontal, devicePixels); }
  void setMaxWidthPercent(f64 fraction) { setLimitPercent(kHorizontal, kMaxWidth, fraction); }
  void setHeightBalanced() { setSizeBalanced(kVertical); }
  void setHeightCompact() { setSizeCompact(kVertical); }
  void setHeightCompactPercent(f64 f) { setSizeCompactPercent(kVertical, f); }
  void setHeightFull() { setSizeFull(kVertical); }
  void setHeightPixels(f64 devicePixels) { setSizePixels(kVertical, devicePixels); }
  void setHeightPercent(f64 fraction) { setSizePercent(kVertical, fraction); }
  void setMinHeightBalanced() { setMinBalanced(kVertical); }
  void setMinHeightCompact() { setMinCompact(kVertical); }
  void setMinHeightPixels(f64 devicePixels) { setMinPixels(kVertical, devicePixels); }
  void setMinHeightPercent(f64 fraction) { setLimitPercent(kVertical, kMinHeight, fraction); }
  void setMaxHeightPixels(f64 devicePixels) { setMaxPixels(kVertical, devicePixels); }
  void setMaxHeightPercent(f64 fraction) { setLimitPercent(kVertical, kMaxHeight, fraction); }

  //==== layout driver and passes
  // Drains the window's pending lists until no update or measure work is left.
  // Any area of the window may run it; its UI scale is the one the update step reads.
  [[nodiscard]] CError* updateLayout();
  // One cycle; sets again when another cycle must follow.
  [[nodiscard]] CError* processPending(bool& again);
  void rebuildStructure();
  void buildBaseRect(bool withInnerBorder);
  void clearChildPlacements();
  void updateLayoutChildCount();
  void rebuildRows();
  void buildRow(i32 firstChild, i32 lastChild);
  void buildCompactWidth() { buildCompactSize(kHorizontal); }
  void buildCompactHeight() { buildCompactSize(kVertical); }
  void layoutDocked();
  void layoutInline();
  void layoutOverlays();
  void appendInlineBlockOffset(CLayoutCode& code);
  // Appends the maximum (or the sum) of one row node over all rows; Const 0
  // and false when there are no rows.
  bool appendRowMax(CLayoutCode& code, i32 which);
  bool appendRowSum(CLayoutCode& code, i32 which);

  //==== update step and clipping
  [[nodiscard]] static CError* refreshArea(CViewArea* driverArea, CViewArea* area);
  [[nodiscard]] static CError* clipToAncestors(CViewArea* area, f64 rect[4], i32 level, bool& ancestorUpdated);
  [[nodiscard]] static CError* clipToScrollAncestors(CViewArea* area, f64 rect[4], bool& ancestorUpdated);

  //==== diagnostics
  // Five lines to the log: compact size, area, inner and outer border, slot.
  void dumpDebug(const CString& indent) const;

  //==== reading
  CLayoutSolver* solver() const noexcept { return solver_; }
  CLayoutScale* scale() const noexcept { return scale_; }
  CViewArea* parent() const noexcept { return parent_; }
  CViewArea* root() const noexcept { return root_; }
  CViewAreaUpdateHandler* handler() const noexcept { return handler_; }
  const CPtrArray<CViewArea>& children() const noexcept { return children_; }
  i32 nodeIndex(i32 node) const noexcept { return nodes_[node]; }
  CLayoutNode* node(i32 node) const noexcept { return nodePtrs_[node]; }
  f64 value(i32 node) const noexcept { return nodePtrs_[node]->value; }
  f64 uiScaleValue() const noexcept { return uiScalePtr_->value; }
  i32 uiScaleNodeIndex() const noexcept { return uiScaleNode_; }
  i32 pixelDensityNodeIndex() const noexcept { return pixelDensityNode_; }
  const f64* totalArea() const noexcept { return totalArea_; }
  const f64* clipArea() const noexcept { return clipArea_; }
  i32 placement() const noexcept { return placement_; }
  i32 widthMode() const noexcept { return widthMode_; }
  i32 heightMode() const noexcept { return heightMode_; }
  i32 unclipLevel() const noexcept { return unclipLevel_; }
  CViewArea* matchArea() const noexcept { return matchArea_; }
  bool isScrollable() const noexcept { return isScrollable_; }
  bool isInScroller() const noexcept { return isInScroller_; }
  bool isVisible() const noexcept { return isVisible_; }
  bool isEffectivelyVisible() const noexcept { return isEffectivelyVisible_; }
  bool autoCompactWidth() const noexcept { return autoCompactWidth_; }
  bool autoCompactHeight() const noexcept { return autoCompactHeight_; }
  bool hasOpaqueBorder() const noexcept { return hasOpaqueBorder_; }
  i32 rowCount() const noexcept { return rows_.count(); }
  const CLayoutRow& row(i32 i) const noexcept { return rows_[i]; }
  // The pending list being drained that holds this area, or null.
  const CViewAreaList* structureList() const noexcept { return lists_[kStructureDrain]; }
  const CViewAreaList* measureList() const noexcept { return lists_[kMeasureDrain]; }
  const CViewAreaList* updateList() const noexcept { return lists_[kUpdateDrain]; }

private:
  friend class CLayoutSolver;
  enum Axis : i32 { kHorizontal = 0, kVertical = 1 };
  enum Drain : i32 { kStructureDrain = 0, kMeasureDrain = 1, kUpdateDrain = 2 };

  // The node names of one axis.
  struct AxisNodes {
    i32 area, available, compact, minSize, maxSize, outerFirst, outerSecond, innerFirst, innerSecond, scroller;
    i32 slotPos, slotSize, pos, offset, ratio;
  };
  static const AxisNodes& axisNodes(i32 axis) noexcept;

  void setSpreadSide(i32 side, f64 devicePixels);
  void queueStructureOf(CViewArea* area);
  void recomputeVisibility();
  void setModeOf(i32 axis, i32 mode) { (axis == kHorizontal ? widthMode_ : heightMode_) = mode; }
  i32 modeOf(i32 axis) const noexcept { return axis == kHorizontal ? widthMode_ : heightMode_; }

  // Size rules of one axis.
  void setSizeBalanced(i32 axis);
  void setSizeCompact(i32 axis);
  void setSizeCompactPercent(i32 axis, f64 f);
  void setSizeFull(i32 axis);
  void setSizePixels(i32 axis, f64 p);
  void setSizePercent(i32 axis, f64 v);
  void setMinBalanced(i32 axis);
  void setMinCompact(i32 axis);
  void setMinPixels(i32 axis, f64 p);
  void setMaxPixels(i32 axis, f64 p);
  void setLimitPercent(i32 axis, i32 target, f64 v);
  void appendBalancedShare(CLayoutCode& code, const AxisNodes& a);
  void appendCompactSum(CLayoutCode& code, const AxisNodes& a);
  void appendLimitsAndPointRounding(CLayoutCode& code, const AxisNodes& a);
  void installSize(CLayoutCode& code, i32 axis, i32 mode, bool isRounded);

  // Formula pieces over this area's nodes.
  void appendOuterSize(CLayoutCode& code, i32 axis) const;
  void appendAligned(CLayoutCode& code, i32 axis, i32 alignment) const;
  void setChildFormula(CViewArea* child, i32 node, const CLayoutCode& code);
  void setSlotAndAvailable(CViewArea* child, const CLayoutCode& x, const CLayoutCode& y, const CLayoutCode& w,
                           const CLayoutCode& h, const CLayoutCode& aw, const CLayoutCode& ah);
  void layoutInlineAxis(i32 along);
  void buildCompactSize(i32 axis);
  void appendCompactInner(CLayoutCode& code, CViewArea* child, i32 axis) const;
  void freeRows();

  // Driver helpers.
  void drainStructure();
  [[nodiscard]] CError* drainUpdate();
  [[nodiscard]] CError* drainMeasure();
  static CViewAreaList* detachMarked(CLayoutSolver* solver, i32 queue, i32 drain);
  static CViewArea* takeLast(CViewAreaList* list, i32 drain);
  static void requeueRest(CViewAreaList* list, i32 drain);
  [[nodiscard]] static CError* nextAncestor(CViewArea* area, f64 rect[4], bool& ancestorUpdated, CViewArea*& parent);
  void removeFromDrain(i32 drain);
  void computeRects(CViewArea* driverArea, f64 total[4], f64 clip[4]) const;
  static void cutBy(CViewArea* area, CViewArea* p, f64 rect[4]);
  void forgetMatched(CViewArea* matched);

  CPtrArray<CViewArea> children_;
  CLayoutCode free_[4]; // freeX, freeY, freeWidth, freeHeight
  CLayoutSolver* solver_ = nullptr;
  f64 clipArea_[4] = {};
  CSmallArray<CLayoutRow, sizeof(CLayoutRow)> rows_;
  CViewArea* matchArea_ = nullptr;
  CPtrArray<CViewArea> matchedBy_;
  f64 minRatioX_ = 0.0001;
  f64 minRatioY_ = 0.0001;
  CViewAreaUpdateHandler* handler_ = nullptr;
  f64 opaqueBorder_[4] = {}; // bottom, left, right, top
  i32 placement_ = 0;
  CViewArea* parent_ = nullptr;
  CViewArea* root_ = nullptr;
  i32 widthMode_ = 0;
  i32 heightMode_ = 0;
  f64 spread_[4] = {}; // bottom, left, right, top; logical units
  f64 totalArea_[4] = {};
  i32 unclipLevel_ = 0;
  i32 nodes_[kScrollNodeCount] = {};
  CLayoutNode* nodePtrs_[kScrollNodeCount] = {};
  i32 uiScaleNode_ = -1;
  i32 pixelDensityNode_ = -1;
  CLayoutNode* uiScalePtr_ = nullptr;
  CLayoutNode* pixelDensityPtr_ = nullptr;
  i32 alignmentH_ = 0;
  i32 alignmentV_ = 0;
  i32 inlineAlignmentH_ = 0;
  i32 inlineAlignmentV_ = 0;
  bool isScrollable_ = false;
  bool autoCompactWidth_ = true;
  bool autoCompactHeight_ = true;
  bool isInlineVertical_ = false;
  bool isNewInlineRow_ = false;
  bool hasOpaqueBorder_ = false;
  bool isInScroller_ = false;
  bool forceUpdate_ = false;
  bool isVisible_ = true;
  bool isEffectivelyVisible_ = true;
  u8 queuedMask_ = 0; // bit per solver list holding this area
  CViewAreaList* lists_[3] = {}; // structureList, measureList, updateList
  i32 listIndex_[3] = {};        // this area's entry in each of them
  CLayoutScale* scale_ = nullptr;
};

} // namespace kel

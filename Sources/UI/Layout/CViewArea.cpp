/*
 * Represents each view of the layout tree by a set of solver nodes and turns property changes into
 * node values, formulas or queued layout work. The root creates the scale and the solver, and its
 * descendants share them by pointer. Sizes and scroll positions live in nodes and propagate by
 * themselves. Alignment, placement and visibility are plain fields, so their setters queue the
 * structure of the area or its parent instead.
 */
#include "UI/Layout/CViewArea.h"

#include "Core/CLog.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"
#include "UI/Support/FloatTolerance.h"

#include <cmath>
#include <cstdio>

namespace kel {

// Lets layout code treat both directions alike: 0 selects the horizontal nodes, 1 the vertical
// ones. The two rows must list matching nodes in the same order, and other axis values are out of
// bounds.
const CViewArea::AxisNodes& CViewArea::axisNodes(i32 axis) noexcept {
  static constexpr AxisNodes kAxes[2] = {
      {kAreaWidth, kAvailableWidth, kCompactWidth, kMinWidth, kMaxWidth, kOuterBorderLeft, kOuterBorderRight,
       kInnerBorderLeft, kInnerBorderRight, kScrollerWidth, kSlotX, kSlotWidth, kAreaX, kScrollOffsetX, kRatioX},
      {kAreaHeight, kAvailableHeight, kCompactHeight, kMinHeight, kMaxHeight, kOuterBorderTop, kOuterBorderBottom,
       kInnerBorderTop, kInnerBorderBottom, kScrollerHeight, kSlotY, kSlotHeight, kAreaY, kScrollOffsetY, kRatioY},
  };
  return kAxes[axis];
}

//==== construction and destruction

CViewArea::CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable)
    : handler_(handler), parent_(parent), isScrollable_(isScrollable) {
  if (parent != nullptr) {
    root_ = parent->root_;
    scale_ = parent->scale_;
    solver_ = parent->solver_;
    uiScaleNode_ = root_->uiScaleNode_;
    uiScalePtr_ = root_->uiScalePtr_;
    pixelDensityNode_ = root_->pixelDensityNode_;
    pixelDensityPtr_ = root_->pixelDensityPtr_;
    parent->children_.add(this);
    // Needs solver_, which was copied from the parent above.
    queueStructureOf(parent);
    isInScroller_ = parent->isInScroller_;
    isEffectivelyVisible_ = parent->isEffectivelyVisible_;
  } else {
    placement_ = kPlacementFull;
    root_ = this;
    scale_ = new (memPoolAlloc(sizeof(CLayoutScale))) CLayoutScale();
    solver_ = new (memPoolAlloc(sizeof(CLayoutSolver))) CLayoutSolver();
    // Owned by the root area, so a change of scale also queues the root for update.
    uiScaleNode_ = solver_->allocNode(this, &uiScalePtr_);
    pixelDensityNode_ = solver_->allocNode(this, &pixelDensityPtr_);
    // New nodes start at 0, and setScaledValue below divides by the scale, so it has to be 1
    // before then.
    solver_->setValue(uiScaleNode_, 1.0);
    solver_->setValue(pixelDensityNode_, 1.0);
  }
  // A plain area has no scroll nodes, which is why the scroll setters test isScrollable_ first.
  const i32 count = isScrollable ? kScrollNodeCount : kPlainNodeCount;
  for (i32 i = 0; i < count; ++i)
    nodes_[i] = solver_->allocNode(this, &nodePtrs_[i]);
  setScaledValue(kMaxWidth, true, true, 999999.0);
  setScaledValue(kMaxHeight, true, true, 999999.0);
  if (isScrollable) {
    solver_->setValue(nodes_[kRatioX], 1.0);
    solver_->setValue(nodes_[kRatioY], 1.0);
  }
}

CViewArea::~CViewArea() {
  // A list that is being drained still points to this area, so its entries are blanked before
  // anything else.
  for (i32 drain = 0; drain < 3; ++drain)
    removeFromDrain(drain);
  solver_->unqueue(this);
  if (parent_ != nullptr) {
    for (i32 i = 0; i < parent_->children_.count(); ++i) {
      if (parent_->children_[i] == this) {
        parent_->children_.removeAt(i);
        break;
      }
    }
    queueStructureOf(parent_);
  }
  // Takes this area off the list kept by the one it matches, which would otherwise point to a
  // destroyed area.
  setMatchArea(nullptr);
  // Areas that copy this one must not read it after it is gone: they forget it
  // and their parents lay them out again.
  while (matchedBy_.count() > 0) {
    CViewArea* matching = matchedBy_[matchedBy_.count() - 1];
    matchedBy_.removeAt(matchedBy_.count() - 1);
    // Cleared directly, because the entry in matchedBy_ is already gone and setMatchArea would
    // only search for it.
    matching->matchArea_ = nullptr;
    matching->queueStructureOf(matching->parent_);
  }
  freeRows();
  const i32 count = isScrollable_ ? kScrollNodeCount : kPlainNodeCount;
  // Formulas elsewhere that read these nodes are dropped by freeNode and keep their last values.
  for (i32 i = 0; i < count; ++i)
    solver_->freeNode(nodes_[i]);
  // Descendants use this solver in their own destructors, so the root has to be destroyed after
  // them.
  if (root_ == this) {
    solver_->~CLayoutSolver();
    memPoolFree(solver_);
    scale_->~CLayoutScale();
    memPoolFree(scale_);
  }
}

void CViewArea::removeFromDrain(i32 drain) {
  // The pointer is set only while the area stands in a drained list. Its entry is blanked, not
  // removed, because removal would shift the places that listIndex_ records for the areas behind
  // it.
  CViewAreaList* list = lists_[drain];
  if (list == nullptr)
    return;
  // The drained list keeps its order; a taken entry becomes null.
  (*list)[listIndex_[drain]] = nullptr;
  lists_[drain] = nullptr;
}

void CViewArea::queueStructureOf(CViewArea* area) {
  // Accepts null, so callers can pass the root's parent_. An area still waiting in the structure
  // list being drained is not queued a second time.
  if (area != nullptr && area->lists_[kStructureDrain] == nullptr)
    solver_->queueStructure(area);
}

//==== scale and scaled values

void CViewArea::setUIScale(f64 uiScale, f64 pixelDensity) {
  if (root_ != this)
    return;
  // Formulas built by setScaledValue read the scale node, so they follow at once without being set
  // again.
  solver_->setValue(uiScaleNode_, uiScale);
  solver_->setValue(pixelDensityNode_, pixelDensity);
}

void CViewArea::setScaledValue(i32 nodeIndex, bool isRounded, bool isDevicePixels, f64 value) {
  const i32 index = nodes_[nodeIndex];
  // Zero is zero at any scale, so it is stored as a plain value and any formula is dropped. The
  // negated test sends NaN the same way.
  if (!(std::fabs(value) > std::fabs(value) * kEpsilon)) {
    solver_->setValue(index, 0.0);
    return;
  }
  // Device pixels are divided by the current scale and multiplied by the live one in the formula.
  // At scale 1.5, 30 becomes the constant 20 and gives 30 again; at scale 2 the node gives 40.
  const f64 c = isDevicePixels ? value / uiScalePtr_->value : value;
  CLayoutCode code;
  code.appendConst(*solver_, c);
  code.appendNode(uiScaleNode_);
  code.appendOp(LayoutOp::Mul);
  if (isRounded)
    code.appendOp(LayoutOp::Round);
  solver_->setFormula(index, code);
}

//==== compact size and scrolling

void CViewArea::setCompactWidth(f64 devicePixels) {
  // An explicit width ends automatic sizing for this axis only; negative widths become 0.
  autoCompactWidth_ = false;
  setScaledValue(kCompactWidth, true, true, devicePixels < 0.0 ? 0.0 : devicePixels);
}

void CViewArea::setCompactHeight(f64 devicePixels) {
  autoCompactHeight_ = false;
  setScaledValue(kCompactHeight, true, true, devicePixels < 0.0 ? 0.0 : devicePixels);
}

void CViewArea::setScrollerWidth(f64 devicePixels) {
  if (isScrollable_)
    setScaledValue(kScrollerWidth, true, true, devicePixels);
}

void CViewArea::setScrollerHeight(f64 devicePixels) {
  if (isScrollable_)
    setScaledValue(kScrollerHeight, true, true, devicePixels);
}

void CViewArea::setOffsetX(f64 v) {
  if (isScrollable_)
    solver_->setValue(nodes_[kScrollOffsetX], v);
}

void CViewArea::setOffsetY(f64 v) {
  if (isScrollable_)
    solver_->setValue(nodes_[kScrollOffsetY], v);
}

void CViewArea::setRatioX(f64 v) {
  // Written so that NaN also falls back to the minimum.
  if (isScrollable_)
    solver_->setValue(nodes_[kRatioX], v > minRatioX_ ? v : minRatioX_);
}

void CViewArea::setRatioY(f64 v) {
  if (isScrollable_)
    solver_->setValue(nodes_[kRatioY], v > minRatioY_ ? v : minRatioY_);
}

namespace {
// Confines the ratio to 0.0001 up to 1, so a minimum of 0 or -3 becomes 0.0001 and never reaches
// zero.
f64 clampMinRatio(f64 v) noexcept {
  v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  return v < 0.0001 ? 0.0001 : v;
}
} // namespace

void CViewArea::setMinRatioX(f64 v) {
  // The current ratio is not adjusted; the new minimum applies from the next setRatioX.
  minRatioX_ = clampMinRatio(v);
}

void CViewArea::setMinRatioY(f64 v) {
  minRatioY_ = clampMinRatio(v);
}

//==== drawn extent

void CViewArea::setSpreadSide(i32 side, f64 devicePixels) {
  // Kept without the scale, like the opaque border, so the stored spread does not depend on the
  // scale in force when it was set.
  const f64 logical = devicePixels / uiScalePtr_->value;
  if (!differs(spread_[side], logical))
    return;
  spread_[side] = logical;
  // The spread is a field and not a node, so no propagation would queue the area.
  solver_->queueUpdate(this);
}

void CViewArea::setOpaqueBorder(bool enabled, f64 left, f64 top, f64 right, f64 bottom) {
  hasOpaqueBorder_ = enabled;
  // The array runs bottom, left, right, top, unlike the parameters; applyOpaqueBorder depends on
  // this order.
  opaqueBorder_[0] = bottom;
  opaqueBorder_[1] = left;
  opaqueBorder_[2] = right;
  opaqueBorder_[3] = top;
}

// rect holds x, y, width and height. At scale 2 with left 3 and right 5, x moves by 6 and the
// width shrinks by 16.
void CViewArea::applyOpaqueBorder(f64 rect[4]) const {
  const f64 s = uiScalePtr_->value;
  rect[0] += opaqueBorder_[1] * s;
  rect[1] += opaqueBorder_[3] * s;
  rect[2] -= (opaqueBorder_[1] + opaqueBorder_[2]) * s;
  rect[3] -= (opaqueBorder_[3] + opaqueBorder_[0]) * s;
}

void CViewArea::setUnclipLevel(i32 level) {
  unclipLevel_ = level;
  // The level is no node value either, so the update has to be requested by hand.
  forceUpdate_ = true;
  solver_->queueUpdate(this);
}

//==== placement and flow

void CViewArea::setAlignmentH(i32 v) {
  if (v == alignmentH_)
    return;
  alignmentH_ = v;
  // Where an area sits is worked out with its parent's structure, so the parent is queued and not
  // this area.
  queueStructureOf(parent_);
}

void CViewArea::setAlignmentV(i32 v) {
  if (v == alignmentV_)
    return;
  alignmentV_ = v;
  queueStructureOf(parent_);
}

void CViewArea::setInlineAlignmentH(i32 v) {
  if (v == inlineAlignmentH_)
    return;
  inlineAlignmentH_ = v;
  // This concerns the flow inside the area, so its own structure is rebuilt.
  queueStructureOf(this);
}

void CViewArea::setInlineAlignmentV(i32 v) {
  if (v == inlineAlignmentV_)
    return;
  inlineAlignmentV_ = v;
  queueStructureOf(this);
}

void CViewArea::setIsInlineVertical(bool v) {
  if (v == isInlineVertical_)
    return;
  isInlineVertical_ = v;
  queueStructureOf(this);
}

void CViewArea::setIsNewInlineRow(bool v) {
  if (v == isNewInlineRow_)
    return;
  isNewInlineRow_ = v;
  queueStructureOf(parent_);
}

void CViewArea::setPlacement(i32 kind) {
  // The root keeps the full placement given by its constructor.
  if (parent_ == nullptr)
    return;
  placement_ = kind;
  if (kind == kPlacementScrollerH || kind == kPlacementScrollerV || kind == kPlacementScrollerP) {
    // Children created later copy this flag; nothing here passes it to those that already exist.
    isInScroller_ = true;
    if (!parent_->isScrollable_) {
      char line[128];
      std::snprintf(line, sizeof line, "Invalid placement %i, parent view does not support scrolling", kind);
      logMessage(line, true);
      // A scroller placement needs the parent's scroll nodes, so under a plain parent the area
      // falls back to inline flow.
      placement_ = kPlacementInline;
      queueStructureOf(parent_);
      return;
    }
  }
  if (kind == kPlacementFull)
    autoCompactWidth_ = false;
  queueStructureOf(parent_);
}

void CViewArea::setMatchArea(CViewArea* area) {
  if (area == matchArea_)
    return;
  if (matchArea_ != nullptr) {
    // The link is kept on both sides: matchedBy_ lets the destructor of the matched area find
    // those that copy it.
    CPtrArray<CViewArea>& list = matchArea_->matchedBy_;
    for (i32 i = 0; i < list.count(); ++i) {
      if (list[i] == this) {
        list.removeAt(i);
        break;
      }
    }
  }
  matchArea_ = area;
  if (area != nullptr)
    area->matchedBy_.add(this);
  // Under another placement the match is only remembered, and a later setPlacement queues the
  // parent.
  if (placement_ == kPlacementMatch)
    queueStructureOf(parent_);
}

void CViewArea::setVisible(bool visible) {
  // recomputeVisibility reads the parent, so the root is excluded here.
  if (parent_ == nullptr)
    return;
  isVisible_ = visible;
  recomputeVisibility();
}

void CViewArea::recomputeVisibility() {
  // isVisible_ keeps the area's own wish, so a child hidden by itself stays hidden when its parent
  // is shown again.
  const bool effective = parent_->isEffectivelyVisible_ ? isVisible_ : false;
  if (effective == isEffectivelyVisible_)
    return;
  // Stored before the loop because the children read it from their parent. An unchanged result
  // stops the descent early.
  isEffectivelyVisible_ = effective;
  for (CViewArea* child : children_)
    child->recomputeVisibility();
  queueStructureOf(parent_);
}

//==== diagnostics

void CViewArea::dumpDebug(const CString& indent) const {
  // Must stay alive to the end of the method, as in points into its characters.
  const CString narrow = CString::narrowCopy(indent);
  const char* in = reinterpret_cast<const char*>(narrow.chars8());
  char line[1024];
  std::snprintf(line, sizeof line, "%s* COMPACT-SIZE: %.1f %.1f (AUTO %i %i)", in, value(kCompactWidth),
                value(kCompactHeight), autoCompactWidth_ ? 1 : 0, autoCompactHeight_ ? 1 : 0);
  logMessage(line, true);
  std::snprintf(line, sizeof line, "%s* CLIP-AREA: %.1f %.1f %.1f %.1f", in, value(kAreaX), value(kAreaY),
                value(kAreaWidth), value(kAreaHeight));
  logMessage(line, true);
  std::snprintf(line, sizeof line, "%s* INNER-BORDER: %.1f %.1f %.1f %.1f", in, value(kInnerBorderTop),
                value(kInnerBorderRight), value(kInnerBorderBottom), value(kInnerBorderLeft));
  logMessage(line, true);
  std::snprintf(line, sizeof line, "%s* OUTER-BORDER: %.1f %.1f %.1f %.1f", in, value(kOuterBorderTop),
                value(kOuterBorderRight), value(kOuterBorderBottom), value(kOuterBorderLeft));
  logMessage(line, true);
  std::snprintf(line, sizeof line, "%s* PLACEMENT: %.1f %.1f %.1f %.1f | %.1f %.1f", in, value(kSlotX),
                value(kSlotY), value(kSlotWidth), value(kSlotHeight), value(kAvailableWidth),
                value(kAvailableHeight));
  logMessage(line, true);
}

} // namespace kel

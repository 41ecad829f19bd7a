// The layout driver and the structure pass of a view area: the formulas that
// place an area's children (docked strips, inline rows, overlays) and the
// formulas of its compact size. A structure pass runs only for areas whose
// children, placement, alignment or visibility changed; after that every
// change of a value reaches the children through propagation.

#include "UI/Layout/CViewArea.h"

#include "Core/CLog.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include <cstdio>
#include <iterator>

namespace kel {

namespace {

// Views that keep creating work would otherwise keep the driver busy for ever;
// what is left waits for the next call.
constexpr i32 kMaxCycles = 100;

// Relies on the enum order: the range from kPlacementFull to kPlacementRight holds full, top,
// bottom, left and right, so a new kind put between them would count as docked.
bool isDocked(i32 placement) noexcept {
  return placement >= CViewArea::kPlacementFull && placement <= CViewArea::kPlacementRight;
}

// Children in these two modes add nothing to their parent's compact size on that axis; buildRow
// and buildCompactSize skip them.
bool isLeftOut(i32 mode) noexcept {
  return mode == CViewArea::SizeBalanced || mode == CViewArea::SizePercent;
}

// Reduces an alignment setting to its sign: -1 near edge, 0 centre, 1 far edge. The formula
// builders test just for below, equal to or above zero, so a setting of -5 acts like -1.
i32 alignmentOf(i32 v) noexcept {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

//==== driver

CError* CViewArea::updateLayout() {
  // A layout that has not settled within the limit is logged but still returns null, so callers
  // can't tell it from a settled one by the result. A real error from a pass ends the loop at
  // once.
  for (i32 cycle = 0; cycle < kMaxCycles; ++cycle) {
    bool again = false;
    KEL_TRY(processPending(again));
    if (!again)
      return nullptr;
  }
  char line[96];
  std::snprintf(line, sizeof line, "Layout did not settle after %i cycles", kMaxCycles);
  logMessage(line, true);
  return nullptr;
}

// The order matters: structure work installs the formulas and queues the children it placed, so it
// must precede the update step. Measuring waits until the update list is empty, so views are not
// measured while areas are still moving. After a measure step another cycle is requested
// unconditionally, because new measurements may change values.
CError* CViewArea::processPending(bool& again) {
  again = false;
  drainStructure();
  const CViewAreaList* pendingUpdate = solver_->pending(CLayoutSolver::kUpdateQueue);
  if (pendingUpdate != nullptr && pendingUpdate->count() > 0) {
    KEL_TRY(drainUpdate());
    const CViewAreaList* next = solver_->pending(CLayoutSolver::kUpdateQueue);
    // Updates queued while the list was being drained start a new cycle before any view is
    // measured.
    again = next != nullptr && next->count() > 0;
    if (again)
      return nullptr;
  }
  const CViewAreaList* pendingMeasure = solver_->pending(CLayoutSolver::kMeasureQueue);
  if (pendingMeasure != nullptr && pendingMeasure->count() > 0) {
    KEL_TRY(drainMeasure());
    again = true;
  }
  return nullptr;
}

// Detaches one of the solver's lists for draining; each area in it learns
// which list holds it and where. Null when there is nothing to drain.
CViewAreaList* CViewArea::detachMarked(CLayoutSolver* solver, i32 queue, i32 drain) {
  CViewAreaList* list = solver->detach(static_cast<CLayoutSolver::Queue>(queue));
  // The marker and index let an area find its own entry in a list that is being drained. An entry
  // may become null meanwhile, which is why the drain loops test for it.
  for (i32 i = 0; list != nullptr && i < list->count(); ++i) {
    (*list)[i]->lists_[drain] = list;
    (*list)[i]->listIndex_[drain] = i;
  }
  return list;
}

// The last area still in the list, taken out and unmarked; null when none is left.
CViewArea* CViewArea::takeLast(CViewAreaList* list, i32 drain) {
  // The entry is removed and the marker cleared before the area is handed out, so while its work
  // runs the area no longer claims a place in this list.
  while (list->count() > 0) {
    CViewArea* area = (*list)[list->count() - 1];
    list->removeAt(list->count() - 1);
    if (area != nullptr) {
      area->lists_[drain] = nullptr;
      return area;
    }
  }
  return nullptr;
}

void CViewArea::drainStructure() {
  CViewAreaList* list = detachMarked(solver_, CLayoutSolver::kStructureQueue, kStructureDrain);
  if (list == nullptr)
    return;
  // Taking entries from the end keeps the loop valid when a rebuild changes the list, since no
  // index is held across the call.
  while (CViewArea* area = takeLast(list, kStructureDrain))
    area->rebuildStructure();
  CLayoutSolver::releaseList(list);
}

CError* CViewArea::drainUpdate() {
  CViewAreaList* list = detachMarked(solver_, CLayoutSolver::kUpdateQueue, kUpdateDrain);
  if (list == nullptr)
    return nullptr;
  // Walks by index and leaves the entries in place, because refreshing one area may bring
  // ancestors up to date and null their entries further along. The count is read again on each
  // turn.
  for (i32 i = 0; i < list->count(); ++i) {
    CViewArea* area = (*list)[i];
    if (area == nullptr)
      continue; // already brought up to date as an ancestor, or destroyed
    if (CError* error = refreshArea(this, area)) {
      requeueRest(list, kUpdateDrain);
      CLayoutSolver::releaseList(list);
      return KEL_TRACE(error);
    }
  }
  CLayoutSolver::releaseList(list);
  return nullptr;
}

CError* CViewArea::drainMeasure() {
  CViewAreaList* list = detachMarked(solver_, CLayoutSolver::kMeasureQueue, kMeasureDrain);
  if (list == nullptr)
    return nullptr;
  while (CViewArea* area = takeLast(list, kMeasureDrain)) {
    // An area without a handler has nothing to measure; takeLast has already unmarked it, so it
    // simply drops out.
    if (area->handler_ == nullptr)
      continue;
    if (CError* error = area->handler_->measure()) {
      requeueRest(list, kMeasureDrain);
      CLayoutSolver::releaseList(list);
      return KEL_TRACE(error);
    }
  }
  CLayoutSolver::releaseList(list);
  return nullptr;
}

// After an error the areas still waiting lose their marker (the list is about
// to be released) and go back into the solver's list, so their work is done by
// the next driver call instead of being lost.
void CViewArea::requeueRest(CViewAreaList* list, i32 drain) {
  for (i32 i = 0; i < list->count(); ++i) {
    CViewArea* area = (*list)[i];
    // Skips null entries and areas whose marker no longer points to this list; their work here is
    // done, and queueing them again would repeat it.
    if (area == nullptr || area->lists_[drain] != list)
      continue;
    area->lists_[drain] = nullptr;
    if (drain == kUpdateDrain)
      area->solver_->queueUpdate(area);
    else
      area->solver_->queueMeasure(area);
  }
}

//==== structure pass

void CViewArea::rebuildStructure() {
  // Each step feeds the next. Row nodes must exist before the compact size and inline formulas
  // refer to them. The docked children then eat into free_, and the inline rows get what remains.
  // After that free_ is reset without the inner border, so that overlays cover the area regardless
  // of docked children. With automatic compact size off, the value given by the setter is left
  // alone.
  rebuildRows();
  if (autoCompactWidth_)
    buildCompactWidth();
  if (autoCompactHeight_)
    buildCompactHeight();
  updateLayoutChildCount();
  buildBaseRect(true);
  clearChildPlacements();
  layoutDocked();
  layoutInline();
  buildBaseRect(false);
  layoutOverlays();
}

// Counts the visible children that take part in the flow, from kPlacementInline to kPlacementRight
// in enum order. Overlays, matches, scroller strips and unplaced children are left out.
void CViewArea::updateLayoutChildCount() {
  i32 count = 0;
  for (const CViewArea* child : children_)
    if (child->isEffectivelyVisible_ && child->placement_ >= kPlacementInline && child->placement_ <= kPlacementRight)
      ++count;
  solver_->setValue(nodes_[kLayoutChildCount], static_cast<f64>(count));
}

// Writes four postfix formulas into free_, position at [axis] and size at [2 + axis]. In a plain
// area at x 10, 100 wide, with inner borders of 5, they give 15 and 90. In a scrollable one, 200
// wide with a scroller of 10, ratio 0.5 and offset 0.25, the content without borders is (200 - 10)
// / 0.5 = 380 wide and starts 0.25 * 190 / 0.5 = 95 before x.
void CViewArea::buildBaseRect(bool withInnerBorder) {
  for (i32 axis = kHorizontal; axis <= kVertical; ++axis) {
    const AxisNodes& a = axisNodes(axis);
    CLayoutCode& pos = free_[axis];
    CLayoutCode& size = free_[2 + axis];
    pos.clear();
    size.clear();
    pos.appendNode(nodes_[a.pos]);
    if (isScrollable_) {
      // The scrolled content: larger than the view by 1 / ratio, shifted by
      // the offset, and not rounded.
      pos.appendNode(nodes_[a.offset]);
      pos.appendNode(nodes_[a.area]);
      pos.appendNode(nodes_[a.scroller]);
      pos.appendOp(LayoutOp::Sub);
      pos.appendOp(LayoutOp::Mul);
      pos.appendNode(nodes_[a.ratio]);
      pos.appendOp(LayoutOp::Div);
      pos.appendOp(LayoutOp::Sub);
      size.appendNode(nodes_[a.area]);
      size.appendNode(nodes_[a.scroller]);
      size.appendOp(LayoutOp::Sub);
      size.appendNode(nodes_[a.ratio]);
      size.appendOp(LayoutOp::Div);
    } else {
      size.appendNode(nodes_[a.area]);
    }
    if (withInnerBorder) {
      pos.appendNode(nodes_[a.innerFirst]);
      pos.appendOp(LayoutOp::Add);
      size.appendNode(nodes_[a.innerFirst]);
      size.appendOp(LayoutOp::Sub);
      size.appendNode(nodes_[a.innerSecond]);
      size.appendOp(LayoutOp::Sub);
    }
    // Rounding comes last, after the borders, so that fractions of position and border are summed
    // before they are snapped to a pixel.
    if (!isScrollable_) {
      pos.appendOp(LayoutOp::Round);
      size.appendOp(LayoutOp::Round);
    }
  }
}

// Removes the formulas of the previous pass from every child, including hidden or unplaced ones
// that get no new ones below; otherwise they would keep following their old slot. Child width and
// height are not in the list, since the size rules install those. Queueing all children gets them
// refreshed even if their new formulas yield the old values.
void CViewArea::clearChildPlacements() {
  static constexpr i32 kPlaced[] = {kAreaX,     kAreaY,      kSlotX,          kSlotY,
                                    kSlotWidth, kSlotHeight, kAvailableWidth, kAvailableHeight};
  // Cleared from the last formula installed to the first, so that each
  // registration undone is found at the end of the list that holds it.
  for (i32 i = children_.count() - 1; i >= 0; --i)
    for (i32 k = static_cast<i32>(std::size(kPlaced)) - 1; k >= 0; --k)
      solver_->clearFormula(children_[i]->nodes_[kPlaced[k]]);
  for (CViewArea* child : children_)
    solver_->queueUpdate(child);
}

//==== formula pieces

// area + outer borders of this area on one axis.
void CViewArea::appendOuterSize(CLayoutCode& code, i32 axis) const {
  const AxisNodes& a = axisNodes(axis);
  code.appendNode(nodes_[a.area]);
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Add);
  code.appendNode(nodes_[a.outerSecond]);
  code.appendOp(LayoutOp::Add);
}

// round(slot + outer border [+ (half) (slot size - outer size)]) of this area.
void CViewArea::appendAligned(CLayoutCode& code, i32 axis, i32 alignment) const {
  // Slot at 100, 200 wide, area 50 with outer borders of 5: near gives 105, centre 105 + (200 -
  // 60) / 2 = 175, far 105 + 140 = 245. In the far case the area and its second border end at 300,
  // the slot's end.
  const AxisNodes& a = axisNodes(axis);
  code.appendNode(nodes_[a.slotPos]);
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Add);
  if (alignment >= 0) {
    code.appendNode(nodes_[a.slotSize]);
    appendOuterSize(code, axis);
    code.appendOp(LayoutOp::Sub);
    if (alignment == 0)
      code.appendOp(LayoutOp::Half);
    code.appendOp(LayoutOp::Add);
  }
  code.appendOp(LayoutOp::Round);
}

void CViewArea::setChildFormula(CViewArea* child, i32 node, const CLayoutCode& code) {
  solver_->setFormula(child->nodes_[node], code);
}

// The slot is the rectangle the child is positioned in; the available size is passed separately
// because it may be larger than the slot, as for later members of a docked group.
void CViewArea::setSlotAndAvailable(CViewArea* child, const CLayoutCode& x, const CLayoutCode& y,
                                    const CLayoutCode& w, const CLayoutCode& h, const CLayoutCode& aw,
                                    const CLayoutCode& ah) {
  setChildFormula(child, kSlotX, x);
  setChildFormula(child, kSlotY, y);
  setChildFormula(child, kSlotWidth, w);
  setChildFormula(child, kSlotHeight, h);
  setChildFormula(child, kAvailableWidth, aw);
  setChildFormula(child, kAvailableHeight, ah);
}

//==== docked children

void CViewArea::layoutDocked() {
  // Walks the children in order, giving each docked one the rectangle still free as its slot and
  // then cutting its strip off that rectangle. Child order therefore decides who gets the corners:
  // a top strip listed before a left one spans the full width. What remains in free_ at the end is
  // the space for the inline rows.
  i32 groupAxis = -1;
  i32 groupWidthMode = 0;
  i32 groupHeightMode = 0;
  CLayoutCode groupWidth;
  CLayoutCode groupHeight;
  CLayoutCode code;
  for (CViewArea* c : children_) {
    const i32 kind = c->placement_;
    if (!c->isEffectivelyVisible_ || !isDocked(kind))
      continue;
    // Slot and available size.
    if (kind == kPlacementFull) {
      groupWidth.assign(free_[2]);
      groupHeight.assign(free_[3]);
    } else {
      const i32 axis = kind == kPlacementTop || kind == kPlacementBottom ? kVertical : kHorizontal;
      // Strips with the same axis and the same two sizing modes share the available size taken at
      // the start of their group. Two left strips in 400 free pixels are both offered 400,
      // although the second one's slot is narrower by the first one's outer width. A change of
      // axis or mode starts a new group from the space then free.
      if (axis != groupAxis || c->widthMode_ != groupWidthMode || c->heightMode_ != groupHeightMode) {
        groupAxis = axis;
        groupWidthMode = c->widthMode_;
        groupHeightMode = c->heightMode_;
        groupWidth.assign(free_[2]);
        groupHeight.assign(free_[3]);
      }
    }
    setSlotAndAvailable(c, free_[0], free_[1], free_[2], free_[3], groupWidth, groupHeight);

    // Position: the docked side ignores the alignment and rounds the outer size first.
    for (i32 axis = kHorizontal; axis <= kVertical; ++axis) {
      const AxisNodes& a = axisNodes(axis);
      const i32 nearKind = axis == kHorizontal ? kPlacementLeft : kPlacementTop;
      const i32 farKind = axis == kHorizontal ? kPlacementRight : kPlacementBottom;
      code.clear();
      if (kind == nearKind) {
        c->appendAligned(code, axis, -1);
      } else if (kind == farKind) {
        // With a slot size of 100.3 and an outer size of 30.7 the offset is 100.3 - 31 = 69.3,
        // which rounds to 69; the plain far alignment would give 69.6 and so 70.
        code.appendNode(c->nodes_[a.slotPos]);
        code.appendNode(c->nodes_[a.outerFirst]);
        code.appendOp(LayoutOp::Add);
        code.appendNode(c->nodes_[a.slotSize]);
        c->appendOuterSize(code, axis);
        code.appendOp(LayoutOp::Round);
        code.appendOp(LayoutOp::Sub);
        code.appendOp(LayoutOp::Add);
        code.appendOp(LayoutOp::Round);
      } else {
        c->appendAligned(code, axis, alignmentOf(axis == kHorizontal ? c->alignmentH_ : c->alignmentV_));
      }
      setChildFormula(c, a.pos, code);
    }

    // What is left: in terms of the child's slot nodes.
    for (i32 i = 0; i < 4; ++i) {
      // Restarting from the child's slot nodes keeps the formulas short, as the next child refers
      // to this one instead of repeating the whole chain. It needs the slot nodes to stand in the
      // order x, y, width, height, the same as free_.
      free_[i].clear();
      free_[i].appendNode(c->nodes_[kSlotX + i]);
    }
    const i32 takenAxis = kind == kPlacementTop || kind == kPlacementBottom ? kVertical : kHorizontal;
    if (kind != kPlacementFull) {
      // A near strip moves the start and shrinks the size, a far strip just shrinks the size. With
      // 300 free pixels from y 0 and a top strip of outer height 40, the next slot starts at 40
      // and is 260 high. A full child takes nothing, so later children share its space.
      if (kind == kPlacementTop || kind == kPlacementLeft) {
        c->appendOuterSize(free_[takenAxis], takenAxis);
        free_[takenAxis].appendOp(LayoutOp::Add);
      }
      c->appendOuterSize(free_[2 + takenAxis], takenAxis);
      free_[2 + takenAxis].appendOp(LayoutOp::Sub);
    }
  }
}

//==== overlays, matches and scrollers

void CViewArea::layoutOverlays() {
  CLayoutCode x, y, w, h, code;
  for (CViewArea* c : children_) {
    const i32 kind = c->placement_;
    if (!c->isEffectivelyVisible_ || kind < kPlacementOverlay)
      continue;
    // The scroller nodes lie beyond kPlainNodeCount and belong to scrollable areas, so the strip
    // formulas below can't be built for other parents.
    if ((kind >= kPlacementScrollerH) && !isScrollable_)
      continue;
    x.clear();
    y.clear();
    w.clear();
    h.clear();
    if (kind == kPlacementOverlay) {
      x.assign(free_[0]);
      y.assign(free_[1]);
      w.assign(free_[2]);
      h.assign(free_[3]);
    } else {
      // Window overlays and matches take the root's rectangle. Scroller strips take this area's
      // own one rather than free_, which here describes the scrolled content, so the strips stay
      // put while the content moves.
      const CViewArea* source = kind == kPlacementWindowOverlay || kind == kPlacementMatch ? root_ : this;
      x.appendNode(source->nodes_[kAreaX]);
      y.appendNode(source->nodes_[kAreaY]);
      w.appendNode(source->nodes_[kAreaWidth]);
      h.appendNode(source->nodes_[kAreaHeight]);
      // Each strip stops short of the corner where the two meet: in an area 200 wide with a
      // scroller width of 10, the horizontal strip gets a slot 190 wide. The P kind keeps the full
      // slot and is placed in that corner.
      if (kind == kPlacementScrollerH) {
        w.appendNode(nodes_[kScrollerWidth]);
        w.appendOp(LayoutOp::Sub);
      } else if (kind == kPlacementScrollerV) {
        h.appendNode(nodes_[kScrollerHeight]);
        h.appendOp(LayoutOp::Sub);
      }
    }
    setSlotAndAvailable(c, x, y, w, h, w, h);

    if (kind == kPlacementMatch) {
      // Without a matched area the copies keep their last values.
      if (c->matchArea_ != nullptr) {
        // Size is copied along with position, so the matched area's width and height replace
        // whatever formulas this child had for them. Its slot stays the root's rectangle.
        static constexpr i32 kCopied[] = {kAreaX, kAreaY, kAreaWidth, kAreaHeight};
        for (const i32 n : kCopied) {
          code.clear();
          code.appendNode(c->matchArea_->nodes_[n]);
          setChildFormula(c, n, code);
        }
      }
      continue;
    }
    for (i32 axis = kHorizontal; axis <= kVertical; ++axis) {
      const AxisNodes& a = axisNodes(axis);
      code.clear();
      code.appendNode(c->nodes_[a.slotPos]);
      if (kind <= kPlacementWindowOverlay) {
        code.appendNode(c->nodes_[a.outerFirst]);
        code.appendOp(LayoutOp::Add);
      } else {
        // Scroller strips sit at the far edge of their slot where they cross it.
        const bool far = kind == kPlacementScrollerP || (kind == kPlacementScrollerH) == (axis == kVertical);
        // The horizontal strip goes to the bottom, the vertical one to the right, and the P kind
        // to both. A strip 10 wide in a slot from 0 to 200 starts at 190. Outer borders play no
        // part here.
        if (far) {
          code.appendNode(c->nodes_[a.slotSize]);
          code.appendOp(LayoutOp::Add);
          code.appendNode(c->nodes_[a.area]);
          code.appendOp(LayoutOp::Sub);
        }
      }
      setChildFormula(c, a.pos, code);
    }
  }
}

//==== inline rows

void CViewArea::freeRows() {
  // The row records tell which nodes the rows own, so the nodes go back to the solver before the
  // records are dropped.
  for (CLayoutRow& row : rows_)
    for (const i32 n : row.nodes)
      solver_->freeNode(n);
  rows_.clear();
}

// Splits the inline children into rows. Starting with a request makes the first visible child open
// a row. For A, then a hidden B that asks for a new row, then C, the rows are A and C. A row is
// stored as an index range that can also span hidden or non-inline children, so code that walks it
// must skip them again.
void CViewArea::rebuildRows() {
  freeRows();
  bool request = true;
  i32 first = -1;
  i32 last = -1;
  for (i32 i = 0; i < children_.count(); ++i) {
    const CViewArea* child = children_[i];
    if (child->placement_ != kPlacementInline)
      continue;
    // Checked before visibility: a hidden child's request carries over.
    if (child->isNewInlineRow_)
      request = true;
    if (!child->isEffectivelyVisible_)
      continue;
    if (request) {
      if (first >= 0)
        buildRow(first, last);
      first = i;
      request = false;
    }
    if (first < 0)
      first = i;
    last = i;
  }
  if (first >= 0)
    buildRow(first, last);
}

void CViewArea::buildRow(i32 firstChild, i32 lastChild) {
  CLayoutRow& row = rows_.add(CLayoutRow{});
  row.firstChild = firstChild;
  row.lastChild = lastChild;
  for (i32 i = 0; i < 4; ++i)
    row.nodes[i] = solver_->allocNode(this, &row.nodePtrs[i]);
  const i32 along = isInlineVertical_ ? kVertical : kHorizontal;
  const i32 across = 1 - along;
  CLayoutCode code;
  for (i32 which = 0; which < 4; ++which) {
    // Lengths add up along the row and thicknesses take the largest member across it. Members of
    // 50 x 20 and 70 x 30 with outer borders of 5 on each side give a horizontal row of length 60
    // + 80 = 140 and thickness 40.
    const bool isLength = which == CLayoutRow::kLength || which == CLayoutRow::kCompactLength;
    const bool isCompact = which == CLayoutRow::kCompactLength || which == CLayoutRow::kCompactThickness;
    const i32 axis = isLength ? along : across;
    code.clear();
    CLayoutMaxChain chain(code, *solver_);
    i32 terms = 0;
    for (i32 i = firstChild; i <= lastChild; ++i) {
      const CViewArea* m = children_[i];
      if (!m->isEffectivelyVisible_ || m->placement_ != kPlacementInline)
        continue;
      // Just the two compact nodes leave these members out; the plain length and thickness count
      // them, because positions depend on the real sizes.
      if (isCompact && isLeftOut(m->modeOf(axis)))
        continue;
      if (isLength) {
        // One flat chain: w1 + l1 + r1 + w2 + l2 + r2 ...
        const AxisNodes& a = axisNodes(axis);
        code.appendNode(m->nodes_[a.area]);
        // The first member has nothing before it to be added to, so this operator starts with the
        // second one.
        if (terms > 0)
          code.appendOp(LayoutOp::Add);
        code.appendNode(m->nodes_[a.outerFirst]);
        code.appendOp(LayoutOp::Add);
        code.appendNode(m->nodes_[a.outerSecond]);
        code.appendOp(LayoutOp::Add);
      } else {
        chain.beginValue();
        m->appendOuterSize(code, axis);
      }
      ++terms;
    }
    if (!isLength && terms > 0)
      chain.finish();
    // A compact node without members keeps its value (0 for a new node).
    solver_->setFormula(row.nodes[which], code);
  }
}

// Shifts the whole stack of rows within the free space across them. With 300 free and rows 40 and
// 60 thick, centre gives 100 and far 200. Near alignment appends nothing, and the caller has to
// notice that.
void CViewArea::appendInlineBlockOffset(CLayoutCode& code) {
  const i32 across = isInlineVertical_ ? kHorizontal : kVertical;
  const i32 alignment = alignmentOf(across == kVertical ? inlineAlignmentV_ : inlineAlignmentH_);
  if (alignment < 0)
    return;
  code.append(free_[2 + across]);
  for (const CLayoutRow& row : rows_) {
    code.appendNode(row.nodes[CLayoutRow::kThickness]);
    code.appendOp(LayoutOp::Sub);
  }
  if (alignment == 0) {
    code.appendOp(LayoutOp::Half);
    code.appendOp(LayoutOp::Round);
  }
}

void CViewArea::layoutInline() {
  layoutInlineAxis(isInlineVertical_ ? kVertical : kHorizontal);
}

// Members are chained: each row starts from the previous row's last member, and each member from
// its predecessor. A size change thus moves everything after it through propagation, without a new
// structure pass.
void CViewArea::layoutInlineAxis(i32 along) {
  if (rows_.count() == 0)
    return;
  const i32 across = 1 - along;
  const AxisNodes& al = axisNodes(along);
  const AxisNodes& ac = axisNodes(across);
  const i32 shiftAlignment = alignmentOf(along == kHorizontal ? inlineAlignmentH_ : inlineAlignmentV_);
  CLayoutCode top, acrossSize, code;
  CLayoutCode* slots[4] = {};
  for (i32 r = 0; r < rows_.count(); ++r) {
    const CLayoutRow& row = rows_[r];
    top.clear();
    acrossSize.clear();
    if (r == 0) {
      top.append(free_[across]);
      const i32 before = top.count();
      appendInlineBlockOffset(top);
      // With near alignment there is no second operand, so an Add here would unbalance the
      // formula.
      if (top.count() != before)
        top.appendOp(LayoutOp::Add);
      acrossSize.append(free_[2 + across]);
    } else {
      // Below (or beside) the last member of the previous row.
      const CLayoutRow& previous = rows_[r - 1];
      const CViewArea* last = children_[previous.lastChild];
      // rebuildRows ends a row at a visible inline child, so this child was given its slot
      // formulas in the previous turn. Under near alignment, a first row 40 thick in 300 free
      // pixels leaves the second row a slot that starts 40 lower and is 260 high.
      top.appendNode(last->nodes_[ac.slotPos]);
      top.appendNode(previous.nodes[CLayoutRow::kThickness]);
      top.appendOp(LayoutOp::Add);
      acrossSize.appendNode(last->nodes_[ac.slotSize]);
      acrossSize.appendNode(previous.nodes[CLayoutRow::kThickness]);
      acrossSize.appendOp(LayoutOp::Sub);
    }
    const CViewArea* before = nullptr;
    for (i32 i = row.firstChild; i <= row.lastChild; ++i) {
      CViewArea* c = children_[i];
      if (!c->isEffectivelyVisible_ || c->placement_ != kPlacementInline)
        continue;
      // Indexing by axis puts the formulas in x, y, width, height order for either flow direction.
      // Members of a row all get the full free length as slot, not what their predecessors leave,
      // and are offered the whole free rectangle as available size.
      slots[along] = &free_[along];
      slots[across] = &top;
      slots[2 + along] = &free_[2 + along];
      slots[2 + across] = &acrossSize;
      setSlotAndAvailable(c, *slots[0], *slots[1], *slots[2], *slots[3], free_[2], free_[3]);

      code.clear();
      // Row alignment enters through the first member alone. With 400 free from 0, a row length of
      // 140 and borders of 5, a centred row starts its first member at 130 + 5 = 135. If that is
      // 50 wide, the next one starts at 135 + 50 + 5 + 5 = 195.
      if (before == nullptr) {
        code.append(free_[along]);
        if (shiftAlignment >= 0) {
          code.append(free_[2 + along]);
          code.appendNode(row.nodes[CLayoutRow::kLength]);
          code.appendOp(LayoutOp::Sub);
          if (shiftAlignment == 0)
            code.appendOp(LayoutOp::Half);
          code.appendOp(LayoutOp::Add);
        }
        code.appendNode(c->nodes_[al.outerFirst]);
        code.appendOp(LayoutOp::Add);
      } else {
        code.appendNode(before->nodes_[al.pos]);
        code.appendNode(before->nodes_[al.area]);
        code.appendOp(LayoutOp::Add);
        code.appendNode(before->nodes_[al.outerSecond]);
        code.appendOp(LayoutOp::Add);
        code.appendNode(c->nodes_[al.outerFirst]);
        code.appendOp(LayoutOp::Add);
      }
      code.appendOp(LayoutOp::Round);
      setChildFormula(c, al.pos, code);

      code.clear();
      code.append(top);
      code.appendNode(c->nodes_[ac.outerFirst]);
      code.appendOp(LayoutOp::Add);
      // Members align within the thickness of their row, not within their slot, which reaches on
      // over the later rows; appendAligned would therefore be wrong here. In a row 40 thick, a
      // member 20 high with borders of 5 sits 5, 10 or 15 below the row's top for near, centre and
      // far.
      const i32 memberAlignment = alignmentOf(across == kVertical ? c->alignmentV_ : c->alignmentH_);
      if (memberAlignment >= 0) {
        code.appendNode(row.nodes[CLayoutRow::kThickness]);
        c->appendOuterSize(code, across);
        code.appendOp(LayoutOp::Sub);
        if (memberAlignment == 0)
          code.appendOp(LayoutOp::Half);
        code.appendOp(LayoutOp::Add);
      }
      code.appendOp(LayoutOp::Round);
      setChildFormula(c, ac.pos, code);
      before = c;
    }
  }
}

//==== compact size

bool CViewArea::appendRowMax(CLayoutCode& code, i32 which) {
  // The constant leaves one value on the stack, so that buildCompactSize can add docked children
  // to it whether or not there are rows.
  if (rows_.count() == 0) {
    code.appendConst(*solver_, 0.0);
    return false;
  }
  CLayoutMaxChain chain(code, *solver_);
  for (const CLayoutRow& row : rows_) {
    chain.beginValue();
    code.appendNode(row.nodes[which]);
  }
  chain.finish();
  return true;
}

// As in appendRowMax, a constant stands in when there are no rows; otherwise the rows' values are
// added in turn, the first without an operator.
bool CViewArea::appendRowSum(CLayoutCode& code, i32 which) {
  if (rows_.count() == 0) {
    code.appendConst(*solver_, 0.0);
    return false;
  }
  for (i32 r = 0; r < rows_.count(); ++r) {
    code.appendNode(rows_[r].nodes[which]);
    if (r > 0)
      code.appendOp(LayoutOp::Add);
  }
  return true;
}

// The child's size on the axis as the compact estimate sees it.
void CViewArea::appendCompactInner(CLayoutCode& code, CViewArea* child, i32 axis) const {
  const AxisNodes& a = axisNodes(axis);
  const i32 mode = child->modeOf(axis);
  // These two modes are represented by the child's own compact size and inner borders, such as 80
  // + 4 + 4 = 88, instead of its present area. Balanced and percent children don't get here, since
  // the caller filters them out.
  if (mode == SizeCompactPercent || mode == SizeFull) {
    code.appendNode(child->nodes_[a.compact]);
    code.appendNode(child->nodes_[a.innerFirst]);
    code.appendOp(LayoutOp::Add);
    code.appendNode(child->nodes_[a.innerSecond]);
    code.appendOp(LayoutOp::Add);
  } else {
    code.appendNode(child->nodes_[a.area]);
  }
}

// Builds the larger of two things: the inline block plus the children docked beside it, and each
// child docked along the axis by itself. This area's own inner borders are not part of the result;
// code that needs them adds them, as appendCompactInner does.
void CViewArea::buildCompactSize(i32 axis) {
  const AxisNodes& a = axisNodes(axis);
  if (children_.count() == 0) {
    solver_->setValue(nodes_[a.compact], 0.0);
    return;
  }
  CLayoutCode code;
  // Rows running along this axis give their widest row; rows stacked across it add up.
  const bool rowsAlong = (axis == kHorizontal) != isInlineVertical_;
  const bool hasRows = rowsAlong ? appendRowMax(code, CLayoutRow::kCompactLength)
                                 : appendRowSum(code, CLayoutRow::kCompactThickness);
  const CViewArea* lastDocked = nullptr;
  // Without rows the last docked child takes the place of the inline block, whichever side it is
  // docked to. For width, a left strip of 50 followed by a top strip of 80 lie side by side and
  // need 130; treating the top strip merely as a maximum would give 80.
  if (!hasRows)
    for (const CViewArea* c : children_)
      if (c->isEffectivelyVisible_ && isDocked(c->placement_))
        lastDocked = c;
  // Children docked across this axis (and full ones) add up after the inline block.
  const i32 acrossNear = axis == kHorizontal ? kPlacementLeft : kPlacementTop;
  const i32 acrossFar = axis == kHorizontal ? kPlacementRight : kPlacementBottom;
  for (CViewArea* c : children_) {
    const i32 kind = c->placement_;
    if (!c->isEffectivelyVisible_ || isLeftOut(c->modeOf(axis)))
      continue;
    if (kind != kPlacementFull && kind != acrossNear && kind != acrossFar && c != lastDocked)
      continue;
    appendCompactInner(code, c, axis);
    code.appendOp(LayoutOp::Add);
    code.appendNode(c->nodes_[a.outerFirst]);
    code.appendOp(LayoutOp::Add);
    code.appendNode(c->nodes_[a.outerSecond]);
    code.appendOp(LayoutOp::Add);
  }
  CLayoutMaxChain chain(code, *solver_);
  chain.beginValue(); // the sum above
  // Children docked along this axis must each fit by themselves.
  const i32 alongNear = axis == kHorizontal ? kPlacementTop : kPlacementLeft;
  const i32 alongFar = axis == kHorizontal ? kPlacementBottom : kPlacementRight;
  for (CViewArea* c : children_) {
    const i32 kind = c->placement_;
    // With an inline block 120 wide and a left strip of 50 the sum is 170; a top strip 200 wide
    // raises the result to 200, while one of 150 changes nothing.
    if (!c->isEffectivelyVisible_ || isLeftOut(c->modeOf(axis)) || (kind != alongNear && kind != alongFar))
      continue;
    const i32 mode = c->modeOf(axis);
    chain.beginValue();
    // The same choice as in appendCompactInner, with the outer borders included in the value.
    if (mode == SizeCompactPercent || mode == SizeFull) {
      code.appendNode(c->nodes_[a.compact]);
      for (const i32 n : {a.innerFirst, a.innerSecond, a.outerFirst, a.outerSecond}) {
        code.appendNode(c->nodes_[n]);
        code.appendOp(LayoutOp::Add);
      }
    } else {
      c->appendOuterSize(code, axis);
    }
  }
  chain.finish();
  solver_->setFormula(nodes_[a.compact], code);
}

} // namespace kel

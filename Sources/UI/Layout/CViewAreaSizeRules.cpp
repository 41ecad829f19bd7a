// The size rules of a view area: each width, height and limit is one formula
// installed when the rule is set, after which it follows the nodes it reads
// (the parent's available size and child count, borders, compact size, UI
// scale) by propagation.

#include "UI/Layout/CViewArea.h"

#include "UI/Support/FloatTolerance.h"

#include <cmath>

namespace kel {

namespace {

bool differsFromOne(f64 f) noexcept {
  return std::fabs(f - 1.0) > std::fabs(f) * kEpsilon + kEpsilon;
}

f64 unitFraction(f64 v) noexcept {
  return v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v);
}

} // namespace

// available / parent.layoutChildCount (all of it for no children) - outer borders.
void CViewArea::appendBalancedShare(CLayoutCode& code, const AxisNodes& a) {
  code.appendNode(nodes_[a.available]);
  code.appendNode(parent_->nodes_[kLayoutChildCount]);
  code.appendNode(nodes_[a.available]);
  code.appendOp(LayoutOp::DivElse);
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Sub);
  code.appendNode(nodes_[a.outerSecond]);
  code.appendOp(LayoutOp::Sub);
}

// compact + inner borders [+ scroller].
void CViewArea::appendCompactSum(CLayoutCode& code, const AxisNodes& a) {
  code.appendNode(nodes_[a.compact]);
  code.appendNode(nodes_[a.innerFirst]);
  code.appendOp(LayoutOp::Add);
  code.appendNode(nodes_[a.innerSecond]);
  code.appendOp(LayoutOp::Add);
  if (isScrollable_) {
    code.appendNode(nodes_[a.scroller]);
    code.appendOp(LayoutOp::Add);
  }
}

// Within the limits, then on whole screen points and whole device pixels.
void CViewArea::appendLimitsAndPointRounding(CLayoutCode& code, const AxisNodes& a) {
  code.appendNode(nodes_[a.minSize]);
  code.appendNode(nodes_[a.maxSize]);
  code.appendOp(LayoutOp::Clamp);
  code.appendNode(pixelDensityNode_);
  code.appendOp(LayoutOp::Div);
  code.appendOp(LayoutOp::Round);
  code.appendNode(pixelDensityNode_);
  code.appendOp(LayoutOp::Mul);
  code.appendOp(LayoutOp::Round);
}

// Kept within the limits [, on whole device pixels], installed as the size of the axis.
void CViewArea::installSize(CLayoutCode& code, i32 axis, i32 mode, bool isRounded) {
  const AxisNodes& a = axisNodes(axis);
  code.appendNode(nodes_[a.minSize]);
  code.appendNode(nodes_[a.maxSize]);
  code.appendOp(LayoutOp::Clamp);
  if (isRounded)
    code.appendOp(LayoutOp::Round);
  solver_->setFormula(nodes_[a.area], code);
  setModeOf(axis, mode);
}

void CViewArea::setSizeBalanced(i32 axis) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  if (parent_ != nullptr)
    appendBalancedShare(code, a);
  else
    code.appendConst(*solver_, 0.0);
  installSize(code, axis, SizeBalanced, true);
}

void CViewArea::setSizeCompact(i32 axis) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  appendCompactSum(code, a);
  appendLimitsAndPointRounding(code, a);
  solver_->setFormula(nodes_[a.area], code);
  setModeOf(axis, SizeCompact);
}

void CViewArea::setSizeCompactPercent(i32 axis, f64 f) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  // The root has no parent compact size to read; it takes 0 in its place.
  if (parent_ != nullptr)
    code.appendNode(parent_->nodes_[a.compact]);
  else
    code.appendConst(*solver_, 0.0);
  code.appendNode(nodes_[a.available]);
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Sub);
  code.appendNode(nodes_[a.outerSecond]);
  code.appendOp(LayoutOp::Sub);
  code.appendOp(LayoutOp::Max);
  const bool scaled = differsFromOne(f);
  if (scaled) {
    code.appendConst(*solver_, f);
    code.appendOp(LayoutOp::Mul);
  }
  installSize(code, axis, SizeCompactPercent, !scaled);
}

void CViewArea::setSizeFull(i32 axis) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  code.appendNode(nodes_[a.available]);
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Sub);
  code.appendNode(nodes_[a.outerSecond]);
  code.appendOp(LayoutOp::Sub);
  if (isScrollable_) {
    code.appendNode(nodes_[a.scroller]);
    code.appendOp(LayoutOp::Add);
  }
  installSize(code, axis, SizeFull, true);
}

void CViewArea::setSizePixels(i32 axis, f64 p) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  code.appendConst(*solver_, (p > 0.0 ? p : 0.0) / uiScalePtr_->value);
  code.appendNode(uiScaleNode_);
  code.appendOp(LayoutOp::Mul);
  appendLimitsAndPointRounding(code, a);
  solver_->setFormula(nodes_[a.area], code);
  setModeOf(axis, SizePixels);
}

void CViewArea::setSizePercent(i32 axis, f64 v) {
  const AxisNodes& a = axisNodes(axis);
  const f64 f = unitFraction(v);
  CLayoutCode code;
  code.appendNode(nodes_[a.available]);
  if (differsFromOne(f)) {
    code.appendConst(*solver_, f);
    code.appendOp(LayoutOp::Mul);
  }
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Sub);
  code.appendNode(nodes_[a.outerSecond]);
  code.appendOp(LayoutOp::Sub);
  installSize(code, axis, SizePercent, true);
}

void CViewArea::setMinBalanced(i32 axis) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code; // the root gets an empty formula and keeps its value
  if (parent_ != nullptr)
    appendBalancedShare(code, a);
  solver_->setFormula(nodes_[a.minSize], code);
}

void CViewArea::setMinCompact(i32 axis) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  appendCompactSum(code, a);
  solver_->setFormula(nodes_[a.minSize], code);
}

void CViewArea::setMinPixels(i32 axis, f64 p) {
  setScaledValue(axisNodes(axis).minSize, true, true, p > 0.0 ? p : 0.0);
}

void CViewArea::setMaxPixels(i32 axis, f64 p) {
  setScaledValue(axisNodes(axis).maxSize, true, true, p > 0.0 ? p : 0.0);
}

void CViewArea::setLimitPercent(i32 axis, i32 target, f64 v) {
  const AxisNodes& a = axisNodes(axis);
  CLayoutCode code;
  code.appendNode(nodes_[a.available]);
  code.appendConst(*solver_, unitFraction(v));
  code.appendOp(LayoutOp::Mul);
  code.appendNode(nodes_[a.outerFirst]);
  code.appendOp(LayoutOp::Sub);
  code.appendNode(nodes_[a.outerSecond]);
  code.appendOp(LayoutOp::Sub);
  solver_->setFormula(nodes_[target], code);
}

} // namespace kel

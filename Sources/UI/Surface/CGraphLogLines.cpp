/*
 * Draws a plot grid by turning hairlines or computed positions into one-pixel slot rectangles, in
 * two lazy stages. Events mark the positions stale and area updates mark the layout stale.
 * prepareDraw settles positions first, because recomputing them also requests a new layout, and
 * layoutLines then fills the slots and the draw list. Positions are held in window pixels and
 * become view-relative only at layout.
 */
#include "UI/Surface/CGraphLogLines.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Meters/CRuler.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Surface/CGraphScale.h"

#include <cmath>

namespace kel {

namespace {

// Lines this close to an edge are border lines.
constexpr f64 kBorderDistance = 1.1;

} // namespace

CGraphLogLines::~CGraphLogLines() = default;

void CGraphLogLines::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addMemberEvent<&CGraphLogLines::onLinesUpdate>(info, "lines-update");
}

CError* CGraphLogLines::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  gainStep_ = getAttrDouble("gain-step");
  isHideBorderLines_ = getAttrBool("is-hide-borderlines");
  // Both stages start stale so that the first prepareDraw builds the grid without waiting for an
  // event.
  isLinesDirty_ = true;
  isLayoutDirty_ = true;
  CGraphScale::setLineColorName(getColorTable(), getAttrString("line-color"));
  return nullptr;
}

CError* CGraphLogLines::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // Ranges and rulers all raise this one local event, so a change in one of them recomputes both
  // directions.
  const CString update("lines-update");
  freqRange_.listen(CString("min-max-update"), update);
  freqRange_.bind(this, CString(), CString(), nullptr, CString("min-max-freq"));
  gainRange_.listen(CString("min-max-update"), update);
  gainRange_.bind(this, CString(), CString(), nullptr, CString("min-max-gain"));
  freqRuler_.listen(CString("hairlines-update"), update);
  freqRuler_.bind(this, CString(), CString(), nullptr, CString("ruler-freq"));
  gainRuler_.listen(CString("hairlines-update"), update);
  gainRuler_.bind(this, CString(), CString(), nullptr, CString("ruler-gain"));
  return nullptr;
}

CError* CGraphLogLines::onLinesUpdate() {
  isLinesDirty_ = true;
  invalidate();
  return nullptr;
}

CError* CGraphLogLines::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  isLayoutDirty_ = true;
  return nullptr;
}

void CGraphLogLines::updateLinePositions() {
  verticalPositions_.clear();
  horizontalPositions_.clear();
  const f64* area = getLastArea();
  const f64 x0 = area[0];
  const f64 y0 = area[1];
  const f64 w = area[2];
  const f64 h = area[3];
  // Rulers publish window coordinates; the fallbacks are shifted to match.
  if (CRuler* ruler = freqRuler_.resolve()) {
    ruler->getHairlines(verticalPositions_);
  } else if (CMinMax* range = freqRange_.resolve()) {
    const CGraphScale scale = CGraphScale::of(*range);
    verticalPositions_.push_back(x0);
    verticalPositions_.push_back(x0 + w - 1.0);
    for (f64 decade = 1.0; decade <= 10000.0; decade *= 10.0) {
      for (i32 m = 1; m <= 9; ++m) {
        // On a logarithmic 20..20000 range with scale power 1, 200 Hz gives ln(10)/ln(1000) = 1/3,
        // so a width of 901 puts the line at x0 + 300. Values outside the range are not filtered
        // out here: 10 Hz gives a negative p and a position left of x0.
        const f64 p = scale.position(m * decade);
        // The ends are the edges already added.
        if (std::fabs(p) <= kEpsilon * std::fabs(p) ||
            std::fabs(p - 1.0) <= kEpsilon * std::fabs(p) + kEpsilon)
          continue;
        verticalPositions_.push_back(x0 + p * (w - 1.0));
      }
    }
  }
  if (CRuler* ruler = gainRuler_.resolve()) {
    ruler->getHairlines(horizontalPositions_);
  } else if (CMinMax* range = gainRange_.resolve();
             range != nullptr && std::fabs(gainStep_) > kEpsilon * std::fabs(gainStep_)) {
    // The step only sets the number of intervals, and the height is split evenly: 60 dB at a step
    // of 12 gives n = 5 and six lines, while 25 gives 2.4, rounded to 2, and three lines. A step
    // whose sign opposes the range makes n negative and adds none.
    const f64 span = (range->getMax() - range->getMin()) / gainStep_;
    const f64 n = span < 0.0 ? -std::floor(0.5 - span) : std::floor(span + 0.5);
    // n is 0 when the step exceeds twice the range: no interval, no lines.
    if (n >= 1.0 && n < 100000.0) {
      for (i32 k = 0; k <= static_cast<i32>(n); ++k)
        horizontalPositions_.push_back(y0 + k * (h - 1.0) / n);
    }
  }
  isLayoutDirty_ = true;
}

void CGraphLogLines::layoutLines() {
  drawList_.clear();
  const std::size_t total = verticalPositions_.size() + horizontalPositions_.size();
  while (lineSlots_.size() < total)
    lineSlots_.push_back(addSlot());
  const f64* area = getLastArea();
  const f64 w = area[2];
  const f64 h = area[3];
  const auto place = [&](std::size_t index, f64 position, f64 origin, f64 extent, bool vertical) {
    // Snapping comes before the origin is taken off, so lines sit on whole window pixels even when
    // the view starts at a fraction.
    const f64 at = CGraphScale::snap(position) - origin;
    const i32 slot = lineSlots_[index];
    // With an extent of 100, offsets 0, 1, 98 and 99 are dropped, while 2 and 97 stay.
    if (isHideBorderLines_ && (std::fabs(at) < kBorderDistance || std::fabs(at - (extent - 1.0)) < kBorderDistance)) {
      clearSlotArea(slot);
      return;
    }
    const f64 rect[4] = {vertical ? at : 0.0, vertical ? 0.0 : at, vertical ? 1.0 : w, vertical ? h : 1.0};
    setSlotArea(slot, rect);
    drawList_.push_back(slot);
  };
  for (std::size_t i = 0; i < verticalPositions_.size(); ++i)
    place(i, verticalPositions_[i], area[0], w, true);
  // Horizontal lines take the slots after the vertical ones. Surplus slots from an earlier, larger
  // grid stay allocated but are absent from the draw list.
  for (std::size_t j = 0; j < horizontalPositions_.size(); ++j)
    place(verticalPositions_.size() + j, horizontalPositions_[j], area[1], h, false);
}

bool CGraphLogLines::prepareDraw() {
  if (isLinesDirty_) {
    isLinesDirty_ = false;
    updateLinePositions();
  }
  if (isLayoutDirty_) {
    isLayoutDirty_ = false;
    layoutLines();
  }
  return !drawList_.empty();
}

void CGraphLogLines::draw(CWindowRendererThread& job) {
  const CColor* colour = getColor(job, 0);
  if (colour == nullptr)
    return;
  for (i32 slot : drawList_)
    fillSlot(job, slot, *colour, 255);
}

} // namespace kel

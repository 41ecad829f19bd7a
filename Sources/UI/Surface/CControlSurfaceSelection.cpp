/*
 * Keeps the selected and marked points of one selection set and turns clicks and steps between
 * bands into changes of those lists. Such changes usually end in publishSelectedBand, which writes
 * the band number to the layer's selection parameter but does not touch the current point. That
 * point is assigned by setCurrentPoint, directly or from the pending point, and it also joins the
 * selection. Most methods tolerate a missing surface by doing nothing.
 */
#include "UI/Surface/CControlSurfaceSelection.h"

#include "UI/Binding/CUIParam.h"
#include "UI/Surface/CControlSurfaceBase.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kel {

namespace {

void removeFirst(std::vector<CPointRef>& list, const CPointRef& pair) {
  if (auto it = std::find(list.begin(), list.end(), pair); it != list.end())
    list.erase(it);
}

bool has(const std::vector<CPointRef>& list, const CPointRef& pair) {
  return std::find(list.begin(), list.end(), pair) != list.end();
}

} // namespace

// The static empty reference gives callers something lasting to refer to when there is no surface.
const CPointRef& CControlSurfaceSelection::getCurrentPoint() const {
  static const CPointRef none;
  return surface_ != nullptr ? surface_->points().currentPoint() : none;
}

void CControlSurfaceSelection::refresh() {
  if (surface_ != nullptr)
    surface_->refreshPoints();
}

// An invalid pair clears the current point and sets the band attribute to -1. In simple XY mode
// nothing happens beyond the optional clearing of the pending point.
CError* CControlSurfaceSelection::setCurrentPoint(const CPointRef& pair, bool clearPending) {
  if (surface_ == nullptr)
    return nullptr;
  if (clearPending)
    surface_->points_.clearPendingCurrent();
  if (surface_->settings().isSimpleXyParamMode)
    return nullptr;
  // This has to be a copy: currentPoint() returns a reference to the member that setCurrent
  // overwrites, so a reference would compare equal at the end and no layout update would be
  // queued.
  const CPointRef before = surface_->points().currentPoint();
  if (surface_->isValidPoint(pair)) {
    surface_->points_.setCurrent(pair);
    if (CError* error = surface_->setAttrInt(CString("curpos-band-sel"), pair.point))
      return KEL_TRACE_CTX(error, surface_->getFullName());
    addToSelection(pair, false);
  } else {
    if (CError* error = surface_->setAttrInt(CString("curpos-band-sel"), -1))
      return KEL_TRACE_CTX(error, surface_->getFullName());
    surface_->points_.setCurrent(CPointRef{});
  }
  if (!(before == surface_->points().currentPoint()))
    surface_->queueLayoutUpdate();
  return nullptr;
}

void CControlSurfaceSelection::setPendingCurrentPoint(const CPointRef& pair) {
  if (surface_ != nullptr)
    surface_->points_.setPendingCurrent(pair);
}

void CControlSurfaceSelection::applyPendingCurrentPoint() {
  if (surface_ == nullptr || surface_->points().pendingCurrentPoint().layer < 0 ||
      surface_->points().pendingCurrentPoint().point < 0)
    return;
  // The argument refers to the pending point itself, so clearPending must be false; clearing first
  // would blank the pair before it is read. The last line of this method clears it instead.
  logAndDestroyError(setCurrentPoint(surface_->points().pendingCurrentPoint(), false));
  surface_->postExportedReadoutsUpdate();
  logAndDestroyError(surface_->updateCurrentGraphPoint(false));
  surface_->points_.clearPendingCurrent();
}

// Points that are invalid or on an inactive, hidden or freeform layer are ignored. For a point
// already selected the call still matters, since marked sets or removes its mark.
void CControlSurfaceSelection::addToSelection(const CPointRef& pair, bool marked) {
  if (surface_ == nullptr || !surface_->isValidPoint(pair))
    return;
  const CControlSurfaceStructs::CLayerData* layer = surface_->getLayer(pair.layer);
  if (layer->isInactive || layer->isPointsHidden || layer->isFreeformDrawing)
    return;
  if (!has(selectedPoints_, pair))
    selectedPoints_.push_back(pair);
  if (!marked)
    removeFirst(markedPoints_, pair);
  else if (!has(markedPoints_, pair))
    markedPoints_.push_back(pair);
}

void CControlSurfaceSelection::removeFromSelection(const CPointRef& pair) {
  removeFirst(selectedPoints_, pair);
  removeFirst(markedPoints_, pair);
}

void CControlSurfaceSelection::clearSelection(bool publish) {
  selectedPoints_.clear();
  markedPoints_.clear();
  if (publish)
    publishSelectedBand(CPointRef{});
  refresh();
}

void CControlSurfaceSelection::selectSingle(const CPointRef& pair) {
  selectedPoints_.clear();
  markedPoints_.clear();
  refresh();
  addToSelection(pair, false);
  publishSelectedBand(pair);
}

bool CControlSurfaceSelection::isSelected(const CPointRef& pair) const {
  return has(selectedPoints_, pair);
}

// An empty selection counts as everything selected. Otherwise the element must be selected on a
// layer that uses this parameter as its XY or Y parameter.
bool CControlSurfaceSelection::isUIParamElementSelected(CUIParam* uiParam, i32 element) const {
  if (selectedPoints_.empty())
    return true;
  if (surface_ == nullptr)
    return false;
  for (i32 l = 0; l < surface_->getLayerCount(); ++l) {
    const CControlSurfaceStructs::CLayerData* layer = surface_->getLayer(l);
    if ((layer->uiParamXY == uiParam || layer->uiParamY == uiParam) && uiParam != nullptr &&
        has(selectedPoints_, CPointRef{l, element}))
      return true;
  }
  return false;
}

// Takes the marker under (x, y) nearest to its own position; with none there, it may take a
// segment's two ends. Other points already selected stay selected in every branch, with or without
// toggle.
CError* CControlSurfaceSelection::selectAt(bool toggle, i32 layerFilter, bool allowSegment, f64 x, f64 y) {
  refresh();
  if (surface_ == nullptr || surface_->getDrawnPoints().empty())
    return nullptr;
  i32 found = -1;
  f64 best = 0.0;
  // Going backwards with a strict comparison lets the later drawn marker win when two are equally
  // near.
  for (i32 i = static_cast<i32>(surface_->getDrawnPoints().size()) - 1; i >= 0; --i) {
    const CControlSurfaceBase::CDrawnPoint& item = surface_->getDrawnPoints()[static_cast<size_t>(i)];
    const f64* r = item.hitRect;
    if ((layerFilter >= 0 && item.ref.layer != layerFilter) || x < r[0] || y < r[1] || x >= r[0] + r[2] ||
        y >= r[1] + r[3])
      continue;
    const f64 d = std::hypot(x - item.x, y - item.y);
    if (found < 0 || d < best) {
      best = d;
      found = i;
    }
  }
  if (found < 0) {
    // Off the markers, a click on a segment takes both its ends for the drag.
    segmentIndex_ = allowSegment ? surface_->findSegmentAt(true, x, y) : -1;
    if (segmentIndex_ >= 0 && segmentIndex_ < static_cast<i32>(surface_->getSegments().size())) {
      const CControlSurfaceBase::CSegment& segment =
          surface_->getSegments()[static_cast<size_t>(segmentIndex_)];
      addToSelection(segment.first, false);
      addToSelection(segment.second, false);
      segmentEnds_ = {segment.first, segment.second};
    }
    surface_->updatePointSnapshots();
    return nullptr;
  }
  const CPointRef p = surface_->getDrawnPoints()[static_cast<size_t>(found)].ref;
  if (!toggle || selectedPoints_.empty() || !isSelected(p)) {
    publishSelectedBand(p);
    addToSelection(p, true);
  } else {
    // Deselecting the current point also sets its selection parameter to 0, through the empty
    // reference.
    if (p == surface_->points().currentPoint())
      publishSelectedBand(CPointRef{});
    removeFromSelection(p);
  }
  surface_->updatePointSnapshots();
  return nullptr;
}

// Steps through the drawn points from left to right, wrapping at both ends, and selects just the
// one reached. Without a current point it starts at point 0 of the current layer.
CError* CControlSurfaceSelection::selectAdjacent(i32 direction) {
  if (surface_ == nullptr || surface_->getLayerCount() == 0)
    return nullptr;
  CPointRef target = surface_->points().currentPoint();
  if (surface_->points().currentPoint().point == -1) {
    target = CPointRef{surface_->getCurrentLayer(), 0};
  } else if (!surface_->getDrawnPoints().empty()) {
    // Markers at the same x keep their list order.
    std::map<i64, CPointRef> order;
    for (const auto& item : surface_->getDrawnPoints()) {
      // Thousandths of a pixel serve as sorting keys, and a taken key moves up to the next free
      // one: two markers at 12.5 get 12500 and 12501.
      i64 key = static_cast<i64>(item.x * 1000.0);
      while (order.count(key) != 0)
        ++key;
      order.emplace(key, item.ref);
    }
    std::vector<CPointRef> sorted;
    for (const auto& [key, ref] : order)
      sorted.push_back(ref);
    const auto at = std::find(sorted.begin(), sorted.end(), surface_->points().currentPoint());
    // A current point that is not drawn gives -1, so a step of 1 lands on the first marker and a
    // step of -1 wraps to the last.
    const i32 index = at == sorted.end() ? -1 : static_cast<i32>(at - sorted.begin());
    i32 next = index + direction;
    const i32 n = static_cast<i32>(sorted.size());
    if (next < 0)
      next = n - 1;
    else if (next >= n)
      next = 0;
    target = sorted[static_cast<size_t>(next)];
  }
  if (!surface_->isValidPoint(target)) {
    const CControlSurfaceStructs::CLayerData* layer = surface_->getLayer(surface_->getCurrentLayer());
    // An invalid target becomes the first point when stepping forwards, otherwise the last index
    // of the current layer. That index is -1 for an empty layer, which addToSelection ignores.
    target.point = direction < 1 ? (layer != nullptr ? layer->pointCount - 1 : -1) : 0;
  }
  selectedPoints_.clear();
  markedPoints_.clear();
  refresh();
  addToSelection(target, false);
  publishSelectedBand(target);
  return nullptr;
}

bool CControlSurfaceSelection::isSelectedPointAt(f64 x, f64 y) const {
  if (surface_ == nullptr)
    return false;
  for (const auto& item : surface_->getDrawnPoints()) {
    const f64* r = item.hitRect;
    if (x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3] && isSelected(item.ref))
      return true;
  }
  return false;
}

void CControlSurfaceSelection::saveSelection() {
  if (surface_ != nullptr)
    surface_->points_.saveCurrent();
  savedPoints_ = selectedPoints_;
}

// The saved list is used up, so a second restore without a new save empties the selection. Marks
// are not part of what is saved.
void CControlSurfaceSelection::restoreSelection() {
  selectedPoints_ = savedPoints_;
  savedPoints_.clear();
  if (surface_ != nullptr)
    publishSelectedBand(surface_->points().savedCurrentPoint());
}

// Undoes the selection of segment ends made by selectAt; after a press that found no segment it
// changes nothing.
void CControlSurfaceSelection::restoreAfterSegmentClick() {
  if (segmentIndex_ == -1)
    return;
  selectedPoints_ = pressSnapshot_;
  segmentIndex_ = -1;
  segmentEnds_.clear();
}

void CControlSurfaceSelection::removeInvalidEntries() {
  if (surface_ == nullptr)
    return;
  auto invalid = [this](const CPointRef& p) { return !surface_->isValidPoint(p); };
  std::erase_if(selectedPoints_, invalid);
  std::erase_if(markedPoints_, invalid);
}

// The parameter counts from 1, with 0 for no band, so point index 4 is written as 5. The layer to
// reset is found through the current point, so call this before that point changes.
void CControlSurfaceSelection::publishSelectedBand(const CPointRef& pair) {
  if (surface_ == nullptr)
    return;
  const CControlSurfaceStructs::CLayerData* oldLayer =
      surface_->getLayer(surface_->points().currentPoint().layer);
  const CControlSurfaceStructs::CLayerData* newLayer = surface_->getLayer(pair.layer);
  CUIParam* oldSel = oldLayer != nullptr ? oldLayer->uiParamSel : nullptr;
  CUIParam* newSel = newLayer != nullptr ? newLayer->uiParamSel : nullptr;
  // A layer sharing the same parameter is about to be written anyway; zeroing
  // it first would announce a deselection that does not happen.
  if (oldSel != nullptr && oldSel->getBridge() != nullptr &&
      (newSel == nullptr || oldSel->getBridge() != newSel->getBridge())) {
    CUIParamValue zero;
    oldSel->setPlainValue(0, -1, zero);
  }
  if (newSel != nullptr) {
    const f64 v = static_cast<f64>(pair.point + 1);
    newSel->setPlainValue(0, -1, CUIParamValue(v, v, v, v));
  }
}

// Points of other layers keep their references, as layer indices do not shift.
void CControlSurfaceSelection::forgetLayer(i32 layer) {
  auto ofLayer = [layer](const CPointRef& p) { return p.layer == layer; };
  std::erase_if(selectedPoints_, ofLayer);
  std::erase_if(markedPoints_, ofLayer);
}

// The caller passes both lists already renumbered; they replace the old ones whole.
void CControlSurfaceSelection::renumberPoints(std::vector<CPointRef> selected, std::vector<CPointRef> ends) {
  selectedPoints_ = std::move(selected);
  segmentEnds_ = std::move(ends);
}

} // namespace kel

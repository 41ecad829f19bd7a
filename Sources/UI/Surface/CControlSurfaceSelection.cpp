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

const CPointRef& CControlSurfaceSelection::getCurrentPoint() const {
  static const CPointRef none;
  return surface != nullptr ? surface->points().currentPoint() : none;
}

void CControlSurfaceSelection::refresh() {
  if (surface != nullptr)
    surface->refreshPoints();
}

CError* CControlSurfaceSelection::setCurrentPoint(const CPointRef& pair, bool clearPending) {
  if (surface == nullptr)
    return nullptr;
  if (clearPending)
    surface->points_.clearPendingCurrent();
  if (surface->settings().isSimpleXyParamMode)
    return nullptr;
  const CPointRef before = surface->points().currentPoint();
  if (surface->isValidPoint(pair)) {
    surface->points_.setCurrent(pair);
    if (CError* error = surface->setAttrInt(CString("curpos-band-sel"), pair.point))
      return KEL_TRACE_CTX(error, surface->getFullName());
    addToSelection(pair, false);
  } else {
    if (CError* error = surface->setAttrInt(CString("curpos-band-sel"), -1))
      return KEL_TRACE_CTX(error, surface->getFullName());
    surface->points_.setCurrent(CPointRef{});
  }
  if (!(before == surface->points().currentPoint()))
    surface->queueLayoutUpdate();
  return nullptr;
}

void CControlSurfaceSelection::setPendingCurrentPoint(const CPointRef& pair) {
  if (surface != nullptr)
    surface->points_.setPendingCurrent(pair);
}

void CControlSurfaceSelection::applyPendingCurrentPoint() {
  if (surface == nullptr || surface->points().pendingCurrentPoint().layer < 0 || surface->points().pendingCurrentPoint().point < 0)
    return;
  logAndDestroyError(setCurrentPoint(surface->points().pendingCurrentPoint(), false));
  surface->postExportedReadoutsUpdate();
  logAndDestroyError(surface->updateCurrentGraphPoint(false));
  surface->points_.clearPendingCurrent();
}

void CControlSurfaceSelection::addToSelection(const CPointRef& pair, bool marked) {
  if (surface == nullptr || !surface->isValidPoint(pair))
    return;
  const CControlSurfaceStructs::CLayerData* layer = surface->getLayer(pair.layer);
  if (layer->isInactive || layer->isPointsHidden || layer->isFreeformDrawing)
    return;
  if (!has(selectedPoints, pair))
    selectedPoints.push_back(pair);
  if (!marked)
    removeFirst(markedPoints, pair);
  else if (!has(markedPoints, pair))
    markedPoints.push_back(pair);
}

void CControlSurfaceSelection::removeFromSelection(const CPointRef& pair) {
  removeFirst(selectedPoints, pair);
  removeFirst(markedPoints, pair);
}

void CControlSurfaceSelection::clearSelection(bool publish) {
  selectedPoints.clear();
  markedPoints.clear();
  if (publish)
    publishSelectedBand(CPointRef{});
  refresh();
}

void CControlSurfaceSelection::selectSingle(const CPointRef& pair) {
  selectedPoints.clear();
  markedPoints.clear();
  refresh();
  addToSelection(pair, false);
  publishSelectedBand(pair);
}

bool CControlSurfaceSelection::isSelected(const CPointRef& pair) const { return has(selectedPoints, pair); }

bool CControlSurfaceSelection::isUIParamElementSelected(CUIParam* uiParam, i32 element) const {
  if (selectedPoints.empty())
    return true;
  if (surface == nullptr)
    return false;
  for (i32 l = 0; l < surface->getLayerCount(); ++l) {
    const CControlSurfaceStructs::CLayerData* layer = surface->getLayer(l);
    if ((layer->uiParamXY == uiParam || layer->uiParamY == uiParam) && uiParam != nullptr &&
        has(selectedPoints, CPointRef{l, element}))
      return true;
  }
  return false;
}

CError* CControlSurfaceSelection::selectAt(bool toggle, i32 layerFilter, bool allowSegment, f64 x, f64 y) {
  refresh();
  if (surface == nullptr || surface->getDrawnPoints().empty())
    return nullptr;
  i32 found = -1;
  f64 best = 0.0;
  for (i32 i = static_cast<i32>(surface->getDrawnPoints().size()) - 1; i >= 0; --i) {
    const CControlSurfaceBase::CDrawnPoint& item = surface->getDrawnPoints()[static_cast<size_t>(i)];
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
    segmentIndex = allowSegment ? surface->findSegmentAt(true, x, y) : -1;
    if (segmentIndex >= 0 && segmentIndex < static_cast<i32>(surface->getSegments().size())) {
      const CControlSurfaceBase::CSegment& segment =
          surface->getSegments()[static_cast<size_t>(segmentIndex)];
      addToSelection(segment.first, false);
      addToSelection(segment.second, false);
      segmentEnds = {segment.first, segment.second};
    }
    surface->updatePointSnapshots();
    return nullptr;
  }
  const CPointRef p = surface->getDrawnPoints()[static_cast<size_t>(found)].ref;
  if (!toggle || selectedPoints.empty() || !isSelected(p)) {
    publishSelectedBand(p);
    addToSelection(p, true);
  } else {
    if (p == surface->points().currentPoint())
      publishSelectedBand(CPointRef{});
    removeFromSelection(p);
  }
  surface->updatePointSnapshots();
  return nullptr;
}

CError* CControlSurfaceSelection::selectAdjacent(i32 direction) {
  if (surface == nullptr || surface->getLayerCount() == 0)
    return nullptr;
  CPointRef target = surface->points().currentPoint();
  if (surface->points().currentPoint().point == -1) {
    target = CPointRef{surface->getCurrentLayer(), 0};
  } else if (!surface->getDrawnPoints().empty()) {
    // Markers at the same x keep their list order.
    std::map<i64, CPointRef> order;
    for (const auto& item : surface->getDrawnPoints()) {
      i64 key = static_cast<i64>(item.x * 1000.0);
      while (order.count(key) != 0)
        ++key;
      order.emplace(key, item.ref);
    }
    std::vector<CPointRef> sorted;
    for (const auto& [key, ref] : order)
      sorted.push_back(ref);
    const auto at = std::find(sorted.begin(), sorted.end(), surface->points().currentPoint());
    const i32 index = at == sorted.end() ? -1 : static_cast<i32>(at - sorted.begin());
    i32 next = index + direction;
    const i32 n = static_cast<i32>(sorted.size());
    if (next < 0)
      next = n - 1;
    else if (next >= n)
      next = 0;
    target = sorted[static_cast<size_t>(next)];
  }
  if (!surface->isValidPoint(target)) {
    const CControlSurfaceStructs::CLayerData* layer = surface->getLayer(surface->getCurrentLayer());
    target.point = direction < 1 ? (layer != nullptr ? layer->pointCount - 1 : -1) : 0;
  }
  selectedPoints.clear();
  markedPoints.clear();
  refresh();
  addToSelection(target, false);
  publishSelectedBand(target);
  return nullptr;
}

bool CControlSurfaceSelection::isSelectedPointAt(f64 x, f64 y) const {
  if (surface == nullptr)
    return false;
  for (const auto& item : surface->getDrawnPoints()) {
    const f64* r = item.hitRect;
    if (x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3] && isSelected(item.ref))
      return true;
  }
  return false;
}

void CControlSurfaceSelection::saveSelection() {
  if (surface != nullptr)
    surface->points_.saveCurrent();
  savedPoints = selectedPoints;
}

void CControlSurfaceSelection::restoreSelection() {
  selectedPoints = savedPoints;
  savedPoints.clear();
  if (surface != nullptr)
    publishSelectedBand(surface->points().savedCurrentPoint());
}

void CControlSurfaceSelection::restoreAfterSegmentClick() {
  if (segmentIndex == -1)
    return;
  selectedPoints = pressSnapshot;
  segmentIndex = -1;
  segmentEnds.clear();
}

void CControlSurfaceSelection::removeInvalidEntries() {
  if (surface == nullptr)
    return;
  auto invalid = [this](const CPointRef& p) { return !surface->isValidPoint(p); };
  std::erase_if(selectedPoints, invalid);
  std::erase_if(markedPoints, invalid);
}

void CControlSurfaceSelection::publishSelectedBand(const CPointRef& pair) {
  if (surface == nullptr)
    return;
  const CControlSurfaceStructs::CLayerData* oldLayer = surface->getLayer(surface->points().currentPoint().layer);
  const CControlSurfaceStructs::CLayerData* newLayer = surface->getLayer(pair.layer);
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

} // namespace kel

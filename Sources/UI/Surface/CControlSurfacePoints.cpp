/*
 * Holds the point model's operations that need more than a one-line accessor. Requesting a
 * selection set only stores its name; useRequestedSelectionSet makes the switch. Point changes
 * gather as queued moves and dirty marks until they are cleared.
 */
#include "UI/Surface/CControlSurfacePoints.h"

#include "UI/Surface/CControlSurfaceSelection.h"

#include <algorithm>

namespace kel {

CControlSurfacePoints::CControlSurfacePoints() = default;

CControlSurfacePoints::~CControlSurfacePoints() {
  clear();
}

i32 CControlSurfacePoints::addLayer(std::unique_ptr<CLayerData> layer) {
  layers_.push_back(std::move(layer));
  return layerCount() - 1;
}

// The map owns each set through a unique_ptr, so selection_ stays valid as further names are
// added. Asking again for the current name returns the current set itself.
CControlSurfaceSelection* CControlSurfacePoints::useRequestedSelectionSet(CControlSurfaceBase* surface) {
  auto found = selections_.find(requestedSelectionName_);
  if (found == selections_.end()) {
    auto made = std::make_unique<CControlSurfaceSelection>();
    made->setSurface(surface);
    found = selections_.emplace(requestedSelectionName_, std::move(made)).first;
  }
  CControlSurfaceSelection* previous = selection_;
  selectionName_ = requestedSelectionName_;
  selection_ = found->second.get();
  return previous;
}

// Names, point references and queued changes keep their values.
void CControlSurfacePoints::clear() noexcept {
  selection_ = nullptr;
  selections_.clear();
  layers_.clear();
}

bool CControlSurfacePoints::isHeld(const CPointRef& ref) const {
  return std::find(held_.begin(), held_.end(), ref) != held_.end();
}

// The result refers into moves_, so a later moveFor or queueMove may reallocate the vector and
// leave it dangling.
CControlSurfacePoints::CPendingMove& CControlSurfacePoints::moveFor(i32 layer, i32 point) {
  auto found = std::find_if(moves_.begin(), moves_.end(),
                            [&](const CPendingMove& m) { return m.layer == layer && m.point == point; });
  if (found != moves_.end())
    return *found;
  CPendingMove move;
  move.layer = layer;
  move.point = point;
  moves_.push_back(move);
  return moves_.back();
}

void CControlSurfacePoints::markLayerDirty(i32 layer) {
  dirtyLayers_.insert(layer);
  dirtyPoints_.erase(layer);
}

void CControlSurfacePoints::markPointDirty(i32 layer, i32 point) {
  if (dirtyLayers_.count(layer) == 0)
    dirtyPoints_[layer].insert(point);
}

} // namespace kel

#include "UI/Surface/CControlSurfacePoints.h"

#include <algorithm>

namespace kel {

bool CControlSurfacePoints::isHeld(const CPointRef& ref) const {
  return std::find(held_.begin(), held_.end(), ref) != held_.end();
}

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

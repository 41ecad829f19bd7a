#pragma once
// CControlSurfacePoints: the control surface's point state that outlives a
// single event: the current point (the one the readouts and the band
// selection follow), one waiting to become current at the next frame and the
// one saved with a temporary selection; the point and the slider under the
// pointer and the point last added; the points held under the pointer;
// and the point changes
// waiting to be written to the ui-params (queued moves of a linked layer's
// points, whole layers and single points whose values changed). The surface
// keeps one privately, hands it out read-only and changes it through the
// named operations below.
//
// Invariants:
//   - a layer marked dirty as a whole has no single dirty points: marking
//     the layer drops them, and marking a point of it adds nothing;
//   - a pending current point is none ({-1, -1}) once it has been applied;
//     the surface's selection sets are what make a point current;
//   - moveFor keeps at most one queued move per (layer, point).
// Points are not checked here: the surface skips the ones that are gone
// when it writes the changes.
//
// Threads: user-interface thread only.

#include "Core/KelTypes.h"
#include "UI/Surface/CControlSurfaceStructs.h"

#include <map>
#include <set>
#include <vector>

namespace kel {

class CControlSurfacePoints {
public:
  // A queued move of a point (normalised ui-param deltas).
  struct CPendingMove {
    f64 dx = 0.0;
    f64 dy = 0.0;
    bool moveX = false;
    bool moveY = false;
    i32 layer = -1;
    i32 point = -1;
  };

  //==== the current point
  const CPointRef& currentPoint() const noexcept { return current_; }
  const CPointRef& pendingCurrentPoint() const noexcept { return pendingCurrent_; }
  const CPointRef& savedCurrentPoint() const noexcept { return savedCurrent_; }
  void setCurrent(const CPointRef& ref) noexcept { current_ = ref; }
  void setPendingCurrent(const CPointRef& ref) noexcept { pendingCurrent_ = ref; }
  void clearPendingCurrent() noexcept { pendingCurrent_ = CPointRef{}; }
  void saveCurrent() noexcept { savedCurrent_ = current_; }

  //==== the pointer's points
  const CPointRef& hoveredPoint() const noexcept { return hovered_; }
  const CPointRef& hoverReadoutPoint() const noexcept { return hoverReadout_; }
  const CPointRef& lastAddedPoint() const noexcept { return lastAdded_; }
  void setHovered(const CPointRef& ref) noexcept { hovered_ = ref; }
  void setHoverReadout(const CPointRef& ref) noexcept { hoverReadout_ = ref; }
  void setLastAdded(const CPointRef& ref) noexcept { lastAdded_ = ref; }

  //==== held points (pressed or under the pointer, drawn as held)
  const std::vector<CPointRef>& heldPoints() const noexcept { return held_; }
  bool isHeld(const CPointRef& ref) const;
  void setHeld(std::vector<CPointRef> points) { held_ = std::move(points); }
  void clearHeld() noexcept { held_.clear(); }

  //==== pending changes
  const std::vector<CPendingMove>& pendingMoves() const noexcept { return moves_; }
  const std::set<i32>& dirtyLayers() const noexcept { return dirtyLayers_; }
  const std::map<i32, std::set<i32>>& dirtyPoints() const noexcept { return dirtyPoints_; }
  void queueMove(const CPendingMove& move) { moves_.push_back(move); }
  // The queued move of (layer, point), a new empty one when there is none.
  CPendingMove& moveFor(i32 layer, i32 point);
  void markLayerDirty(i32 layer);
  void markPointDirty(i32 layer, i32 point);
  void clearPendingMoves() noexcept { moves_.clear(); }
  void clearDirtyLayers() noexcept { dirtyLayers_.clear(); }
  void clearDirtyPoints() noexcept { dirtyPoints_.clear(); }

private:
  CPointRef current_;
  CPointRef pendingCurrent_;
  CPointRef savedCurrent_;
  CPointRef hovered_;
  CPointRef hoverReadout_;
  CPointRef lastAdded_;
  std::vector<CPointRef> held_;
  std::vector<CPendingMove> moves_;
  std::set<i32> dirtyLayers_;
  std::map<i32, std::set<i32>> dirtyPoints_;
};

} // namespace kel

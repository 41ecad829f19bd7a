#pragma once
// CControlSurfacePoints: the control surface's point model: its layer
// records (with their point records) and its selection sets, and the point
// state that outlives a single event: the current point (the one the readouts and the band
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
//   - layers only grow while the surface lives (a layer's index names it in
//     every point reference) and go only with the whole model;
//   - the current selection set is none or the set stored under
//     selectionName(); sets are made on first use and never dropped before
//     the model, so the pointer stays valid;
//   - the selection sets go before the layers, whose points they name;
//   - a layer marked dirty as a whole has no single dirty points: marking
//     the layer drops them, and marking a point of it adds nothing;
//   - a pending current point is none ({-1, -1}) once it has been applied;
//     the surface's selection sets are what make a point current;
//   - moveFor keeps at most one queued move per (layer, point).
// Points are not checked here: the surface skips the ones that are gone
// when it writes the changes.
//
// Threads: user-interface thread only.

#include "Core/CString.h"
#include "Core/KelTypes.h"
#include "UI/Surface/CControlSurfaceStructs.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace kel {

class CControlSurfaceBase;
class CControlSurfaceSelection;

class CControlSurfacePoints {
public:
  using CLayerData = CControlSurfaceStructs::CLayerData;
  using CLayerList = std::vector<std::unique_ptr<CLayerData>>;

  CControlSurfacePoints();
  CControlSurfacePoints(const CControlSurfacePoints&) = delete;
  CControlSurfacePoints& operator=(const CControlSurfacePoints&) = delete;
  ~CControlSurfacePoints();

  // A queued move of a point (normalised ui-param deltas).
  struct CPendingMove {
    f64 dx = 0.0;
    f64 dy = 0.0;
    bool moveX = false;
    bool moveY = false;
    i32 layer = -1;
    i32 point = -1;
  };

  //==== layers
  i32 layerCount() const noexcept { return static_cast<i32>(layers_.size()); }
  // Null when there is no such layer.
  CLayerData* layer(i32 index) const noexcept {
    return index >= 0 && index < layerCount() ? layers_[static_cast<size_t>(index)].get() : nullptr;
  }
  // The list is fixed for the caller; the records in it are the surface's to edit.
  const CLayerList& layers() const noexcept { return layers_; }
  // The new layer's index.
  i32 addLayer(std::unique_ptr<CLayerData> layer);

  //==== selection sets (one per parameter group)
  // The current set, null before the first is made.
  CControlSurfaceSelection* selection() const noexcept { return selection_; }
  const CString& selectionName() const noexcept { return selectionName_; }
  const CString& requestedSelectionName() const noexcept { return requestedSelectionName_; }
  // Names the set to make current at the next selectSelectionSet.
  void requestSelectionSet(const CString& name) { requestedSelectionName_ = name; }
  bool isRequestedSetCurrent() const noexcept {
    return selection_ != nullptr && selectionName_ == requestedSelectionName_;
  }
  // Makes the requested set current, making it (owned by surface) when it is
  // new; returns the set that was current before, or null.
  CControlSurfaceSelection* useRequestedSelectionSet(CControlSurfaceBase* surface);
  // Drops the sets, then the layers.
  void clear() noexcept;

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
  CLayerList layers_;
  std::map<CString, std::unique_ptr<CControlSurfaceSelection>> selections_;
  CControlSurfaceSelection* selection_ = nullptr;
  CString selectionName_;
  CString requestedSelectionName_;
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

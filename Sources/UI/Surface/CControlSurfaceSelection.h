#pragma once
// CControlSurfaceSelection: one selection set of a control surface: which
// points (bands) are selected, which of them were marked by a click (the ones
// carried over to another set), the ends of the segment hit by the last
// click, and the snapshots that undo a gesture's temporary selection. The
// surface keeps one record per parameter group and makes one current at a
// time; the record's operations also keep the surface's current point and
// publish the selected band to the layers' "ui-param-sel" ui-params.
//
// "Refresh" below: the surface needs its point items rebuilt and its view
// redrawn.
//
// Ownership: owned by the surface's set map; the surface outlives it.
// Threads: user-interface thread only.

#include "Core/CError.h"
#include "UI/Surface/CControlSurfaceStructs.h"

#include <vector>

namespace kel {

class CControlSurfaceBase;

class CControlSurfaceSelection {
public:
  CControlSurfaceSelection() = default;
  CControlSurfaceSelection(const CControlSurfaceSelection&) = delete;
  CControlSurfaceSelection& operator=(const CControlSurfaceSelection&) = delete;

  void setSurface(CControlSurfaceBase* owner) noexcept { surface_ = owner; }

  // The selected points, in selection order.
  const std::vector<CPointRef>& getSelectedPoints() const noexcept { return selectedPoints_; }
  // The points marked by a click, which a change of set carries over.
  const std::vector<CPointRef>& getMarkedPoints() const noexcept { return markedPoints_; }
  // The ends of the segment the last click hit (two, or none).
  const std::vector<CPointRef>& getSegmentEnds() const noexcept { return segmentEnds_; }

  const CPointRef& getCurrentPoint() const;
  // Makes pair the current point (none when not valid) and publishes its
  // index as the surface's "curpos-band-sel"; nothing in simple-xy mode.
  [[nodiscard]] CError* setCurrentPoint(const CPointRef& pair, bool clearPending);
  void setPendingCurrentPoint(const CPointRef& pair);
  // Run once per frame: a pending current point becomes current.
  void applyPendingCurrentPoint();
  // Invalid pairs and points of inactive, hidden or freehand layers are ignored.
  void addToSelection(const CPointRef& pair, bool marked);
  void removeFromSelection(const CPointRef& pair);
  void clearSelection(bool publish);
  void selectSingle(const CPointRef& pair);
  bool isUIParamElementSelected(CUIParam* uiParam, i32 element) const;
  // Click selection at (x, y) view pixels: the nearest marker (of the
  // layers the filter allows; -1 all) is selected and published, or with
  // toggle deselected when it was selected.
  [[nodiscard]] CError* selectAt(bool toggle, i32 layerFilter, bool allowSegment, f64 x, f64 y);
  // "sel-next" (+1) and "sel-prev" (-1): the neighbour of the current point
  // in left-to-right marker order becomes the only selected point.
  [[nodiscard]] CError* selectAdjacent(i32 direction);
  bool isSelectedPointAt(f64 x, f64 y) const;
  void saveSelection();
  void restoreSelection();
  void restoreAfterSegmentClick();
  void removeInvalidEntries();
  // Writes pair.point + 1 to the "sel" ui-param of pair's layer, and 0 to the
  // one of the current point's layer when that is another parameter.
  void publishSelectedBand(const CPointRef& pair);
  bool isSelected(const CPointRef& pair) const;
  // A press that does not keep the selection remembers it, for a click on a
  // segment to put back (restoreAfterSegmentClick).
  void rememberPressSelection() { pressSnapshot_ = selectedPoints_; }
  // The points of a layer leave the selection and the marks, without publishing.
  void forgetLayer(i32 layer);
  // After a sort of a layer's points renumbered them: the selection and the
  // segment ends with their new numbers, in the same order.
  void renumberPoints(std::vector<CPointRef> selected, std::vector<CPointRef> ends);

private:
  // Tests that stage a selection no click reaches set the lists through it.
  friend class CControlSurfaceTestAccess;

  void refresh();

  std::vector<CPointRef> selectedPoints_;
  std::vector<CPointRef> segmentEnds_;
  std::vector<CPointRef> markedPoints_;
  std::vector<CPointRef> pressSnapshot_;
  std::vector<CPointRef> savedPoints_;
  i32 segmentIndex_ = -1;
  CControlSurfaceBase* surface_ = nullptr;
};

} // namespace kel

#pragma once
// CGraphLogLines (creator tag "ui:graph-log-lines"): the grid of a plot, one
// colour ("line-color"), one-pixel lines: vertical lines at frequency
// positions, horizontal lines at gain positions.
//
// Positions come from a ruler's published hairlines when one is named
// ("ruler-freq", "ruler-gain"), else from a range object ("min-max-freq":
// 1..9 times every power of ten from 1 to 10000, plus both edges;
// "min-max-gain": every "gain-step" from the low end to the high end, both
// edges included). A gain step above twice the gain range would leave no
// interval to divide the height by, so it draws no gain lines at all. With
// "is-hide-borderlines" a line within 1.1 pixels of either edge of the
// view is left out.
//
// Positions are recomputed only on "lines-update" (the rulers' and ranges'
// changes); lines are placed only when positions or the view's area change.
// Slots are reused and only grow.
//
// Threads: user-interface thread; draw in render jobs, reading only the draw
// list and the slots.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

#include <vector>

namespace kel {

class CMinMax;
class CRuler;

class CGraphLogLines : public CView {
public:
  CGraphLogLines() = default;
  ~CGraphLogLines() override;

  // CView's names, then the event "lines-update".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  [[nodiscard]] CError* onLinesUpdate();

  //==== state (tests): positions in window pixels, slots in drawing order
  const std::vector<f64>& getVerticalPositions() const noexcept { return verticalPositions_; }
  const std::vector<f64>& getHorizontalPositions() const noexcept { return horizontalPositions_; }
  const std::vector<i32>& getDrawList() const noexcept { return drawList_; }

private:
  void updateLinePositions();
  void layoutLines();

  std::vector<i32> lineSlots_;
  f64 gainStep_ = 0.0;
  bool isHideBorderLines_ = false;
  std::vector<i32> drawList_;
  std::vector<f64> verticalPositions_;
  std::vector<f64> horizontalPositions_;
  CTarget<CMinMax*> freqRange_;
  CTarget<CMinMax*> gainRange_;
  CTarget<CRuler*> freqRuler_;
  CTarget<CRuler*> gainRuler_;
  bool isLayoutDirty_ = false;
  bool isLinesDirty_ = false;
};

} // namespace kel

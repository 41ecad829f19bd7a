/*
 * Turns one curve into at most two fill records, the area first and the line second, and runs them
 * in that order, so the line ends up on top of the area. A prepare must come before draw in each
 * frame, because the records only point at the caller's data.
 */
#include "UI/Meters/CSpectrumDrawing.h"

#include "UI/Meters/CSpectrumCurve.h"
#include "UI/Views/CView.h"

namespace kel {

static_assert(sizeof(CSpectrumPoint) == 2 * sizeof(f64), "fill records read the points as (x, y) pairs");

bool CSpectrumDrawing::prepare(CView& view, const CSpectrumPoint* curvePoints, i32 n, const CColor* colour,
                               const CBrush* brush, bool filled, f64 fillOpacity, f64 lineOpacity, f64 factor) {
  // Reset before the check, so that a rejected curve leaves no records of an earlier frame for
  // draw to run.
  count_ = 0;
  if (n < 2 || curvePoints == nullptr)
    return false;
  const f64* points = reinterpret_cast<const f64*>(curvePoints);
  const auto base = [&](CFillRecord& record, f64 opacity) {
    // The records are reused from frame to frame; without this reset an earlier hasEdge would
    // carry over.
    record = CFillRecord();
    record.points = points;
    record.count = static_cast<u32>(n);
    record.color = colour;
    record.opacity = opacity * factor;
    record.brush = brush;
  };
  if (filled) {
    CFillRecord& area = records_[count_++];
    base(area, fillOpacity);
    area.hasEdge = brush != nullptr;
    view.prepareFill(area, true, true, true, false, 1.35, 0.85, 1.0);
  }
  CFillRecord& line = records_[count_++];
  base(line, lineOpacity);
  view.prepareFill(line, brush == nullptr, true, false, false, 1.0, 1.0, 1.0);
  return true;
}

void CSpectrumDrawing::draw(CView& view, CWindowRendererThread& job) const {
  for (i32 i = 0; i < count_; ++i)
    view.runFill(job, records_[i]);
}

} // namespace kel

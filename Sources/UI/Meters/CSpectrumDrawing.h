#pragma once
// CSpectrumDrawing: the at most two prepared fill records a spectrum display
// draws from its curve: the area under the curve (when filled; a gradient
// brightening the top by 1.35 and the middle by 0.85) and then the line.
// With a brush the line is stroked through it and the area gets an edge;
// without one the line is a one-pixel trace, column by column. Opacities are
// the fill and line opacities times factor (the secondary spectrum's).
//
// prepare runs on the user-interface thread while a frame is prepared and
// keeps pointers to the points, the colour and the brush: none of them may
// change until the frame's render jobs are done. draw only reads.

#include "Core/KelTypes.h"
#include "UI/Drawing/CFillRecord.h"

namespace kel {

class CBrush;
class CColor;
struct CSpectrumPoint;
class CView;
class CWindowRendererThread;

class CSpectrumDrawing {
public:
  // The curve through count points; false (nothing to draw) for fewer than two.
  bool prepare(CView& view, const CSpectrumPoint* points, i32 count, const CColor* colour, const CBrush* brush,
               bool filled, f64 fillOpacity, f64 lineOpacity, f64 factor);
  void draw(CView& view, CWindowRendererThread& job) const;
  // Nothing to draw until the next prepare.
  void clear() noexcept { count_ = 0; }

  i32 getCount() const noexcept { return count_; }
  const CFillRecord& getRecord(i32 i) const noexcept { return records_[i]; }

private:
  CFillRecord records_[2];
  i32 count_ = 0;
};

} // namespace kel

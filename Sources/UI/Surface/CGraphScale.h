#pragma once
// CGraphScale: how the plot's overlays (grid lines, sample-rate markers) map
// a value through a range object onto 0..1 of their width, how they snap a
// position to a pixel column, and how they name the colour they draw in.
//
// position: ln(v/min)/ln(max/min) for a logarithmic range (0 when min or
// max is not above 0), (v - min)/(max - min) for a linear one (0 for a
// zero-width range); then p^s with the range's scale power s when s is not
// 1 (0 for p below 0). Values outside the range map outside 0..1.

#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CMinMax;
class CViewColorTable;

struct CGraphScale {
  f64 min = 0.0;
  f64 max = 0.0;
  f64 scalePower = 1.0;
  bool isLog = false;

  static CGraphScale of(const CMinMax& range);
  f64 position(f64 value) const;
  // Rounded to 1/128 pixel, then to a whole pixel, each half away from zero.
  static f64 snap(f64 position);
  // Names control colour 0 of table (null: nothing); the table turns dirty
  // only when the name changes.
  static void setLineColorName(CViewColorTable* table, const CString& name);
};

} // namespace kel

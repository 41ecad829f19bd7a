/*
 * Converts values to plot fractions and fractions to pixels from a copied snapshot of a range, so
 * a scale must be taken again after the range changes.
 */
#include "UI/Surface/CGraphScale.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CViewColorTable.h"

#include <cmath>

namespace kel {

CGraphScale CGraphScale::of(const CMinMax& range) {
  CGraphScale scale;
  scale.min = range.getMin();
  scale.max = range.getMax();
  scale.scalePower = range.getScalePower();
  scale.isLog = range.isLog();
  return scale;
}

f64 CGraphScale::position(f64 value) const {
  f64 p = 0.0;
  if (isLog) {
    // A logarithmic range needs a value above 0; the callers' frequencies meet this.
    const f64 span = min > 0.0 && max > 0.0 ? std::log(max / min) : 0.0;
    if (span != 0.0)
      p = std::log(value / min) / span;
  } else if (max - min != 0.0) {
    p = (value - min) / (max - min);
  }
  // pow of a negative base with a fractional exponent is NaN, hence the 0.
  if (std::fabs(scalePower - 1.0) > (std::fabs(scalePower) + 1.0) * kEpsilon)
    p = p >= 0.0 ? std::pow(p, scalePower) : 0.0;
  return p;
}

void CGraphScale::setLineColorName(CViewColorTable* table, const CString& name) {
  if (table == nullptr)
    return;
  if (table->colorNames.count() > 0 && table->colorNames[0] == name)
    return;
  if (table->colorNames.count() == 0)
    table->colorNames.add(CString());
  table->colorNames[0] = name;
  table->dirty = true;
}

// The first rounding absorbs small errors below a half: 10.497 becomes 10.5, then 11.
f64 CGraphScale::snap(f64 position) {
  return roundHalfAwayKeepingNaNSign(roundHalfAwayKeepingNaNSign(position * 128.0) / 128.0);
}

} // namespace kel

#pragma once
// Reading parameter values that the routing modules use as channel slots,
// groups, counts or switches. Their values come from presets and host state,
// so a value used as an index or a size is rounded half away from zero and
// kept inside the range its use allows, whatever was stored (NaN counts as
// the lowest value).

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/KelTypes.h"
#include "Core/NumberText.h"

namespace kel {

// round(v) within [lowest, highest].
inline i32 paramIndex(f64 v, i32 lowest, i32 highest) noexcept {
  const f64 r = roundAwayFromZero(v);
  if (!(r > lowest))
    return lowest;
  return r < highest ? static_cast<i32>(r) : highest;
}

// Whether a bound storage holds real values at all (an unbound slot or a
// parameter without declaration does not).
inline bool hasParamValues(const CAudioParamStorage* v) noexcept {
  return v != nullptr && v->hasLayout() && v->getDataType() == kAudioParamFloat;
}

// Switches are on at 0.5 or more.
inline bool isSwitchOn(f64 v) noexcept { return v >= 0.5; }

} // namespace kel

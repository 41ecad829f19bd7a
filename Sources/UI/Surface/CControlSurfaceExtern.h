#pragma once
// CControlSurfaceExtern: what other views ask of an equaliser control surface
// without knowing its class. The parameter controller asks which elements are
// selected, so that a scale drag leaves alone the elements whose points are
// not selected (every element counts as selected while nothing is); the
// response graph asks whether bands are coloured, where a band sits along x,
// which bands are selected, and tells the surface when its curves were
// rebuilt. The surface's own integer attribute "update-fps" sets the
// controller's rate of deferred writing.
//
// Threads: user-interface thread only.

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <vector>

namespace kel {

class CUIParam;

class CControlSurfaceExtern {
public:
  virtual ~CControlSurfaceExtern() = default;
  virtual bool isUIParamElementSelected(CUIParam* uiParam, i32 element) = 0;
  virtual bool isColorizedBandsEnabled() = 0;
  // The x position (0..1) of a point of the current layer; 0 out of range.
  virtual f64 getPointPosX(i32 point) = 0;
  // Replaces bands (keeping the old list in previousBands) with the selected
  // bands of the current layer plus extraPoint (-1: none); false when the
  // list is unchanged.
  virtual bool getSelectedBands(i32 extraPoint, std::vector<i32>& bands, std::vector<i32>& previousBands) = 0;
  [[nodiscard]] virtual CError* updateFromGraph() = 0;
};

} // namespace kel

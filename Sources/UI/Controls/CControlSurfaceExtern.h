#pragma once
// CControlSurfaceExtern: what a parameter controller asks of an equaliser
// control surface it is bound to. A scale drag leaves alone the elements
// whose points are not selected on the surface; the surface answers true for
// every element while nothing is selected on it. The surface's own integer
// attribute "update-fps" sets the controller's rate of deferred writing.
//
// Threads: user-interface thread only.

#include "Core/KelTypes.h"

namespace kel {

class CUIParam;

class CControlSurfaceExtern {
public:
  virtual ~CControlSurfaceExtern() = default;
  virtual bool isUIParamElementSelected(CUIParam* uiParam, i32 element) = 0;
};

} // namespace kel

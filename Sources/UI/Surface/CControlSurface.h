#pragma once
// CControlSurface (creator tag "ui:control-surface"): the equaliser's control
// surface as the document declares it; the final class of the surface chain
// (see CControlSurfaceBase). It adds the class tables: the attributes and
// events it answers.
//
// Threads: user-interface thread only.

#include "UI/Surface/CControlSurfaceMouse.h"

namespace kel {

class CControlSurface : public CControlSurfaceMouse {
public:
  CControlSurface() = default;
  ~CControlSurface() override;

  // CView's registration, then the surface's events.
  static void registerClassInfo(CObjectClassInfo* info);
};

} // namespace kel

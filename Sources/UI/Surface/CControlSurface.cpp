/*
 * Builds the surface's event table: CView's entries first, then the surface's handlers, the
 * readout and unhold timer events bound to members here, and the command handlers last.
 */
#include "UI/Surface/CControlSurface.h"

#include "Core/Tree/CMemberHandlers.h"

namespace kel {

CControlSurface::~CControlSurface() = default;

void CControlSurface::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  CControlSurfaceEvents::registerHandlers(info);
  addMemberEvent<&CControlSurface::onUpdateExportedReadouts>(info, "update-exported-readouts");
  addMemberEvent<&CControlSurface::onUnholdTimer>(info, "unhold-timer");
  addMemberEvent<&CControlSurface::onReleaseSpentUnholdTimer>(info, "release-spent-unhold-timer");
  CControlSurfaceEvents::registerCommandHandlers(info);
}

} // namespace kel

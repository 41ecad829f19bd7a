/*
 * Ties the control surface's events to its methods: the view's own registration comes first, then
 * the shared event handlers, the two handlers for readouts and the unhold timer, and the command
 * handlers last.
 */
#include "UI/Controls/CControlSurface.h"

namespace kel {

CControlSurface::~CControlSurface() = default;

void CControlSurface::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  CControlSurfaceEvents::registerHandlers(info);
  CEventHandler readouts;
  readouts.handler = [](CObject* object) -> CError* {
    // The cast is unchecked, so the object must be a CControlSurface.
    if (CError* error = static_cast<CControlSurface*>(object)->onUpdateExportedReadouts())
      return KEL_TRACE(error);
    return nullptr;
  };
  info->addEventHandler(CString("update-exported-readouts"), readouts);
  CEventHandler unhold;
  unhold.handler = [](CObject* object) -> CError* {
    if (CError* error = static_cast<CControlSurface*>(object)->onUnholdTimer())
      return KEL_TRACE(error);
    return nullptr;
  };
  info->addEventHandler(CString("unhold-timer"), unhold);
  CControlSurfaceEvents::registerCommandHandlers(info);
}

} // namespace kel

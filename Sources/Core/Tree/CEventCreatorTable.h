#pragma once
// The creator rows of the event layer: "core:attr-doubler" (CAttrDoubler),
// "core:timer" (CTimerQueued) and "ui:ui-event-bridge" (CStdEventBridge),
// ended by the null row. Registered at start-up with
// CApplication::registerCreatorTable, like kObjectCreatorTable.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kEventCreatorTable[];

} // namespace kel

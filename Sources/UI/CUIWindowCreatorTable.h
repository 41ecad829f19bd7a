#pragma once
// The creator rows of the window services: "ui:global-settings",
// "ui:update-timer", "ui:update-timer-group", "ui:interval-timer",
// "ui:window-closer", "ui:window-opener" and "ui:window-renderer".

#include "Core/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIWindowCreatorTable[];

} // namespace kel

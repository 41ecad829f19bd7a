#pragma once
// The creator rows of the window services: "ui:global-settings",
// "ui:update-timer-group", "ui:interval-timer", "ui:window-closer",
// "ui:window-opener", "ui:window-renderer", "ui:window-drag" and
// "ui:win-confirmation"
// ("ui:update-timer" has its own
// table, kUpdateTimerCreatorTable in UI/Windows/CUpdateTimer.h).

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIWindowCreatorTable[];

} // namespace kel

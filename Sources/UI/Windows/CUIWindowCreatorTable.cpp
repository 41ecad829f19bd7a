#include "UI/CUIWindowCreatorTable.h"

#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CWinDrag.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"

namespace kel {

const CCreatorEntry kUIWindowCreatorTable[] = {
    {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::registerClassInfo},
    {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::registerClassInfo},
    {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::registerClassInfo},
    {"ui:window-closer", &createObjectOf<CWindowCloser>, &CWindowCloser::registerClassInfo},
    {"ui:window-opener", &createObjectOf<CWindowOpener>, &CWindowOpener::registerClassInfo},
    {"ui:window-renderer", &createObjectOf<CWindowRenderer>, &CWindowRenderer::registerClassInfo},
    {"ui:window-drag", &createObjectOf<CWinDrag>, &CWinDrag::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

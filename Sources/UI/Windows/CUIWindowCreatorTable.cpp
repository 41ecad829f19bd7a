/*
 * Ties the creator tags of the window services to the factory and the class registration of the
 * class behind each tag.
 */
#include "UI/Windows/CUIWindowCreatorTable.h"

#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Windows/CUpdateTimerGroup.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWinConfirmation.h"

namespace kel {

// The header declares this array without a length, so the row with the empty tag and null pointers
// marks its end; a new row goes before it. Both pointers of a row must name the same class, or
// objects would be made with another class's handlers.
const CCreatorEntry kUIWindowCreatorTable[] = {
    {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::registerClassInfo},
    {"ui:update-timer-group", &createObjectOf<CUpdateTimerGroup>, &CUpdateTimerGroup::registerClassInfo},
    {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::registerClassInfo},
    {"ui:window-closer", &createObjectOf<CWindowCloser>, &CWindowCloser::registerClassInfo},
    {"ui:window-opener", &createObjectOf<CWindowOpener>, &CWindowOpener::registerClassInfo},
    {"ui:window-renderer", &createObjectOf<CWindowRenderer>, &CWindowRenderer::registerClassInfo},
    {"ui:window-drag", &createObjectOf<CWinDrag>, &CWinDrag::registerClassInfo},
    {"ui:win-confirmation", &createObjectOf<CWinConfirmation>, &CWinConfirmation::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

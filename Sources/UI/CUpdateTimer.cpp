/*
 * Ties the ui:update-timer tag to CUpdateTimer, reusing CTimerQueued's handler registration as it
 * is.
 */
#include "UI/CUpdateTimer.h"

namespace kel {

const CCreatorEntry kUpdateTimerCreatorTable[] = {
    {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CTimerQueued::registerHandlers},
    {"", nullptr, nullptr},
};

} // namespace kel

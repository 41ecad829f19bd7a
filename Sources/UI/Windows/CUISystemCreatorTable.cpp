/*
 * Ties the creator tag "ui:url-opener" to its factory and its class registration, ended by a null
 * row.
 */
#include "UI/Windows/CUISystemCreatorTable.h"

#include "UI/Windows/CURLOpener.h"

namespace kel {

const CCreatorEntry kUISystemCreatorTable[] = {
    {"ui:url-opener", &createObjectOf<CURLOpener>, &CURLOpener::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

#include "UI/CUISystemCreatorTable.h"

#include "UI/CURLOpener.h"

namespace kel {

const CCreatorEntry kUISystemCreatorTable[] = {
    {"ui:url-opener", &createObjectOf<CURLOpener>, &CURLOpener::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

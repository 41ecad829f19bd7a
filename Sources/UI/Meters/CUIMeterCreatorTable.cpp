#include "UI/Meters/CUIMeterCreatorTable.h"

#include "UI/Meters/CFilterResponse.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Meters/CLevelMeterListener.h"

namespace kel {

const CCreatorEntry kUIMeterCreatorTable[] = {
    {"ui:level-meter-listener", &createObjectOf<CLevelMeterListener>, &CLevelMeterListener::registerClassInfo},
    {"ui:level-meter-base", &createObjectOf<CLevelMeterBase>, &CLevelMeterBase::registerClassInfo},
    {"ui:filter-response", &createObjectOf<CFilterResponse>, &CFilterResponse::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

#include "UI/Binding/CUIBindingCreatorTable.h"

#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CParamGroupSelector.h"

namespace kel {

const CCreatorEntry kUIBindingCreatorTable[] = {
    {"ui:param-bridge", &createObjectOf<CParamBridge>, &CParamBridge::registerClassInfo},
    {"ui:param-group-selector", &createObjectOf<CParamGroupSelector>, &CParamGroupSelector::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

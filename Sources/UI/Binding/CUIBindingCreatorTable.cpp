/*
 * Maps the creator tags of the binding objects to the function that makes each object and the one
 * that registers its class.
 */
#include "UI/Binding/CUIBindingCreatorTable.h"

#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CPluginControl.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CStateSwitch.h"
#include "UI/Binding/CUIParamConverter.h"

namespace kel {

// Rows with CObject::registerClassInfo register nothing beyond the base class. "ui:state-data" is
// even made as a plain CObject: it only carries attributes, which CStateSwitch reads. The header's
// extern declaration gives this const array external linkage.
const CCreatorEntry kUIBindingCreatorTable[] = {
    {"ui:param-bridge", &createObjectOf<CParamBridge>, &CParamBridge::registerClassInfo},
    {"ui:param-group-selector", &createObjectOf<CParamGroupSelector>, &CParamGroupSelector::registerClassInfo},
    {"ui:ui-param-converter", &createObjectOf<CUIParamConverter>, &CObject::registerClassInfo},
    {"ui:min-max", &createObjectOf<CMinMax>, &CMinMax::registerClassInfo},
    {"ui:plugin-control", &createObjectOf<CPluginControl>, &CPluginControl::registerClassInfo},
    {"ui:sample-rate-monitor", &createObjectOf<CSampleRateMonitor>, &CSampleRateMonitor::registerClassInfo},
    {"ui:state-switch", &createObjectOf<CStateSwitch>, &CObject::registerClassInfo},
    {"ui:state-data", &createObjectOf<CObject>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

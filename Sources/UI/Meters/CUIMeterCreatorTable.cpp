/*
 * Connects the creator tags of the meter and response classes with the functions that create an
 * object and register its class info, so that objects can be made from a tag.
 */
#include "UI/Meters/CUIMeterCreatorTable.h"

#include "UI/Meters/CFilterResponse.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CRuler.h"
#include "UI/Meters/CRulerArea.h"
#include "UI/Meters/CSpectrum.h"
#include "UI/Meters/CSpectrumContainer.h"

namespace kel {

// The header declares the array without a size, so the row of null functions marks its end and new
// rows belong above it. CRulerArea is registered through CView's function.
const CCreatorEntry kUIMeterCreatorTable[] = {
    {"ui:level-meter-listener", &createObjectOf<CLevelMeterListener>, &CLevelMeterListener::registerClassInfo},
    {"ui:level-meter-base", &createObjectOf<CLevelMeterBase>, &CLevelMeterBase::registerClassInfo},
    {"ui:ruler", &createObjectOf<CRuler>, &CRuler::registerClassInfo},
    {"ui:ruler-area", &createObjectOf<CRulerArea>, &CView::registerClassInfo},
    {"ui:level-meter", &createObjectOf<CLevelMeter>, &CLevelMeter::registerClassInfo},
    {"ui:filter-response", &createObjectOf<CFilterResponse>, &CFilterResponse::registerClassInfo},
    {"ui:spectrum", &createObjectOf<CSpectrum>, &CSpectrum::registerClassInfo},
    {"ui:spectrum-container", &createObjectOf<CSpectrumContainer>, &CSpectrumContainer::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

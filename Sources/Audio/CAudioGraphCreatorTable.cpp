/*
 * Ties the type names of the processing graph's nodes to the functions that create their objects.
 * Each named row differs only in its name and its createObjectOf type, since all share
 * CObject::registerClassInfo as the third field. The link and bypass-state declarations, the
 * module declarations and the visualisation collector are all reached through this one array.
 */
#include "Audio/CAudioGraphCreatorTable.h"

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModSpectrum.h"
#include "Core/CObject.h"

namespace kel {

// New rows belong above the last one: the header declares the array without a size, so the null
// row marks its end. "audio:modNode" and "audio:modNodeStatic" both create a CModNodeDef.
const CCreatorEntry kAudioGraphCreatorTable[] = {
    {"audio:process-bypass-state", &createObjectOf<CAudioProcessBypassStateDef>, &CObject::registerClassInfo},
    {"audio:process-link", &createObjectOf<CAudioProcessLinkDef>, &CObject::registerClassInfo},
    {"audio:modAbs", &createObjectOf<CModAbsDef>, &CObject::registerClassInfo},
    {"audio:modNode", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"audio:modNodeStatic", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"audio:modOutput", &createObjectOf<CModOutputDef>, &CObject::registerClassInfo},
    {"audio:modFilterFIR", &createObjectOf<CModFilterFIRDef>, &CObject::registerClassInfo},
    {"audio:modMeter", &createObjectOf<CModMeterDef>, &CObject::registerClassInfo},
    {"audio:modSpectrum", &createObjectOf<CModSpectrumDef>, &CObject::registerClassInfo},
    {"audio:modResampler", &createObjectOf<CModResamplerDef>, &CObject::registerClassInfo},
    {"audio:modInterpolator", &createObjectOf<CModInterpolatorDef>, &CObject::registerClassInfo},
    {"audio:modDecimator", &createObjectOf<CModDecimatorDef>, &CObject::registerClassInfo},
    {"audio:viz-collector", &createObjectOf<CAudioVizCollector>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

/*
 * Connects the tags of the audio graph to the classes that implement them, so that a graph can be
 * built from named elements. The rows cover the process definitions, their links and bypass
 * states, the processing modules and the visualisation collector. Each row pairs a tag with a
 * createObjectOf instance for its class and with the class info registration, which is CObject's
 * own throughout. The table holds no logic and no state: control enters through the function
 * pointers of the row whose tag is asked for. A class named in a row has to be declared by one of
 * the headers included here.
 */
#include "Audio/Graph/CAudioGraphCreatorTable.h"

#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMix.h"
#include "Audio/Processes/CModMute.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModSidechain.h"
#include "Audio/Processes/CModAlphaComp.h"
#include "Audio/Processes/CModAlphaEnv.h"
#include "Audio/Processes/CModClip.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModMult.h"
#include "Audio/Processes/CModRMS.h"
#include "Audio/Processes/CModSarpex.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRateStages.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModSpectrum.h"
#include "Core/Tree/CObject.h"

namespace kel {

// To add an element, include its header and put its row above the last one, whose null functions
// end the table. The compiler checks the class of a row but not its tag, so a misspelt tag still
// builds and the element is then missing under its intended name. Two tags may share a class:
// "audio:modNode" and "audio:modNodeStatic" both create a CModNodeDef through the same function,
// so this table passes on no difference between them. The reverse holds for modInterpolator and
// modDecimator, which have separate classes. A class that needs class info beyond CObject's would
// name its own function in the third column.
const CCreatorEntry kAudioGraphCreatorTable[] = {
    {"audio:process-bypass-state", &createObjectOf<CAudioProcessBypassStateDef>, &CObject::registerClassInfo},
    // A bypass state on a visualisation's "<module>-enable" parameter: the same condition, under its own tag.
    {"audio:process-bypass-state-viz", &createObjectOf<CAudioProcessBypassStateDef>, &CObject::registerClassInfo},
    {"audio:process-link", &createObjectOf<CAudioProcessLinkDef>, &CObject::registerClassInfo},
    {"audio:modAbs", &createObjectOf<CModAbsDef>, &CObject::registerClassInfo},
    {"audio:modNode", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"audio:modNodeStatic", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"audio:modOutput", &createObjectOf<CModOutputDef>, &CObject::registerClassInfo},
    {"audio:modRouter", &createObjectOf<CModRouterDef>, &CObject::registerClassInfo},
    {"audio:modSidechain", &createObjectOf<CModSidechainDef>, &CObject::registerClassInfo},
    {"audio:modSidechainMute", &createObjectOf<CModSidechainMuteDef>, &CObject::registerClassInfo},
    {"audio:modMSCoder", &createObjectOf<CModMSCoderDef>, &CObject::registerClassInfo},
    {"audio:modBypass", &createObjectOf<CModBypassDef>, &CObject::registerClassInfo},
    {"audio:modMix", &createObjectOf<CModMixDef>, &CObject::registerClassInfo},
    {"audio:modMute", &createObjectOf<CModMuteDef>, &CObject::registerClassInfo},
    {"audio:process-def", &createObjectOf<CAudioProcessDef>, &CObject::registerClassInfo},
    {"audio:modAlphaComp", &createObjectOf<CModAlphaCompDef>, &CObject::registerClassInfo},
    {"audio:modRMS", &createObjectOf<CModRMSDef>, &CObject::registerClassInfo},
    {"audio:modAlphaEnv", &createObjectOf<CModAlphaEnvDef>, &CObject::registerClassInfo},
    {"audio:modLeveler", &createObjectOf<CModLevelerDef>, &CObject::registerClassInfo},
    {"audio:modSarpex", &createObjectOf<CModSarpexDef>, &CObject::registerClassInfo},
    {"audio:modClip", &createObjectOf<CModClipDef>, &CObject::registerClassInfo},
    {"audio:modGain", &createObjectOf<CModGainDef>, &CObject::registerClassInfo},
    {"audio:modMult", &createObjectOf<CModMultDef>, &CObject::registerClassInfo},
    {"audio:modDelay", &createObjectOf<CModDelayDef>, &CObject::registerClassInfo},
    {"audio:modLatencyUniformer", &createObjectOf<CModLatencyUniformerDef>, &CObject::registerClassInfo},
    {"audio:modFilterIIR", &createObjectOf<CModFilterIIRDef>, &CObject::registerClassInfo},
    {"audio:modProcessSwitch", &createObjectOf<CModProcessSwitchDef>, &CObject::registerClassInfo},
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

#include "Audio/CAudioGraphCreatorTable.h"

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Core/CObject.h"

namespace kel {

const CCreatorEntry kAudioGraphCreatorTable[] = {
    {"audio:process-bypass-state", &createObjectOf<CAudioProcessBypassStateDef>, &CObject::registerClassInfo},
    {"audio:process-link", &createObjectOf<CAudioProcessLinkDef>, &CObject::registerClassInfo},
    {"audio:modAbs", &createObjectOf<CModAbsDef>, &CObject::registerClassInfo},
    {"audio:modNode", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"audio:modNodeStatic", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"audio:modOutput", &createObjectOf<CModOutputDef>, &CObject::registerClassInfo},
    {"audio:modFilterIIR", &createObjectOf<CModFilterIIRDef>, &CObject::registerClassInfo},
    {"audio:modProcessSwitch", &createObjectOf<CModProcessSwitchDef>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

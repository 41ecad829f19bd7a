#pragma once
// The creator rows of the processing graph's declarations in the shared
// tree: bypass states ("audio:process-bypass-state"), links
// ("audio:process-link") and the module families ("audio:modAbs",
// "audio:modNode", "audio:modNodeStatic", "audio:modOutput", then the
// dynamics and shaping modules and the delays: "audio:modAlphaComp",
// "audio:modRMS", "audio:modAlphaEnv", "audio:modLeveler", "audio:modSarpex",
// "audio:modClip", "audio:modGain", "audio:modMult", "audio:modDelay",
// "audio:modLatencyUniformer"), ended by the null row. None has handlers of its own: each reads its attributes in its
// initialisation. Registered at start-up, before the shared document loads.

#include "Core/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kAudioGraphCreatorTable[];

} // namespace kel

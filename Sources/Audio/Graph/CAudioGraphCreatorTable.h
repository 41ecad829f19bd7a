#pragma once
// The creator rows of the processing graph's declarations in the shared
// tree: bypass states ("audio:process-bypass-state"), links
// ("audio:process-link"), containers ("audio:process-def") and the module
// families of Audio/Processes, one row per tag (the table lists them),
// ended by the null row. None has handlers of its own: each reads its
// attributes in its initialisation. Registered at start-up, before the shared document loads.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kAudioGraphCreatorTable[];

} // namespace kel

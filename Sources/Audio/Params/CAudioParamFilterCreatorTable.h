#pragma once
// The creator rows of the parameter filter declarations of the shared tree:
// "audio:param-filter-acomp", "audio:param-filter-bypass-group-solo",
// "audio:param-filter-bypass-ms", "audio:param-filter-bypass-os",
// "audio:param-filter-freqsort" and "audio:param-filter-ratio", ended by the
// null row. None has handlers of its own: each reads "src" and "dst" in its
// initialisation stage. Registered at start-up with
// CApplication::registerCreatorTable, before the shared declarations load.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kAudioParamFilterCreatorTable[];

} // namespace kel

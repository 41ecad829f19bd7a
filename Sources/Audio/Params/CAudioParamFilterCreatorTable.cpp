/*
 * Maps each filter declaration tag to the function that creates its declaration object. The filter
 * itself is made later by that object's createFilter, so a new kind needs its classes in
 * CAudioParamFilterKinds.h and a row here.
 */
#include "Audio/Params/CAudioParamFilterCreatorTable.h"

#include "Audio/Params/CAudioParamFilterKinds.h"
#include "Core/Tree/CObject.h"

namespace kel {

// Declared elsewhere without a size, so the null row has to stay last.
const CCreatorEntry kAudioParamFilterCreatorTable[] = {
    {"audio:param-filter-acomp", &createObjectOf<CAudioParamFilterACompDef>, &CObject::registerClassInfo},
    {"audio:param-filter-bypass-group-solo", &createObjectOf<CAudioParamFilterBypassGroupSoloDef>,
     &CObject::registerClassInfo},
    {"audio:param-filter-bypass-ms", &createObjectOf<CAudioParamFilterBypassMSDef>, &CObject::registerClassInfo},
    {"audio:param-filter-bypass-os", &createObjectOf<CAudioParamFilterBypassOSDef>, &CObject::registerClassInfo},
    {"audio:param-filter-freqsort", &createObjectOf<CAudioParamFilterFreqSortDef>, &CObject::registerClassInfo},
    {"audio:param-filter-ratio", &createObjectOf<CAudioParamFilterRatioDef>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

/*
 * Pairs each parameter declaration tag with the function that creates its object and the one that
 * registers its class info.
 */
#include "Audio/Graph/CAudioDeclCreatorTable.h"

#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Params/CAudioParamSharedStorage.h"
#include "Core/Tree/CObject.h"

namespace kel {

// The array is declared without a length, so the row of null functions must stay last.
const CCreatorEntry kAudioDeclCreatorTable[] = {
    {"audio:param", &createObjectOf<CAudioParamDef>, &CObject::registerClassInfo},
    {"audio:param-alloc", &createObjectOf<CAudioParamAllocDef>, &CObject::registerClassInfo},
    {"audio:param-remap", &createObjectOf<CAudioParamRemapDef>, &CObject::registerClassInfo},
    {"audio:param-shared-storage", &createObjectOf<CAudioParamSharedStorage>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

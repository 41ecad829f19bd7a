#include "Audio/CAudioDeclCreatorTable.h"

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Core/CObject.h"

namespace kel {

const CCreatorEntry kAudioDeclCreatorTable[] = {
    {"audio:param", &createObjectOf<CAudioParamDef>, &CObject::registerClassInfo},
    {"audio:param-alloc", &createObjectOf<CAudioParamAllocDef>, &CObject::registerClassInfo},
    {"audio:param-remap", &createObjectOf<CAudioParamRemapDef>, &CObject::registerClassInfo},
    {"audio:param-shared-storage", &createObjectOf<CAudioParamSharedStorage>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

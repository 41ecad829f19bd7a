#pragma once
// The creator rows of the parameter declarations of the shared tree:
// "audio:param" (CAudioParamDef), "audio:param-alloc" (CAudioParamAllocDef),
// "audio:param-remap" (CAudioParamRemapDef) and "audio:param-shared-storage"
// (CAudioParamSharedStorage), ended by the null row. None of them has handlers
// of its own: each reads its attributes by name in its initialisation stage.
// Registered at start-up with CApplication::registerCreatorTable, before the
// shared document that holds the declarations is loaded.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kAudioDeclCreatorTable[];

} // namespace kel

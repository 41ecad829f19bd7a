#pragma once
// Creator tags of the preset lists, the preset manager and the preset selectors.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIPresetsCreatorTable[];

} // namespace kel

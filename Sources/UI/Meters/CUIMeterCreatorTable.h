#pragma once
// The creator rows of the meter and response classes.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIMeterCreatorTable[];

} // namespace kel

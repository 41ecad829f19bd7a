#pragma once
// The creator rows of the parameter-binding objects ("ui:param-bridge",
// "ui:param-group-selector", ...), ended by the null row. "ui:ui-param" itself
// is registered with the palette's rows, which have used it first.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIBindingCreatorTable[];

} // namespace kel

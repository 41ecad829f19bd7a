#pragma once
// The creator rows of the view tree: "ui:view", "ui:view-state",
// "ui:view-command" and "ui:view-color-slot".

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIViewCreatorTable[];

} // namespace kel

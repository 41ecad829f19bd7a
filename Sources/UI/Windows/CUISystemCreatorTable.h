#pragma once
// The creator rows of the editor's links to the desktop: "ui:url-opener".

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUISystemCreatorTable[];

} // namespace kel

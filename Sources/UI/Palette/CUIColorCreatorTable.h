#pragma once
// The creator rows of the palette and its neighbours: "ui:dynamic-color",
// "ui:dynamic-palette", "ui:style", "ui:color-swatch", "ui:ui-param",
// "ui:value-list-manual" and "ui:window-shared-data".

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIColorCreatorTable[];

} // namespace kel

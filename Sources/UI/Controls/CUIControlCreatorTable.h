#pragma once
// The creator rows of the basic drawn controls: "ui:frame-base", "ui:shadow",
// "ui:status-line-controller" and "ui:frame-band" (the frame's
// registration), "ui:button-base", "ui:button-ab", "ui:button-ok", "ui:caption", "ui:color-fill", "ui:color-picker", "ui:picture",
// "ui:gradient-base" and "ui:spotlight-base" (the last three with the plain
// view's registration). "ui:window-drag" is a row of the window table.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIControlCreatorTable[];

} // namespace kel

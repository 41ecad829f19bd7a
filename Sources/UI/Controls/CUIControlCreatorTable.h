#pragma once
// The creator rows of the basic drawn controls: "ui:frame-base", "ui:shadow"
// and "ui:frame-band" (the frame's registration), "ui:status-line-controller",
// "ui:button-base", "ui:button-ab", "ui:button-ok", "ui:selector-fps",
// "ui:selector-shared-attr", "ui:selector-scale",
// "ui:selector-group-minimal2", "ui:history", "ui:last-check-date",
// "ui:mouse-move-notifier", "ui:win-error-message", "ui:caption",
// "ui:color-fill", "ui:color-picker", "ui:picture", "ui:gradient-base",
// "ui:spotlight-base" and "ui:control-array". "ui:window-drag" is a row of
// the window table.

#include "Core/Tree/CObjectClassInfo.h"

namespace kel {

extern const CCreatorEntry kUIControlCreatorTable[];

} // namespace kel

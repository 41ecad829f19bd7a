/*
 * Ties each creator tag to the function that makes the object and the one that registers its class
 * information.
 */
#include "UI/Palette/CUIColorCreatorTable.h"

#include "UI/Palette/CColorSwatch.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Palette/CStyle.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Text/CValueList.h"
#include "UI/Text/CValueListAudio.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

// The extern declaration carries no length, so the row with the empty tag and null functions marks
// the end and must stay last. "ui:value-list" makes the audio variant; the plain CValueList has
// the "-manual" tag.
const CCreatorEntry kUIColorCreatorTable[] = {
    {"ui:dynamic-color", &createObjectOf<CDynamicColor>, &CDynamicColor::registerClassInfo},
    {"ui:dynamic-palette", &createObjectOf<CDynamicPalette>, &CObject::registerClassInfo},
    {"ui:style", &createObjectOf<CStyle>, &CStyle::registerClassInfo},
    {"ui:color-swatch", &createObjectOf<CColorSwatch>, &CObject::registerClassInfo},
    {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::registerClassInfo},
    {"ui:value-list-manual", &createObjectOf<CValueList>, &CValueList::registerClassInfo},
    {"ui:value-list", &createObjectOf<CValueListAudio>, &CValueListAudio::registerClassInfo},
    {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

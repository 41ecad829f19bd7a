#include "UI/CUIColorCreatorTable.h"

#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CStyle.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace kel {

const CCreatorEntry kUIColorCreatorTable[] = {
    {"ui:dynamic-color", &createObjectOf<CDynamicColor>, &CDynamicColor::registerClassInfo},
    {"ui:dynamic-palette", &createObjectOf<CDynamicPalette>, &CObject::registerClassInfo},
    {"ui:style", &createObjectOf<CStyle>, &CStyle::registerClassInfo},
    {"ui:color-swatch", &createObjectOf<CColorSwatch>, &CObject::registerClassInfo},
    {"ui:ui-param", &createObjectOf<CUIParam>, &CObject::registerClassInfo},
    {"ui:value-list-manual", &createObjectOf<CValueList>, &CValueList::registerClassInfo},
    {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

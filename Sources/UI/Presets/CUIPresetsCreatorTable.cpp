/*
 * Ties the creator tags of the preset list, the preset manager and the two preset selectors to the
 * function that makes the object and the one that registers its class.
 */
#include "UI/Presets/CUIPresetsCreatorTable.h"

#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CInstancePresetSelector.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Presets/CQuickPresetSelector.h"

namespace kel {

// The entry with the empty tag and null functions closes the table.
const CCreatorEntry kUIPresetsCreatorTable[] = {
    {"ui:dynlist-presets", &createObjectOf<CDynListPresets>, &CDynListPresets::registerClassInfo},
    {"ui:preset-manager", &createObjectOf<CPresetManager>, &CPresetManager::registerClassInfo},
    {"ui:instance-preset-selector", &createObjectOf<CInstancePresetSelector>,
     &CInstancePresetSelector::registerClassInfo},
    {"ui:quick-preset-selector", &createObjectOf<CQuickPresetSelector>, &CQuickPresetSelector::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel

#pragma once
// The product's preset data (library kel_presets): the factory bank
// "FactoryROM.cbf" and the built-in preset lists "AppDataLocal_gate-presets",
// "AppDataLocal_sarpex-presets", "AppDataGlobal_routing-presets-sys" and
// "AppDataGlobal_spectrum-presets". Register the table with
// CResourceMap::registerResources before the shared document loads: the
// saturator mode selector takes its state names from the saturation list.

#include "Core/IO/CResourceMap.h"

namespace kel {

extern const CEmbeddedResource gKelPresetResources[];

} // namespace kel

#pragma once

#include "UI/Views/CViewColorTable.h"

namespace kel {

// The palette a colour table resolves against: its own, else its root table's.
inline CDynamicPalette* paletteOf(const CViewColorTable* table) {
  if (table == nullptr)
    return nullptr;
  if (table->palette != nullptr)
    return table->palette;
  return table->rootColors != nullptr ? table->rootColors->palette : nullptr;
}

} // namespace kel

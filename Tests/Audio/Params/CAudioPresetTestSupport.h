#pragma once
// Test support for preset and bank records: their keys and names as plain
// strings, for comparisons in tests of the records, the registries and the
// preset writer.

#include "Audio/Params/CAudioPreset.h"

#include <string>
#include <vector>

namespace kel::presettest {

// The preset's keys in map order.
inline std::vector<std::string> keysOf(const CAudioPreset& preset) {
  std::vector<std::string> keys;
  for (auto* n = preset.getData().first(); n != nullptr; n = CAudioPreset::DataMap::next(n))
    keys.push_back(n->key.toStdString());
  return keys;
}

// The bank's preset names in bank order.
inline std::vector<std::string> namesOf(const CAudioPresetBank& bank) {
  std::vector<std::string> names;
  for (i32 i = 0; i < bank.getPresetCount(); ++i)
    names.push_back(bank.getPreset(i)->getName().toStdString());
  return names;
}

} // namespace kel::presettest

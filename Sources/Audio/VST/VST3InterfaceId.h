#pragma once
// Comparing VST3 interface and class identifiers. Hosts hand identifiers at
// any byte address (inside records, in byte arrays); comparing them as bytes
// never reads a misaligned word, which the SDK's own word-wise compare does.

#include <cstring>

namespace kel {

inline bool sameInterfaceId(const void* a, const void* b) noexcept {
  return std::memcmp(a, b, 16) == 0;
}

} // namespace kel

#pragma once
// Comparing VST3 interface and class identifiers. Hosts hand identifiers at
// any byte address (inside records, in byte arrays); comparing them as bytes
// never reads a misaligned word, which the SDK's own word-wise compare does.

#include "pluginterfaces/base/funknown.h"

#include <cstring>

namespace kel {

inline bool sameInterfaceId(const void* a, const void* b) noexcept {
  return std::memcmp(a, b, 16) == 0;
}

// queryInterface of an object that offers one interface and counts no
// references (it lives as long as its owner says): itself as Interface or
// as FUnknown, else no interface.
template <class Interface>
Steinberg::tresult answerOwnInterface(Interface* self, const Steinberg::TUID interfaceId, void** obj) noexcept {
  if (obj == nullptr)
    return Steinberg::kInvalidArgument;
  if (sameInterfaceId(interfaceId, Interface::iid) || sameInterfaceId(interfaceId, Steinberg::FUnknown::iid)) {
    *obj = self;
    return Steinberg::kResultOk;
  }
  *obj = nullptr;
  return Steinberg::kNoInterface;
}

} // namespace kel

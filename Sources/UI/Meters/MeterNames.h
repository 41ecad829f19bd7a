#pragma once
// Names the meters use for routing keys and log lines.

#include "Core/CString.h"
#include "Core/Tree/CObject.h"

namespace kel {

// The key of internal channel c (below CAudioVizData::kChannelCount) in the
// routing lists: the character 49 + c.
inline CString channelKey(u32 channel) {
  CString key;
  key.appendChar(static_cast<char>(static_cast<u8>(49u + channel)));
  return key;
}

inline const CString& contextName(CObject* context) {
  return context != nullptr ? context->getFullName() : emptyString;
}

} // namespace kel

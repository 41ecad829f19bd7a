#pragma once
// Not public: character searches and name splitting shared by the source
// files of CObject (node, attributes, paths). Everything else uses Core/Tree/CObject.h.

#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel::detail {

// First index of code at or after from, or -1. Works on either width.
inline i32 indexOfChar(const CString& s, u32 code, i32 from) {
  const i32 n = s.length();
  for (i32 i = from < 0 ? 0 : from; i < n; ++i) {
    if (s.charAt(i) == code)
      return i;
  }
  return -1;
}

// Last index of code, or -1.
inline i32 lastIndexOfChar(const CString& s, u32 code) {
  for (i32 i = s.length(); i-- > 0;) {
    if (s.charAt(i) == code)
      return i;
  }
  return -1;
}

// A child name split at its first '#': the base name and the instance number
// (0 without '#'; the suffix read with CString::parseInt, 0 when unreadable).
struct CChildNameParts {
  CString base;
  i32 number = 0;
};

inline CChildNameParts splitChildName(const CString& name) {
  CChildNameParts parts;
  const i32 hash = indexOfChar(name, '#', 0);
  if (hash < 0) {
    parts.base = name;
    return parts;
  }
  parts.base = name.mid(0, hash);
  parts.number = name.mid(hash + 1).parseInt(0);
  return parts;
}

} // namespace kel::detail

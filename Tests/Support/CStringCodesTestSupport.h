#pragma once
// Builds strings from code points and reads them back, for the tests that
// need a string in the wide form or compare its characters one by one.

#include "Core/CString.h"

#include <vector>

namespace kel::testing_strings {

// The code points as a string kept in the wide form, even when every code
// would fit the narrow one.
inline CString wideString(const std::vector<u32>& codes) {
  CString s;
  for (u32 c : codes)
    s.appendCode(c);
  if (!s.isWide())
    s.makeWide(s.length());
  return s;
}

inline std::vector<u32> codesOf(const CString& s) {
  std::vector<u32> codes;
  for (i32 i = 0; i < s.length(); ++i)
    codes.push_back(s.charAt(i));
  return codes;
}

} // namespace kel::testing_strings

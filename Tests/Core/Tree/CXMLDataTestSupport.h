#pragma once
// Helpers of the tests that dump data documents and object trees as text.

#include "Core/CString.h"

#include <string>

namespace kel::testing_xmldata {

// The string as UTF-8 with each line break written as "\n", so a dump keeps
// one record per line.
inline std::string escapedText(const CString& s) {
  std::string out;
  for (const char c : s.toStdString())
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

} // namespace kel::testing_xmldata

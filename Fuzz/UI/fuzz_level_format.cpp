// libFuzzer target for the meters' number formats, which come from the
// user-interface document: the first eight bytes are the level in dB, the
// rest the format (8-bit text). Whatever the format, printing reads exactly
// one double, ends inside its 32-character buffer, and a format that passes
// the check prints the same text as the checked printer.

#include "UI/Meters/CLevelMeterBase.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8)
    return 0;
  double db = 0.0;
  std::memcpy(&db, data, 8);
  const std::string format(reinterpret_cast<const char*>(data) + 8, size - 8);
  if (format.find('\0') != std::string::npos)
    return 0;
  const kel::CString text = kel::CLevelMeterBase::formatLevel(db, kel::CString(format.c_str()));
  if (text.length() > 31)
    std::abort();
  if (kel::CLevelMeterBase::isLevelFormat(kel::CString(format.c_str())) && !(db < -222.1)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format.c_str(), db);
    std::string expected(buffer);
    if (!expected.empty() && expected[0] == '-' && expected.find_first_not_of(".0", 1) == std::string::npos)
      expected.erase(0, 1);
    if (text.toStdString() != expected)
      std::abort();
  }
  return 0;
}

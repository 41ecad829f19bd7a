// libFuzzer target for the meters' number formats, which come from the
// user-interface document: the first eight bytes are the level in dB, the
// rest the format as the document holds it (UTF-8; a malformed sequence
// decodes as the replacement character, as the document's loader decodes
// it). Whatever the format, printing reads exactly one double and ends inside
// its 32-byte buffer; a format that passes the check prints its UTF-8 text
// with the number in it, byte for byte when it fits, and the decoded cut
// text when it does not.

#include "UI/Meters/CLevelMeterBase.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8)
    return 0;
  double db = 0.0;
  std::memcpy(&db, data, 8);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 8, size - 8);
  if (bytes.find('\0') != std::string_view::npos)
    return 0;
  const kel::CString format = kel::CString::fromUTF8(bytes);
  const kel::CString text = kel::CLevelMeterBase::formatLevel(db, format);
  if (text.length() > 31)
    std::abort();
  if (kel::CLevelMeterBase::isLevelFormat(format) && !(db < -222.1)) {
    // The format's own UTF-8 bytes, as the printer gets them.
    const std::string encoded = format.toStdString();
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, encoded.c_str(), db);
    if (n < 0)
      std::abort();
    std::string expected(buffer);
    if (!expected.empty() && expected[0] == '-' && expected.find_first_not_of(".0", 1) == std::string::npos)
      expected.erase(0, 1);
    if (n < static_cast<int>(sizeof buffer) ? text.toStdString() != expected
                                           : !(text == kel::CString::fromUTF8(expected)))
      std::abort();
  }
  return 0;
}

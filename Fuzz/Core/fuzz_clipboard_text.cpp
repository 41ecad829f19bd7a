// libFuzzer target for text another program offers on the clipboard
// (CClipboard::decodeOffered), as UTF-8 or as Latin-1 bytes.
//
// Byte 0 chooses the encoding (even: UTF-8, odd: Latin-1), the rest is the
// offered text. Each must hold:
//   - Latin-1 text has one character per byte, each the byte's value;
//   - decoded UTF-8 text, written as UTF-8 and decoded again, gives text that
//     from then on survives every such round trip unchanged (the first round
//     may drop codes that have no UTF-8 form);
//   - nothing reads outside the offer, whatever its sequences claim.

#include "Core/CByteBuffer.h"
#include "Core/System/CClipboard.h"
#include "Core/CString.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kel;

using kel::fuzz::check;

// The text written as UTF-8 and decoded again.
CString roundTrip(const CString& text) {
  CByteBuffer encoded;
  text.toUTF8(encoded);
  // The buffer ends with a zero byte that is no part of the text.
  const std::size_t n = encoded.size() > 0 ? encoded.size() - 1 : 0;
  CString back;
  CClipboard::decodeOffered(std::string_view(reinterpret_cast<const char*>(encoded.data()), n), false, back);
  return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20))
    return 0;
  const std::string_view offer(reinterpret_cast<const char*>(data + 1), size - 1);
  CString text("stale");
  if (data[0] % 2 != 0) {
    CClipboard::decodeOffered(offer, true, text);
    check(text.length() == static_cast<i32>(offer.size()));
    for (std::size_t i = 0; i < offer.size(); ++i)
      check(text.charAt(static_cast<i32>(i)) == static_cast<u8>(offer[i]));
    return 0;
  }
  CClipboard::decodeOffered(offer, false, text);
  check(text.length() <= static_cast<i32>(offer.size()));
  const CString once = roundTrip(text);
  const CString twice = roundTrip(once);
  check(twice.length() == once.length());
  for (i32 i = 0; i < once.length(); ++i)
    check(twice.charAt(i) == once.charAt(i));
  return 0;
}

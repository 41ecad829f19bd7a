// libFuzzer target for what another program's selection transfer hands over:
// the property replies of an X11 clipboard read (one reply, or INCR and its
// chunks) as CX11SelectionText puts them together, then the text as the
// clipboard decodes it.
//
// Input: a run of replies, each a header byte (bit 0: the type is INCR,
// bit 1: the type names UTF-8 text, bits 2-3: format 8, 16, 32 or 8), a u16
// item count (little-endian) and, for format 8, that many bytes (fewer when
// the input ends first). Each run must hold:
//   - nothing is read outside the replies;
//   - a finished transfer holds exactly the 8-bit items of its replies in
//     order, a failed one nothing, and never more than the cap;
//   - UTF-8 text decodes, writes back and decodes to the same text.

#include "Core/CByteBuffer.h"
#include "Core/CString.h"
#include "Core/System/CClipboard.h"
#include "Platform/CX11SelectionText.h"
#include "../FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using kel::CX11SelectionText;
using Step = CX11SelectionText::Step;

using kel::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20))
    return 0;
  CX11SelectionText text;
  std::string expected;
  Step step = Step::more;
  std::size_t pos = 0;
  for (bool first = true; pos + 3 <= size && step == Step::more; first = false) {
    const std::uint8_t header = data[pos];
    const unsigned long wanted =
        static_cast<unsigned long>(data[pos + 1]) | static_cast<unsigned long>(data[pos + 2]) << 8;
    pos += 3;
    static const int kFormats[] = {8, 16, 32, 8};
    const int format = kFormats[(header >> 2) & 3];
    // Xlib hands 16- and 32-bit items over as shorts and longs.
    const std::size_t itemSize = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    const unsigned long count = std::min<unsigned long>(wanted, (size - pos) / itemSize);
    const std::uint8_t* items = count > 0 ? data + pos : nullptr;
    const bool incr = (header & 1) != 0;
    step = text.take(incr, (header & 2) != 0, format, count, items);
    // An INCR announcement's items are a size, not text.
    if (step != Step::failed && format == 8 && !(first && incr))
      expected.append(reinterpret_cast<const char*>(items), count);
    pos += count * itemSize;
  }
  if (step == Step::failed) {
    check(text.bytes().empty());
    return 0;
  }
  check(text.bytes() == expected);
  check(text.bytes().size() <= CX11SelectionText::kMaxBytes);
  if (!text.isUtf8())
    return 0;

  kel::CString decoded;
  kel::CClipboard::decodeOffered(text.bytes(), false, decoded);
  check(decoded.length() <= static_cast<kel::i32>(text.bytes().size()));
  kel::CByteBuffer written;
  decoded.toUTF8(written);
  kel::CString again;
  again.assignUTF8Bytes(written.data(), static_cast<kel::i32>(written.size()) - 1);
  check(again == decoded);
  return 0;
}

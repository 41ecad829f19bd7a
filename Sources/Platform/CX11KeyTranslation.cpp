/*
 * Maps a key in three steps, and the first that fits wins: the table of edit keys, the Latin-1
 * keysym range, then the first character of the text.
 */
#include "Platform/CX11KeyTranslation.h"

#include "Core/CString.h"

#include <cstring>

namespace kel {

i32 CX11KeyTranslation::keyCodeOf(std::uint32_t keySym, const char* text) noexcept {
  struct CSpecialKey {
    std::uint32_t keySym;
    i32 code;
  };
  // X11 keysyms (X11/keysymdef.h) of the edit keys.
  static constexpr CSpecialKey kSpecial[] = {
      {0xFF1B, 0xE001}, {0xFFFF, 0xE003}, {0xFF9F, 0xE003}, {0xFF08, 0xE004}, {0xFF09, 0xE005},
      {0xFE20, 0xE005}, {0xFF0D, 0xE006}, {0xFF8D, 0xE006}, {0xFF50, 0xE007}, {0xFF95, 0xE007},
      {0xFF57, 0xE008}, {0xFF9C, 0xE008}, {0xFF55, 0xE009}, {0xFF9A, 0xE009}, {0xFF56, 0xE00A},
      {0xFF9B, 0xE00A}, {0xFF51, 0xE00B}, {0xFF96, 0xE00B}, {0xFF53, 0xE00C}, {0xFF98, 0xE00C},
      {0xFF52, 0xE00D}, {0xFF97, 0xE00D}, {0xFF54, 0xE00E}, {0xFF99, 0xE00E},
  };
  // Two keysyms may share one code: 0xFF0D and 0xFF8D both give 0xE006.
  for (const CSpecialKey& key : kSpecial)
    if (key.keySym == keySym)
      return key.code;
  if (keySym >= 0x20 && keySym <= 0xFF)
    return static_cast<i32>(keySym);
  if (text == nullptr || text[0] == 0)
    return 0;
  const auto* bytes = reinterpret_cast<const u8*>(text);
  const i32 available = static_cast<i32>(std::strlen(text));
  u32 c = 0;
  const i32 length = CString::decodeUTF8(bytes, available, c);
  // The reader gives the replacement character for a malformed sequence;
  // only its own three-byte form stands for itself.
  if (c == CString::kReplacementCode && !(length == 3 && std::memcmp(bytes, "\xEF\xBF\xBD", 3) == 0))
    return 0;
  // Only the high surrogate fits the one unit returned: U+1F600 gives 0xF600 >> 10 = 0x3D, so
  // 0xD83D.
  if (c >= 0x10000)
    return static_cast<i32>(0xD800 + ((c - 0x10000) >> 10));
  return static_cast<i32>(c);
}

} // namespace kel

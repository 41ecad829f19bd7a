#pragma once
// CX11KeyTranslation: an X11 key event's keysym and UTF-8 text as the key code
// the windows' key events carry ("keycode"): the edit keys as the codes 0xE001 to
// 0xE00E, Latin-1 keysyms as themselves, anything else as the first character
// of its text in one UTF-16 unit (the high surrogate beyond the first plane),
// and 0 for a key with neither (a modifier, a dead key) or text that is not
// sound UTF-8 (overlong forms, surrogates, stray continuation bytes).
//
// Threads: any; holds no state.

#include "Core/KelTypes.h"

#include <cstdint>

namespace kel {

class CX11KeyTranslation {
public:
  static i32 keyCodeOf(std::uint32_t keySym, const char* text) noexcept;
};

} // namespace kel

#pragma once
// ASCII character classes for the framework's text readers (arguments,
// number text, text documents): codes of either string width are tested by
// value, so a wide character never matches. Hexadecimal digits: NumberText.h.
// Threads: pure functions, any thread.

#include "Core/KelTypes.h"

namespace kel {

inline bool isAsciiDigit(u32 c) noexcept { return c >= '0' && c <= '9'; }

inline bool isAsciiLetter(u32 c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A blank between words: space, tab or a line end.
inline bool isAsciiBlank(u32 c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace kel

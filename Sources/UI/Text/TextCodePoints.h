#pragma once
// Code points the text layout treats specially.

#include "Core/KelTypes.h"

namespace kel {

inline constexpr u32 kNewline = 10;
inline constexpr u32 kBlank = 32;
// Drawn for a character the font lacks.
inline constexpr u32 kFallbackGlyph = 0xA4;

} // namespace kel

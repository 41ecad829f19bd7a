#pragma once
// The colour arithmetic of the colour editor and of the controls that tint a
// literal colour into the palette: hue, saturation and value from red, green
// and blue; a tone composed from the editor's hue strip and tone field; its
// six-digit web text; the mappings between a palette colour's settings and
// the editor's 0..1 sliders; the palette path an editor list item names; and
// matchColorLuminance, which derives a colour from a literal colour and a
// palette colour and remembers its inputs so that unchanged calls cost
// nothing.
//
// Channels are doubles 0..1 unless called bytes; rounding takes halves away
// from zero. Layout lengths (strip and field positions) are layout units of
// the 256-unit field. Threads: no shared state; a CLuminanceMatch belongs to
// its holder's thread (the user-interface thread).

#include "Core/CString.h"
#include "Core/KelTypes.h"
#include "Other/Graphics/CColor.h"

namespace kel {

struct CHsv {
  f64 h = 0.0; // 0..1, 0 and 1 red, one sixth per sector
  f64 s = 0.0;
  f64 v = 0.0;
};

// Saturation and value are not clamped; a grey (and black) has hue and
// saturation 0.
CHsv rgbToHsv(f64 red, f64 green, f64 blue) noexcept;

// Six-sector conversion back to red, green and blue.
void hsvToRgb(const CHsv& hsv, f64 rgb[3]) noexcept;

// Length of the tone field and the hue strip in layout units.
inline constexpr f64 kToneFieldSize = 256.0;

// The hue at position y of the strip: 1 at the top, 0 at the bottom.
f64 hueFromStrip(f64 y) noexcept;

// The packed 0xRRGGBB tone of a hue colour mixed with white by 1 - s and
// darkened by v.
i32 composeTone(const f64 hueColour[3], f64 s, f64 v) noexcept;

// Six lower-case hexadecimal digits, red first, no prefix.
CString toneText(i32 tone);

// Strip and field positions (layout units) of a packed tone.
struct CTonePlace {
  f64 stripY = 0.0;
  f64 fieldX = 0.0;
  f64 fieldY = 0.0;
};
CTonePlace tonePlace(i32 tone) noexcept;

// Brightness in its editable range min..max as a 0..1 slider, and back as
// the integer written to the colour. An empty range shows 0.
f64 brightnessToSlider(f64 brightness, f64 min, f64 max) noexcept;
i32 sliderToBrightness(f64 slider, f64 min, f64 max) noexcept;

// The palette colour path an editor list item names ("title;path" gives
// "ui.palette.path"); false for items of any other shape (group titles).
bool paletteColorPath(const CString& item, CString& path);

// The remembered inputs and the result of matchColorLuminance.
struct CLuminanceMatch {
  CColor result;                  // opacity 1.0, no shades until the first call
  const CColor* reference = nullptr;
  i32 referenceCount = -1;        // the reference's change count at the last call
  bool normalise = false;
  f64 inputs[3] = {-1.0, -1.0, -1.0};
};

// Sets match.result from (red, green, blue): normalised to unit luminance
// when asked; with a reference, the input's hue added to the reference's hue
// at the reference's saturation, value and opacity. Nothing is done when
// every input equals the last call's. A black input with normalise stays
// black.
void matchColorLuminance(CLuminanceMatch& match, f64 red, f64 green, f64 blue, const CColor* reference,
                         bool normalise);

} // namespace kel

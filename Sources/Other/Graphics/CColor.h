#pragma once
// CColor: a colour as a ramp of 256 shades, from a dark end (shade 0) to the
// colour itself (shade 255), with an opacity and a change count.
//
// Images store grey-level shades with coverage; drawing looks each stored
// shade up in the colour's table, so one image can be drawn in any colour.
// Glyphs are drawn in shade 255, brush strokes in one chosen shade.
//
// Call sequence: make a colour, fill it (setRGB, setRGBContrast or read),
// then draw with shades() and opacity(). Every fill replaces all 256 entries;
// setRGB and setRGBContrast raise the change count so a holder can tell that
// the shades changed, read does not.
//
// Ownership: the table is one 1024-byte pool block, allocated by the first
// fill and reused by later ones; copies are deep.
// Threads: no lock. Colours are built and changed on the user-interface
// thread; render jobs on worker threads only read the opacity and the shades.
//
// Stored form (776 bytes, little-endian):
//   0    f64        opacity
//   8    256 x u8   red byte of shades 0..255
//   264  256 x u8   green bytes
//   520  256 x u8   blue bytes
// Alpha and the change count are not stored.

#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/KelTypes.h"

namespace kel {

// One shade: red, green and blue in bytes 0, 1 and 2, as in the linear bitmaps.
struct CColorShade {
  u8 red = 0;
  u8 green = 0;
  u8 blue = 0;
  u8 alpha = 255;
};
static_assert(sizeof(CColorShade) == 4);

class CColor {
public:
  static constexpr i32 kShadeCount = 256;
  static constexpr u32 kRecordBytes = 8 + 3 * kShadeCount;

  CColor() noexcept = default;
  ~CColor();
  CColor(const CColor& other);
  CColor(CColor&& other) noexcept;
  CColor& operator=(const CColor& other);
  CColor& operator=(CColor&& other) noexcept;

  //==== filling
  // The linear ramp from black to (r, g, b); opacity 1.0. Components 0..255.
  void setRGB(i32 r, i32 g, i32 b);
  // The CIE L* ramp of the tone (r, g, b): lightness is scaled along the ramp
  // with the exponent (2 - 2 contrast)^2 while a* and b* stay the tone's, so
  // dark shades of a saturated tone stay saturated and are clamped in sRGB.
  // contrast 0..1 (0.5 neutral); brightness is added to L* (0..100 scale).
  void setRGBContrast(i32 r, i32 g, i32 b, f64 contrast, f64 opacity, f64 brightness);
  // Every shade (r, g, b) with alpha 255; the opacity stays. The stand-in
  // table of a colour that has not been computed yet.
  void setFlat(u8 r, u8 g, u8 b);
  // Copies a whole shade table computed elsewhere; the opacity stays.
  void setShades(const CColorShade table[kShadeCount]);

  //==== reading
  f64 opacity() const noexcept { return opacity_; }
  // Null until the first fill.
  const CColorShade* shades() const noexcept { return shades_; }
  const CColorShade& shade(i32 i) const noexcept { return shades_[i]; }
  i32 changeCount() const noexcept { return changeCount_; }
  void setOpacity(f64 opacity) noexcept { opacity_ = opacity; }

  //==== colour spaces
  // sRGB components 0..255 to CIE L*, a*, b* (D65 white).
  static void rgbToLab(const f64 rgb[3], f64 lab[3]) noexcept;
  // CIE L*, a*, b* to sRGB components on a 0..255 scale, not clamped.
  static void labToRgb(const f64 lab[3], f64 rgb[3]) noexcept;
  // Hue 0..1 (clamped) to red, green and blue fractions 0..1: red, yellow,
  // green, cyan, blue, magenta and back to red.
  static void hueToRGB(f64 rgb[3], f64 hue) noexcept;

  //==== stored form
  // A failing opacity read leaves the colour untouched; a failing plane read
  // leaves the new opacity with the old shades. The change count stays.
  [[nodiscard]] CError* read(CInputStream& in);
  // The colour must have been filled.
  [[nodiscard]] CError* write(COutputStream& out) const;

private:
  void ensureTable();

  f64 opacity_ = 1.0;
  CColorShade* shades_ = nullptr;
  i32 changeCount_ = 0;
};

} // namespace kel

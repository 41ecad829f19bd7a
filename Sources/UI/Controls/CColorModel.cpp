/*
 * Converts between the forms a colour takes in an editor: channels, hue with saturation and value,
 * packed tones, and positions on a strip and a field. rgbToHsv and hsvToRgb are the base on which
 * tonePlace and matchColorLuminance build. The functions keep no state of their own; only
 * matchColorLuminance remembers anything, in the structure its caller passes in.
 */
#include "UI/Controls/CColorModel.h"

#include "Core/CStringList.h"
#include "UI/Support/FloatTolerance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kel {

namespace {

// The tolerance grows with the size of the numbers; two zeros match.
bool matches(f64 a, f64 b) noexcept {
  return std::abs(a - b) <= (std::abs(a) + std::abs(b)) * kEpsilon;
}

i32 roundByte(f64 v) noexcept {
  return static_cast<i32>(std::floor(v + 0.5));
}

} // namespace

CHsv rgbToHsv(f64 red, f64 green, f64 blue) noexcept {
  const f64 max = std::max({red, green, blue});
  const f64 min = std::min({red, green, blue});
  const f64 d = max - min;
  CHsv out;
  out.v = max;
  // Greys leave here, before the divisions by d and max; hue and saturation stay 0.
  if (isZero(d))
    return out;
  out.s = d / max;
  const f64 inv = 1.0 / d;
  // Each term is the channel's distance from the maximum in sixths of the hue circle, plus a half
  // that cancels in the differences below. Yellow (1, 1, 0) has dg = 0.5 and db = 0.667, so its
  // hue is 1/6.
  const f64 dr = ((max - red) * 0.16666666666666666 + d * 0.5) * inv;
  const f64 dg = ((max - green) * 0.16666666666666666 + d * 0.5) * inv;
  const f64 db = ((max - blue) * 0.16666666666666666 + d * 0.5) * inv;
  if (matches(red, max))
    out.h = db - dg;
  else if (matches(green, max))
    out.h = 0.3333333333333333 + dr - db;
  else
    out.h = 0.6666666666666666 + dg - dr;
  // Magenta (1, 0, 1) comes out as 0.5 - 0.667 = -1/6 and wraps to 5/6.
  if (out.h < 0.0)
    out.h += 1.0;
  if (out.h > 1.0)
    out.h -= 1.0;
  return out;
}

void hsvToRgb(const CHsv& hsv, f64 rgb[3]) noexcept {
  const f64 sixth = 6.0 * hsv.h;
  const f64 whole = std::floor(sixth);
  // Hue 1 gives 6 and wraps to sector 0, red again. A negative hue leaves a negative remainder,
  // which is lifted back into 0..5 so that it can index the table.
  i32 i = static_cast<i32>(whole) % 6;
  if (i < 0)
    i += 6;
  const f64 f = sixth - whole;
  const f64 v = hsv.v;
  const f64 p = v * (1.0 - hsv.s);
  const f64 q = v * (1.0 - f * hsv.s);
  const f64 t = v * (1.0 - (1.0 - f) * hsv.s);
  const f64 table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  for (i32 c = 0; c < 3; ++c)
    rgb[c] = table[i][c];
}

f64 hueFromStrip(f64 y) noexcept {
  return 1.0 - std::clamp(y / kToneFieldSize, 0.0, 1.0);
}

i32 composeTone(const f64 hueColour[3], f64 s, f64 v) noexcept {
  i32 tone = 0;
  for (i32 c = 0; c < 3; ++c) {
    // At s = 1 the hue colour stays as it is, at s = 0 it becomes white. A channel of 0 with s =
    // 0.25 and v = 1 gives 0.75, which is byte 191.
    const f64 mixed = std::clamp((1.0 - hueColour[c]) * (1.0 - s) + hueColour[c], 0.0, 1.0);
    tone = (tone << 8) + std::clamp(roundByte(mixed * v * 255.0), 0, 255);
  }
  return tone;
}

CString toneText(i32 tone) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", (tone >> 16) & 255, (tone >> 8) & 255, tone & 255);
  return CString(text);
}

CTonePlace tonePlace(i32 tone) noexcept {
  const CHsv hsv = rgbToHsv(((tone >> 16) & 255) / 255.0, ((tone >> 8) & 255) / 255.0, (tone & 255) / 255.0);
  // Greys have hue 0 and so land at the bottom of the strip: white gives (256, 0, 0).
  return {(1.0 - hsv.h) * kToneFieldSize, hsv.s * kToneFieldSize, (1.0 - hsv.v) * kToneFieldSize};
}

f64 brightnessToSlider(f64 brightness, f64 min, f64 max) noexcept {
  // A colour declared with an empty range has nothing to slide.
  if (isZero(max - min))
    return 0.0;
  return std::clamp((brightness - min) / (max - min), 0.0, 1.0);
}

i32 sliderToBrightness(f64 slider, f64 min, f64 max) noexcept {
  const f64 value = slider * (max - min) + min;
  // Negative values are mirrored before rounding, so -2.5 becomes -3 just as 2.5 becomes 3.
  return static_cast<i32>(value < 0.0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5));
}

bool paletteColorPath(const CString& item, CString& path) {
  CStringList parts;
  item.split(parts, ';', false, true);
  if (parts.count() != 2)
    return false;
  path = CString("ui.palette.");
  path.append(parts[1]);
  return true;
}

void matchColorLuminance(CLuminanceMatch& match, f64 red, f64 green, f64 blue, const CColor* reference,
                         bool normalise) {
  // The change count catches a reference edited in place, which the pointer alone would not show.
  // Without a reference it is 0, which differs from the initial -1, so a first call computes.
  const i32 count = reference != nullptr ? reference->changeCount() : 0;
  if (reference == match.reference && count == match.referenceCount && normalise == match.normalise &&
      matches(red, match.inputs[0]) && matches(green, match.inputs[1]) && matches(blue, match.inputs[2]))
    return;
  f64 c[3] = {red, green, blue};
  if (normalise) {
    // The channels are weighted after raising them to 2.2, and the sum is brought back with 1/2.2.
    // The weights add up to 1, so a grey of 0.5 has luminance 0.5 and becomes white.
    const f64 luminance = std::pow(0.299 * std::pow(red, 2.2) + 0.587 * std::pow(green, 2.2) +
                                       0.114 * std::pow(blue, 2.2),
                                   0.45454545454545453);
    // Black has no luminance to bring up; it stays black.
    if (!isZero(luminance))
      for (f64& channel : c)
        channel = std::clamp(channel / luminance, 0.0, 1.0);
  }
  f64 opacity = 1.0;
  if (reference != nullptr) {
    // A reference without shades counts as white.
    f64 ref[3] = {1.0, 1.0, 1.0};
    if (reference->shades() != nullptr) {
      const CColorShade& top = reference->shade(255);
      ref[0] = top.red * 0.00392156862745098;
      ref[1] = top.green * 0.00392156862745098;
      ref[2] = top.blue * 0.00392156862745098;
    }
    const CHsv hr = rgbToHsv(ref[0], ref[1], ref[2]);
    const CHsv hc = rgbToHsv(c[0], c[1], c[2]);
    // Both hues are at most 1, so one subtraction is enough: 0.7 + 0.5 = 1.2 becomes 0.2.
    CHsv out{hc.h + hr.h, hr.s, hr.v};
    if (out.h > 1.0)
      out.h -= 1.0;
    hsvToRgb(out, c);
    opacity = reference->opacity();
  }
  match.result.setRGB(std::clamp(roundByte(c[0] * 255.0), 0, 255), std::clamp(roundByte(c[1] * 255.0), 0, 255),
                      std::clamp(roundByte(c[2] * 255.0), 0, 255));
  match.result.setOpacity(opacity);
  match.reference = reference;
  match.referenceCount = count;
  match.normalise = normalise;
  // The inputs are stored as passed in, not as normalised in c, because the next call compares its
  // raw arguments with them.
  match.inputs[0] = red;
  match.inputs[1] = green;
  match.inputs[2] = blue;
}

} // namespace kel

#pragma once
// Pixel-row kernels of the linear bitmaps: plain functions over rows of 32-bit
// pixels (bytes red, green, blue and a fourth byte that is never shown; as a
// little-endian word r | g << 8 | b << 16 | x << 24). CLinearBitmap and its
// curve, image and stroke routines are built from them.
//
// Fixed-point opacity: an opacity becomes a = round(opacity * 32768), halves
// away from zero. Below kOpacityMin nothing is drawn; from kOpacityOpaque on the
// colour is written without blending; only weights in between are blended, so
// a blend weight fits in 15 bits.
//
// Two blend forms, per byte, d the destination, c the colour byte, w the weight:
//   rounded:  r = clamp(d + (((c - d) * w + 16384) >> 15), 0, 255), all four bytes
//   floored:  r = d + floor((c - d) * w / 2^shift), bytes 0 to 2, fourth unchanged
// The shift of the floored form is 15 for an opacity, 8 for an 8-bit coverage
// and 23 for a coverage times an opacity.
//
// Kernels take destination, source, parameters, count; pointers need no
// alignment; a count of 0 or below writes nothing. No kernel allocates; any
// thread may call them on rows it owns.

#include "Core/KelTypes.h"

namespace kel {

constexpr i32 kOpacityOne = 32768;
constexpr i32 kOpacityMin = 129;
constexpr i32 kOpacityOpaque = 32640;
constexpr u32 kPixelFourthByte = 0xFF000000u;

// round(opacity * 32768), halves away from zero. NaN gives 0 and the result is
// held within +-2^30 so that no out-of-range value reaches an integer.
i32 fixedOpacity(f64 opacity) noexcept;

// red | green << 8 | blue << 16 with 255 in the fourth byte; each component's low 8 bits.
constexpr u32 packPixel(i32 red, i32 green, i32 blue) noexcept {
  return (static_cast<u32>(red) & 0xFFu) | (static_cast<u32>(green) & 0xFFu) << 8 |
         (static_cast<u32>(blue) & 0xFFu) << 16 | kPixelFourthByte;
}

// One pixel, rounded form: every byte d + (((c - d) * w + 16384) >> 15), clamped.
// w may exceed 32767 (the 16-bit ramps of the vertical spans); the clamp then matters.
inline u32 blendRounded(u32 d, u32 c, u32 w) noexcept {
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const i32 db = static_cast<i32>((d >> shift) & 0xFFu);
    const i32 cb = static_cast<i32>((c >> shift) & 0xFFu);
    i32 r = db + (((cb - db) * static_cast<i32>(w) + 16384) >> 15);
    r = r < 0 ? 0 : (r > 255 ? 255 : r);
    out |= static_cast<u32>(r) << shift;
  }
  return out;
}

// One pixel, floored form: bytes 0 to 2 d + floor((c - d) * w / 2^shift); the
// fourth byte of d kept. w * 255 must fit in 31 bits.
inline u32 blendFloored(u32 d, u32 c, u32 w, i32 shift) noexcept {
  u32 out = d & kPixelFourthByte;
  for (u32 s = 0; s < 24; s += 8) {
    const i64 db = static_cast<i64>((d >> s) & 0xFFu);
    const i64 cb = static_cast<i64>((c >> s) & 0xFFu);
    const i64 r = db + (((cb - db) * static_cast<i64>(w)) >> shift);
    out |= static_cast<u32>(r) << s;
  }
  return out;
}

//==== row kernels
// dst[i] = colour.
void fillPixels(u32* dst, u32 colour, i32 count) noexcept;
// dst[i] = rounded blend of colour over dst[i], weight 0 ... 32767.
void blendPixelsColour(u32* dst, u32 colour, i32 weight, i32 count) noexcept;
// dst[i] = rounded blend of src[i] over dst[i], weight 0 ... 32767.
void blendPixelsFrom(u32* dst, const u32* src, i32 weight, i32 count) noexcept;
// dst[i] = floored blend of colour over dst[i] (bytes 0 to 2).
void blendPixelsColourFloored(u32* dst, u32 colour, i32 weight, i32 shift, i32 count) noexcept;
// dst[i] = floored blend of colour over dst[i] (bytes 0 to 2, shift 15), each
// pixel at its own weight 0 ... 32768 (32768: the colour itself). Takes the
// widest of the forms below that the processor runs.
void blendPixelsColourWeighted(u32* dst, u32 colour, const u16* weights, i32 count) noexcept;
// Its forms, which give the same pixels: four pixels a step, and eight where
// pixelKernelsHaveAVX2 (callers of that form check it).
void blendPixelsColourWeightedSSE2(u32* dst, u32 colour, const u16* weights, i32 count) noexcept;
void blendPixelsColourWeightedAVX2(u32* dst, u32 colour, const u16* weights, i32 count) noexcept;
bool pixelKernelsHaveAVX2() noexcept;
// dst[i] ^= mask.
void xorPixels(u32* dst, u32 mask, i32 count) noexcept;
// Every byte below 240 grows by 16; 240 and above stay.
void lightenBytes(u8* dst, i32 count) noexcept;

} // namespace kel

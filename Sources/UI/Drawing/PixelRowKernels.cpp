/*
 * Fills, blends, inverts and lightens rows of pixels. The rounded blends and the fill take blocks
 * with SSE2 where it is compiled in and finish the remainder one pixel at a time; the vector and
 * scalar steps give equal results, so a pixel's value does not depend on its place in the row. The
 * blend with a weight per pixel chooses between two vector forms by a processor flag that is set
 * once at start-up, the only state kept here.
 */
#include "UI/Drawing/PixelRowKernels.h"

#include "Core/NumberText.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <immintrin.h>

namespace kel {

i32 fixedOpacity(f64 opacity) noexcept {
  constexpr f64 kLimit = 1073741824.0;
  const f64 a = roundAwayFromZero(opacity * kOpacityOne);
  // NaN is caught first because it fails both comparisons below, and the limits come before the
  // cast because converting an out-of-range double to an integer is undefined. An opacity of 0.5
  // gives 16384, infinity gives 2^30.
  if (std::isnan(a))
    return 0;
  if (a >= kLimit)
    return static_cast<i32>(kLimit);
  if (a <= -kLimit)
    return -static_cast<i32>(kLimit);
  return static_cast<i32>(a);
}

#if defined(__SSE2__)
namespace {

// Four pixels of 16-bit lanes at once: lo holds pixels 0-1, hi pixels 2-3.
// (diff * w + 16384) >> 15 is formed from the high and low halves of the
// 32-bit product: 2 * high + (low >> 15) + (((low & 0x7FFF) + 0x4000) >> 15),
// exactly the arithmetic shift of the scalar form; packus clamps to 0 ... 255.
inline __m128i roundedStep(__m128i d16, __m128i c16, __m128i w16) noexcept {
  // Example: d = 0, c = 255, w = 16384 has the product 4177920, so high = 63 and low = 49152. That
  // gives 126 + 1, and the fraction 16384 + 16384 carries 1 more: 128, as in blendRounded.
  const __m128i diff = _mm_sub_epi16(c16, d16);
  const __m128i high = _mm_mulhi_epi16(diff, w16);
  const __m128i low = _mm_mullo_epi16(diff, w16);
  __m128i t = _mm_add_epi16(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
  const __m128i frac = _mm_add_epi16(_mm_and_si128(low, _mm_set1_epi16(0x7FFF)), _mm_set1_epi16(0x4000));
  t = _mm_add_epi16(t, _mm_srli_epi16(frac, 15));
  return _mm_add_epi16(d16, t);
}

inline __m128i loadPixels(const u32* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storePixels(u32* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

} // namespace
#endif

void fillPixels(u32* dst, u32 colour, i32 count) noexcept {
  i32 i = 0;
#if defined(__SSE2__)
  const __m128i c = _mm_set1_epi32(static_cast<i32>(colour));
  // A count of 23 takes one step of 16, one of 4 and three single pixels; a count of 0 or below
  // enters none of the loops.
  for (; i + 16 <= count; i += 16) {
    storePixels(dst + i, c);
    storePixels(dst + i + 4, c);
    storePixels(dst + i + 8, c);
    storePixels(dst + i + 12, c);
  }
  for (; i + 4 <= count; i += 4)
    storePixels(dst + i, c);
#endif
  for (; i < count; ++i)
    dst[i] = colour;
}

void blendPixelsColour(u32* dst, u32 colour, i32 weight, i32 count) noexcept {
  i32 i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Holds the colour twice, widened to 16-bit lanes, so the same register serves both the low and
  // the high pixel pair.
  const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<i32>(colour)), zero);
  // The lanes are signed: a weight of 32768 would turn into -32768 here, while the scalar tail
  // would take it as it is. Hence the limit of 32767.
  const __m128i w16 = _mm_set1_epi16(static_cast<i16>(weight));
  for (; i + 4 <= count; i += 4) {
    const __m128i d = loadPixels(dst + i);
    const __m128i lo = roundedStep(_mm_unpacklo_epi8(d, zero), c16, w16);
    const __m128i hi = roundedStep(_mm_unpackhi_epi8(d, zero), c16, w16);
    storePixels(dst + i, _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < count; ++i)
    dst[i] = blendRounded(dst[i], colour, static_cast<u32>(weight));
}

void blendPixelsFrom(u32* dst, const u32* src, i32 weight, i32 count) noexcept {
  i32 i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i w16 = _mm_set1_epi16(static_cast<i16>(weight));
  for (; i + 4 <= count; i += 4) {
    const __m128i d = loadPixels(dst + i);
    const __m128i s = loadPixels(src + i);
    // Both rows are widened in the same order, so each source byte meets the destination byte of
    // its own pixel and channel.
    const __m128i lo = roundedStep(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero), w16);
    const __m128i hi = roundedStep(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero), w16);
    storePixels(dst + i, _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < count; ++i)
    dst[i] = blendRounded(dst[i], src[i], static_cast<u32>(weight));
}

void blendPixelsColourFloored(u32* dst, u32 colour, i32 weight, i32 shift, i32 count) noexcept {
  // The shift rounds towards minus infinity, so falling values move a little further than rising
  // ones: at weight 128 and shift 8, 0 towards 255 rises by 127, while 255 towards 0 drops by 128.
  for (i32 i = 0; i < count; ++i)
    dst[i] = blendFloored(dst[i], colour, static_cast<u32>(weight), shift);
}

namespace {

// Set during static initialisation and constant afterwards, so threads read it without locking. A
// static initialiser of another file that runs earlier sees false and gets the SSE2 form, with the
// same pixels.
const bool gPixelKernelsHaveAVX2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

} // namespace

bool pixelKernelsHaveAVX2() noexcept {
  return gPixelKernelsHaveAVX2;
}

void blendPixelsColourWeighted(u32* dst, u32 colour, const u16* weights, i32 count) noexcept {
  if (gPixelKernelsHaveAVX2)
    blendPixelsColourWeightedAVX2(dst, colour, weights, count);
  else
    blendPixelsColourWeightedSSE2(dst, colour, weights, count);
}

// The SSE2 form's steps on both 128-bit halves at once: each half holds four
// pixels and takes their four weights, as the SSE2 form's one register does.
__attribute__((target("avx2"))) void blendPixelsColourWeightedAVX2(u32* dst, u32 colour, const u16* weights,
                                                                   i32 count) noexcept {
  // The target attribute permits AVX2 instructions in this function alone, so the rest still runs
  // on processors without them; a call there would stop on an illegal instruction.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<i32>(colour)), zero);
  const __m256i fourth = _mm256_set1_epi32(static_cast<i32>(kPixelFourthByte));
  i32 i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i dLow = _mm256_unpacklo_epi8(d, zero);
    const __m256i dHigh = _mm256_unpackhi_epi8(d, zero);
    const __m256i diffLow = _mm256_sub_epi16(c16, dLow);
    const __m256i diffHigh = _mm256_sub_epi16(c16, dHigh);
    const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
    // Unpack and shuffle work within each 128-bit half, so weights 4 to 7 move to the bottom of
    // the upper half, next to pixels 4 to 7.
    const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(eight), _mm_srli_si128(eight, 8), 1);
    const __m256i half = _mm256_srli_epi16(w, 1);
    const __m256i halves = _mm256_unpacklo_epi16(half, _mm256_sub_epi16(w, half));
    const __m256i p0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(diffLow, diffLow), _mm256_shuffle_epi32(halves, 0x00));
    const __m256i p1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(diffLow, diffLow), _mm256_shuffle_epi32(halves, 0x55));
    const __m256i p2 =
        _mm256_madd_epi16(_mm256_unpacklo_epi16(diffHigh, diffHigh), _mm256_shuffle_epi32(halves, 0xAA));
    const __m256i p3 =
        _mm256_madd_epi16(_mm256_unpackhi_epi16(diffHigh, diffHigh), _mm256_shuffle_epi32(halves, 0xFF));
    // The 32-bit steps lie within -255 ... 255, so packing them to 16 bits never saturates, and it
    // restores the channel order of dLow.
    const __m256i low =
        _mm256_add_epi16(dLow, _mm256_packs_epi32(_mm256_srai_epi32(p0, 15), _mm256_srai_epi32(p1, 15)));
    const __m256i high =
        _mm256_add_epi16(dHigh, _mm256_packs_epi32(_mm256_srai_epi32(p2, 15), _mm256_srai_epi32(p3, 15)));
    const __m256i blended = _mm256_packus_epi16(low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_and_si256(d, fourth), _mm256_andnot_si256(fourth, blended)));
  }
  // At most seven pixels remain; the SSE2 form takes four of them together if it can and the
  // others singly.
  blendPixelsColourWeightedSSE2(dst + i, colour, weights + i, count - i);
}

void blendPixelsColourWeightedSSE2(u32* dst, u32 colour, const u16* weights, i32 count) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<i32>(colour)), zero);
  const __m128i fourth = _mm_set1_epi32(static_cast<i32>(kPixelFourthByte));
  i32 i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i d = loadPixels(dst + i);
    const __m128i dLow = _mm_unpacklo_epi8(d, zero);
    const __m128i dHigh = _mm_unpackhi_epi8(d, zero);
    const __m128i diffLow = _mm_sub_epi16(c16, dLow);
    const __m128i diffHigh = _mm_sub_epi16(c16, dHigh);
    // A weight of up to 32768 does not fit a signed 16-bit factor; its two
    // halves do, and one multiply-add of each difference taken twice gives
    // difference x weight in 32 bits.
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i));
    const __m128i half = _mm_srli_epi16(w, 1);
    // Each 32-bit lane pairs the two halves of one weight: 32768 gives 16384 and 16384, 5 gives 2
    // and 3. The shuffles below spread one pixel's pair over its four channels.
    const __m128i halves = _mm_unpacklo_epi16(half, _mm_sub_epi16(w, half));
    const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi16(diffLow, diffLow), _mm_shuffle_epi32(halves, 0x00));
    const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi16(diffLow, diffLow), _mm_shuffle_epi32(halves, 0x55));
    const __m128i p2 = _mm_madd_epi16(_mm_unpacklo_epi16(diffHigh, diffHigh), _mm_shuffle_epi32(halves, 0xAA));
    const __m128i p3 = _mm_madd_epi16(_mm_unpackhi_epi16(diffHigh, diffHigh), _mm_shuffle_epi32(halves, 0xFF));
    // The arithmetic shift floors as blendFloored does. A difference of 255 at weight 32768 gives
    // 8355840 >> 15 = 255, so full weight reaches the colour exactly.
    const __m128i low = _mm_add_epi16(dLow, _mm_packs_epi32(_mm_srai_epi32(p0, 15), _mm_srai_epi32(p1, 15)));
    const __m128i high = _mm_add_epi16(dHigh, _mm_packs_epi32(_mm_srai_epi32(p2, 15), _mm_srai_epi32(p3, 15)));
    const __m128i blended = _mm_packus_epi16(low, high);
    // Takes bytes 0 to 2 from the blend and the fourth from the destination, whatever the colour's
    // fourth byte holds.
    storePixels(dst + i, _mm_or_si128(_mm_and_si128(d, fourth), _mm_andnot_si128(fourth, blended)));
  }
  for (; i < count; ++i)
    dst[i] = blendFloored(dst[i], colour, weights[i], 15);
}

void xorPixels(u32* dst, u32 mask, i32 count) noexcept {
  // Applying the same mask a second time restores the row.
  for (i32 i = 0; i < count; ++i)
    dst[i] ^= mask;
}

void lightenBytes(u8* dst, i32 count) noexcept {
  // The limit prevents wrapping: 239 becomes 255, the largest byte. count is in bytes, so a row of
  // pixels needs four times its width, and its fourth bytes are raised as well.
  for (i32 i = 0; i < count; ++i)
    dst[i] = static_cast<u8>(dst[i] < 240 ? dst[i] + 16 : dst[i]);
}

} // namespace kel

#pragma once
// Helpers of the linear-bitmap tests: bitmaps with fixed pseudo-random
// contents, the two blend forms written out per byte as the reference every
// kernel is held against, and a comparison that names the first differing pixel.

#include "Core/CError.h"
#include "UI/Drawing/CLinearBitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kel::test {

// A fixed sequence (xorshift), so that failures repeat.
class CPixelNoise {
public:
  explicit CPixelNoise(u32 seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
  u32 next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

private:
  u32 state_;
};

inline void fillNoise(CLinearBitmap& bitmap, u32 seed) {
  CPixelNoise noise(seed);
  for (i32 y = 0; y < bitmap.height(); ++y)
    for (i32 x = 0; x < bitmap.width(); ++x)
      bitmap.row(y)[x] = noise.next();
}

inline void makeNoiseBitmap(CLinearBitmap& bitmap, i32 width, i32 height, u32 seed) {
  destroyError(bitmap.resize(width, height, false));
  fillNoise(bitmap, seed);
}

inline std::vector<u32> pixelsOf(const CLinearBitmap& bitmap) {
  std::vector<u32> out;
  for (i32 y = 0; y < bitmap.height(); ++y)
    for (i32 x = 0; x < bitmap.width(); ++x)
      out.push_back(bitmap.pixel(x, y));
  return out;
}

// Per byte: d + (((c - d) * w + 16384) >> 15) with an arithmetic shift, clamped; all four bytes.
inline u32 refRounded(u32 d, u32 c, i64 w) {
  u32 out = 0;
  for (int k = 0; k < 4; ++k) {
    const i64 db = (d >> (8 * k)) & 0xFF;
    const i64 cb = (c >> (8 * k)) & 0xFF;
    i64 r = db + static_cast<i64>(std::floor(static_cast<double>((cb - db) * w + 16384) / 32768.0));
    r = r < 0 ? 0 : (r > 255 ? 255 : r);
    out |= static_cast<u32>(r) << (8 * k);
  }
  return out;
}

// Bytes 0 to 2: d + floor((c - d) * w / 2^shift); the fourth byte kept.
inline u32 refFloored(u32 d, u32 c, i64 w, int shift) {
  u32 out = d & 0xFF000000u;
  for (int k = 0; k < 3; ++k) {
    const i64 db = (d >> (8 * k)) & 0xFF;
    const i64 cb = (c >> (8 * k)) & 0xFF;
    const i64 r = db + static_cast<i64>(std::floor(static_cast<double>((cb - db) * w) / std::ldexp(1.0, shift)));
    out |= static_cast<u32>(r) << (8 * k);
  }
  return out;
}

// Clip rectangles of a width x height bitmap with the left edge on every
// xStep-th column and right edges widthStep apart, each over three row bands:
// all rows, a band inside and one reaching the bottom.
template <class Visit>
void forEachClip(i32 width, i32 height, i32 xStep, i32 widthStep, Visit visit) {
  const i32 bands[3][2] = {{0, height}, {height / 6, height / 2}, {height / 2 + 1, height}};
  for (i32 x0 = 0; x0 < width; x0 += xStep)
    for (i32 x1 = x0 + 1; x1 <= width; x1 += widthStep)
      for (const auto& band : bands)
        visit(CPixelRect{x0, band[0], x1 - x0, band[1] - band[0]});
}

// What a clipped drawing must leave: the unclipped result inside the clip and
// the untouched background outside it.
inline std::vector<u32> clippedExpectation(const std::vector<u32>& background, const std::vector<u32>& unclipped,
                                           i32 width, const CPixelRect& clip) {
  std::vector<u32> expected = background;
  for (i32 y = clip.y; y < clip.y + clip.height; ++y)
    for (i32 x = clip.x; x < clip.x + clip.width; ++x)
      expected[static_cast<std::size_t>(y * width + x)] = unclipped[static_cast<std::size_t>(y * width + x)];
  return expected;
}

// Expects two pixel lists of one bitmap to be equal; names the first differing pixel.
inline ::testing::AssertionResult samePixels(const std::vector<u32>& actual, const std::vector<u32>& expected,
                                             i32 width) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "pixel counts " << actual.size() << " and " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      std::ostringstream text;
      text << "first difference at (" << (width > 0 ? static_cast<i64>(i) % width : 0) << ", "
           << (width > 0 ? static_cast<i64>(i) / width : 0) << "): 0x" << std::hex << actual[i] << " instead of 0x"
           << expected[i];
      return ::testing::AssertionFailure() << text.str();
    }
  }
  return ::testing::AssertionSuccess();
}

// Expects two bitmaps of one size to hold the same colours; the fourth byte is not compared.
inline ::testing::AssertionResult sameColours(const CLinearBitmap& actual, const CLinearBitmap& expected) {
  if (actual.width() != expected.width() || actual.height() != expected.height())
    return ::testing::AssertionFailure() << "sizes " << actual.width() << " x " << actual.height() << " and "
                                         << expected.width() << " x " << expected.height();
  std::vector<u32> a = pixelsOf(actual);
  std::vector<u32> b = pixelsOf(expected);
  for (u32& p : a)
    p |= 0xFF000000u;
  for (u32& p : b)
    p |= 0xFF000000u;
  return samePixels(a, b, actual.width());
}

} // namespace kel::test

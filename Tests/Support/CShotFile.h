#pragma once
// writeShotFile: saves a test's screen or bitmap pixels as a binary PPM so a
// developer can look at what the test saw (TREMBALORN_SHOT_FOLDER names the
// folder; the tests write nothing without it). Bitmaps keep red in the low
// byte; X images keep it in bits 16..23.
//
//   if (const char* folder = shotFolder())
//     writeShotFile(std::string(folder) + "/knob.ppm", w, h, pixels, EShotRed::LowByte);

#include "Core/KelTypes.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kel::test {

enum class EShotRed { LowByte, HighByte };

inline const char* shotFolder() { return std::getenv("TREMBALORN_SHOT_FOLDER"); }

inline void writeShotFile(const std::string& path, i32 width, i32 height, const std::vector<u32>& pixels,
                          EShotRed red) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr)
    return;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  const int redShift = red == EShotRed::LowByte ? 0 : 16;
  const int blueShift = 16 - redShift;
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i) {
    const u32 p = pixels[i];
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> redShift), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p >> blueShift)};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
}

} // namespace kel::test

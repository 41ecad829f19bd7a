#pragma once
// Shows a bitmap drawn by meter views in a real X window, checks that the
// window shows it, and with TREMBALORN_SHOT_FOLDER set writes what the window
// showed there as "<name>.ppm".

#include "UI/Drawing/CLinearBitmap.h"

#include "../Windows/CX11TestWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel::metertest {

inline void showInWindow(const CLinearBitmap& bitmap, const char* name) {
  CX11TestWindow window(bitmap.width(), bitmap.height());
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  const CUIPlatformRect all{0, 0, bitmap.width(), bitmap.height()};
  presenter->present(bitmap.pixels(), bitmap.stride(), all, all);
  window.expectShows(bitmap);
  const char* folder = std::getenv("TREMBALORN_SHOT_FOLDER");
  if (folder == nullptr)
    return;
  const std::vector<u32> shown = window.read(bitmap.width(), bitmap.height());
  const std::string file = std::string(folder) + "/" + name + ".ppm";
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fprintf(out, "P6\n%d %d\n255\n", bitmap.width(), bitmap.height());
    for (u32 p : shown) {
      const unsigned char rgb[3] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p >> 16)};
      std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
  }
}

// Fills the bitmap with one colour (red in the low byte).
inline void fillBitmap(CLinearBitmap& bitmap, u32 colour) {
  for (i32 y = 0; y < bitmap.height(); ++y)
    for (i32 x = 0; x < bitmap.width(); ++x)
      bitmap.row(y)[x] = colour | 0xFF000000u;
}

} // namespace kel::metertest

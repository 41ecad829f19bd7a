#pragma once
// Shows a bitmap drawn by meter views in a real X window, checks that the
// window shows it, and with TREMBALORN_SHOT_FOLDER set writes what the window
// showed there as "<name>.ppm".

#include "UI/Drawing/CLinearBitmap.h"

#include "Support/CX11TestWindow.h"
#include "Support/CShotFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel::metertest {

inline void showInWindow(const CLinearBitmap& bitmap, const char* name) {
  REQUIRE_X_DISPLAY();
  CX11TestWindow window(bitmap.width(), bitmap.height());
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  const CUIPlatformRect all{0, 0, bitmap.width(), bitmap.height()};
  presenter->present(bitmap.pixels(), bitmap.stride(), all, all);
  window.expectShows(bitmap);
  const char* folder = test::shotFolder();
  if (folder == nullptr)
    return;
  test::writeShotFile(std::string(folder) + "/" + name + ".ppm", bitmap.width(), bitmap.height(),
                      window.read(bitmap.width(), bitmap.height()), test::EShotRed::LowByte);
}

// The ground the graph tests fill the bitmap with before they draw.
constexpr u32 kGround = 0x302820u;

// Fills the bitmap with one colour (red in the low byte).
inline void fillBitmap(CLinearBitmap& bitmap, u32 colour) {
  for (i32 y = 0; y < bitmap.height(); ++y)
    for (i32 x = 0; x < bitmap.width(); ++x)
      bitmap.row(y)[x] = colour | 0xFF000000u;
}

} // namespace kel::metertest

#pragma once
// readX11Pixels: what the X server shows of a window's rectangle, row by row,
// for tests that check pixels another client would see. Empty when the server
// refuses the request (the window is gone or the rectangle leaves it).

#include "Core/KelTypes.h"
#include "Support/CShotFile.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace kel::test {

// red says where red lands: bits 16..23 as the server keeps it, or the low
// byte as the drawing bitmaps keep it.
inline std::vector<u32> readX11Pixels(Display* display, unsigned long window, int x, int y, int width, int height,
                                      EShotRed red = EShotRed::HighByte) {
  XSync(display, False);
  std::vector<u32> out;
  XImage* image = XGetImage(display, static_cast<Window>(window), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr)
    return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const unsigned long p = XGetPixel(image, column, row);
      out.push_back(red == EShotRed::HighByte ? static_cast<u32>(p & 0xFFFFFF)
                                              : static_cast<u32>((p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16));
    }
  XDestroyImage(image);
  return out;
}

} // namespace kel::test

#pragma once
// Test support: a mapped X11 window on the default visual for the tests that
// show bitmaps, and a read-back of its pixels as bitmap words (red in the low
// byte, fourth byte 0xFF). REQUIRE_X_DISPLAY skips a test without an X server
// (the test script starts a private Xvfb and sets DISPLAY).
//
// Include after the test framework: Xlib defines macros (None, Bool, Status)
// that would clash with names inside it.

#include "Core/KelTypes.h"
#include "UI/Drawing/CLinearBitmap.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kel {

// A mapped window on the default visual and a read-back of its pixels as
// red, green, blue bytes in the bitmap's order.
class CX11TestWindow {
public:
  CX11TestWindow(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    for (int attempt = 1; display_ == nullptr && attempt < 8; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
      display_ = XOpenDisplay(nullptr);
    }
    if (display_ == nullptr)
      return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, nullptr,
                            CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event{};
    do
      XWindowEvent(display_, window_, ExposureMask | StructureNotifyMask, &event);
    while (event.type != Expose);
  }
  ~CX11TestWindow() {
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  // The window's pixels as bitmap words (red in the low byte, fourth byte 0xFF).
  std::vector<u32> read(int width, int height) {
    XSync(display_, False);
    std::vector<u32> out;
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
      return out;
    auto channel = [](unsigned long pixel, unsigned long mask) {
      const int shift = __builtin_ctzl(mask);
      const unsigned long v = (pixel & mask) >> shift;
      const unsigned long bits = static_cast<unsigned long>(__builtin_popcountl(mask));
      return static_cast<u32>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
    };
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.push_back(channel(p, image->red_mask) | channel(p, image->green_mask) << 8 |
                      channel(p, image->blue_mask) << 16 | 0xFF000000u);
      }
    XDestroyImage(image);
    return out;
  }

  // The window shows bitmap's pixels from its top-left corner.
  void expectShows(const CLinearBitmap& bitmap) {
    const std::vector<u32> shown = read(bitmap.width(), bitmap.height());
    ASSERT_EQ(shown.size(), static_cast<size_t>(bitmap.width()) * static_cast<size_t>(bitmap.height()));
    for (i32 y = 0; y < bitmap.height(); ++y)
      for (i32 x = 0; x < bitmap.width(); ++x)
        ASSERT_EQ(shown[static_cast<size_t>(y * bitmap.width() + x)], bitmap.pixel(x, y) | 0xFF000000u)
            << x << "," << y;
  }

private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

#define REQUIRE_X_DISPLAY()                                                                                \
  do {                                                                                                     \
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0)                               \
      GTEST_SKIP() << "DISPLAY is not set: showing a bitmap needs an X server (Xvfb)";                     \
  } while (false)

} // namespace kel

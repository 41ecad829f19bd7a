#pragma once
// Test support: a popup made through the X11 platform (CX11UIPlatform on the
// test's own connection) for the tests that show bitmaps through a window's
// presenter, and a read-back of its pixels as bitmap words (red in the low
// byte, fourth byte 0xFF). REQUIRE_X_DISPLAY skips a test without an X server
// (the test script starts a private Xvfb and sets DISPLAY).
//
// Include after the test framework: Xlib defines macros (None, Bool, Status)
// that would clash with names inside it.

#include "Core/KelTypes.h"
#include "Platform/CX11UIPlatform.h"
#include "UI/Drawing/CLinearBitmap.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace kel {

// A shown popup of the X11 platform at the screen's top-left corner.
class CX11TestWindow : private CNativeEventSink {
public:
  CX11TestWindow(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    for (int attempt = 1; display_ == nullptr && attempt < 8; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
      display_ = XOpenDisplay(nullptr);
    }
    if (display_ == nullptr)
      return;
    platform_ = std::make_unique<CX11UIPlatform>(display_);
    window_ = platform_->makeWindow();
    window_->setSink(this);
    if (!window_->create(0, 0, 0, width, height))
      return;
    // Test programs running at once put their windows at the same corner of
    // the one screen. The server keeps what is drawn under another program's
    // window, so a read-back shows this window's own pixels.
    XSetWindowAttributes attributes{};
    attributes.backing_store = Always;
    XChangeWindowAttributes(display_, static_cast<Window>(window_->getNativeId()), CWBackingStore, &attributes);
    // Pixels can be read back once the server has shown the window.
    for (int step = 0; step < 400 && !exposed_; ++step) {
      XSync(display_, False);
      if (platform_->pump() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~CX11TestWindow() {
    window_.reset();
    platform_.reset();
    if (display_ != nullptr)
      XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  // The window's presenter, or null when no window could be shown.
  CUIPlatformPresenter* presenter() const { return exposed_ ? window_->getPresenter() : nullptr; }

  // The window's pixels as bitmap words (red in the low byte, fourth byte 0xFF).
  std::vector<u32> read(int width, int height) {
    XSync(display_, False);
    std::vector<u32> out;
    XImage* image =
        XGetImage(display_, static_cast<Window>(window_->getNativeId()), 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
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
  void handleNativeEvent(CUIPlatformWindow&, const CNativeEvent& event) override {
    exposed_ = exposed_ || event.kind == CNativeEvent::Kind::paint;
  }

  Display* display_ = nullptr;
  std::unique_ptr<CX11UIPlatform> platform_;
  std::unique_ptr<CUIPlatformWindow> window_;
  bool exposed_ = false;
};

#define REQUIRE_X_DISPLAY()                                                                                \
  do {                                                                                                     \
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0)                               \
      GTEST_SKIP() << "DISPLAY is not set: showing a bitmap needs an X server (Xvfb)";                     \
  } while (false)

} // namespace kel

#pragma once
// Opening the test X server: it resets when its last client leaves, and a
// connection tried during the reset fails, so a few tries are made.
// Include after GoogleTest: Xlib's macros would break its headers.

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace kel::test {

inline Display* openTestDisplay() {
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr))
      return display;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

} // namespace kel::test

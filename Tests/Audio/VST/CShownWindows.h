#pragma once
// Test support: the top-level windows of the test command's X server as the
// screen shows them, read back over a connection of the test's own, for the
// bundle tests that look at the windows the editor opens. Include after
// GoogleTest.

#include "CBundleTestSupport.h"
#include "CHostEditorWindow.h"
#include "Support/CShotFile.h"

#include "Core/KelTypes.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel {

// A top-level window of the screen as it shows.
struct SShownWindow {
  u64 id = 0;
  i32 width = 0;
  i32 height = 0;
  std::vector<u32> pixels; // 0xRRGGBB, rows top down

  u32 at(i32 x, i32 y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  // How many distinct colours a rectangle holds.
  size_t colours(i32 x0, i32 y0, i32 w, i32 h) const {
    std::vector<u32> seen;
    for (i32 y = y0; y < y0 + h; ++y)
      for (i32 x = x0; x < x0 + w; ++x)
        seen.push_back(at(x, y));
    std::sort(seen.begin(), seen.end());
    return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
  }
  std::vector<u32> area(i32 x0, i32 y0, i32 w, i32 h) const {
    std::vector<u32> out;
    for (i32 y = y0; y < y0 + h; ++y)
      for (i32 x = x0; x < x0 + w; ++x)
        out.push_back(at(x, y));
    return out;
  }
};

// The mapped top-level windows of the screen, read over the host window's
// own connection.
inline std::vector<u64> mappedTopLevels(Display* display) {
  std::vector<u64> out;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XSync(display, False);
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(display, children[i], &attrs) != 0 && attrs.map_state == IsViewable &&
        attrs.c_class == InputOutput)
      out.push_back(children[i]);
  }
  if (children != nullptr)
    XFree(children);
  return out;
}

// The mapped top-level windows that were not among before.
inline std::vector<u64> newWindows(Display* display, const std::vector<u64>& before) {
  std::vector<u64> out;
  for (const u64 id : mappedTopLevels(display))
    if (std::find(before.begin(), before.end(), id) == before.end())
      out.push_back(id);
  return out;
}

// Where the window lies on the screen.
inline void screenOrigin(Display* display, u64 id, i32& x, i32& y) {
  Window child = 0;
  int sx = 0;
  int sy = 0;
  XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &sx, &sy, &child);
  x = sx;
  y = sy;
}

// The window's pixels as the screen shows them: read from the root, so what
// covers the window shows, and a window partly off the screen gives its
// visible part.
inline bool capture(Display* display, u64 id, SShownWindow& shown) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(display, id, &attrs) == 0)
    return false;
  Window child = 0;
  int x = 0;
  int y = 0;
  const Window root = DefaultRootWindow(display);
  XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child);
  const int x1 = std::min(x + attrs.width, DisplayWidth(display, DefaultScreen(display)));
  const int y1 = std::min(y + attrs.height, DisplayHeight(display, DefaultScreen(display)));
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x1 <= x || y1 <= y)
    return false;
  XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(x1 - x), static_cast<unsigned>(y1 - y),
                            AllPlanes, ZPixmap);
  if (image == nullptr)
    return false;
  shown.id = id;
  shown.width = x1 - x;
  shown.height = y1 - y;
  CHostEditorWindow::readImage(image, shown.pixels);
  XDestroyImage(image);
  return true;
}

// Into the shot folder as name.png, when the run keeps shots.
inline void saveShot(const SShownWindow& shown, const char* name) {
  if (const char* folder = test::shotFolder()) {
    const std::string path = std::string(folder) + "/" + name + ".png";
    EXPECT_EQ(bundletest::takeLines(CHostEditorWindow::savePng(path, shown.pixels, shown.width, shown.height)), "");
  }
}

} // namespace kel

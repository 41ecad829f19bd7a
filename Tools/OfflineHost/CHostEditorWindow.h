#pragma once
// The host's side of showing an editor on X11: a top-level window of the
// host's own on the current display (DISPLAY) that a plug-in's view is
// attached to as its parent (an X11 embed window id), the read-back of what
// the window shows, and a PNG file of it.
//
// Call sequence: open -> parentId() to attach a view -> childCount, capture,
// savePng -> close (the destructor closes what is open). The display is the
// object's own connection, so the plug-in's connection and this one meet
// only at the server.
//
// Threads: the host's main thread.

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <string>
#include <vector>

namespace kel {

class CHostEditorWindow {
public:
  CHostEditorWindow() = default;
  ~CHostEditorWindow();
  CHostEditorWindow(const CHostEditorWindow&) = delete;
  CHostEditorWindow& operator=(const CHostEditorWindow&) = delete;

  // Opens the display and shows a window of the size, filled with the
  // colour (0xRRGGBB) where nothing covers it; waits until it is mapped.
  [[nodiscard]] CError* open(i32 width, i32 height, u32 background);
  void close();

  u64 parentId() const noexcept { return window_; }
  // The window's connection (an Xlib Display*), null while closed.
  void* display() const noexcept { return display_; }
  // The windows the plug-in made inside the parent (direct children).
  i32 childCount();
  // Windows of this process on the screen (children of the root window, or
  // of a window manager's frame there) by their "_NET_WM_PID": a plug-in's
  // popup or floating window counts here, other programs' windows do not.
  i32 screenWindowCount();
  // The size of the first child, 0 x 0 without one.
  void childSize(i32& width, i32& height);
  // The parent's pixels as 0xRRGGBB, rows top down; false when they cannot be read.
  // Whether the window lies wholly on its screen, which reading its pixels needs.
  bool isWhollyOnScreen();
  bool capture(std::vector<u32>& pixels, i32& width, i32& height);

  // An Xlib XImage's pixels as 0xRRGGBB, rows top down, into pixels (its
  // storage reused). A 32-bit image with 8-bit channels in place is copied
  // row by row: the tests read windows many times a second, and under the
  // sanitizers a pixel-by-pixel read cost most of a window test's time.
  static void readImage(const void* image, std::vector<u32>& pixels);

  // Writes pixels (0xRRGGBB, rows top down) as an 8-bit RGB PNG file.
  [[nodiscard]] static CError* savePng(const std::string& path, const std::vector<u32>& pixels, i32 width,
                                       i32 height);

private:
  void* display_ = nullptr;
  u64 window_ = 0;
  i32 width_ = 0;
  i32 height_ = 0;
};

} // namespace kel

#pragma once
// Opening the test X server: it resets when its last client leaves, and a
// connection tried during the reset fails, so a few tries are made. And the
// programs the tests drive the display with (xdotool, xclip): whether one is
// installed, and what a command of theirs prints.
// Include after GoogleTest: Xlib's macros would break its headers.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// Whether the program is installed.
inline bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool haveXdotool() {
  return haveTool("xdotool");
}

// The output of a shell command.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
      out += buffer;
    pclose(pipe);
  }
  return out;
}

} // namespace kel::test

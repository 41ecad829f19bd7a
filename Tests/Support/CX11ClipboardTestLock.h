#pragma once
// Test support: the X11 CLIPBOARD selection, the pointer and the keyboard
// focus are one per display, so tests that own or read the clipboard, or
// move the pointer and type with xdotool, must not overlap when the test
// runner starts several test programs at once. Each such test holds this
// lock (an exclusive flock on a file named after the display) for its whole
// run. Helper processes the tests start do not take it.
//
// Under the test command, CTest hands out the editor displays' places (see
// Support/CResourceDisplay.cpp). A test that takes this lock must be given
// its display whole (its suite named in trembalorn_add_test's
// DISPLAY_LOCK_SUITES): given one place, it could wait here behind another
// test while its time limit runs, so it fails at once instead.
//
// REQUIRE_DISPLAY skips a test that needs the X server when DISPLAY is not
// set: the test script starts a virtual one and sets it.

#include "Support/CResourceDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kel {

#define REQUIRE_DISPLAY()                                                                                  \
  do {                                                                                                     \
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0) {                             \
      GTEST_SKIP() << "DISPLAY is not set: the X11 clipboard needs an X server (Xvfb)";                    \
    }                                                                                                      \
  } while (false)

class CX11ClipboardTestLock {
public:
  CX11ClipboardTestLock() {
    if (test::resourceDisplay().places == 1)
      ADD_FAILURE() << "this test takes its display's lock but was given one place of it: name its suite in "
                       "DISPLAY_LOCK_SUITES (trembalorn_add_test)";
    const char* display = std::getenv("DISPLAY");
    std::string name = display != nullptr ? display : "";
    for (char& c : name)
      c = (c == '/' || c == ':' || c == '.') ? '_' : c;
    const std::string path = "/tmp/kel-x11-clipboard-tests" + name + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0) {
      }
  }
  ~CX11ClipboardTestLock() {
    if (fd_ >= 0)
      close(fd_); // releases the lock
  }
  CX11ClipboardTestLock(const CX11ClipboardTestLock&) = delete;
  CX11ClipboardTestLock& operator=(const CX11ClipboardTestLock&) = delete;

private:
  int fd_ = -1;
};

} // namespace kel

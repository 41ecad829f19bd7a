// The built offline host's editor command as a person uses it on a desktop:
// the product's editor stays open in the host's window until the window is
// closed, by the window manager's close request or by Control+Q, and the
// program then ends with status 0; Control+H asks the window manager to
// iconify the window. The test plays the window manager: it finds the
// window, sends the close request and watches the root window for the
// iconify request.

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest: Xlib's macros would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace kel {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> arguments, bool searchPath = false) {
  std::vector<char*> argv;
  for (std::string& a : arguments)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                                : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// The exit status, or -1 when the process has not ended within the time.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool hasXdotool() {
  const pid_t pid = spawn({"xdotool", "version"}, true);
  return pid > 0 && waitFor(pid, std::chrono::seconds(5)) == 0;
}

// The host's top-level window once its run has begun (it announces the close
// protocol), or 0.
Window hostWindow(Display* display, std::chrono::milliseconds limit) {
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
          if (std::strcmp(name, "offline-host editor") == 0) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], protocols, 0, 4, False, XA_ATOM, &type, &format, &items,
                                   &after, &data) == Success &&
                items > 0)
              found = children[i];
            if (data != nullptr)
              XFree(data);
          }
          XFree(name);
        }
      }
      if (children != nullptr)
        XFree(children);
    }
    if (found != 0)
      return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

void sendClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

bool sendKeys(const char* keys) {
  const pid_t pid = spawn({"xdotool", "key", keys}, true);
  return pid > 0 && waitFor(pid, std::chrono::seconds(5)) == 0;
}

// Whether a request to iconify window reached the root window in time.
bool sawIconifyRequest(Display* display, Window window, std::chrono::milliseconds limit) {
  const Atom changeState = XInternAtom(display, "WM_CHANGE_STATE", False);
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == changeState &&
          event.xclient.window == window && event.xclient.data.l[0] == IconicState)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(OfflineHostEditor, TheEditorStaysOpenUntilItsWindowIsClosed) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0)
    GTEST_SKIP() << "DISPLAY is not set: the editor needs an X server (Xvfb)";
  if (!hasXdotool())
    GTEST_SKIP() << "xdotool is not installed";
  // This test plays the window manager and types: no other display test may run meanwhile.
  CX11ClipboardTestLock displayLock;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  struct Case {
    const char* name;
    const char* hideKeys; // sent first, or null
    const char* closeKeys; // null: the window manager's close request
  };
  const Case cases[] = {
      {"close request", nullptr, nullptr},
      {"Control+Q", nullptr, "ctrl+q"},
      {"Control+H, then Control+Q", "ctrl+h", "ctrl+q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = spawn({KEL_OFFLINE_HOST, "editor", KEL_PLUGIN_BUNDLE});
    ASSERT_GT(pid, 0);
    const Window window = hostWindow(display, std::chrono::seconds(20));
    if (window == 0) {
      kill(pid, SIGKILL);
      waitFor(pid, std::chrono::seconds(5));
      FAIL() << "the host's window did not open";
    }
    // Still open a while later: nothing but the person ends the run.
    EXPECT_EQ(waitFor(pid, std::chrono::milliseconds(300)), -1);
    if (c.hideKeys != nullptr) {
      while (XPending(display) > 0) {
        XEvent stale;
        XNextEvent(display, &stale);
      }
      EXPECT_TRUE(sendKeys(c.hideKeys));
      EXPECT_TRUE(sawIconifyRequest(display, window, std::chrono::seconds(5)));
      EXPECT_EQ(waitFor(pid, std::chrono::milliseconds(100)), -1);
    }
    if (c.closeKeys != nullptr)
      EXPECT_TRUE(sendKeys(c.closeKeys));
    else
      sendClose(display, window);
    const int status = waitFor(pid, std::chrono::seconds(10));
    if (status == -1) {
      kill(pid, SIGKILL);
      waitFor(pid, std::chrono::seconds(5));
    }
    EXPECT_EQ(status, 0);
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel

// The X11 platform behind the UI's window interface: a connection of its own
// opened with the first window and closed after the last (also when an event
// of its own pump destroys that window), events reaching the windows through
// the main loop's watch of the connection and, for those Xlib queued while
// waiting for a reply or flushing (the platform's, a window's, its cursor's
// or presenter's), through a posted pump; the screen and its work area;
// the clipboard; watches refused without a main loop.

#include "Platform/CX11UIPlatform.h"

#include "Core/System/CMainLoop.h"
#include "Platform/CPollMainLoop.h"
#include "Platform/CX11Clipboard.h"
#include "Platform/CX11Window.h"

#include "Support/CScriptedMainLoop.h"
#include "Support/CX11ClipboardTestLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

// After GoogleTest: Xlib's macros (None, Bool ...) would break its headers.
#include "Support/CX11FlushTrap.h"
#include "Support/CX11TestDisplay.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

namespace kel {
namespace {

using Kind = CNativeEvent::Kind;

// Records the kinds of events and counts button releases; runs onPaint for a
// paint; destroys the window given on a close.
class CKindRecordingSink : public CNativeEventSink {
public:
  void handleNativeEvent(CUIPlatformWindow&, const CNativeEvent& event) override {
    kinds.push_back(event.kind);
    if (event.kind == Kind::mouseButton && !event.isPress)
      ++releases;
    if (event.kind == Kind::paint) {
      paints.push_back({event.areaX, event.areaY, event.areaWidth, event.areaHeight});
      if (onPaint)
        onPaint();
    }
    if (event.kind == Kind::close && closing != nullptr)
      closing->reset();
  }
  bool saw(Kind kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

  std::vector<Kind> kinds;
  std::vector<std::array<int, 4>> paints;
  int releases = 0;
  std::function<void()> onPaint;
  std::unique_ptr<CUIPlatformWindow>* closing = nullptr;
};

TEST(CX11UIPlatformTest, EventsReachTheWindowsThroughTheMainLoop) {
  REQUIRE_DISPLAY();
  // Another client sends the events, as the server and other programs do.
  Display* other = test::openTestDisplay();
  ASSERT_NE(other, nullptr);
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  {
    CX11UIPlatform platform;
    EXPECT_EQ(platform.getDisplay(), nullptr); // no connection before the first window
    std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
    CKindRecordingSink sink;
    window->setSink(&sink);
    ASSERT_TRUE(window->create(0, 0, 0, 100, 100));
    ASSERT_NE(platform.getDisplay(), nullptr);
    EXPECT_EQ(platform.getWatchError(), 0);
    EXPECT_EQ(loop.getWatchCount(), 1);
    const Window id = static_cast<Window>(window->getNativeId());
    auto send = [&](XEvent event) {
      event.xany.window = id;
      XSendEvent(other, id, False, 0, &event); // to the window's own client
      XSync(other, False);
    };
    auto stepUntilSeen = [&](Kind kind) {
      for (int i = 0; i < 500 && !sink.saw(kind); ++i)
        loop.runOnce(10);
      return sink.saw(kind);
    };

    // The server exposes the new window; the watch hands the event over.
    EXPECT_TRUE(stepUntilSeen(Kind::paint));
    XEvent press{};
    press.type = ButtonPress;
    press.xbutton.button = 1;
    send(press);
    EXPECT_TRUE(stepUntilSeen(Kind::mouseButton));

    // A key that arrives while the platform waits for a reply is read into
    // Xlib's queue, where the watch cannot see it: the posted pump delivers it.
    XEvent key{};
    key.type = KeyPress;
    key.xkey.keycode = XKeysymToKeycode(other, XStringToKeysym("a"));
    send(key);
    f64 x = 0.0;
    f64 y = 0.0;
    ASSERT_TRUE(window->getScreenOrigin(x, y));
    EXPECT_TRUE(stepUntilSeen(Kind::keyPress));
    // The same for one read while the presenter waits for its puts.
    sink.kinds.clear();
    XEvent release{};
    release.type = KeyRelease;
    release.xkey.keycode = key.xkey.keycode;
    send(release);
    ASSERT_NE(window->getPresenter(), nullptr);
    window->getPresenter()->finish();
    EXPECT_TRUE(stepUntilSeen(Kind::keyRelease));
    // An invalidation's paint comes from the posted pump, with the events
    // that wait by then, at once and not when something next arrives on the
    // socket (a frame used to wait in Xlib's queue for later input).
    sink.kinds.clear();
    send(key);
    window->invalidate({1, 2, 30, 40});
    loop.runOnce(0);
    EXPECT_EQ(sink.kinds, (std::vector<Kind>{Kind::keyPress, Kind::paint}));

    // The window manager's close, whose sink destroys the last window inside
    // the pump: the connection closes once the pump is done with it.
    sink.closing = &window;
    XEvent close{};
    close.type = ClientMessage;
    close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
    send(close);
    EXPECT_TRUE(stepUntilSeen(Kind::close));
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(platform.getDisplay(), nullptr);
    EXPECT_EQ(loop.getWatchCount(), 0);
  }
  CMainLoop::setMain(nullptr);
  XCloseDisplay(other);
}

// libX11 on XCB reads what has arrived into Xlib's queue while it flushes,
// where the connection's watch no longer sees it. A button release (the end
// of a knob drag) that arrives just before one of the editor's flushes, in a
// paint after the pump's last read or in a call outside any pump, is still
// handed on without further socket activity: a pump is posted. A flush that
// reads nothing in posts none (an idle editor must not wake).
TEST(CX11UIPlatformTest, AnEventAFlushReadsInIsHandedOnByAPostedPump) {
  REQUIRE_DISPLAY();
  Display* other = test::openTestDisplay();
  ASSERT_NE(other, nullptr);
  // It watches no descriptor: only a posted pump hands an event on.
  test::CScriptedMainLoop loop;
  CMainLoop::setMain(&loop);
  {
    CX11UIPlatform platform;
    std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
    CKindRecordingSink sink;
    window->setSink(&sink);
    ASSERT_TRUE(window->create(0, 0, 0, 64, 48));
    Display* display = platform.getDisplay();
    const Window id = static_cast<Window>(window->getNativeId());
    CUIPlatformPresenter* presenter = window->getPresenter();
    CUIPlatformCursor* cursor = window->getCursor();
    ASSERT_NE(presenter, nullptr);
    ASSERT_NE(cursor, nullptr);
    while (sink.paints.empty()) // shown, so that invalidations paint at once
      ASSERT_EQ(platform.pumpEvents(true, 1), 1);
    // Whatever the requests so far brought is read and handed on.
    auto settle = [&] {
      XSync(display, False);
      while (platform.pump() > 0) {
      }
      loop.runPosted();
    };
    const std::vector<u8> pixels(16 * 16 * 4, 0x80);
    auto put = [&] { presenter->present(pixels.data(), 16 * 4, {0, 0, 16, 16}, {4, 4, 16, 16}); };

    settle();
    put();
    window->setTitle(CString("quiet"));
    EXPECT_EQ(loop.runPosted(), 0) << "flushes that read nothing in posted a pump";

    auto releaseArrives = [&](Display* flushing) {
      EXPECT_EQ(flushing, display);
      XEvent release{};
      release.type = ButtonRelease;
      release.xbutton.button = 1;
      release.xany.window = id;
      XSendEvent(other, id, False, 0, &release);
      XSync(other, False);
      // On its way: the flush is to find it on the socket.
      pollfd socket{ConnectionNumber(flushing), POLLIN, 0};
      EXPECT_EQ(poll(&socket, 1, 30000), 1);
    };
    // The handler runs in a paint of the pump, after the pump's last read.
    auto inAPaint = [&](std::function<void()> handler) {
      return [&, handler] {
        sink.onPaint = handler;
        window->invalidate({0, 0, 8, 8});
        loop.runPosted();
        sink.onPaint = nullptr;
      };
    };
    const struct {
      const char* flusher;
      std::function<void()> act;
    } cases[] = {
        {"a paint's put", inAPaint(put)},
        {"a paint handler's own flush", inAPaint([&] { XFlush(display); })},
        {"a put outside a pump", put},
        {"a batch's end",
         [&] {
           presenter->beginBatch();
           put();
           put();
           presenter->endBatch();
         }},
        {"setTitle", [&] { window->setTitle(CString("title")); }},
        {"setVisible", [&] { window->setVisible(true); }},
        {"moveTo", [&] { window->moveTo(8, 6); }},
        {"resize", [&] { window->resize(72, 50); }},
        {"takeKeyboard", [&] { window->takeKeyboard(); }},
        {"hiding the cursor", [&] { cursor->setCursorHidden(true); }},
        {"showing the cursor", [&] { cursor->setCursorHidden(false); }},
        {"warping the pointer", [&] { cursor->warpPointer(300, 200); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.flusher);
      settle();
      sink.releases = 0;
      {
        test::CX11FlushTrap trap(test::CX11FlushTrap::On::armingThread, releaseArrives);
        c.act();
        ASSERT_TRUE(test::CX11FlushTrap::isSprung()) << "nothing flushed";
      }
      loop.runPosted();
      EXPECT_EQ(sink.releases, 1);
    }
    window.reset();
    loop.runPosted();
  }
  CMainLoop::setMain(nullptr);
  XCloseDisplay(other);
}

TEST(CX11UIPlatformTest, WithoutAMainLoopWindowsWorkButNothingIsWatched) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
    ASSERT_TRUE(window->create(0, 10, 10, 50, 50));
    EXPECT_EQ(platform.getWatchError(), ENXIO);
    u32 id = 7;
    const CUIPlatform::WatchProc ignore = [](void*) {};
    EXPECT_EQ(platform.watchDescriptor(0, ignore, nullptr, id), ENXIO);
    EXPECT_EQ(id, CUIPlatform::kNoWatch);
    window.reset();
    EXPECT_EQ(platform.getDisplay(), display); // the caller's connection stays open
  }
  XCloseDisplay(display);
}

// The nested event loop reads only this connection: the rectangles
// invalidated since the last pump come back as one paint of them all, after
// the events waiting then, a wait blocks until something is there, and no
// more events are handed out than asked for.
TEST(CX11UIPlatformTest, TheNestedPumpHandsOutInvalidatedRectanglesAsPaints) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    EXPECT_EQ(platform.pumpEvents(true, 5), 0); // no window: nothing to wait for
    std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
    CKindRecordingSink sink;
    window->setSink(&sink);
    ASSERT_TRUE(window->create(0, 10, 10, 80, 60));
    // The window's first paint, once it is shown; then whatever else waits.
    while (sink.paints.empty())
      ASSERT_EQ(platform.pumpEvents(true, 1), 1);
    XSync(display, False);
    while (platform.pumpEvents(false, 1000) > 0) {
    }
    sink.kinds.clear();
    sink.paints.clear();
    window->invalidate({0, 0, 0, 10}); // empty: nothing comes of it
    window->invalidate({5, 6, 20, 10});
    window->invalidate({30, 8, 20, 10});
    EXPECT_EQ(platform.pumpEvents(true, 1), 1);
    EXPECT_EQ(sink.kinds, std::vector<Kind>{Kind::paint});
    EXPECT_EQ(sink.paints, (std::vector<std::array<int, 4>>{{5, 6, 45, 12}}));
    sink.kinds.clear();
    XEvent press{};
    press.type = ButtonPress;
    press.xbutton.button = 1;
    press.xany.window = static_cast<Window>(window->getNativeId());
    XSendEvent(display, press.xany.window, False, 0, &press);
    XSync(display, False);
    window->invalidate({1, 1, 4, 4});
    EXPECT_EQ(platform.pumpEvents(true, 1), 1);
    EXPECT_EQ(sink.kinds, std::vector<Kind>{Kind::mouseButton});
    EXPECT_EQ(platform.pumpEvents(false, 5), 1);
    EXPECT_EQ(sink.kinds, (std::vector<Kind>{Kind::mouseButton, Kind::paint}));
    EXPECT_EQ(platform.pumpEvents(false, 5), 0);

    auto* x11 = static_cast<CX11Window*>(window.get());
    EXPECT_EQ(x11->getBackingScale(), 1.0);
    for (const auto& [given, taken] : {std::pair{1.5, 1.5}, std::pair{0.0, 1.0}, std::pair{0.005, 1.0}}) {
      x11->setBackingScale(given);
      EXPECT_EQ(x11->getBackingScale(), taken) << given;
    }
  }
  XCloseDisplay(display);
}

// Two monitors side by side (the second one shorter and lower) under one
// desktop work area: each keeps its own part of it.
TEST(CX11UIPlatformTest, EachMonitorHasItsPartOfTheWorkArea) {
  const std::vector<CUIPlatformRect> monitors{{0, 0, 1920, 1080}, {1920, 200, 1280, 800}, {0, 0, 0, 0}};
  using Rects = std::vector<CUIPlatformRect>;
  const CUIPlatformRect panels{0, 32, 3200, 1000}; // a top panel, a bottom dock on the first monitor
  const CUIPlatformRect elsewhere{5000, 0, 100, 100};
  const struct {
    const CUIPlatformRect* area;
    Rects want;
  } cases[] = {
      {nullptr, {{0, 0, 1920, 1080}, {1920, 200, 1280, 800}}},
      {&panels, {{0, 32, 1920, 1000}, {1920, 200, 1280, 800}}},
      {&elsewhere, {{0, 0, 1920, 1080}, {1920, 200, 1280, 800}}}, // an area that misses: the whole monitor
  };
  for (const auto& c : cases) {
    std::vector<CUIPlatformScreen> screens;
    CX11UIPlatform::composeScreens(monitors, c.area, screens);
    ASSERT_EQ(screens.size(), c.want.size()); // the empty monitor is dropped
    for (std::size_t i = 0; i < screens.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(screens[i].frame.x, monitors[i].x);
      EXPECT_EQ(screens[i].frame.width, monitors[i].width);
      const CUIPlatformRect& got = screens[i].workArea;
      EXPECT_EQ(got.x, c.want[i].x);
      EXPECT_EQ(got.y, c.want[i].y);
      EXPECT_EQ(got.width, c.want[i].width);
      EXPECT_EQ(got.height, c.want[i].height);
    }
  }
}

// A monitor added through XRandR is a screen of its own, with its part of
// the desktop's work area; removed, the screen goes with it.
TEST(CX11UIPlatformTest, XRandRMonitorsAreTheScreens) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  const i32 width = DisplayWidth(display, DefaultScreen(display));
  const i32 height = DisplayHeight(display, DefaultScreen(display));
  const Window root = DefaultRootWindow(display);
  XRRMonitorInfo* added = XRRAllocateMonitor(display, 0);
  ASSERT_NE(added, nullptr);
  added->name = XInternAtom(display, "kel-test-right", False);
  added->x = width / 2;
  added->y = 0;
  added->width = width - width / 2;
  added->height = height;
  added->mwidth = 100;
  added->mheight = 100;
  XRRSetMonitor(display, root, added);
  const Atom workArea = XInternAtom(display, "_NET_WORKAREA", False);
  long area[4] = {0, 30, width, height - 30};
  XChangeProperty(display, root, workArea, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(area),
                  4);
  XSync(display, False);
  {
    CX11UIPlatform platform(display);
    ASSERT_EQ(platform.getScreenCount(), 2);
    bool found = false;
    for (i32 i = 0; i < 2; ++i) {
      CUIPlatformScreen screen;
      ASSERT_TRUE(platform.getScreen(i, screen));
      if (screen.frame.x != width / 2)
        continue;
      found = true;
      EXPECT_EQ(screen.frame.width, width - width / 2);
      EXPECT_EQ(screen.workArea.x, width / 2);
      EXPECT_EQ(screen.workArea.y, 30);
      EXPECT_EQ(screen.workArea.width, width - width / 2);
      EXPECT_EQ(screen.workArea.height, height - 30);
    }
    EXPECT_TRUE(found);
    XRRDeleteMonitor(display, root, added->name);
    XDeleteProperty(display, root, workArea);
    XSync(display, False);
    EXPECT_EQ(platform.getScreenCount(), 1);
  }
  XRRFreeMonitors(added);
  XCloseDisplay(display);
}

TEST(CX11UIPlatformTest, TheScreenIsTheDisplayAndItsWorkAreaTheWindowManagers) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  const i32 width = DisplayWidth(display, DefaultScreen(display));
  const i32 height = DisplayHeight(display, DefaultScreen(display));
  const Window root = DefaultRootWindow(display);
  const Atom workArea = XInternAtom(display, "_NET_WORKAREA", False);
  const Atom currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  auto declare = [&](std::vector<long> areas, long desktop) {
    XChangeProperty(display, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(areas.data()), static_cast<int>(areas.size()));
    XChangeProperty(display, root, currentDesktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desktop), 1);
    XSync(display, False);
  };
  auto expectWorkArea = [](CX11UIPlatform& platform, CUIPlatformRect frame, CUIPlatformRect area) {
    ASSERT_EQ(platform.getScreenCount(), 1);
    CUIPlatformScreen screen;
    ASSERT_TRUE(platform.getScreen(0, screen));
    EXPECT_FALSE(platform.getScreen(1, screen));
    const CUIPlatformRect* got[] = {&screen.frame, &screen.workArea};
    const CUIPlatformRect* want[] = {&frame, &area};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i]->x, want[i]->x) << i;
      EXPECT_EQ(got[i]->y, want[i]->y) << i;
      EXPECT_EQ(got[i]->width, want[i]->width) << i;
      EXPECT_EQ(got[i]->height, want[i]->height) << i;
    }
  };
  const CUIPlatformRect whole{0, 0, width, height};
  {
    // No connection of its own yet: one is opened for the question.
    CX11UIPlatform platform;
    expectWorkArea(platform, whole, whole);
    EXPECT_EQ(platform.getDisplay(), nullptr);
  }
  {
    CX11UIPlatform platform(display);
    // The current desktop's area, and within the screen.
    declare({0, 0, width, height, 0, 30, width, height - 70}, 1);
    expectWorkArea(platform, whole, {0, 30, width, height - 70});
    declare({-10, 30, width + 100, 50}, 0);
    expectWorkArea(platform, whole, {0, 30, width, 50});
    // A desktop the list does not reach counts as the first.
    declare({0, 20, width, height - 20}, 5);
    expectWorkArea(platform, whole, {0, 20, width, height - 20});
    XDeleteProperty(display, root, workArea);
    XDeleteProperty(display, root, currentDesktop);
    XSync(display, False);
    expectWorkArea(platform, whole, whole);
  }
  XCloseDisplay(display);
}

TEST(CX11UIPlatformThreads, TheClipboardIsTheSystemsClipboard) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  CX11UIPlatform platform;
  const CString text = CString::fromUTF8("Gr\xC3\xBC\xC3\x9F"
                                         "e \xE2\x9C\x93");
  platform.setClipboardText(text);
  EXPECT_TRUE(CX11Clipboard::isServing());
  CString read("stale");
  platform.getClipboardText(read);
  EXPECT_EQ(read, text);
  CX11Clipboard::stopServing();
}

} // namespace
} // namespace kel

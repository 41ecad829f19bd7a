// The X11 native window: events turned into the window's native events
// (buttons, wheel, extra buttons, double clicks, modifiers, keys, close), the
// warp's motion swallowed, the keyboard focus taken and files dropped by a
// drag source on a second connection, on the X server.

#include "Platform/CX11Window.h"

#include "Platform/CX11DropTarget.h"
#include "Platform/CX11UIPlatform.h"

#include "Support/CX11ClipboardTestLock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// After GoogleTest: Xlib's macros (None, Bool ...) would break its headers.
#include "Support/CX11TestDisplay.h"
#include "Support/CX11Pixels.h"

#include <X11/Xatom.h>

#include <unistd.h>

namespace kel {
namespace {

using Kind = CNativeEvent::Kind;

XEvent button(int type, unsigned int which, unsigned int state, Time time, int x, int y) {
  XEvent event{};
  event.type = type;
  event.xbutton.button = which;
  event.xbutton.state = state;
  event.xbutton.time = time;
  event.xbutton.x_root = x;
  event.xbutton.y_root = y;
  event.xbutton.x = x - 10;
  event.xbutton.y = y - 10;
  return event;
}

TEST(CX11WindowTranslateTest, ButtonsWheelExtraButtonsAndModifiers) {
  CX11Window window; // translation needs no server
  struct Case {
    XEvent event;
    Kind kind;
    bool l, r, shift, ctrl, alt;
    int which;
    f64 wheelX, wheelY;
  };
  const Case cases[] = {
      {button(ButtonPress, 1, ShiftMask, 1, 50, 60), Kind::mouseButton, true, false, true, false, false, 1, 0,
       0},
      {button(ButtonRelease, 1, Button1Mask | ControlMask, 2, 50, 60), Kind::mouseButton, false, false, false,
       true, false, 1, 0, 0},
      {button(ButtonPress, 3, Button1Mask | Mod1Mask, 3, 50, 60), Kind::mouseButton, true, true, false, false,
       true, 3, 0, 0},
      {button(ButtonPress, 4, 0, 4, 50, 60), Kind::mouseWheel, false, false, false, false, false, 0, 0, 1},
      {button(ButtonPress, 5, 0, 5, 50, 60), Kind::mouseWheel, false, false, false, false, false, 0, 0, -1},
      {button(ButtonPress, 6, 0, 6, 50, 60), Kind::mouseWheel, false, false, false, false, false, 0, -1, 0},
      {button(ButtonPress, 7, 0, 7, 50, 60), Kind::mouseWheel, false, false, false, false, false, 0, 1, 0},
      {button(ButtonRelease, 4, 0, 8, 50, 60), Kind::none, false, false, false, false, false, 0, 0, 0},
      {button(ButtonPress, 8, 0, 9, 50, 60), Kind::mouseXbutton, false, false, false, false, false, 1, 0, 0},
      {button(ButtonRelease, 9, 0, 10, 50, 60), Kind::mouseXbutton, false, false, false, false, false, 2, 0,
       0},
  };
  int row = 0;
  for (const Case& c : cases) {
    const CNativeEvent e = window.translate(c.event);
    EXPECT_EQ(e.kind, c.kind) << row;
    if (c.kind != Kind::none) {
      EXPECT_EQ(e.pointer.isButtonL, c.l) << row;
      EXPECT_EQ(e.pointer.isButtonR, c.r) << row;
      EXPECT_EQ(e.pointer.isShift, c.shift) << row;
      EXPECT_EQ(e.pointer.isCtrl, c.ctrl) << row;
      EXPECT_EQ(e.pointer.isAlt, c.alt) << row;
      EXPECT_EQ(e.button, c.which) << row;
      EXPECT_EQ(e.wheelX, c.wheelX) << row;
      EXPECT_EQ(e.wheelY, c.wheelY) << row;
      EXPECT_EQ(e.pointer.x, 50.0) << row; // screen points
      EXPECT_EQ(e.windowX, 40.0) << row;
    }
    ++row;
  }
}

TEST(CX11WindowTranslateTest, ASecondPressCloseInTimeAndPlaceIsADoubleClick) {
  CX11Window window;
  auto doubled = [&](unsigned int which, Time time, int x) {
    return window.translate(button(ButtonPress, which, 0, time, x, 100)).isDoubleClick;
  };
  EXPECT_FALSE(doubled(1, 1000, 100));
  EXPECT_TRUE(doubled(1, 1000 + CX11Window::kDoubleClickMs, 100 + CX11Window::kDoubleClickDistance));
  EXPECT_FALSE(doubled(1, 1500, 100));                                  // a third press starts a new pair
  EXPECT_FALSE(doubled(1, 1500 + CX11Window::kDoubleClickMs + 1, 100)); // too late
  EXPECT_FALSE(doubled(3, 2000, 100));                                  // another button
  EXPECT_FALSE(doubled(1, 2100, 100 + CX11Window::kDoubleClickDistance + 1)); // too far
}

// Records the native events of a window.
class CRecordingSink : public CNativeEventSink {
public:
  void handleNativeEvent(CUIPlatformWindow&, const CNativeEvent& event) override { events.push_back(event); }
  std::vector<CNativeEvent> events;
};

class CX11WindowTest : public testing::Test {
protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    display_ = test::openTestDisplay();
    ASSERT_NE(display_, nullptr);
    platform_ = std::make_unique<CX11UIPlatform>(display_);
  }
  void TearDown() override {
    platform_.reset();
    if (display_ != nullptr)
      XCloseDisplay(display_);
  }
  // Sends a synthetic event to the window and reads what arrives.
  void send(CX11Window& window, XEvent event) {
    event.xany.window = window.getWindow();
    event.xany.display = display_;
    XSendEvent(display_, window.getWindow(), False, 0, &event);
    XSync(display_, False);
    CX11Window::pumpEvents(display_);
  }

  Display* display_ = nullptr;
  std::unique_ptr<CX11UIPlatform> platform_;
};

TEST_F(CX11WindowTest, EventsReachTheSinkAndTheWarpMotionDoesNot) {
  CX11Window window(platform_.get());
  CRecordingSink sink;
  ASSERT_TRUE(window.create(0, 0, 0, 200, 200));
  EXPECT_FALSE(window.create(0, 0, 0, 200, 200)); // made already
  EXPECT_TRUE(window.isPopup());
  EXPECT_EQ(CX11Window::find(display_, window.getWindow()), &window);
  window.setSink(&sink);
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  sink.events.clear();

  // A warp into the window moves the pointer there; its motion is not reported.
  window.getCursor()->warpPointer(50.0, 60.0);
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  for (const CNativeEvent& e : sink.events)
    EXPECT_NE(e.kind, Kind::mouseMove);
  sink.events.clear();

  XEvent motion{};
  motion.type = MotionNotify;
  motion.xmotion.x_root = 70;
  motion.xmotion.y_root = 80;
  motion.xmotion.state = ControlMask;
  send(window, motion);
  XEvent key{};
  key.type = KeyPress;
  key.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym("a"));
  key.xkey.state = ShiftMask;
  send(window, key);
  XEvent close{};
  close.type = ClientMessage;
  close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  send(window, close);
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(sink.events[0].kind, Kind::mouseMove);
  EXPECT_EQ(sink.events[0].pointer.x, 70.0);
  EXPECT_TRUE(sink.events[0].pointer.isCtrl);
  EXPECT_EQ(sink.events[1].kind, Kind::keyPress);
  EXPECT_EQ(sink.events[1].keySym, static_cast<std::uint32_t>(XStringToKeysym("A")));
  EXPECT_EQ(std::string(sink.events[1].text), "A");
  EXPECT_EQ(sink.events[1].keyCode, 'A'); // translated by the platform
  EXPECT_EQ(sink.events[2].kind, Kind::close);

  window.destroy();
  EXPECT_EQ(CX11Window::find(display_, window.getWindow()), nullptr);
  EXPECT_FALSE(window.isCreated());
}

// An endless drag shifts the pointer while the server still holds a motion
// from before the shift: that motion comes shifted too (no jump back across
// the screen), and the movement it stands for is kept by the pointer. The
// shift goes through the cursor of another window of the display, as when
// the window tree's cursor belongs to its first window.
TEST_F(CX11WindowTest, AMotionFromBeforeAShiftComesShifted) {
  CX11Window window(platform_.get());
  CX11Window other(platform_.get());
  CRecordingSink sink;
  ASSERT_TRUE(window.create(0, 0, 0, 200, 200));
  ASSERT_TRUE(other.create(0, 300, 0, 50, 50));
  window.setSink(&sink);
  const Window root = DefaultRootWindow(display_);
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 150, 100);
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  sink.events.clear();

  // The user moves on to 170 before the program, having seen 150, shifts
  // the pointer by -100; the motion to 170 is read only after the shift.
  XWarpPointer(display_, None, root, 0, 0, 0, 0, 170, 100);
  XSync(display_, False);
  other.getCursor()->shiftPointer(150.0, 100.0, 50.0, 100.0);
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  std::vector<f64> seen;
  for (const CNativeEvent& e : sink.events) {
    if (e.kind == Kind::mouseMove) {
      seen.push_back(e.pointer.x);
      EXPECT_EQ(e.windowX, e.pointer.x);
    }
  }
  ASSERT_FALSE(seen.empty());
  for (const f64 x : seen)
    EXPECT_EQ(x, 70.0) << "a motion read against the wrong side of the shift";
  CPointerState pointer;
  ASSERT_TRUE(window.getCursor()->queryPointer(pointer));
  EXPECT_EQ(pointer.x, 70.0);
  EXPECT_EQ(pointer.y, 100.0);
  other.destroy();
  window.destroy();
}

TEST_F(CX11WindowTest, AnEmbeddedWindowTakesTheKeyboard) {
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, 0, 0);
  XMapWindow(display_, host);
  CX11Window window(platform_.get());
  ASSERT_TRUE(window.create(host, 10, 20, 100, 100));
  EXPECT_FALSE(window.isPopup());
  XSync(display_, False);
  f64 x = 0.0;
  f64 y = 0.0;
  ASSERT_TRUE(window.getScreenOrigin(x, y));
  EXPECT_EQ(x, 10.0);
  EXPECT_EQ(y, 20.0);
  window.takeKeyboard();
  XSync(display_, False);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  EXPECT_EQ(focus, window.getWindow());
  window.destroy();
  window.takeKeyboard(); // nothing without a window
  XDestroyWindow(display_, host);
  XSync(display_, False);
}

// The keyboard goes back to the window that had it, once, while this window
// still holds it; a focus moved on meanwhile stays, and a window that has gone
// meanwhile is left alone without an error.
TEST_F(CX11WindowTest, TheKeyboardGoesBackToTheWindowThatHadIt) {
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, 0, 0);
  Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 400, 0, 100, 100, 0, 0, 0);
  XMapWindow(display_, host);
  XMapWindow(display_, other);
  CX11Window window(platform_.get());
  ASSERT_TRUE(window.create(host, 0, 0, 100, 100));
  const auto focusNow = [&] {
    XSync(display_, False);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  };
  const auto focusOn = [&](Window target) {
    XSetInputFocus(display_, target, RevertToParent, CurrentTime);
    XSync(display_, False);
  };

  focusOn(other);
  window.takeKeyboard();
  window.takeKeyboard(); // again while holding it: still gives back to the first
  EXPECT_EQ(focusNow(), window.getWindow());
  window.giveBackKeyboard();
  EXPECT_EQ(focusNow(), other);
  focusOn(host);
  window.giveBackKeyboard(); // nothing remembered any more
  EXPECT_EQ(focusNow(), host);

  focusOn(other);
  window.takeKeyboard();
  focusOn(host);
  window.giveBackKeyboard();
  EXPECT_EQ(focusNow(), host);

  focusOn(other);
  window.takeKeyboard();
  XDestroyWindow(display_, other);
  XSync(display_, False);
  window.giveBackKeyboard();
  EXPECT_EQ(focusNow(), window.getWindow());

  window.destroy();
  window.giveBackKeyboard(); // nothing without a window
  XDestroyWindow(display_, host);
  XSync(display_, False);
}

// An invalidated area keeps what the window showed until the repaint the
// Expose asks for: the server does not clear it to a background first.
TEST_F(CX11WindowTest, AnInvalidatedAreaKeepsItsPixelsAndAsksForAPaint) {
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 120, 120, 0, 0, 0);
  XMapWindow(display_, host);
  CX11Window window(platform_.get());
  CRecordingSink sink;
  ASSERT_TRUE(window.create(host, 0, 0, 100, 100));
  window.setSink(&sink);
  XMapWindow(display_, window.getWindow());
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  CUIPlatformPresenter* presenter = window.getPresenter();
  ASSERT_NE(presenter, nullptr);
  const std::vector<u32> green(100 * 100, 0xFF00C000u);
  presenter->present(reinterpret_cast<const u8*>(green.data()), 400, {0, 0, 100, 100}, {0, 0, 100, 100});
  const std::vector<u32> shown = test::readX11Pixels(display_, window.getWindow(), 10, 10, 40, 40);
  ASSERT_EQ(shown.size(), 1600u);
  sink.events.clear();

  window.invalidate({10, 10, 40, 40});
  EXPECT_EQ(test::readX11Pixels(display_, window.getWindow(), 10, 10, 40, 40), shown);
  CX11Window::pumpEvents(display_);
  bool painted = false;
  for (const CNativeEvent& e : sink.events)
    painted = painted || (e.kind == Kind::paint && e.areaX == 10 && e.areaY == 10 && e.areaWidth == 40 &&
                          e.isInvalidation);
  EXPECT_TRUE(painted);
  // Pixels the server lost (a window over it goes) come as a paint of another kind.
  const Window cover = XCreateSimpleWindow(display_, host, 20, 20, 30, 30, 0, 0, 0);
  XMapWindow(display_, cover);
  XSync(display_, False);
  XDestroyWindow(display_, cover);
  XSync(display_, False);
  sink.events.clear();
  CX11Window::pumpEvents(display_);
  bool exposed = false;
  for (const CNativeEvent& e : sink.events)
    exposed = exposed || (e.kind == Kind::paint && !e.isInvalidation && e.areaX <= 20 && e.areaY <= 20);
  EXPECT_TRUE(exposed);
  window.destroy();
  XDestroyWindow(display_, host);
  XSync(display_, False);
}

// A put shows each bitmap pixel's red, green and blue where the visual keeps
// them, whatever the alpha byte, for rows of any width and any source offset
// (the usual visual's rows go four pixels at a time, the rest one by one).
TEST_F(CX11WindowTest, APutShowsTheBitmapsColoursForAnyWidthAndOffset) {
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
  XMapWindow(display_, host);
  CX11Window window(platform_.get());
  ASSERT_TRUE(window.create(host, 0, 0, 64, 64));
  XMapWindow(display_, window.getWindow());
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  CUIPlatformPresenter* presenter = window.getPresenter();
  ASSERT_NE(presenter, nullptr);
  constexpr int kSide = 24;
  std::vector<u32> bitmap(kSide * kSide);
  u32 seed = 12345;
  for (u32& p : bitmap) {
    seed = seed * 1664525u + 1013904223u;
    p = seed;
  }
  struct Case {
    int sourceX, sourceY, width, height, x, y;
  };
  for (const Case& c : {Case{0, 0, 1, 2, 0, 0}, Case{1, 0, 3, 3, 5, 0}, Case{2, 3, 4, 2, 10, 5}, Case{3, 1, 5, 4, 20, 9},
                        Case{5, 7, 13, 6, 30, 14}, Case{0, 0, kSide, kSide, 0, 24}}) {
    presenter->present(reinterpret_cast<const u8*>(bitmap.data()), kSide * 4,
                       {c.sourceX, c.sourceY, c.width, c.height}, {c.x, c.y, c.width, c.height});
    const std::vector<u32> shown =
        test::readX11Pixels(display_, window.getWindow(), c.x, c.y, c.width, c.height, test::EShotRed::LowByte);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.width * c.height));
    for (int row = 0; row < c.height; ++row)
      for (int column = 0; column < c.width; ++column)
        ASSERT_EQ(shown[static_cast<std::size_t>(row * c.width + column)],
                  bitmap[static_cast<std::size_t>((c.sourceY + row) * kSide + c.sourceX + column)] & 0xFFFFFFu)
            << c.width << "x" << c.height << " at column " << column << " row " << row;
  }
  window.destroy();
  XDestroyWindow(display_, host);
  XSync(display_, False);
}

// The window manager reads a window's role from its properties: the EWMH
// type, ABOVE (and MODAL), WM_TRANSIENT_FOR the owner's top-level window
// (here the host window an editor is embedded in) and override-redirect for
// the windows the program places alone, which take the keyboard at once.
TEST_F(CX11WindowTest, AWindowOfItsOwnTellsTheWindowManagerItsRole) {
  using RoleKind = CNativeWindowRole::Kind;
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, 0, 0);
  XMapWindow(display_, host);
  CX11Window editor(platform_.get());
  ASSERT_TRUE(editor.create(host, 10, 20, 100, 100));
  auto atomName = [&](Atom atom) {
    char* name = atom != None ? XGetAtomName(display_, atom) : nullptr;
    std::string text = name != nullptr ? name : "";
    if (name != nullptr)
      XFree(name);
    return text;
  };
  auto atoms = [&](Window window, const char* property) {
    std::string text;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 16, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* items = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i)
        text += (i > 0 ? " " : "") + atomName(items[i]);
      XFree(data);
    }
    return text;
  };
  const struct {
    RoleKind kind;
    const char* type;
    const char* state;
    bool transient, overrideRedirect;
  } cases[] = {
      {RoleKind::main, "_NET_WM_WINDOW_TYPE_NORMAL", "", false, false},
      {RoleKind::floating, "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE_ABOVE", true, false},
      {RoleKind::modal, "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE_ABOVE _NET_WM_STATE_MODAL", true, false},
      {RoleKind::popup, "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE_ABOVE", true, true},
      {RoleKind::helper, "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_STATE_ABOVE", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    editor.takeKeyboard();
    CX11Window window(platform_.get());
    CNativeWindowRole role;
    role.kind = c.kind;
    role.owner = c.kind == RoleKind::main ? 0 : editor.getNativeId();
    ASSERT_TRUE(window.create(0, 400, 50, 120, 80, role));
    XSync(display_, False);
    EXPECT_EQ(atoms(window.getWindow(), "_NET_WM_WINDOW_TYPE"), c.type);
    EXPECT_EQ(atoms(window.getWindow(), "_NET_WM_STATE"), c.state);
    {
      // The process it belongs to, which hosts and window managers read.
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      ASSERT_EQ(XGetWindowProperty(display_, window.getWindow(), XInternAtom(display_, "_NET_WM_PID", False), 0, 1,
                                   False, XA_CARDINAL, &type, &format, &items, &after, &data),
                Success);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(items, 1u);
      EXPECT_EQ(*reinterpret_cast<const long*>(data), static_cast<long>(getpid()));
      XFree(data);
    }
    Window owner = None;
    XGetTransientForHint(display_, window.getWindow(), &owner);
    EXPECT_EQ(owner, c.transient ? host : None);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display_, window.getWindow(), &attributes), 0);
    EXPECT_EQ(attributes.override_redirect != 0, c.overrideRedirect);
    EXPECT_EQ(window.isOverrideRedirect(), c.overrideRedirect);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    EXPECT_EQ(focus, c.overrideRedirect ? window.getWindow() : editor.getWindow());
  }
  editor.destroy();
  XDestroyWindow(display_, host);
  XSync(display_, False);
}

// A drag source on a connection of its own: offers text/uri-list (or only
// a type the window does not take) and answers the selection request.
class CDragSource {
public:
  CDragSource(std::string uriList, bool offersUriList) : list_(std::move(uriList)), offers_(offersUriList) {
    display = test::openTestDisplay();
    if (display == nullptr)
      return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSetSelectionOwner(display, atom("XdndSelection"), window, CurrentTime);
    XSync(display, False);
  }
  ~CDragSource() {
    if (display == nullptr)
      return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }
  void message(Window target, const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(window);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
  }
  // Serves the selection and records the target's replies.
  void serve() {
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == ClientMessage) {
        char* name = XGetAtomName(display, event.xclient.message_type);
        replies.push_back(name != nullptr ? name : "");
        if (name != nullptr)
          XFree(name);
        accepted.push_back(event.xclient.data.l[1] & 1);
      } else if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& r = event.xselectionrequest;
        XChangeProperty(display, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list_.data()), static_cast<int>(list_.size()));
        XEvent notify{};
        notify.xselection.type = SelectionNotify;
        notify.xselection.requestor = r.requestor;
        notify.xselection.selection = r.selection;
        notify.xselection.target = r.target;
        notify.xselection.property = r.property;
        notify.xselection.time = r.time;
        XSendEvent(display, r.requestor, False, NoEventMask, &notify);
        XSync(display, False);
      }
    }
  }
  void drag(Window target, int x, int y, const std::function<void()>& step) {
    message(target, "XdndEnter", 5L << 24, static_cast<long>(offers_ ? atom("text/uri-list") : atom("text/plain")),
            0, 0);
    step();
    message(target, "XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
            static_cast<long>(atom("XdndActionCopy")));
    step();
    message(target, "XdndDrop", 0, CurrentTime, 0, 0);
    for (int i = 0; i < 4; ++i)
      step();
  }

  Display* display = nullptr;
  Window window = 0;
  std::vector<std::string> replies;
  std::vector<long> accepted;

private:
  std::string list_;
  bool offers_;
};

TEST_F(CX11WindowTest, FilesDroppedByADragSourceArriveAsLocalPaths) {
  CX11Window window(platform_.get());
  CRecordingSink sink;
  ASSERT_TRUE(window.create(0, 0, 0, 200, 200));
  window.setSink(&sink);
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  // The window announces the protocol's version 5.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, window.getWindow(), XInternAtom(display_, "XdndAware", False), 0, 1, False,
                               XA_ATOM, &type, &format, &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*reinterpret_cast<const long*>(data), 5);
  XFree(data);

  struct Case {
    bool offersUriList;
    std::vector<std::string> paths;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {true, {"/tmp/a b.wav", "/home/u/Kick 1.txt"}, {"XdndStatus", "XdndFinished"}},
      {false, {}, {"XdndStatus", "XdndFinished"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offersUriList);
    sink.events.clear();
    CDragSource source("file:///tmp/a%20b.wav\r\n# a comment\r\nhttp://example.org/x\r\n"
                       "file://localhost/home/u/Kick%201.txt\r\n",
                       c.offersUriList);
    ASSERT_NE(source.display, nullptr);
    source.drag(window.getWindow(), 30, 40, [&] {
      XSync(display_, False);
      CX11Window::pumpEvents(display_);
      source.serve();
    });
    EXPECT_EQ(source.replies, c.replies);
    ASSERT_FALSE(source.accepted.empty());
    EXPECT_EQ(source.accepted[0], c.offersUriList ? 1 : 0);
    std::vector<std::string> dropped;
    for (const CNativeEvent& e : sink.events) {
      if (e.kind == Kind::dropFiles && e.files != nullptr) {
        dropped = *e.files;
        EXPECT_EQ(e.pointer.x, 30.0);
        EXPECT_EQ(e.pointer.y, 40.0);
      }
    }
    EXPECT_EQ(dropped, c.paths);
  }
}

TEST(CX11DropTargetTest, AUriListGivesTheLocalPathsOfItsFileEntries) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///a/b.wav\r\nfile:///c%2Fd%25e\n", {"/a/b.wav", "/c/d%e"}},
      {"# comment\nfile://localhost/x\nfile://otherhost/y\nfile:z\n", {"/x"}},
      {"file:/plain\n", {"/plain"}},
      {"file:///bad%2\nfile:///bad%zz\nfile:///nul%00\n", {}},
      {"http://example.org/a\n\n\r\n", {}},
      {"file:///last-without-newline", {"/last-without-newline"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths = {"stale"};
    CX11DropTarget::parseUriList(c.text, std::strlen(c.text), paths);
    EXPECT_EQ(paths, c.paths) << c.text;
  }
}

// Viewability: an embedded window follows the mapping of its own window and
// of every window holding it, also after a window above it moved elsewhere,
// and gives back the event selections it added.
TEST_F(CX11WindowTest, ViewabilityFollowsTheWindowAndItsAncestors) {
  const Window root = DefaultRootWindow(display_);
  const Window top = XCreateSimpleWindow(display_, root, 0, 0, 300, 300, 0, 0, 0);
  const Window middle = XCreateSimpleWindow(display_, top, 0, 0, 200, 200, 0, 0, 0);
  const Window other = XCreateSimpleWindow(display_, root, 0, 0, 300, 300, 0, 0, 0);
  // The host's own selection on a window the tracking also selects on.
  XSelectInput(display_, middle, ButtonPressMask);
  XMapWindow(display_, middle);
  XMapWindow(display_, top);
  CX11Window window(platform_.get());
  CRecordingSink sink;
  window.setSink(&sink);
  ASSERT_TRUE(window.create(middle, 10, 10, 100, 100));
  EXPECT_EQ(window.getTrackedAncestors(), (std::vector<CX11Window::XId>{middle, top}));
  const auto settle = [&] {
    for (int i = 0; i < 4; ++i) {
      XSync(display_, False);
      CX11Window::pumpEvents(display_);
    }
  };
  // Each step: whether the window can be seen, and the events it reported.
  const auto expectStep = [&](const char* what, bool viewable, std::vector<bool> reported) {
    SCOPED_TRACE(what);
    settle();
    EXPECT_EQ(window.isViewable(), viewable);
    std::vector<bool> seen;
    for (const CNativeEvent& e : sink.events)
      if (e.kind == Kind::viewability)
        seen.push_back(e.isViewable);
    EXPECT_EQ(seen, reported);
    sink.events.clear();
  };
  expectStep("mapped", true, {true});
  XUnmapWindow(display_, top);
  expectStep("top-level unmapped", false, {false});
  XUnmapWindow(display_, middle);
  XMapWindow(display_, top);
  expectStep("parent unmapped", false, {});
  XMapWindow(display_, middle);
  expectStep("all mapped again", true, {true});
  // Moved below a window that is not mapped: the chain is walked again.
  XReparentWindow(display_, middle, other, 0, 0);
  expectStep("moved below an unmapped window", false, {false});
  EXPECT_EQ(window.getTrackedAncestors(), (std::vector<CX11Window::XId>{middle, other}));
  XUnmapWindow(display_, top);
  XMapWindow(display_, top);
  expectStep("the old top-level is no longer followed", false, {});
  XMapWindow(display_, other);
  expectStep("the new top-level mapped", true, {true});
  window.setVisible(false);
  expectStep("own window unmapped", false, {false});
  window.setVisible(true);
  expectStep("own window mapped", true, {true});

  window.destroy();
  EXPECT_FALSE(window.isViewable());
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display_, middle, &attributes), 0);
  EXPECT_EQ(attributes.your_event_mask, ButtonPressMask);
  ASSERT_NE(XGetWindowAttributes(display_, other, &attributes), 0);
  EXPECT_EQ(attributes.your_event_mask, NoEventMask);
  XDestroyWindow(display_, top);
  XDestroyWindow(display_, other);
  XSync(display_, False);
}

// A host that destroys its window before it lets go of ours: the window
// stops being viewable, and destroying it costs no X error's end of the
// process.
TEST_F(CX11WindowTest, AHostWindowDestroyedFirstLeavesTheWindowUnviewable) {
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, 0, 0);
  XMapWindow(display_, host);
  CX11Window window(platform_.get());
  ASSERT_TRUE(window.create(host, 0, 0, 100, 100));
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  EXPECT_TRUE(window.isViewable());
  XDestroyWindow(display_, host);
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  EXPECT_FALSE(window.isViewable());
  window.destroy();
  EXPECT_FALSE(window.isCreated());
}

// A host that hands over a window it has already destroyed (on its own
// connection): the creation fails with an answer, the process goes on, and
// the platform makes windows as before.
TEST_F(CX11WindowTest, CreatingUnderAParentTheHostDestroyedFailsAndTheProcessGoesOn) {
  Display* hostDisplay = test::openTestDisplay();
  ASSERT_NE(hostDisplay, nullptr);
  const Window host = XCreateSimpleWindow(hostDisplay, DefaultRootWindow(hostDisplay), 0, 0, 300, 300, 0, 0, 0);
  XSync(hostDisplay, False);
  XDestroyWindow(hostDisplay, host);
  XSync(hostDisplay, False);
  CX11Window window(platform_.get());
  EXPECT_FALSE(window.create(host, 0, 0, 100, 100));
  EXPECT_FALSE(window.isCreated());
  XSync(display_, False);
  CX11Window::pumpEvents(display_);
  CX11Window other(platform_.get());
  EXPECT_TRUE(other.create(0, 0, 0, 100, 100));
  other.destroy();
  XCloseDisplay(hostDisplay);
}

// Two windows in one host window: the first to go leaves the other
// following the host's window.
TEST_F(CX11WindowTest, TwoWindowsInOneHostWindowShareItsSelection) {
  const Window host = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 300, 0, 0, 0);
  XMapWindow(display_, host);
  CX11Window first(platform_.get());
  CX11Window second(platform_.get());
  ASSERT_TRUE(first.create(host, 0, 0, 100, 100));
  ASSERT_TRUE(second.create(host, 100, 0, 100, 100));
  const auto settle = [&] {
    XSync(display_, False);
    CX11Window::pumpEvents(display_);
  };
  settle();
  EXPECT_TRUE(second.isViewable());
  first.destroy();
  XUnmapWindow(display_, host);
  settle();
  EXPECT_FALSE(second.isViewable());
  second.destroy();
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display_, host, &attributes), 0);
  EXPECT_EQ(attributes.your_event_mask, NoEventMask);
  XDestroyWindow(display_, host);
  XSync(display_, False);
}

// A host that moves its window moves ours on the screen without moving it
// within its parent: the window reports its new place, so pointer positions
// taken against it stay right.
TEST_F(CX11WindowTest, AMovedHostWindowMovesTheWindowsPlace) {
  const Window root = DefaultRootWindow(display_);
  const Window top = XCreateSimpleWindow(display_, root, 0, 0, 300, 300, 0, 0, 0);
  const Window middle = XCreateSimpleWindow(display_, top, 5, 5, 200, 200, 0, 0, 0);
  XMapWindow(display_, middle);
  XMapWindow(display_, top);
  CX11Window window(platform_.get());
  CRecordingSink sink;
  window.setSink(&sink);
  ASSERT_TRUE(window.create(middle, 10, 20, 100, 80));
  const auto lastPlace = [&] {
    for (int i = 0; i < 4; ++i) {
      XSync(display_, False);
      CX11Window::pumpEvents(display_);
    }
    std::vector<int> place;
    for (const CNativeEvent& e : sink.events)
      if (e.kind == Kind::configure)
        place = {e.areaX, e.areaY, e.areaWidth, e.areaHeight};
    sink.events.clear();
    return place;
  };
  lastPlace();
  XMoveWindow(display_, top, 200, 100);
  EXPECT_EQ(lastPlace(), (std::vector<int>{215, 125, 100, 80})) << "the top-level moved";
  XMoveWindow(display_, middle, 50, 0);
  EXPECT_EQ(lastPlace(), (std::vector<int>{260, 120, 100, 80})) << "the parent moved within the top-level";
  XResizeWindow(display_, top, 400, 400);
  EXPECT_EQ(lastPlace(), (std::vector<int>{260, 120, 100, 80})) << "the top-level grew";
  window.destroy();
  XDestroyWindow(display_, top);
  XSync(display_, False);
}

} // namespace
} // namespace kel

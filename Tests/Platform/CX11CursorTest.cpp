// The X11 pointer: position and modifiers read back after a warp, the warp's
// motion recognised once, and the blank cursor defined and removed.

#include "Platform/CX11Cursor.h"

#include "Support/CX11ClipboardTestLock.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool ...) would break its headers.
#include "Support/CX11TestDisplay.h"

namespace kel {
namespace {

// One connection for the whole suite: the server resets when its last client
// leaves, and a connection opened during the reset fails.
class CX11CursorTest : public testing::Test {
protected:
  static void TearDownTestSuite() {
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  void SetUp() override {
    REQUIRE_DISPLAY();
    if (display_ != nullptr)
      return;
    display_ = test::openTestDisplay();
    ASSERT_NE(display_, nullptr);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                  DisplayHeight(display_, screen), 0, 0, 0);
    XSelectInput(display_, window_, PointerMotionMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do
      XNextEvent(display_, &event);
    while (event.type != MapNotify);
  }

  static inline Display* display_ = nullptr;
  static inline Window window_ = None;
};

TEST_F(CX11CursorTest, AWarpMovesThePointerAndItsMotionIsRecognisedOnce) {
  CX11Cursor cursor(display_, window_);
  cursor.warpPointer(300.4, 200.0);
  CPointerState state;
  ASSERT_TRUE(cursor.queryPointer(state));
  EXPECT_DOUBLE_EQ(state.x, 300.0);
  EXPECT_DOUBLE_EQ(state.y, 200.0);
  EXPECT_FALSE(state.isCtrl);
  EXPECT_FALSE(state.isButtonL);
  XSync(display_, False);
  bool swallowed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MotionNotify)
      swallowed = swallowed || cursor.isWarpMotion(event.xmotion.x_root, event.xmotion.y_root);
  }
  EXPECT_TRUE(swallowed);
  EXPECT_FALSE(cursor.isWarpMotion(300, 200)); // only once
}

TEST_F(CX11CursorTest, HidingDefinesABlankCursorAndShowingRemovesIt) {
  CX11Cursor cursor(display_, window_);
  cursor.setCursorHidden(true);
  cursor.setCursorHidden(true); // the blank cursor is made once
  cursor.setCursorHidden(false);
  XSync(display_, False);
  // Nothing to read back without extensions; the server accepted every request.
  CPointerState state;
  EXPECT_TRUE(cursor.queryPointer(state));
}

TEST(CX11CursorNoDisplayTest, WithoutADisplayNothingHappens) {
  CX11Cursor cursor(nullptr, 0);
  CPointerState state;
  state.x = 5.0;
  EXPECT_FALSE(cursor.queryPointer(state));
  EXPECT_DOUBLE_EQ(state.x, 5.0);
  cursor.setCursorHidden(true);
  cursor.warpPointer(1.0, 2.0);
}

} // namespace
} // namespace kel

// The window shared data on the X server, through the X11 platform and the
// cursor of one of its windows: counted cursor hiding, a program move of the
// cursor and the wrap-around of an endless drag within the screen, read back
// with XQueryPointer.

#include "Platform/CX11UIPlatform.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CX11ClipboardTestLock.h"
#include "Support/CRecordingUIPlatform.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11TestDisplay.h"

namespace kel {
namespace {

TEST(CWindowCursorX11Test, HideMoveAndWrapAroundOnTheServer) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    test::CUIPlatformInstallation installed(&platform);
    std::unique_ptr<CUIPlatformWindow> window = platform.makeWindow();
    ASSERT_TRUE(window->create(0, 0, 0, 200, 200));
    CUIPlatformCursor* cursor = window->getCursor();
    ASSERT_NE(cursor, nullptr);
    auto* shared = new CWindowSharedData();
    shared->setCursorDevice(cursor);
    CHIDInfo& state = shared->getHIDInfo();

    shared->showCursor(false);
    shared->showCursor(false);
    EXPECT_TRUE(state.isCursorHidden);
    shared->showCursor(true);
    EXPECT_TRUE(state.isCursorHidden); // still one hide outstanding
    shared->showCursor(true);
    EXPECT_FALSE(state.isCursorHidden);
    EXPECT_EQ(state.hideCount, 0);

    const f64 width = DisplayWidth(display, DefaultScreen(display));
    shared->moveMouseCursor(width - 30.0, 400.0);
    CPointerState pointer;
    ASSERT_TRUE(cursor->queryPointer(pointer));
    EXPECT_DOUBLE_EQ(pointer.x, width - 30.0);
    EXPECT_DOUBLE_EQ(pointer.y, 400.0);
    // Within 70 points of the right edge: back by the width less 140.
    EXPECT_TRUE(shared->wrapAroundMouseCursor());
    ASSERT_TRUE(cursor->queryPointer(pointer));
    EXPECT_DOUBLE_EQ(pointer.x, 110.0);
    EXPECT_DOUBLE_EQ(state.dragX, 110.0);
    EXPECT_FALSE(shared->wrapAroundMouseCursor());
    // System state as a host's wheel event reads it.
    state.readSystemState(cursor, true, false);
    EXPECT_DOUBLE_EQ(state.x, 110.0);
    EXPECT_FALSE(state.isCtrl);
    shared->setCursorDevice(nullptr);
    shared->releaseObject();
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel

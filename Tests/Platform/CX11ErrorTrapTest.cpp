// The process's X error handler: a trap tells whether its own requests
// failed, and errors of an ignored connection or a trapped one never end the
// process, on the X server.

#include "Platform/CX11ErrorTrap.h"

#include "Support/CX11ClipboardTestLock.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool ...) would break its headers.
#include "Support/CX11TestDisplay.h"

namespace kel {
namespace {

// An identifier no window of the server has: the server's resource bases
// are far below it.
constexpr Window kNoSuchWindow = 0x7FFFFFF0;

TEST(CX11ErrorTrapTest, ATrapTellsWhetherItsOwnRequestsFailed) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11ErrorTrap trap(display);
    XMapWindow(display, DefaultRootWindow(display));
    EXPECT_FALSE(trap.syncAndCheck());
    XMapWindow(display, kNoSuchWindow);
    EXPECT_TRUE(trap.syncAndCheck());
    EXPECT_TRUE(trap.caught());
    {
      // A trap inside another starts clean and leaves the outer one's answer.
      CX11ErrorTrap inner(display);
      EXPECT_FALSE(inner.syncAndCheck());
    }
    EXPECT_TRUE(trap.caught());
  }
  {
    CX11ErrorTrap later(display);
    EXPECT_FALSE(later.syncAndCheck()) << "an earlier scope's error reached a later trap";
  }
  XCloseDisplay(display);
}

TEST(CX11ErrorTrapTest, AnIgnoredConnectionsErrorsLeaveTheProcessAlive) {
  REQUIRE_DISPLAY();
  Display* display = test::openTestDisplay();
  ASSERT_NE(display, nullptr);
  CX11ErrorTrap::ignoreDisplay(display);
  XMapWindow(display, kNoSuchWindow);
  XSync(display, False); // the default handler would end the process here
  CX11ErrorTrap::forgetDisplay(display);
  XCloseDisplay(display);
  SUCCEED();
}

} // namespace
} // namespace kel

// The window interface's own logic: the work area of the first screen whose
// frame holds a point, and the wrap-around of an endless drag within that
// work area (panels left out) on a desktop of two screens.

#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CRecordingUIPlatform.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// Two screens side by side; the left one has a panel 30 points high at its
// top, the right one overlaps it by 10 points (the left one wins there).
void twoScreens(CRecordingUIPlatform& platform) {
  platform.screens = {{{0, 0, 1000, 800}, {0, 30, 1000, 770}}, {{990, 0, 600, 400}, {990, 0, 600, 400}}};
}

TEST(CUIPlatformTest, AScreensWorkAreaIsThatOfTheFirstFrameHoldingThePoint) {
  CRecordingUIPlatform platform;
  twoScreens(platform);
  struct Case {
    f64 x, y;
    bool found;
    i32 areaX;
  };
  const Case cases[] = {
      {0.0, 0.0, true, 0},       {995.0, 10.0, true, 0},     {999.9, 799.9, true, 0},
      {1000.0, 10.0, true, 990}, {1589.0, 399.0, true, 990}, {1200.0, 400.0, false, 0},
      {1000.0, 800.0, false, 0}, {-0.5, 10.0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    CUIPlatformRect area{-1, -1, -1, -1};
    ASSERT_EQ(platform.findWorkArea(c.x, c.y, area), c.found);
    if (c.found) {
      EXPECT_EQ(area.x, c.areaX);
    }
  }
  platform.screens.clear();
  CUIPlatformRect area;
  EXPECT_FALSE(platform.findWorkArea(10.0, 10.0, area));
}

TEST(CUIPlatformTest, AnEndlessDragWrapsWithinItsScreensWorkArea) {
  auto* shared = new CWindowSharedData();
  CHIDInfo& state = shared->getHIDInfo();
  auto wrapFrom = [&](f64 x, f64 y) {
    state.x = x;
    state.y = y;
    return shared->wrapAroundMouseCursor();
  };
  // No platform: no screen, nothing moves.
  EXPECT_FALSE(wrapFrom(5.0, 5.0));
  {
    CRecordingUIPlatform platform;
    twoScreens(platform);
    // Near the panel: within 70 of the work area's top (30), down by 770 - 140.
    EXPECT_TRUE(wrapFrom(500.0, 60.0));
    EXPECT_DOUBLE_EQ(state.x, 500.0);
    EXPECT_DOUBLE_EQ(state.y, 690.0);
    EXPECT_DOUBLE_EQ(state.dragY, 690.0);
    // The right screen's right edge: back by 600 - 140.
    EXPECT_TRUE(wrapFrom(1550.0, 200.0));
    EXPECT_DOUBLE_EQ(state.x, 1090.0);
    EXPECT_DOUBLE_EQ(state.y, 200.0);
    EXPECT_FALSE(wrapFrom(500.0, 400.0));
    EXPECT_FALSE(wrapFrom(1200.0, 500.0)); // below the right screen: on none
  }
  shared->releaseObject();
}

} // namespace
} // namespace kel::test

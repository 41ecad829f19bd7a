/*
 * Steps value animations with explicit times instead of a clock and checks the eased value and the
 * running flag. A morph takes its two end values as text at the start, updates its current value
 * as it is stepped and refuses steps once finished. The running flag is cleared between steps, so
 * that a true value comes from the latest call.
 */
#include "UI/Views/CViewMorph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kel {
namespace {

TEST(CViewMorphTest, EasingRunsFromZeroToOne) {
  EXPECT_DOUBLE_EQ(easedMorphProgress(1.0, 2.0, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(easedMorphProgress(1.0, 2.0, 1.0), 0.0);
  EXPECT_NEAR(easedMorphProgress(1.0, 2.0, 1.5), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(easedMorphProgress(1.0, 2.0, 3.0), 1.0);
  // Time 0.0 lies before the start, yet an empty span counts as complete.
  EXPECT_DOUBLE_EQ(easedMorphProgress(1.0, 1.0, 0.0), 1.0); // empty span
  EXPECT_DOUBLE_EQ(easedMorphProgress(1.0, 2.0, std::nan("")), 0.0);
}

TEST(CViewMorphTest, OpacityMorphsEaseAndNeverPassTheTarget) {
  CViewMorph up;
  ASSERT_TRUE(up.start("opacity", "0.2", "1.0", 10.0, 0.5));
  bool running = false;
  ASSERT_TRUE(up.step(10.125, running)); // a quarter of the time
  EXPECT_TRUE(running);
  // The eased share is 0.5 * (1 - 0.7071) = 0.1464, and 0.2 + 0.8 * 0.1464 = 0.3172.
  EXPECT_NEAR(up.current, 0.2 + 0.8 * 0.5 * (1.0 + std::sin(-std::numbers::pi / 4.0)), 1e-12);
  EXPECT_NEAR(up.current, 0.3172, 1e-4);
  running = false;
  ASSERT_TRUE(up.step(10.5, running)); // at the end time: still running
  EXPECT_TRUE(running);
  running = false;
  ASSERT_TRUE(up.step(10.6, running));
  EXPECT_FALSE(running);
  EXPECT_TRUE(up.finished);
  EXPECT_DOUBLE_EQ(up.current, 1.0);
  // The step that finishes the morph still returns true; the one after it is refused.
  EXPECT_FALSE(up.step(10.7, running));

  CViewMorph down;
  ASSERT_TRUE(down.start("opacity", "1.0", "0.2", 0.0, 0.5));
  running = false;
  ASSERT_TRUE(down.step(0.0, running));
  EXPECT_DOUBLE_EQ(down.current, 0.2); // the target from the first frame
  EXPECT_TRUE(running);

  // Instant: the target at once, finished at the next frame.
  CViewMorph instant;
  ASSERT_TRUE(instant.start("width", "10", "30", 5.0, 0.0));
  running = false;
  ASSERT_TRUE(instant.step(5.0, running));
  EXPECT_DOUBLE_EQ(instant.current, 30.0);
  EXPECT_TRUE(running);
}

TEST(CViewMorphTest, UnitsAndPercentText) {
  CViewMorph m;
  EXPECT_FALSE(m.start("width", "120", "50%", 0.0, 1.0)); // pixels to percent: no animation
  EXPECT_TRUE(m.finished);
  EXPECT_TRUE(m.isPercent);
  EXPECT_DOUBLE_EQ(m.current, 50.0);
  EXPECT_EQ(m.valueText(), CString("50.0000%"));
  m.current = 33.33333;
  EXPECT_EQ(m.valueText(), CString("33.3333%"));
  bool percent = false;
  EXPECT_DOUBLE_EQ(CViewMorph::parseValue("abc", percent), 0.0);
  EXPECT_DOUBLE_EQ(CViewMorph::parseValue("", percent), 0.0);
  EXPECT_DOUBLE_EQ(CViewMorph::parseValue("12.5%", percent), 12.5);
  EXPECT_TRUE(percent);
  // The finished percent morph is reused here, and an empty start text is no unit mismatch.
  EXPECT_TRUE(m.start("height", "", "40", 0.0, 1.0)); // no current value: from 0
  EXPECT_DOUBLE_EQ(m.from, 0.0);
}

} // namespace
} // namespace kel

/*
 * Checks how fractional window areas become whole-pixel slots. An area update sets slot 0 to the
 * clip and slot 1 to the area cut by that clip. Added slots start at index 2, are placed relative
 * to the area and are cut by slot 0 again on later updates. The last test reads the rectangles
 * back in the coordinates of a job.
 */
#include "UI/Views/CViewSlot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kel {
namespace {

void expectPixelRect(const CPixelRect& r, i32 x, i32 y, i32 w, i32 h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST(CViewSlotTest, ToPixelRectRoundsEdges) {
  struct Case {
    f64 area[4];
    CPixelRect expected;
  };
  // Halves round away from zero: 0.5 gives 1 and -2.5 gives -3.
  const Case cases[] = {
      {{1.5 - 1.0 / 256, 0, 5.0, 1}, {2, 0, 5, 1}}, // snapped to 1.5 first, then 2; the width stays 5
      {{0.5, 0, 1.0, 1}, {1, 0, 1, 1}},
      {{1.5, 0, 1.0, 1}, {2, 0, 1, 1}}, // meets the one before without a gap
      {{-2.5, -0.4, 1.0, 1.0}, {-3, 0, 1, 1}},
      {{10.2, 20.7, 0.0, 0.0}, {10, 21, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area[0]);
    const CPixelRect r = toPixelRect(c.area);
    expectPixelRect(r, c.expected.x, c.expected.y, c.expected.width, c.expected.height);
  }
  // Converting NaN to an integer is undefined in C++, so it has to be caught before the cast.
  const f64 nan[4] = {std::nan(""), 0, 1, 1};
  EXPECT_EQ(toPixelRect(nan).x, 0);
}

TEST(CViewSlotTest, IntersectionKeepsTheFirstOriginWhenEmpty) {
  expectPixelRect(intersectPixelRects({0, 0, 10, 10}, {5, 5, 10, 10}), 5, 5, 5, 5);
  expectPixelRect(intersectPixelRects({20, 30, 10, 10}, {0, 0, 10, 10}), 20, 30, 0, 0);
  // The columns overlap and only the rows do not, yet width and height both become 0.
  expectPixelRect(intersectPixelRects({2, 30, 5, 10}, {0, 0, 10, 10}), 2, 30, 0, 0);
}

TEST(CViewSlotTest, SlotsFollowTheAreaUpdates) {
  CViewSlotList slots;
  const f64 area[4] = {100.25, 50, 200, 100};
  const f64 clip[4] = {120, 40, 100, 300};
  slots.updateFromArea(area, clip, nullptr);
  ASSERT_EQ(slots.count(), 2);
  expectPixelRect(slots.slot(0)->clipRect, 120, 40, 100, 300);
  expectPixelRect(slots.slot(1)->rect, 100, 50, 200, 100);
  expectPixelRect(slots.slot(1)->clipRect, 120, 50, 100, 100);
  EXPECT_FALSE(slots.slot(1)->hasOpaqueRect);

  // A control slot relative to the area, clipped to slot 0, and again after the next update.
  const i32 knob = slots.addSlot();
  EXPECT_EQ(knob, 2);
  const f64 dial[4] = {10, 10, 30, 30};
  slots.setSlotArea(knob, dial, area[0], area[1]);
  // 100.25 + 10 rounds to 110; of columns 110 to 140 the first 10 are cut off, as slot 0 starts at
  // 120.
  expectPixelRect(slots.slot(knob)->rect, 110, 60, 30, 30);
  expectPixelRect(slots.slot(knob)->clipRect, 120, 60, 20, 30);
  const f64 wider[4] = {0, 0, 400, 400};
  // Without another setSlotArea call, the update alone widens the knob's clip from 20 to 30
  // columns.
  slots.updateFromArea(area, wider, nullptr);
  expectPixelRect(slots.slot(knob)->clipRect, 110, 60, 30, 30);
  // Wholly outside slot 0: keeps x and y, no size.
  const f64 away[4] = {500, 0, 10, 10};
  slots.setSlotArea(knob, away, 0, 0);
  expectPixelRect(slots.slot(knob)->clipRect, 500, 0, 0, 0);
  slots.clearSlotArea(knob);
  expectPixelRect(slots.slot(knob)->rect, 0, 0, 0, 0);

  // Slots 0 and 1 and indexes past the end are not the control's to set.
  slots.setSlotArea(1, dial, 0, 0);
  slots.setSlotArea(3, dial, 0, 0);
  slots.setSlotArea(-1, dial, 0, 0);
  slots.clearSlotArea(7);
  expectPixelRect(slots.slot(1)->rect, 100, 50, 200, 100);
  EXPECT_EQ(slots.count(), 3);

  // A hidden view: both areas zero.
  const f64 zero[4] = {0, 0, 0, 0};
  // The opaque area is given but empty, so it counts as none.
  slots.updateFromArea(zero, zero, zero);
  expectPixelRect(slots.slot(0)->clipRect, 0, 0, 0, 0);
  expectPixelRect(slots.slot(1)->clipRect, 0, 0, 0, 0);
  EXPECT_FALSE(slots.slot(1)->hasOpaqueRect);
}

TEST(CViewSlotTest, OpaqueRegionAndJobCoordinates) {
  CViewSlotList slots;
  const f64 area[4] = {10, 10, 100, 100};
  const f64 clip[4] = {0, 0, 60.5, 200};
  const f64 opaque[4] = {12.5, 11, 96, 98}; // the area less its opaque border
  slots.updateFromArea(area, clip, opaque);
  ASSERT_TRUE(slots.slot(1)->hasOpaqueRect);
  // The clip ends at 60.5, halfway through column 60: the opaque rectangle stops before that
  // column (12 + 48 = 60), whereas the clip rectangle extends to 61.
  expectPixelRect(slots.slot(1)->opaqueRect, 12, 11, 48, 98);

  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(40, 40, false), nullptr);
  CWindowRendererThread job;
  job.begin(bitmap, 30, 20);
  CPixelRect out;
  ASSERT_TRUE(slots.getOpaqueRegion(1, job, out));
  // 12 - 30 = -18 and 11 - 20 = -9: the region is shifted into the job but not cut to it, unlike
  // the result of getClipRect.
  expectPixelRect(out, -18, -9, 48, 98);
  ASSERT_TRUE(slots.slot(1)->getClipRect(job, out));
  expectPixelRect(out, 0, 0, 31, 40); // slot 1's clip (10..61, 10..110) in the job (30..70, 20..60)
  job.clip = {35, 0, 5, 40};
  // Marker values show that a failed call leaves out untouched; the job's clip starts at column
  // 35, past the slot's end at 31.
  out = {1, 2, 3, 4};
  EXPECT_FALSE(slots.slot(1)->getClipRect(job, out));
  expectPixelRect(out, 1, 2, 3, 4);
  EXPECT_FALSE(slots.getOpaqueRegion(0, job, out));
  EXPECT_FALSE(slots.getOpaqueRegion(9, job, out));
}

} // namespace
} // namespace kel

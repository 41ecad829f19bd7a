// The control surface's attribute and event handlers: the update timer, the
// colourised-bands switch, auto-scroll, the area rectangle with its zoom
// label, group copies, the pointer leaving, and range updates from unknown
// senders.

#include "CControlSurfaceTestSupport.h"

#include "Core/CLog.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace kel::bindingtest {
namespace {

// "update-fps" makes, retunes and releases one timer child; text that is
// not a number counts as 0.
TEST_F(CControlSurfaceTest, UpdateFpsDrivesOneTimerChild) {
  CControlSurface* s = productSurface({{"timer-tag", "core:timer"}});
  const i32 children = s->getChildCount();
  ASSERT_EQ(take(s->setAttrInt(CString("update-fps"), 30)), "");
  CObject* timer = s->getUpdateTimer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->getName().toStdString(), "update-timer");
  EXPECT_EQ(timer->getAttrInt("fps"), 30);
  ASSERT_EQ(take(s->setAttrInt(CString("update-fps"), 60)), "");
  EXPECT_EQ(s->getUpdateTimer(), timer);
  EXPECT_EQ(timer->getAttrInt("fps"), 60);
  EXPECT_EQ(s->getChildCount(), children + 1);
  ASSERT_EQ(take(s->setAttrText(CString("update-fps"), CString("fast"))), "");
  drain();
  EXPECT_EQ(s->getUpdateTimer(), nullptr);
  EXPECT_EQ(s->getChildCount(), children);
  ASSERT_EQ(take(s->setAttrInt(CString("update-fps"), 0)), ""); // nothing left to release
}

// Colourised bands follow the attribute (text that is no bool is false);
// simple-xy curves keep them off whatever is asked.
TEST_F(CControlSurfaceTest, ColorizedBandsSwitch) {
  CControlSurface* s = productSurface();
  ASSERT_EQ(take(s->setAttrText(CString("colorized-bands-enable"), CString("true"))), "");
  EXPECT_TRUE(s->modes().isColorizedBands);
  ASSERT_EQ(take(s->setAttrText(CString("colorized-bands-enable"), CString("true"))), ""); // no change
  ASSERT_EQ(take(s->setAttrText(CString("colorized-bands-enable"), CString("maybe"))), ""); // reads as false
  EXPECT_FALSE(s->modes().isColorizedBands);

  bridge("curve-xy");
  CControlSurface* xy = surface({{"curve", {{"is-editable", "true"}}, {{"ui-param-xy", "curve-xy"}}, {}}},
                                {{"is-simple-xy-param-mode", "true"}});
  ASSERT_EQ(take(xy->setAttrText(CString("colorized-bands-enable"), CString("true"))), "");
  EXPECT_FALSE(xy->modes().isColorizedBands);
  EXPECT_FALSE(xy->isColorizedBandsEnabled());
}

// The scroll target for a visible part from 0.5 spanning 0.25 of 400 pixels,
// and the easing towards it.
TEST(CControlSurfaceAutoScroll, TargetsAndEasing) {
  struct Case {
    f64 x;
    bool moves;
    f64 target;
  };
  const Case cases[] = {
      {0.9, true, 0.7},    // beyond the right margin: 20 pixels inside
      {0.6, false, 0.0},   // inside: the target stays
      {0.98, true, 0.75},  // clamped so the part ends at 1
      {0.52, true, 0.47},  // within the left margin
      {0.02, true, 0.0},   // clamped at 0
  };
  for (const Case& c : cases) {
    f64 target = -1.0;
    EXPECT_EQ(CControlSurfaceEvents::autoScrollTarget(c.x * 400.0, 0.5, 0.25, 400.0, target), c.moves) << c.x;
    if (c.moves) {
      EXPECT_NEAR(target, c.target, 1e-12) << c.x;
    }
  }
  EXPECT_NEAR(CControlSurfaceEvents::easedOffset(0.5, 0.7, 0.25), 0.53, 1e-12);
  EXPECT_EQ(CControlSurfaceEvents::easedOffset(0.9, 1.0, 0.25), 0.75);
}

// The rectangle takes in the pixel under the mouse when growing right or
// down; the zoom label shows from a diagonal of 10 pixels.
TEST_F(CControlSurfaceTest, AreaRectangleAndZoomLabel) {
  CControlSurface* s = productSurface({{"is-zooming-enabled", "true"}, {"zoom-in-label", "ui.root.surface.zoom"}});
  auto* label = stage<CView>(s, "ui:view", "zoom", {});
  ASSERT_EQ(s->getZoomInLabel(), label);
  CControlSurfaceTestAccess::gesture(*s).isZoomSelecting = true;
  CControlSurfaceTestAccess::gesture(*s).areaStart[0] = 10.0;
  CControlSurfaceTestAccess::gesture(*s).areaStart[1] = 10.0;
  struct Case {
    f64 x;
    f64 y;
    std::vector<f64> rect;
    i32 hidden;
  };
  const Case cases[] = {
      {17, 17, {10, 10, 8, 8}, 0},
      {15, 15, {10, 10, 6, 6}, 1},
      {4, 4, {4, 4, 6, 6}, 1},
      {2, 25, {2, 10, 8, 16}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(take(s->updateAreaRect(c.x, c.y)), "");
    EXPECT_EQ(std::vector<f64>(s->layout().areaRect, s->layout().areaRect + 4), c.rect) << c.x << "," << c.y;
    EXPECT_EQ(label->getAttrInt("is-hidden"), c.hidden) << c.x << "," << c.y;
  }
}

// "copy-group" copies each editable layer's first bound ui-param into the
// group named (from 1); the pointer leaving drops hover and hint.
TEST_F(CControlSurfaceTest, CopyGroupAndMouseExit) {
  CControlSurface* s = productSurface();
  write("eq-band-count", {{0, 3.0}});
  CAttrMap data;
  data.findOrInsert(CString("text"))->value.setText(CString("3"));
  ASSERT_EQ(take(s->onCopyGroup(&data)), "");
  drain();
  EXPECT_EQ(group("eq-band-count", 2), (std::vector<f64>{3.0}));
  // Only the first bound ui-param of a layer is copied.
  EXPECT_TRUE(group("eq-freq", 2).empty());
  EXPECT_TRUE(group("eq-gain", 2).empty());
  data.findOrInsert(CString("text"))->value.setText(CString("none"));
  ASSERT_EQ(take(s->onCopyGroup(&data)), ""); // group -1 is refused by the ui-params

  CControlSurfaceTestAccess::points(*s).setHovered({0, 1});
  CControlSurfaceTestAccess::points(*s).setHeld({{0, 1}});
  CControlSurfaceTestAccess::pointer(*s).hoveredSegment = 2;
  CControlSurfaceTestAccess::pointer(*s).addPointHintX = 0.4;
  ASSERT_EQ(take(s->onMouseEnter()), "");
  EXPECT_FALSE(s->pointer().isMouseOutside);
  ASSERT_EQ(take(s->onMouseExit()), "");
  EXPECT_TRUE(s->pointer().isMouseOutside);
  EXPECT_EQ(s->points().hoveredPoint(), s->noPoint);
  EXPECT_TRUE(s->points().heldPoints().empty());
  EXPECT_EQ(s->pointer().hoveredSegment, -1);
  EXPECT_EQ(s->pointer().addPointHintX, 0.0);
}

// A range update from a sender that is no range is logged, cut to a
// bounded line however long the sender's path; it is not an error. A range
// that no layer uses changes nothing.
TEST_F(CControlSurfaceTest, MinMaxUpdateFromUnknownSenderIsLoggedBounded) {
  CControlSurface* s = productSurface();
  const std::string path = ::testing::TempDir() + "surface-minmax.log";
  std::remove(path.c_str());
  setLogFilePathForTesting(path.c_str());
  resetLog();
  CAttrMap data;
  const std::string sender = "ui." + std::string(3000, 'x');
  data.findOrInsert(CString("sender"))->value.setText(CString(sender.c_str()));
  EXPECT_EQ(take(s->onMinMaxUpdate(&data)), "");
  data.findOrInsert(CString("sender"))->value.setText(CString("ui.min-max-spectrum"));
  const std::vector<f64> before = xs(*s->getLayer(0));
  EXPECT_EQ(take(s->onMinMaxUpdate(&data)), ""); // a range, but no layer's x or y
  EXPECT_EQ(xs(*s->getLayer(0)), before);
  setLogFilePathForTesting(nullptr);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string start = "Unable to find min/max object: ui.xxx";
  ASSERT_NE(text.find(start), std::string::npos) << text.substr(0, 200);
  // The message is cut to 1023 characters, then the surface's name follows.
  const std::string line = text.substr(text.find(start), text.find('\n', text.find(start)) - text.find(start));
  EXPECT_EQ(line.find(" // "), 1023u);
  EXPECT_EQ(line.substr(1027), s->getFullName().toStdString());
}

} // namespace
} // namespace kel::bindingtest

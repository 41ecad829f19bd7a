// The gradient and spotlight overlays drawn over known bytes: the factor at
// the rows that matter, the RGB mode, the spot's weight at its centre, its
// radius and tail, and the guards (negative factors, radius 0, weights past
// full strength).

#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CSpotlightBase.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using test::takeMessage;

class COverlayTest : public test::CControlTest {
protected:
  // The view drawn over a w x h bitmap of grey bytes at window origin (x, y).
  std::vector<u32> drawOver(CView* v, u8 grey, i32 w, i32 h, i32 x = 0, i32 y = 0) {
    CLinearBitmap bitmap;
    EXPECT_EQ(bitmap.resize(w, h, false), nullptr);
    const u32 pixel = 0x40000000u | u32(grey) | u32(grey) << 8 | u32(grey) << 16;
    for (i32 r = 0; r < h; ++r)
      for (i32 c = 0; c < w; ++c)
        bitmap.row(r)[c] = pixel;
    CWindowRendererThread job;
    job.begin(bitmap, x, y);
    v->prepareRender(++frame_);
    v->draw(job);
    std::vector<u32> out;
    for (i32 r = 0; r < h; ++r)
      out.insert(out.end(), bitmap.row(r), bitmap.row(r) + w);
    return out;
  }

  template <class T>
  T* add(const char* tag, const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    T* v = nullptr;
    EXPECT_EQ(create(v, root_, tag, name, attrs), "");
    return v;
  }

  u64 frame_ = 0;
};

TEST_F(COverlayTest, GradientScalesBytesByTheRowsFactor) {
  struct Case {
    const char* top;
    const char* centre;
    const char* bottom;
    const char* opacity;
    u8 grey;
    u8 atTop, atHalf, atLast; // rows 0, 50 and 99 of a 100-row view
  };
  const Case cases[] = {
      {"1.0", "1.2", "1.0", "0.66", 200, 200, 226, 200}, // (200 x 74186) >> 16
      {"1.0", "1.0", "1.0", "1.0", 123, 123, 123, 123},  // f = 65536
      {"1.0", "1.2", "1.0", "1.0", 250, 250, 255, 250},  // saturates
      {"1.0", "1.2", "1.0", "0", 90, 90, 90, 90},        // no draw opacity: untouched
      {"1.1", "1.0", "0.7", "1.0", 100, 109, 100, 70}, // 1.1 is a little above 1.1
      {"1.0", "-5", "1.0", "1.0", 200, 200, 0, 175},     // a negative factor is taken as 0
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "gradient" + std::to_string(n++);
    auto* v = add<CGradientBase>("ui:gradient-base", name.c_str(),
                                 {{"mult-top", c.top}, {"mult-center", c.centre}, {"mult-bottom", c.bottom},
                                  {"draw-opacity", c.opacity}});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(update(v, {30, 40, 4, 100}), "");
    // The bitmap covers the view's rows from the window's y 40 on.
    const std::vector<u32> out = drawOver(v, c.grey, 4, 100, 30, 40);
    for (const auto& [row, byte] : {std::pair{0, c.atTop}, {50, c.atHalf}, {99, c.atLast}}) {
      const u32 p = out[static_cast<size_t>(row) * 4 + 2];
      EXPECT_EQ(p & 255, byte) << "row " << row;
      EXPECT_EQ(p >> 8 & 255, byte) << "row " << row;
      EXPECT_EQ(p >> 16 & 255, byte) << "row " << row;
      EXPECT_EQ(p >> 24, 0x40u); // the fourth byte stays
    }
  }
}

TEST_F(COverlayTest, GradientInRgbModePaintsOpaqueRows) {
  auto* v = add<CGradientBase>("ui:gradient-base", "rgb",
                               {{"is-rgb-mode", "true"}, {"color-top", "16711680"}, {"color-center", "65280"},
                                {"color-bottom", "255"}, {"draw-opacity", "0.1"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(update(v, {0, 0, 3, 10}), "");
  const std::vector<u32> out = drawOver(v, 9, 3, 10);
  EXPECT_EQ(out[0], 0xFF0000FFu);      // red, alpha 255
  EXPECT_EQ(out[5 * 3], 0xFF00FF00u);  // t = 0.5: the centre colour
  EXPECT_EQ(out[9 * 3], 0xFFCC3300u);  // t = 0.9: green 51, blue 204
  EXPECT_EQ(out[9 * 3 + 2], out[9 * 3]);
}

TEST_F(COverlayTest, SpotlightWeighsBytesByDistanceFromItsCentre) {
  CColor* spot = declareColour("SpotTest", "ffffff", "0.33");
  ASSERT_NE(spot, nullptr);
  ASSERT_DOUBLE_EQ(spot->opacity(), 0.33);

  // A 200 x 100 view, centre 30% / 20%, radius 50% (100 pixels).
  auto* v = add<CSpotlightBase>("ui:spotlight-base", "spot",
                                {{"color", "SpotTest"}, {"brightness", "1.0"}, {"center-x", "30%"},
                                 {"center-y", "20%"}, {"radius", "50%"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(update(v, {0, 0, 200, 100}), "");
  const std::vector<u32> out = drawOver(v, 0, 200, 100);
  EXPECT_DOUBLE_EQ(v->getCentreX(), 60.0);
  EXPECT_DOUBLE_EQ(v->getCentreY(), 20.0);
  EXPECT_DOUBLE_EQ(v->getRadius(), 100.0);
  const u8 spotByte = spot->shade(255).red;
  const u32 centre = out[20 * 200 + 60];
  // Weight 10813 (0.33 x 32768) at the centre: a byte of 0 under 255 becomes 84.
  EXPECT_EQ(centre & 255, (u32(spotByte) * 10813u) >> 15);
  if (spotByte == 255) {
    EXPECT_EQ(centre & 255, 84u);
  }
  // One radius away: x = 2.25, about 0.105 of the strength.
  EXPECT_NEAR(v->weightAt(2.25 / 0.07), 0.105 * 10813.44, 0.004 * 10813.44);
  // Past 1.76 radii the tail weight, not zero.
  EXPECT_EQ(v->weightAt(100.0), static_cast<i32>(10813.44 * 0.0017196962734455372));
  EXPECT_EQ(v->weightAt(1e9), v->weightAt(100.0));

  // The same strength keeps the table; a redraw after an area update reads the geometry again.
  const i32 builds = v->getTableBuilds();
  ASSERT_EQ(update(v, {0, 0, 400, 100}), "");
  drawOver(v, 0, 4, 4);
  EXPECT_EQ(v->getTableBuilds(), builds);
  EXPECT_DOUBLE_EQ(v->getRadius(), 200.0);
}

TEST_F(COverlayTest, SpotlightGeometryAndGuards) {
  struct Case {
    const char* centreX;
    const char* offsetX;
    const char* radius;
    const char* brightness;
    f64 x, radiusPixels;
  };
  const Case cases[] = {
      {"25%", "0", "320", "1", 50, 320},      // layout units at UI scale 1
      {"oops", "10", "50%", "1", 10, 100},    // no number: 0, plus the offset
      {"10", "-75%", "0", "1", -20, 0},       // a quarter of the left edge 40 back; radius 0
      {"50%", "0", "x", "2", 100, 0},         // a radius that does not parse
      {"50%", "0", "25%", "4", 100, 50},      // weights past full strength
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "geometry" + std::to_string(n++);
    auto* v = add<CSpotlightBase>("ui:spotlight-base", name.c_str(),
                                  {{"center-x", c.centreX}, {"offset-x", c.offsetX}, {"radius", c.radius},
                                   {"brightness", c.brightness}});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(update(v, {40, 0, 200, 100}), "");
    const std::vector<u32> out = drawOver(v, 100, 8, 8, 40, 0);
    EXPECT_DOUBLE_EQ(v->getCentreX(), c.x);
    EXPECT_DOUBLE_EQ(v->getRadius(), c.radiusPixels);
    if (c.radiusPixels == 0) {
      ASSERT_EQ(out.size(), 64u);
      for (u32 p : out)
        ASSERT_EQ(p & 0xFFFFFFu, 0x646464u); // nothing drawn
    }
    for (f64 q : {0.0, 3.5, 99.9, 100.0})
      EXPECT_LE(v->weightAt(q), 32768); // never beyond the spot colour
  }
}

} // namespace
} // namespace kel

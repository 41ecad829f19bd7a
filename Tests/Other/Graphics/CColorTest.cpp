/*
 * Checks the 256-step shade table of a colour, its change counter, its record and the colour
 * conversions. Setting a colour builds the table, either as a straight ramp from black or as a
 * lightness ramp shaped by contrast and brightness, and raises the counter. Reading a record fills
 * the table too but leaves the counter alone. The Lab and hue conversions are static functions and
 * are checked against known values.
 */
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CColor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kel {
namespace {

struct ShadeCase {
  i32 index;
  std::array<i32, 3> rgb;
};

void expectShades(const CColor& colour, const std::vector<ShadeCase>& cases) {
  // A failed ASSERT leaves only this helper, not the calling test, but it does stop the shade
  // lookups below from running without a table.
  ASSERT_NE(colour.shades(), nullptr);
  for (const ShadeCase& c : cases) {
    SCOPED_TRACE(c.index);
    const CColorShade& s = colour.shade(c.index);
    // The outer parentheses are needed: the preprocessor would take the commas inside the braces
    // as separators of macro arguments.
    EXPECT_EQ((std::array<i32, 3>{s.red, s.green, s.blue}), c.rgb);
  }
  for (i32 i = 0; i < CColor::kShadeCount; ++i)
    ASSERT_EQ(colour.shade(i).alpha, 255) << i;
}

TEST(CColorTest, LinearRampRunsFromBlackToTheColour) {
  CColor colour;
  // A new colour has no table; the first setRGB makes it.
  EXPECT_EQ(colour.shades(), nullptr);
  colour.setRGB(255, 128, 0);
  // Shade i is the colour times i / 255, rounded. For green 128, shade 1 is 0.502 and becomes 1,
  // and shade 128 is 64.25 and becomes 64.
  expectShades(colour, {{0, {0, 0, 0}}, {1, {1, 1, 0}}, {128, {128, 64, 0}}, {255, {255, 128, 0}}});
  EXPECT_EQ(colour.opacity(), 1.0);
  EXPECT_EQ(colour.changeCount(), 1);
  colour.setRGB(10, 20, 30);
  EXPECT_EQ(colour.changeCount(), 2);
}

TEST(CColorTest, LightnessRampsFollowContrastAndBrightness) {
  struct Case {
    const char* name;
    std::array<i32, 3> tone;
    f64 contrast;
    f64 brightness;
    std::vector<ShadeCase> shades;
  };
  std::vector<ShadeCase> grey = {{9, {4, 4, 4}},        {64, {22, 22, 22}},   {128, {37, 37, 37}},
                                 {192, {53, 53, 53}},   {255, {69, 69, 69}}};
  // The dark end is level: shades 0 to 8 share one value before the ramp starts to rise.
  for (i32 i = 0; i <= 8; ++i)
    grey.push_back({i, {3, 3, 3}});
  std::vector<ShadeCase> orange = {
      {255, {255, 128, 0}}, {192, {201, 85, 0}}, {128, {149, 41, 0}}, {64, {103, 0, 0}}};
  for (i32 i = 0; i <= 9; ++i)
    orange.push_back({i, {72, 0, 0}});
  std::vector<ShadeCase> flat;
  for (i32 i = 0; i < 256; ++i)
    flat.push_back({i, {69, 69, 69}});
  // A higher contrast value gives a flatter ramp: shade 128 of grey 69 is 20 at contrast 0.25, 37
  // at 0.5 and 69 at 1.0. Brightness lifts the top as well, so shade 255 goes from 69 to 93 and no
  // longer equals the given tone.
  const Case cases[] = {
      {"neutral grey", {69, 69, 69}, 0.5, 0.0, grey},
      {"low contrast", {69, 69, 69}, 0.25, 0.0, {{0, {0, 0, 0}}, {64, {5, 5, 5}}, {128, {20, 20, 20}}, {255, {69, 69, 69}}}},
      {"brighter", {69, 69, 69}, 0.5, 10.0, {{128, {48, 48, 48}}, {255, {93, 93, 93}}}},
      {"full contrast is flat", {69, 69, 69}, 1.0, 0.0, flat},
      {"saturated dark end is clamped", {255, 128, 0}, 0.5, 0.0, orange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CColor colour;
    // The argument between contrast and brightness is the opacity, 0.75 in all cases, which leaves
    // the shades' alpha at 255.
    colour.setRGBContrast(c.tone[0], c.tone[1], c.tone[2], c.contrast, 0.75, c.brightness);
    expectShades(colour, c.shades);
    EXPECT_EQ(colour.opacity(), 0.75);
    EXPECT_EQ(colour.changeCount(), 1);
  }
}

TEST(CColorTest, LabConversionsMatchKnownColours) {
  const f64 white[3] = {255, 255, 255};
  f64 lab[3];
  CColor::rgbToLab(white, lab);
  EXPECT_NEAR(lab[0], 100.0, 1e-3);
  EXPECT_NEAR(lab[1], 0.0, 0.011);
  EXPECT_NEAR(lab[2], 0.0, 0.011);
  const f64 red[3] = {255, 0, 0};
  CColor::rgbToLab(red, lab);
  // The tolerance of 0.005 holds the result to the two decimals written here.
  EXPECT_NEAR(lab[0], 53.23, 0.005);
  EXPECT_NEAR(lab[1], 80.11, 0.005);
  EXPECT_NEAR(lab[2], 67.22, 0.005);
  // The inverse brings both back, unclamped.
  for (const f64* rgb : {white, red}) {
    f64 back[3];
    CColor::rgbToLab(rgb, lab);
    CColor::labToRgb(lab, back);
    for (i32 i = 0; i < 3; ++i)
      EXPECT_NEAR(back[i], rgb[i], 0.1);
  }
}

TEST(CColorTest, HuesRunRoundTheColourCircle) {
  // The hue is a fraction of the circle, with a sixth for each step between neighbouring pure
  // colours; 1 / 12 lies halfway from red to yellow. Values outside 0 to 1 are held at the ends
  // and do not wrap: 1.7 gives red, where 0.7 would give a violet blue.
  const struct {
    f64 hue;
    std::array<f64, 3> rgb;
  } cases[] = {{0.0, {1, 0, 0}},        {1.0 / 12, {1, 0.5, 0}}, {0.25, {0.5, 1, 0}}, {0.5, {0, 1, 1}},
               {0.75, {0.5, 0, 1}},     {1.0, {1, 0, 0}},        {-0.3, {1, 0, 0}},   {1.7, {1, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hue);
    f64 rgb[3];
    CColor::hueToRGB(rgb, c.hue);
    for (i32 i = 0; i < 3; ++i)
      EXPECT_NEAR(rgb[i], c.rgb[i], 1e-12);
  }
}

TEST(CColorTest, RecordRoundTripsWithoutRaisingTheChangeCount) {
  CColor colour;
  colour.setRGBContrast(255, 128, 0, 0.3, 0.6, 5.0);
  CWriteSeqBuffer out;
  ASSERT_EQ(colour.write(out), nullptr);
  ASSERT_EQ(out.getSize(), static_cast<i32>(CColor::kRecordBytes));
  CByteBuffer bytes;
  out.getBytes(bytes);

  CColor back; // no table yet: read makes it
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(back.read(in), nullptr);
  EXPECT_EQ(back.opacity(), 0.6);
  // The counter stays 0 although the whole table was replaced, so it cannot be used to notice a
  // read.
  EXPECT_EQ(back.changeCount(), 0);
  for (i32 i = 0; i < CColor::kShadeCount; ++i) {
    ASSERT_EQ(back.shade(i).red, colour.shade(i).red) << i;
    ASSERT_EQ(back.shade(i).green, colour.shade(i).green) << i;
    ASSERT_EQ(back.shade(i).blue, colour.shade(i).blue) << i;
    ASSERT_EQ(back.shade(i).alpha, 255) << i;
  }

  // A short record: the opacity is taken, the shades stay.
  CColor partial;
  partial.setRGB(1, 2, 3);
  // 100 bytes cover the opacity, which comes before the shades, but not the table of 256 shades.
  CMemoryReader shortIn(bytes.data(), 100);
  CError* error = partial.read(shortIn);
  EXPECT_NE(error, nullptr);
  destroyError(error);
  EXPECT_EQ(partial.opacity(), 0.6);
  EXPECT_EQ(partial.shade(255).blue, 3);
}

} // namespace
} // namespace kel

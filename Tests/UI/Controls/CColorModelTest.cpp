// The colour editor's arithmetic: hue, saturation and value, tones composed
// from the strip and the field, web text, slider mappings, list items, and
// matchColorLuminance with its cache and its black input.

#include "UI/Controls/CColorModel.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

TEST(CColorModelTest, RgbToHsvOfPrimariesMixesAndGreys) {
  struct Case {
    f64 r, g, b, h, s, v;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},           {0.4, 0.4, 0.4, 0, 0, 0.4},      {1, 0, 0, 0, 1, 1},
      {1, 1, 0, 1.0 / 6, 1, 1},     {0, 1, 0, 1.0 / 3, 1, 1},        {0, 0, 1, 2.0 / 3, 1, 1},
      {1, 0, 1, 5.0 / 6, 1, 1},     {0.5, 0.25, 0, 1.0 / 12, 1, 0.5}, {1, 0.5, 0.5, 0, 0.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b));
    const CHsv hsv = rgbToHsv(c.r, c.g, c.b);
    EXPECT_NEAR(hsv.h, c.h, 1e-12);
    EXPECT_NEAR(hsv.s, c.s, 1e-12);
    EXPECT_NEAR(hsv.v, c.v, 1e-12);
  }
}

TEST(CColorModelTest, StripFieldAndWebTextMakeTones) {
  // The strip runs from hue 1 at the top to 0 at the bottom, clamped.
  const std::pair<f64, f64> strip[] = {{0, 1}, {128, 0.5}, {256, 0}, {-40, 1}, {300, 0}};
  for (const auto& [y, hue] : strip)
    EXPECT_DOUBLE_EQ(hueFromStrip(y), hue) << y;
  f64 top[3];
  CColor::hueToRGB(top, hueFromStrip(0));
  EXPECT_EQ(toneText(composeTone(top, 1, 1)), "ff0000"); // the top is red, like the bottom

  struct Case {
    f64 hue, s, v;
    const char* text;
  };
  const Case cases[] = {
      {0, 1, 1, "ff0000"},  {1.0 / 3, 1, 1, "00ff00"}, {0.2, 0, 0.5, "808080"}, {0.7, 1, 0, "000000"},
      {0, 0.5, 1, "ff8080"}, {1.0 / 12, 1, 1, "ff8000"},
  };
  for (const Case& c : cases) {
    f64 rgb[3];
    CColor::hueToRGB(rgb, c.hue);
    EXPECT_EQ(toneText(composeTone(rgb, c.s, c.v)), c.text) << c.hue << " " << c.s << " " << c.v;
  }

  // A tone's strip and field places compose back to the same bytes.
  for (i32 tone : {0x00ff00, 0xff8000, 0x123456, 0x808080, 0xfffff0, 0x000000, 0x0a0b0c}) {
    const CTonePlace place = tonePlace(tone);
    f64 rgb[3];
    CColor::hueToRGB(rgb, hueFromStrip(place.stripY));
    EXPECT_EQ(composeTone(rgb, place.fieldX / kToneFieldSize, 1.0 - place.fieldY / kToneFieldSize), tone)
        << toneText(tone).toStdString();
  }
  const CTonePlace orange = tonePlace(0xff8000);
  EXPECT_NEAR(orange.stripY, (1.0 - 128.0 / 255.0 / 6.0) * 256.0, 1e-9);
  EXPECT_DOUBLE_EQ(orange.fieldX, 256.0);
  EXPECT_DOUBLE_EQ(orange.fieldY, 0.0);
}

TEST(CColorModelTest, BrightnessSlidersMapTheEditableRange) {
  struct Case {
    f64 brightness, min, max, slider;
  };
  const Case shown[] = {{7.6, -25, 25, 0.652}, {-25, -25, 25, 0}, {40, -25, 25, 1}, {-80, -50, 25, 0},
                        {0, -5, 60, 5.0 / 65}, {3, 3, 3, 0}};
  for (const Case& c : shown)
    EXPECT_NEAR(brightnessToSlider(c.brightness, c.min, c.max), c.slider, 1e-12) << c.brightness;
  struct Back {
    f64 slider, min, max;
    i32 brightness;
  };
  const Back written[] = {{0.652, -25, 25, 8}, {0.49, -25, 25, -1}, {0.5, -25, 25, 0}, {1, -50, 25, 25}, {0, -5, 60, -5}};
  for (const Back& c : written)
    EXPECT_EQ(sliderToBrightness(c.slider, c.min, c.max), c.brightness) << c.slider;
}

TEST(CColorModelTest, ListItemsWithOneSeparatorNameAPaletteColour) {
  const std::pair<const char*, const char*> cases[] = {
      {"Panel;panel.back", "ui.palette.panel.back"}, {";Knob", "ui.palette.Knob"}, {"Title;", "ui.palette."},
      {"Group title", nullptr}, {"", nullptr}, {"a;b;c", nullptr}, {";;", nullptr},
  };
  for (const auto& [item, path] : cases) {
    CString out("unchanged");
    EXPECT_EQ(paletteColorPath(CString(item), out), path != nullptr) << item;
    EXPECT_EQ(out.toStdString(), path != nullptr ? path : "unchanged") << item;
  }
}

std::string bytes(const CColor& c) {
  const CColorShade& s = c.shade(255);
  return std::to_string(s.red) + "," + std::to_string(s.green) + "," + std::to_string(s.blue);
}

TEST(CColorModelTest, MatchingLuminanceTakesTheHueOffsetAndRemembersItsInputs) {
  CLuminanceMatch plain;
  matchColorLuminance(plain, 1, 0.5, 0, nullptr, false);
  EXPECT_EQ(bytes(plain.result), "255,128,0");
  EXPECT_DOUBLE_EQ(plain.result.opacity(), 1.0);
  matchColorLuminance(plain, 0.5, 0.5, 0.5, nullptr, true); // a grey normalises to white
  EXPECT_EQ(bytes(plain.result), "255,255,255");
  // Black has no luminance: normalising it keeps it black, no division by zero.
  matchColorLuminance(plain, 0, 0, 0, nullptr, true);
  EXPECT_EQ(bytes(plain.result), "0,0,0");

  // A reference keeps its saturation, value and opacity; the input's hue is
  // added to its hue (blue 2/3 plus red 0 is blue, plus green 1/3 wraps to red).
  CColor reference;
  reference.setRGB(0, 0, 128);
  reference.setOpacity(0.4);
  CLuminanceMatch match;
  matchColorLuminance(match, 1, 0, 0, &reference, true);
  EXPECT_EQ(bytes(match.result), "0,0,128");
  EXPECT_DOUBLE_EQ(match.result.opacity(), 0.4);
  matchColorLuminance(match, 0, 1, 0, &reference, true);
  EXPECT_EQ(bytes(match.result), "128,0,0");

  // The same inputs leave the result alone; a recomputed reference does not.
  const i32 computed = match.result.changeCount();
  matchColorLuminance(match, 0, 1, 0, &reference, true);
  EXPECT_EQ(match.result.changeCount(), computed);
  reference.setRGB(0, 255, 0);
  matchColorLuminance(match, 0, 1, 0, &reference, true);
  EXPECT_NE(match.result.changeCount(), computed);
  EXPECT_EQ(bytes(match.result), "0,0,255"); // green 1/3 + 1/3
}

} // namespace
} // namespace kel

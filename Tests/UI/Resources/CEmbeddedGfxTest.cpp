#include "Core/CResourceMap.h"
#include "Other/CFont.h"

#include "../../Core/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
extern const CEmbeddedResource gKelGfxResources[];

namespace {

using testing_errors::takeMessage;

class CEmbeddedGfxTest : public testing::Test {
protected:
  static void SetUpTestSuite() { CResourceMap::registerResources(gKelGfxResources); }
};

// The 190 code points every font holds.
std::vector<i32> expectedCodes() {
  std::vector<i32> codes;
  auto range = [&](i32 first, i32 last) {
    for (i32 c = first; c <= last; ++c)
      codes.push_back(c);
  };
  range(0x20, 0x7E);
  for (i32 c : {0xA1, 0xA4, 0xAA, 0xB5, 0xB7, 0xBA})
    codes.push_back(c);
  range(0xBF, 0xD6);
  range(0xD8, 0xF6);
  range(0xF8, 0xFF);
  for (i32 c : {0x131, 0x141, 0x142, 0x152, 0x153, 0x160, 0x161, 0x178, 0x17D, 0x17E, 0x192, 0x2DB, 0x393,
                0x398, 0x3A3, 0x3A6, 0x3A9, 0x3B1, 0x3B4, 0x3B5, 0x3BC, 0x3C0, 0x3C3, 0x3C4, 0x3C6, 0x2206})
    codes.push_back(c);
  return codes;
}

TEST_F(CEmbeddedGfxTest, FontsHoldTheirMetricsAndCodePoints) {
  const struct {
    const char* file;
    CFontMetrics metrics;
  } cases[] = {
      {"base.fnt", {14.5, 3.25, 3.0, 10.5}},        {"base_b.fnt", {14.5, 3.25, 3.0, 10.5}},
      {"compact.fnt", {13.75, 3.375, 2.375, 10.5}}, {"compact-small.fnt", {9.875, 2.375, 1.75, 7.5}},
      {"small.fnt", {9.875, 2.375, 1.75, 7.5}},     {"micro.fnt", {15.5, 2.25, 2.5, 11.5}},
      {"micro-sm.fnt", {12.375, 3.625, 2.0, 9.0}},  {"micro-sm2.fnt", {10.375, 2.125, 1.625, 8.0}},
      {"title.fnt", {16.625, 4.75, 3.5, 12.5}},
  };
  const std::vector<i32> codes = expectedCodes();
  ASSERT_EQ(codes.size(), 190u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CFont font;
    const std::string name = std::string("../../../Gfx/Fonts/") + c.file;
    ASSERT_EQ(takeMessage(font.loadFromResource(CString(name.c_str()))), "");
    EXPECT_EQ(font.metrics(), c.metrics);
    EXPECT_TRUE(font.ranges().isEmpty());
    std::vector<i32> stored;
    for (i32 n = 0; n < font.imageCount(); ++n) {
      const CImage* glyph = font.image(n);
      if (glyph == nullptr)
        continue;
      stored.push_back(n);
      ASSERT_EQ(glyph->layerCount(), 1) << n;
      const CImageLayer& layer = *glyph->layer(0);
      EXPECT_EQ(layer.bytesPerPixel(), 1) << n;
      EXPECT_EQ(layer.scale(), 2.0) << n;
      EXPECT_GT(layer.advance(), 0.0) << n;
    }
    EXPECT_EQ(stored, codes);
    // Capitals stand on the baseline about as tall as the height metric (2 pixels per unit).
    const CImageLayer& capital = *font.image('H')->layer(0);
    EXPECT_NEAR(-capital.yOffset(), 2.0 * c.metrics.height, 1.0);
    EXPECT_NEAR(capital.yOffset() + capital.height(), 0, 1.0);
  }
}

} // namespace
} // namespace kel

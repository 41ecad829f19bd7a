#include "UI/Text/CCaptionText.h"

#include "Other/Graphics/CFont.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CLogTestSupport.h"
#include "Support/CViewTestSupport.h"
#include "Support/CTextTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_text::CTextResources;

// A caption owned by the "colors" view of the view tests, whose control
// colours are a white text (slot 0) and a dark shadow (slot 1), with the text
// fonts and the button set in the shared tree.
class CCaptionTextTest : public test::CViewTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::CViewTreeTest::SetUp());
    resources_.declare(shared_, folder_);
    owner_ = view("ui.root.colors");
    ASSERT_NE(owner_, nullptr);
    CViewColorTable* table = owner_->getColorTable();
    textColour_.setFlat(255, 255, 255);
    shadowColour_.setFlat(20, 20, 20);
    table->setRawColor(0, &textColour_);
    table->setRawColor(1, &shadowColour_);
    caption_.font = resources_.synthetic;
    caption_.owner = owner_;
  }

  std::vector<std::pair<i32, i32>> positions() const {
    std::vector<std::pair<i32, i32>> out;
    for (const CCaptionRun& run : caption_.runs)
      out.emplace_back(run.x, run.y);
    return out;
  }

  CTextResources resources_;
  CColor textColour_;
  CColor shadowColour_;
  CView* owner_ = nullptr;
  CCaptionText caption_;
};

TEST_F(CCaptionTextTest, MeasuresGlyphsAndImageTags) {
  const struct {
    const char* text;
    f64 size;
    bool fine;
    f64 width, height;
    bool logs;
  } cases[] = {
      {"ab", 1, false, 20, 10, false},
      {"ab", 1.25, false, 25, 12.5, false},   // floor(12.5) + round(12.5)
      {"ab", 1.25, true, 24.5, 12.5, false},  // the last advance to a thousandth
      {"[IMG=is.button#Icon]", 1, false, 20, 24, false},
      {"[IMG=is.button#Icon][IMG=is.button#Small]", 1, false, 28, 24, false},
      // The colour is looked for before the tag's ']' only.
      {"[IMG=is.button#Icon] 1:2", 1, false, 60, 24, false},
      {"[IMG=is.button#Icon][IMG=is.button#Small:Red]", 1, false, 28, 24, false},
      {"[IMG=is.button#Nothing]x", 2, false, 2 * 4 + 20, 20, false}, // the set's first image
      {"[IMG=nosuch#X]a", 1, false, 10, 10, false},
      {"[B]ab", 1, false, 20, 10, true},
      {"x[IMG=is", 1, false, 10, 10, true},
      {"x[", 1, false, 10, 10, true},
      {"", 1, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::CRecordingConsole console;
    caption_.text = CString(c.text);
    caption_.size = c.size;
    f64 width = -1, height = -1;
    caption_.measure(width, height, c.fine);
    EXPECT_DOUBLE_EQ(width, c.width);
    EXPECT_DOUBLE_EQ(height, c.height);
    const std::string error = std::string("Errors in caption: ") + c.text;
    EXPECT_EQ(std::find(console.lines.begin(), console.lines.end(), error) != console.lines.end(), c.logs);
  }
  caption_.font = nullptr;
  f64 width = -1, height = -1;
  caption_.measure(width, height, false);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_FALSE(caption_.buildRuns());
}

TEST_F(CCaptionTextTest, ShadowedCaptionDrawsInSevenPasses) {
  caption_.text = CString("ab");
  caption_.size = 2.0;
  caption_.shadowColorIndex = 1;
  caption_.x = 100;
  caption_.y = 50;
  caption_.areaWidth = 80;
  caption_.areaHeight = 30;
  caption_.alignment = CCaptionText::kAlignLeft;
  caption_.verticalAlignment = CCaptionText::kAlignTop;
  caption_.measure(caption_.textWidth, caption_.textHeight, false);
  ASSERT_TRUE(caption_.buildRuns());
  // Baseline: top + ascent (16) + (height - ascent - descent) x 0.5 = 66.
  // Outline left, up, right, down; shadow at 0.75 x 2 x 1/2 and x 2/2 (1.5
  // rounds to 2 at the baseline and the pen); the text last.
  const std::vector<std::pair<i32, i32>> expected = {
      {99, 66},  {119, 66}, {100, 65}, {120, 65}, {101, 66}, {121, 66}, {100, 67}, {120, 67},
      {101, 67}, {121, 67}, {102, 68}, {122, 68}, {100, 66}, {120, 66}};
  EXPECT_EQ(positions(), expected);
  const CColor* shadow = &shadowColour_;
  const CColor* text = &textColour_;
  for (i32 i = 0; i < caption_.runs.count(); ++i) {
    EXPECT_EQ(caption_.runs[i].colour, i < 12 ? shadow : text) << i;
    EXPECT_NE(caption_.runs[i].image, nullptr) << i;
  }

  caption_.shadowColorIndex = -1;
  ASSERT_TRUE(caption_.buildRuns());
  EXPECT_EQ(caption_.runs.count(), 2);
  caption_.text = CString();
  ASSERT_TRUE(caption_.buildRuns());
  EXPECT_EQ(caption_.runs.count(), 0);
}

TEST_F(CCaptionTextTest, ImagesAreCentredInTheAreaAndTintedByTheirColour) {
  caption_.text = CString("a[IMG=is.button#Small][IMG=is.button#Icon:Red]b");
  caption_.x = 0;
  caption_.y = 0;
  caption_.areaWidth = 100;
  caption_.areaHeight = 40;
  caption_.measure(caption_.textWidth, caption_.textHeight, false);
  EXPECT_EQ(caption_.textWidth, 48);
  EXPECT_EQ(caption_.textHeight, 24);
  const struct {
    i32 alignment, verticalAlignment;
    i32 left, baseline;
  } cases[] = {
      {CCaptionText::kAlignLeft, CCaptionText::kAlignTop, 0, 15},     // 8 + (24 - 10) / 2
      {CCaptionText::kAlignCentre, CCaptionText::kAlignMiddle, 26, 23},
      {CCaptionText::kAlignRight, CCaptionText::kAlignBottom, 52, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    caption_.alignment = c.alignment;
    caption_.verticalAlignment = c.verticalAlignment;
    ASSERT_TRUE(caption_.buildRuns());
    // Images ignore the vertical alignment: centred in the area.
    const std::vector<std::pair<i32, i32>> expected = {
        {c.left, c.baseline}, {c.left + 10, 17}, {c.left + 18, 8}, {c.left + 38, c.baseline}};
    EXPECT_EQ(positions(), expected);
  }
  CDynamicPalette* palette = owner_->getColorTable()->palette;
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(caption_.runs[1].colour, &textColour_); // no colour: the text's
  EXPECT_EQ(caption_.runs[2].colour, palette->findColor(CString("Red"), 0.0));

  // Centred text wider than the area starts at its left edge.
  caption_.areaWidth = 30;
  caption_.alignment = CCaptionText::kAlignCentre;
  ASSERT_TRUE(caption_.buildRuns());
  EXPECT_EQ(caption_.runs[0].x, 0);
}

TEST_F(CCaptionTextTest, RunsDrawTheirGlyphsIntoTheBitmap) {
  caption_.font = resources_.base;
  caption_.text = CString("Hi");
  caption_.areaWidth = 40;
  caption_.areaHeight = 20;
  caption_.measure(caption_.textWidth, caption_.textHeight, false);
  ASSERT_TRUE(caption_.buildRuns());
  // The glyphs are raw layers: the frame rasterises them before drawing.
  ASSERT_NE(owner_->getWindowSharedData(), nullptr);
  owner_->getWindowSharedData()->prepareImages(0);
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(40, 20, true), nullptr);
  const CPixelRect all{0, 0, 40, 20};
  bitmap.fillRectFixed(all, 0x808080u, 32768);
  const u32 background = bitmap.pixel(0, 0);
  auto lit = [&] {
    i32 n = 0;
    for (i32 y = 0; y < 20; ++y)
      for (i32 x = 0; x < 40; ++x)
        n += bitmap.pixel(x, y) != background ? 1 : 0;
    return n;
  };
  ASSERT_EQ(lit(), 0);
  caption_.drawImages(bitmap, 0, 0, all);
  EXPECT_GT(lit(), 20);
  // Drawn with the origin moved past the text, nothing lands.
  bitmap.fillRectFixed(all, 0x808080u, 32768);
  caption_.drawImages(bitmap, -100, 0, all);
  EXPECT_EQ(lit(), 0);
}

} // namespace
} // namespace kel

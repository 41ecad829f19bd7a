// Laid-out text and captions drawn with the product's base font and shown in
// a real X window, at UI scale 2, the scale the font's ready glyph bitmaps
// are made for (they are drawn unscaled). With TREMBALORN_SHOT_FOLDER set, the window's pixels are
// also written there as "text-window.ppm" for a look at the result.

#include "UI/Windows/CWindowSharedData.h"
#include "UI/Text/CCaptionText.h"
#include "UI/Text/CTextWrapper.h"

#include "Other/Graphics/CFont.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Drawing/CPreparedImage.h"
#include "UI/Views/CViewColorTable.h"

#include "Support/CViewTestSupport.h"
#include "Support/CTextTestSupport.h"

#include "Support/CX11TestWindow.h"
#include "Support/CShotFile.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kel {
namespace {

// Bitmap and window share this size, so the picture is presented without scaling. The bottom right
// corner pixel, (759, 439), has to stay undrawn because lit() takes the background colour from it.
constexpr i32 kTextWindowWidth = 760;
constexpr i32 kTextWindowHeight = 440;

// Draws into bitmap_ in software and leaves presenting to the test, so the same pixels can first
// be counted here and then compared with what the window shows.
class CTextWindowTest : public test::CViewTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::CViewTreeTest::SetUp());
    resources_.declare(shared_, folder_);
    // The values are 0xRRGGBB and are taken apart byte by byte: 0xF0D040 becomes red 240, green
    // 208 and blue 64.
    for (auto [colour, rgb] : {std::pair{&white_, 0xF0F0F0}, {&yellow_, 0xF0D040}, {&cyan_, 0x50D0F0},
                               {&shadow_, 0x101010}, {&selection_, 0x4060A0}})
      colour->setFlat(static_cast<u8>(rgb >> 16), static_cast<u8>(rgb >> 8), static_cast<u8>(rgb));
    ASSERT_EQ(bitmap_.resize(kTextWindowWidth, kTextWindowHeight, true), nullptr);
    // One flat colour everywhere; lit() relies on it to tell drawn pixels from untouched ones.
    bitmap_.fillRectFixed({0, 0, kTextWindowWidth, kTextWindowHeight}, 0x383838u, 32768);
  }

  // The wrapper's lines at (left, top), glyphs in the colour their colour
  // index chooses; the number of items drawn.
  i32 drawText(CTextWrapper& wrapper, i32 left, i32 top) {
    wrapper.updateLayout();
    const CPixelRect clip{0, 0, kTextWindowWidth, kTextWindowHeight};
    // A selection takes up to three rectangles: the part on its first line, the lines between, and
    // the part on its last line. Those not needed are empty and skipped. They are filled before
    // the glyphs, which would otherwise be painted over.
    const CTextRect* selection = wrapper.selectionRects();
    for (i32 r = 0; r < 3; ++r)
      if (!selection[r].isEmpty())
        bitmap_.fillRect({left + static_cast<i32>(selection[r].x), top + static_cast<i32>(selection[r].y),
                          static_cast<i32>(selection[r].width), static_cast<i32>(selection[r].height)},
                         selection_, 255, 1.0);
    i32 drawn = 0;
    // Indexed by the item's colour index without a range check: 0 is untagged text, 1 and 2 come
    // from [C1] and [C2]. Text with a higher colour tag needs a longer array.
    const CColor* colours[3] = {&white_, &yellow_, &cyan_};
    for (i32 p = 0; p < wrapper.paragraphCount(); ++p)
      for (const CTextLine* line : wrapper.paragraph(p)->lines) {
        // The pen keeps its fractions and is rounded only for drawing, so rounding errors don't
        // add up along the line.
        f64 pen = line->x;
        for (const CTextChar& c : line->chars) {
          CPreparedImage prepared;
          CImageLayer* layer = c.image->layer(0);
          // An encoded layer is handed over as it is; any other has to be rendered at the
          // wrapper's scale first.
          CLinearBitmap::prepareImage(prepared, layer->isEncoded() ? layer : layer->getRendered(wrapper.scale()),
                                      *colours[c.colorIndex], false, 1.0);
          bitmap_.drawImage(prepared, left + static_cast<i32>(std::lround(pen)),
                            top + static_cast<i32>(std::lround(line->top + line->imageShiftY + c.shiftY)), clip);
          // In a justified line the spare width is spread over the blanks, so leaving out
          // blankExtra would pull the words after the first blank to the left.
          pen += c.width + (c.isBlank ? line->blankExtra : 0.0);
          ++drawn;
        }
      }
    const CTextRect caret = wrapper.caretRect();
    if (!caret.isEmpty())
      bitmap_.fillRect({left + static_cast<i32>(caret.x), top + static_cast<i32>(caret.y), 2,
                        static_cast<i32>(caret.height)},
                       white_, 255, 1.0);
    return drawn;
  }

  // Pixels that differ from the background inside the rectangle.
  i32 lit(i32 x, i32 y, i32 width, i32 height) const {
    // Holds as long as nothing is drawn in the corner. The loops stop at the right and bottom
    // edges but not at the left and top ones, so x and y must not be negative.
    const u32 background = bitmap_.pixel(kTextWindowWidth - 1, kTextWindowHeight - 1);
    i32 n = 0;
    for (i32 row = y; row < y + height && row < kTextWindowHeight; ++row)
      for (i32 column = x; column < x + width && column < kTextWindowWidth; ++column)
        n += bitmap_.pixel(column, row) != background ? 1 : 0;
    return n;
  }

  testing_text::CTextResources resources_;
  CColor white_, yellow_, cyan_, shadow_, selection_;
  CLinearBitmap bitmap_;
};

TEST_F(CTextWindowTest, LaidOutTextAndCaptionsShowInAWindow) {
  REQUIRE_X_DISPLAY();
  CTextWrapper wrapper;
  ASSERT_EQ(wrapper.setFontObject(resources_.base), nullptr);
  wrapper.setStandaloneScale(2.0);
  wrapper.setAlignment(CTextWrapper::kAlignJustify);
  wrapper.setWrapped(true);
  wrapper.setWidth(700);
  wrapper.setParagraphSpacing(6);
  wrapper.addParagraph(CString("Scroller arrow. [B]Hold down[/B] to scroll continuously, or click once to "
                               "move by one line."));
  wrapper.addParagraph(CString("2[SUP]nd[/SUP] Type: [C1]colour one[/C1], [C2]colour two[/C2], [I]italic[/I]"
                               "[BR]after a break [IMG=is.button#Small] image"));
  wrapper.addParagraph(CString("[N/A]Not available"));
  // Indices count the tag characters too: "[B]" takes 16 to 18 and "Hold down" 19 to 27, so 19 up
  // to 28 selects exactly the bold words.
  wrapper.setPosition(0, 19, wrapper.selectionStart, false, false);
  wrapper.setPosition(0, 28, wrapper.selectionEnd, false, false);
  wrapper.updateSelectionRects();
  wrapper.setPosition(1, 3, wrapper.caret, false, true);
  const i32 items = drawText(wrapper, 20, 16);
  // Without their tags the paragraphs hold 84, 61 and 13 items, 158 in all. Wrapping drops the
  // blank at a line break, hence the lower bound.
  EXPECT_GT(items, 150);
  f64 textWidth = 0, textHeight = 0;
  wrapper.getTextSize(textWidth, textHeight);
  EXPECT_GT(lit(20, 16, 700, static_cast<i32>(textHeight)), 4000);

  CView* owner = view("ui.root.colors");
  ASSERT_NE(owner, nullptr);
  // Slot 1 is the one shadowColorIndex names below; slot 0 holds the light text colour.
  owner->getColorTable()->setRawColor(0, &white_);
  owner->getColorTable()->setRawColor(1, &shadow_);
  CCaptionText caption;
  caption.owner = owner;
  caption.font = resources_.base;
  caption.size = 2.0;
  caption.shadowColorIndex = 1;
  caption.text = CString("Caption [IMG=is.button#Icon] shadowed");
  caption.x = 20;
  caption.y = 340;
  caption.areaWidth = 720;
  caption.areaHeight = 60;
  caption.alignment = CCaptionText::kAlignCentre;
  caption.verticalAlignment = CCaptionText::kAlignMiddle;
  // Writes the measured size into the caption's own fields before the runs are built, as centring
  // needs to know how large the text is.
  caption.measure(caption.textWidth, caption.textHeight, false);
  ASSERT_TRUE(caption.buildRuns());
  // Raw glyph layers are rasterised by the frame before anything draws.
  owner->getWindowSharedData()->prepareImages(0);
  caption.drawImages(bitmap_, 0, 0, CPixelRect{0, 0, kTextWindowWidth, kTextWindowHeight});
  EXPECT_GT(lit(20, 340, 720, 60), 1500);

  CX11TestWindow window(kTextWindowWidth, kTextWindowHeight);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  // Source and target rectangle are the same, the whole bitmap.
  presenter->present(bitmap_.pixels(), bitmap_.stride(), {0, 0, kTextWindowWidth, kTextWindowHeight}, {0, 0, kTextWindowWidth, kTextWindowHeight});
  window.expectShows(bitmap_);

  if (const char* folder = test::shotFolder()) {
    // The file gets the pixels read back from the window, not those of bitmap_, so it shows what
    // really arrived on the display.
    const std::vector<u32> shown = window.read(kTextWindowWidth, kTextWindowHeight);
    const std::string file = std::string(folder) + "/text-window.ppm";
    test::writeShotFile(file, kTextWindowWidth, kTextWindowHeight, shown, test::EShotRed::LowByte);
  }
}

} // namespace
} // namespace kel

// Captions measure their title into their compact size, tell listeners of
// title changes once, read their alignment words and fonts with the
// documented fallbacks; a colour fill fills its area in its own colour.

#include "UI/Controls/CCaption.h"

#include "UI/Views/CViewColorTable.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

using test::takeMessage;

// Captions and one colour fill are created under root_ by markup tag, then judged by what they
// expose: measured attributes, text and font, colour table, pixels in a small bitmap. Attribute
// calls give back a message, and an empty one means success, so refusals are compared word for
// word. Where change notices are counted, the listener is attached after the caption is built, so
// its construction stays out of the count.
class CCaptionTest : public test::CControlTest {
protected:
  // A failed creation is recorded with EXPECT because gtest's fatal asserts need a void function.
  // The result can therefore still be null, and a test should assert on it before using it.
  CCaption* addCaption(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CCaption* v = nullptr;
    EXPECT_EQ(create(v, root_, "ui:caption", name, attrs), "");
    return v;
  }
  std::string set(CObject* o, const char* attr, const char* text) {
    return takeMessage(o->setAttrText(CString(attr), CString(text)));
  }
};

TEST_F(CCaptionTest, CompactSizesFollowTheTitle) {
  // The synthetic font: 10 pixels a glyph, ascent plus descent 10, UI scale 1.
  struct Case {
    const char* width;
    const char* height;
    const char* title;
    const char* compactWidth;
    const char* compactHeight;
  };
  // Only a dimension given as "compact" is measured; the other is passed through as written.
  // "Gate" is 4 glyphs, so 40 wide; "Ratio 4:1" is 9 glyphs, so 90 wide, while its height stays
  // the given 24.
  const Case cases[] = {
      {"compact", "compact", "Gate", "40", "10"},
      {"compact", "compact", "", "0", "0"}, // nothing to measure
      {"50%", "compact", "Gate", "50%", "10"},
      {"compact", "24", "Ratio 4:1", "90", "24"},
      {"compact", "compact", "[IMG=is.button#Icon]", "20", "24"}, // the image's 20 x 24
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // The captions of earlier rounds stay under root_, so each gets its own name, cap0 to cap4.
    const std::string name = "cap" + std::to_string(n++);
    CCaption* v = addCaption(name.c_str(), {{"width", c.width}, {"height", c.height},
                                            {"font-name", "shared::font.synthetic"}, {"title", c.title}});
    ASSERT_NE(v, nullptr);
    for (const auto& [attr, expected] : {std::pair{"compact-width", c.compactWidth}, {"compact-height", c.compactHeight}}) {
      // A percentage is compared as text: std::stod would read "50%" as 50 and lose the sign.
      if (std::string(expected).back() == '%')
        EXPECT_EQ(v->getAttrString(attr).toStdString(), expected) << attr;
      else
        EXPECT_DOUBLE_EQ(v->getAttrDouble(attr), std::stod(expected)) << attr;
    }
  }
  // A new title is measured at once.
  CCaption* v = addCaption("retitled", {{"width", "compact"}, {"font-name", "shared::font.synthetic"}});
  // Six glyphs make 60, with no update or render between the change and the reading.
  ASSERT_EQ(set(v, "title", "Attack"), "");
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-width"), 60.0);
}

TEST_F(CCaptionTest, TitleAndFontChangesAreAnnouncedOnce) {
  CCaption* v = addCaption("told", {{"font-name", "shared::font.synthetic"}});
  ASSERT_NE(v, nullptr);
  counter_->listenObject(v->getFullName(), CString("title-changed"), CString("count"));
  for (const char* title : {"Knee", "Knee", "Gate", "Gate"})
    ASSERT_EQ(set(v, "title", title), "");
  // Four assignments, but only the first "Knee" and the first "Gate" differ from the title before
  // them.
  EXPECT_EQ(counter_->count, 2);
  EXPECT_EQ(v->getText().text.toStdString(), "Gate");

  // Fonts: the same font again changes nothing; bad names fail and keep it.
  EXPECT_EQ(set(v, "font-name", "shared::font.synthetic"), "");
  EXPECT_EQ(set(v, "font-name", ""), "Attribute 'font-name' is empty");
  EXPECT_EQ(set(v, "font-name", "shared::font.none"), "Font 'shared::font.none' not found.");
  EXPECT_EQ(set(v, "font-name", "ui.root"), "Font 'ui.root' not found."); // not a font object
  // The three refused names above must leave the earlier font in place.
  EXPECT_EQ(v->getText().font, resources_.synthetic);
  // Without a font there is nothing to draw.
  CCaption* bare = addCaption("bare", {{"title", "x"}});
  bare->prepareRender(1);
  EXPECT_FALSE(bare->needsDraw);
}

TEST_F(CCaptionTest, AlignmentWordsAndColourSlots) {
  struct Case {
    const char* word;
    i32 horizontal, vertical;
  };
  // Each word goes to both axes, so a word foreign to one axis shows that axis's fallback: "right"
  // is top vertically, "bottom" is left horizontally. "Right" falls back on both because case
  // matters.
  const Case cases[] = {
      {"right", CCaptionText::kAlignRight, CCaptionText::kAlignTop},
      {"center", CCaptionText::kAlignCentre, CCaptionText::kAlignMiddle},
      {"bottom", CCaptionText::kAlignLeft, CCaptionText::kAlignBottom},
      {"left", CCaptionText::kAlignLeft, CCaptionText::kAlignTop},
      {"", CCaptionText::kAlignLeft, CCaptionText::kAlignTop},
      {"Right", CCaptionText::kAlignLeft, CCaptionText::kAlignTop},
  };
  CCaption* v = addCaption("aligned", {{"font-name", "shared::font.synthetic"}, {"text-color", "Text"}});
  // One caption takes the words in turn, so a fallback must also undo the word before it: "left"
  // has to bring the vertical alignment back from bottom to top.
  for (const Case& c : cases) {
    ASSERT_EQ(set(v, "text-alignment", c.word), "");
    ASSERT_EQ(set(v, "text-alignment-v", c.word), "");
    EXPECT_EQ(v->getText().alignment, c.horizontal) << c.word;
    EXPECT_EQ(v->getText().verticalAlignment, c.vertical) << c.word;
  }
  EXPECT_EQ(v->getText().colorIndex, 0);
  EXPECT_EQ(v->getColorTable()->colorNames[0].toStdString(), "Text");
  EXPECT_EQ(v->getText().shadowColorIndex, -1); // no shadow colour: no outline passes
  // Slots are handed out in the colour table: the text colour has 0, the shadow colour 1.
  CCaption* shaded = addCaption("shaded", {{"text-color", "Text"}, {"shadow-color", "Shadow"}});
  EXPECT_EQ(shaded->getText().shadowColorIndex, 1);
  EXPECT_EQ(shaded->getColorTable()->colorNames[1].toStdString(), "Shadow");
}

TEST_F(CCaptionTest, AColourFillFillsItsAreaInItsOwnColourWhiteUntilSet) {
  CColorFill* fill = nullptr;
  ASSERT_EQ(create(fill, root_, "ui:color-fill", "fill", {}), "");
  // Left 2, top 1, 3 wide, 2 high: columns 2 to 4 and rows 1 to 2 are filled.
  ASSERT_EQ(update(fill, {2, 1, 3, 2}), "");
  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(8, 4, true), nullptr);
  CWindowRendererThread job;
  job.begin(bitmap, 0, 0);
  fill->prepareRender(1);
  fill->draw(job);
  EXPECT_EQ(bitmap.pixel(2, 1) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(bitmap.pixel(1, 1) & 0xFFFFFFu, 0u);
  fill->getFillColor().setRGB(0x20, 0x40, 0x80);
  // There is no second prepareRender, so the draw itself must pick up the new colour.
  fill->draw(job);
  // Red sits in the lowest byte, so 0x20, 0x40, 0x80 reads back as 0x804020.
  EXPECT_EQ(bitmap.pixel(4, 2) & 0xFFFFFFu, 0x804020u);
  // Column 5 is the first one past the right edge, 2 + 3.
  EXPECT_EQ(bitmap.pixel(5, 2) & 0xFFFFFFu, 0u);
}

} // namespace
} // namespace kel

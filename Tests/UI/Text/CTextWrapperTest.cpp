/*
 * Checks how CTextWrapper turns tagged paragraphs into lines of positioned items: which characters
 * become items, where lines break, where they are placed, and what is wrapped again after a
 * change. The tests set options and paragraphs, then read the result through two helpers that
 * bring the layout up to date first. Most expected numbers follow from the synthetic font, whose
 * characters are 10 wide, 12 in bold, 14 in bold italic and 6 in superscript, with an ascent of 8
 * * 0.9998 and a descent of 2. The last test repeats the basics with the product's font at scale
 * 2.
 */
#include "UI/Text/CTextWrapper.h"

#include "Support/CTextTestSupport.h"

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_text::CTextTest;

class CTextWrapperTest : public CTextTest {
protected:
  // Left aligned, unwrapped, scale 1, the synthetic font.
  void SetUp() override {
    // The base fixture provides synthetic_, so its SetUp has to run before the font is set.
    CTextTest::SetUp();
    ASSERT_EQ(wrapper_.setFontObject(synthetic_), nullptr);
    wrapper_.setAlignment(CTextWrapper::kAlignLeft);
    wrapper_.setWidth(200);
  }

  // "first:items:width" per line of paragraph p, joined by '|'.
  std::string lines(i32 p = 0) {
    // Changes are only queued by the setters; without this the lines could still be those of the
    // previous text or width.
    wrapper_.updateLayout();
    std::string out;
    for (const CTextLine* line : wrapper_.paragraph(p)->lines) {
      if (!out.empty())
        out += "|";
      // The first number is an index into the text with its tags, the second counts laid-out items
      // without them. "ab[BR]" gives "0:2:20|6:0:0": the second line starts behind the tag, at 6,
      // and is empty. The width loses its fraction.
      out += std::to_string(line->firstCharIndex) + ":" + std::to_string(line->chars.count()) + ":" +
             std::to_string(static_cast<i32>(line->width));
    }
    return out;
  }

  // The reference points into the wrapper's own lines, so don't keep it across a change that wraps
  // the paragraph again.
  const CTextLine& line(i32 p, i32 l) {
    wrapper_.updateLayout();
    return *wrapper_.paragraph(p)->lines[l];
  }

  CTextWrapper wrapper_;
};

TEST_F(CTextWrapperTest, TagsSwitchStylesWhileIndicesCountTheirCharacters) {
  const CString text("Scroller arrow. [B]Hold down[/B] to scroll continuously.");
  wrapper_.addParagraph(text);
  const CTextLine& l = line(0, 0);
  // The two tags, 3 and 4 characters long, leave no items.
  ASSERT_EQ(l.chars.count(), text.length() - 7);
  // "[B]" sits at 16..18, "Hold down" at 19..27, "[/B]" at 28..31.
  u32 expected = 0;
  for (const CTextChar& c : l.chars) {
    // Jumps over the tags, because textIndex keeps counting their characters although they have no
    // items.
    if (expected == 16)
      expected = 19;
    if (expected == 28)
      expected = 32;
    EXPECT_EQ(c.textIndex, expected);
    const bool bold = expected >= 19 && expected <= 27;
    const i32 style = bold ? CFontObject::kBold : CFontObject::kRegular;
    EXPECT_EQ(c.image, synthetic_->font(style)->image(static_cast<i32>(text.charAt(static_cast<i32>(expected)))))
        << expected;
    EXPECT_EQ(c.width, bold ? 12.0 : 10.0) << expected;
    EXPECT_EQ(c.isBlank, text.charAt(static_cast<i32>(expected)) == ' ');
    ++expected;
  }
}

TEST_F(CTextWrapperTest, WhatIsNoTagIsLaidOutCharacterByCharacter) {
  // Lower case, empty, unknown and unclosed tags, and images whose set isn't found, stay ordinary
  // text.
  for (const char* text : {"[b]x", "[]", "[Q]y", "a[no close", "[IMG=nosuch#X]", "[IMG=]", "[IMG=:#]", "[B", "]"}) {
    SCOPED_TRACE(text);
    wrapper_.clear();
    wrapper_.addParagraph(CString(text));
    const CTextLine& l = line(0, 0);
    ASSERT_EQ(l.chars.count(), CString(text).length());
    // As nothing is skipped, item and text index agree, and the width of 10 shows that no style
    // was switched on.
    for (i32 i = 0; i < l.chars.count(); ++i) {
      EXPECT_EQ(l.chars[i].textIndex, static_cast<u32>(i));
      EXPECT_EQ(l.chars[i].width, 10.0);
    }
  }
}

TEST_F(CTextWrapperTest, StylesPickFontsAndSuperscriptMovesUp) {
  // Glyph shift at scale 1: ceil(ascent + descent) - ceil(descent) = 10 - 2.
  const struct {
    // The vectors hold one entry per item, running on across line breaks; tags, [BR] included, add
    // none.
    const char* text;
    // In the second case "j" is bold and italic (14), and "k" only bold (12) once [/I] has ended
    // the italic.
    std::vector<f64> widths;
    // Superscript gets 5 instead of 8, that is 3 pixels higher.
    std::vector<f64> shifts;
    // A closing colour tag ends only its own colour: "c" keeps colour 2 after [/C1], and [/C2]
    // brings back 0.
    std::vector<u32> colours;
  } cases[] = {
      {"2[SUP]nd[/SUP] T", {10, 6, 6, 10, 10}, {8, 5, 5, 8, 8}, {0, 0, 0, 0, 0}},
      {"[I]i[B]j[/I]k[/B]l", {10, 14, 12, 10}, {8, 8, 8, 8}, {0, 0, 0, 0}}, // no italic: regular
      {"[B][B]a[/B]b", {12, 10}, {8, 8}, {0, 0}},                            // switches, not a stack
      {"[C1]a[C2]b[/C1]c[/C2]d", {10, 10, 10, 10}, {8, 8, 8, 8}, {1, 2, 2, 0}},
      {"[B]a[BR]b", {12, 12}, {8, 8}, {0, 0}},                               // kept across lines
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wrapper_.clear();
    wrapper_.addParagraph(CString(c.text));
    wrapper_.updateLayout();
    std::vector<f64> widths, shifts;
    std::vector<u32> colours;
    // Flattens the lines, so the case with [BR] compares like the others.
    for (const CTextLine* l : wrapper_.paragraph(0)->lines)
      for (const CTextChar& ch : l->chars) {
        widths.push_back(ch.width);
        shifts.push_back(ch.shiftY);
        colours.push_back(ch.colorIndex);
      }
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(shifts, c.shifts);
    EXPECT_EQ(colours, c.colours);
  }
}

TEST_F(CTextWrapperTest, LinesEndAtBreaksNewlinesAndBlanks) {
  const struct {
    const char* text;
    f64 width;
    bool wrapped;
    // In the form lines() returns. "ab cd ef gh" in 75: "ab cd" takes 50 and "ab cd ef" would take
    // 80, so the line ends at the blank at 5 and the next starts at 6. Only a line broken at a
    // blank gets the extra pixel, hence 51 and then 50. In the last case "d" would end at 64,
    // beyond 60; the second line starts again at 2 with two regular and two bold characters, 20 +
    // 24 = 44.
    const char* lines;
  } cases[] = {
      // The blank is dropped; the width is the pen after "abc" + 1.
      {"abc def", 65, true, "0:3:31|4:3:30"},
      {"abc def", 65, false, "0:7:70"},
      {"abcdefgh", 35, true, "0:8:80"},           // a word longer than the width runs past it
      {"ab cd ef gh", 75, true, "0:5:51|6:5:50"},   // broken at the last blank that fits
      {"ab[BR]", 200, true, "0:2:20|6:0:0"},
      {"ab\ncd", 200, true, "0:2:20|3:2:20"},
      {"a\tb\rc", 200, true, "0:3:30"},            // controls take no room
      {"a[BR][BR]b", 200, true, "0:1:10|5:0:0|9:1:10"},
      {"ab [IMG=is.button#Icon]", 40, true, "0:2:21|3:1:20"},
      {"x ab[B]cd", 60, true, "0:1:11|2:4:44"},      // "ab" scanned again in the style at the blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wrapper_.clear();
    wrapper_.setWidth(c.width);
    wrapper_.setWrapped(c.wrapped);
    wrapper_.addParagraph(CString(c.text));
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(CTextWrapperTest, AlignmentPlacesLinesAndJustifiesBrokenOnes) {
  wrapper_.setWrapped(true);
  wrapper_.setWidth(70);
  // The insets leave 65 of the 70 pixels for text, so "aa bb cc", 80 wide, has to break.
  wrapper_.insetLeft = 3;
  wrapper_.insetRight = 2;
  // The insets are plain fields, so the wrapper must be told of the change; setters such as
  // setWidth do this themselves.
  wrapper_.invalidate();
  wrapper_.addParagraph(CString("aa bb cc")); // lines "aa bb" (51 wide, one blank) and "cc" (20)
  wrapper_.addParagraph(CString(""));
  wrapper_.addParagraph(CString("x[BR]yy zz"));
  const struct {
    u32 alignment;
    // Centring uses the full width: (70 - 51) / 2 = 9.5, (70 - 20) / 2 = 25 and, for the empty
    // paragraph, 35. Justifying fills the 65 pixels between the insets: 65 - 51 = 14, all given to
    // the one blank.
    f64 x0, x1, extra0, emptyX;
  } cases[] = {
      {CTextWrapper::kAlignCentre, 9.5, 25, 0, 35},
      {CTextWrapper::kAlignLeft, 3, 3, 0, 3},
      {CTextWrapper::kAlignRight, 15, 46, 0, 66},
      {CTextWrapper::kAlignJustify, 3, 3, 14, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    wrapper_.setAlignment(c.alignment);
    // Alignment moves lines but doesn't change where they break.
    EXPECT_EQ(lines(0), "0:5:51|6:2:20");
    EXPECT_EQ(line(0, 0).x, c.x0);
    EXPECT_EQ(line(0, 1).x, c.x1);
    EXPECT_EQ(line(0, 0).blankExtra, c.extra0);
    EXPECT_EQ(line(0, 1).blankExtra, 0.0); // the last line keeps natural spacing
    EXPECT_EQ(line(1, 0).x, c.emptyX);
    EXPECT_EQ(line(2, 0).blankExtra, 0.0); // ended by a break tag
  }
}

TEST_F(CTextWrapperTest, PositionsStackLinesParagraphsAndCentring) {
  wrapper_.setLineHeightModifier(3); // 2 pixels above and below
  wrapper_.setParagraphSpacing(4);
  wrapper_.addParagraph(CString("a"));
  wrapper_.addParagraph(CString("bb[BR]c"));
  const f64 natural = 8 * 0.9998 + 2;
  // A line takes ceil(9.9984) + 4 = 14 pixels. What rounding up added, 0.0016, is split evenly
  // above and below the text.
  const f64 rest = (14 - (natural + 4)) * 0.5;
  f64 width = 0, height = 0;
  wrapper_.getTextSize(width, height);
  EXPECT_EQ(width, 20);
  // Three lines of 14 and one spacing of 4.
  EXPECT_EQ(height, 46);
  // The paragraph starts right where the first one ends. The spacing comes before its first line
  // and isn't part of its height of 28, so its lines begin at 18 and 32.
  EXPECT_EQ(wrapper_.paragraph(1)->top, 14);
  EXPECT_EQ(wrapper_.paragraph(1)->height, 28);
  EXPECT_DOUBLE_EQ(line(1, 1).top, 32 + rest);
  EXPECT_EQ(line(0, 0).chars[0].shiftY, 10); // 2 of the modifier + 8
  // Lines are linked across paragraph borders, and the last one ends the chain.
  EXPECT_EQ(line(0, 0).next, &line(1, 0));
  EXPECT_EQ(line(1, 0).previous, &line(0, 0));
  EXPECT_EQ(line(1, 1).next, nullptr);

  for (f64 available : {0.0, 100.0}) {
    SCOPED_TRACE(available);
    wrapper_.setVerticalAlignment(CTextWrapper::kAlignMiddle);
    wrapper_.setAvailableHeight(available);
    // With 0 available the offset is -23, so the text begins above the area instead of being held
    // at its top; with 100 it is 27.
    const f64 offset = (available - 46) * 0.5;
    wrapper_.updateLayout();
    EXPECT_DOUBLE_EQ(wrapper_.paragraph(0)->top, offset);
    std::vector<f64> keys;
    const auto& index = wrapper_.lineIndex();
    // Walks the index from top to bottom. A key is the top of the line's 14 pixel slot, while the
    // line's own top lies lower by the rounding rest.
    for (auto* entry = index.first(); entry != nullptr; entry = index.next(entry)) {
      keys.push_back(entry->key);
      EXPECT_DOUBLE_EQ(entry->value->top, entry->key + rest);
    }
    EXPECT_EQ(keys, (std::vector<f64>{offset, offset + 18, offset + 32}));
  }
}

TEST_F(CTextWrapperTest, ParagraphsWithoutLinesOrText) {
  f64 width = 0, height = 0;
  wrapper_.getTextSize(width, height); // an empty paragraph appears
  EXPECT_EQ(wrapper_.paragraphCount(), 1);
  EXPECT_EQ(lines(), "0:0:0");
  EXPECT_DOUBLE_EQ(line(0, 0).naturalHeight, 8 * 0.9998 + 2);

  wrapper_.setWrapped(true);
  // Leaves half a pixel of the 200. A wrapped paragraph then gets no line at all but still counts
  // one line's height, so code must not expect lines[0] to exist.
  wrapper_.insetLeft = 199.5;
  wrapper_.invalidate();
  wrapper_.getTextSize(width, height);
  EXPECT_EQ(wrapper_.paragraph(0)->lines.count(), 0);
  EXPECT_DOUBLE_EQ(height, 8 * 0.9998 + 2);

  CTextWrapper none;
  // Keeps the layout from adding the empty paragraph seen above.
  none.allowNoParagraphs = true;
  none.updateLayout();
  EXPECT_EQ(none.paragraphCount(), 0);
  // An index out of range gives a paragraph without lines, not null.
  EXPECT_EQ(none.paragraph(3)->lines.count(), 0);
}

TEST_F(CTextWrapperTest, StoredTextMarksLimitsMasksAndPrefixes) {
  wrapper_.maxParagraphLength = 4;
  const i32 p = wrapper_.addParagraph(CString("[N/A]abcdef"));
  EXPECT_TRUE(wrapper_.paragraph(p)->isDisabled);
  // The mark is taken off before the limit of 4 is applied, so it costs no characters; sourceText
  // keeps everything.
  EXPECT_EQ(wrapper_.paragraph(p)->text, CString("abcd"));
  EXPECT_EQ(wrapper_.paragraph(p)->sourceText, CString("[N/A]abcdef"));
  // True means the text was taken as changed. "[N/A]abcdef" differs from the stored "abcd" even
  // though it is the paragraph's source, while "abcd" itself counts as unchanged.
  EXPECT_TRUE(wrapper_.updateParagraphText(p, CString("[N/A]abcdef"))); // compared with the laid-out text
  EXPECT_FALSE(wrapper_.updateParagraphText(p, CString("abcd")));
  EXPECT_FALSE(wrapper_.updateParagraphText(5, CString("x")));
  EXPECT_TRUE(wrapper_.updateParagraphText(p, CString("abcd ")));
  // The new text has no mark, so the paragraph is available again. It is cut back to "abcd", which
  // gives the four asterisks below.
  EXPECT_FALSE(wrapper_.paragraph(p)->isDisabled);

  wrapper_.isPassword = true;
  wrapper_.activeParagraphPrefix = CString("[B]>");
  wrapper_.setActiveParagraph(p);
  // The prefix isn't masked, and its tags still work: [B] stays on for the asterisks, so five
  // items of 12 make 60.
  EXPECT_EQ(wrapper_.laidOutString(p), CString("[B]>****"));
  EXPECT_EQ(lines(), "0:5:60");
  // Indices refer to the laid-out string, where the prefix takes 0 to 3.
  EXPECT_EQ(line(0, 0).chars[1].textIndex, 4u);
  wrapper_.setActiveParagraph(-1);
  EXPECT_EQ(lines(), "0:4:40");
}

TEST_F(CTextWrapperTest, UnchangedSettingsKeepTheLinesAndEditsRewrapTheirParagraphs) {
  wrapper_.addParagraph(CString("one"));
  wrapper_.addParagraph(CString("two"));
  // A mark on a line survives only while its paragraph is not wrapped again.
  auto mark = [this](i32 p) { const_cast<CTextLine&>(line(p, 0)).blankExtra = 99; };
  auto marked = [this](i32 p) { return line(p, 0).blankExtra == 99; };
  mark(0);
  mark(1);
  // 1 + 1e-16 rounds to 1 in a double, so the width passed is exactly 200 again, and the modifier
  // below is exactly 0.
  wrapper_.setWidth(200 * (1 + 1e-16));
  wrapper_.setLineHeightModifier(1e-300 * 0);
  wrapper_.setAlignment(CTextWrapper::kAlignLeft);
  EXPECT_TRUE(marked(0));
  wrapper_.setParagraphText(1, CString("three"));
  EXPECT_TRUE(marked(0));
  EXPECT_FALSE(marked(1));
  EXPECT_EQ(lines(1), "0:5:50");
  // A new width affects all paragraphs, not just an edited one.
  wrapper_.setWidth(201);
  EXPECT_FALSE(marked(0));

  // A paragraph still waiting for its wrap keeps its place in the queue when
  // another is inserted or removed before it.
  wrapper_.setParagraphText(1, CString("four"));
  // Don't read lines between the edit and this call: the helpers would lay out "four" at once and
  // nothing would be left waiting.
  wrapper_.insertParagraph(0, CString("zero"));
  EXPECT_EQ(lines(2), "0:4:40");
  wrapper_.setParagraphText(2, CString("fives"));
  // Takes out "one", so the waiting "fives" moves from 2 to 1 and must be wrapped there.
  wrapper_.removeParagraph(1);
  EXPECT_EQ(lines(1), "0:5:50");
  EXPECT_EQ(line(1, 0).paragraphIndex, 1u);
  EXPECT_EQ(line(0, 0).next, &line(1, 0));
}

TEST_F(CTextWrapperTest, InlineImagesRaiseTheLineAndCarryColourNames) {
  wrapper_.addParagraph(CString("x[IMG=is.button#Icon]y[IMG=is.button#Small:Red][IMG=is.button#Missing]"));
  const CTextLine& l = line(0, 0);
  ASSERT_EQ(l.chars.count(), 5);
  const f64 ascent = 8 * 0.9998;
  // The icon is higher than the text and sets the line's height.
  EXPECT_EQ(l.naturalHeight, 24);
  EXPECT_DOUBLE_EQ(l.imageShiftY, 3 + 12 - ascent);
  const CTextChar& icon = l.chars[1];
  EXPECT_FALSE(icon.isGlyph);
  EXPECT_EQ(icon.image, buttonImage(2));
  EXPECT_EQ(icon.width, 20);
  // An image stands at the index of its opening bracket. The tag is 20 characters long, from 1 to
  // 20, which puts "y" at 21.
  EXPECT_EQ(icon.textIndex, 1u);
  EXPECT_TRUE(icon.usesTextColor);
  EXPECT_EQ(icon.colorNameIndex, -1);
  // Centres the 24 pixel icon on the text's middle: 4.9992 - 12 is about -7. The line's
  // imageShiftY, about 7, brings it back to the top of the line.
  EXPECT_DOUBLE_EQ(icon.shiftY, (ascent + 2) * 0.5 - 12);
  EXPECT_EQ(l.chars[2].textIndex, 21u);
  // An index into the paragraph's colorNames, -1 without a name. An image with a named colour no
  // longer follows the text colour.
  EXPECT_EQ(l.chars[3].colorNameIndex, 0);
  EXPECT_FALSE(l.chars[3].usesTextColor);
  EXPECT_EQ(l.chars[4].image, buttonImage(0)); // a name the set lacks shows its first image
  ASSERT_EQ(wrapper_.paragraph(0)->colorNames.count(), 1);
  EXPECT_EQ(wrapper_.paragraph(0)->colorNames[0], CString("Red"));

  wrapper_.setAlignment(CTextWrapper::kAlignCentre);
  wrapper_.setParagraphText(0, CString("[IMG=is.button#HR:Action]"));
  const CTextLine& rule = line(0, 0);
  ASSERT_EQ(rule.chars.count(), 1);
  EXPECT_EQ(rule.naturalHeight, 2);
  // Centred like other text, a line without width would start at 100; one holding a rule starts at
  // the left edge.
  EXPECT_EQ(rule.x, 0);
  EXPECT_TRUE(rule.chars[0].isRule);
  EXPECT_EQ(rule.chars[0].width, 0);
}

TEST_F(CTextWrapperTest, DumpListsMetricsSizesAndShifts) {
  wrapper_.setLineHeightModifier(3);
  wrapper_.addParagraph(CString("ab"));
  CStringList dump;
  wrapper_.dumpLayout(dump);
  std::string text;
  for (const CString* s : dump)
    text += s->toStdString() + "\n";
  // Values are rounded to two decimals, so the ascent of 7.9984 reads 8.00. The modifier of 3 is
  // applied as 4, 2 on either side, which gives the height 10 + 4 and the shift 2 + 8.
  EXPECT_EQ(text, "FontAscent 8.00\n"
                  "FontDescent 2.00\n"
                  "FontHeight 6.00\n"
                  "LineHeightModifier 4.00 (original 3.00, winscale 1.00)\n"
                  "TextSize 20.00 x 14.00\n"
                  "AvailableHeight 0.00\n"
                  "AlignOffsetY 0.00\n"
                  "Paragraph[0].StartY 0.00\n"
                  "Paragraph[0].Line[0].StartY 0.00\n"
                  "Paragraph[0].Line[0].Height 14.00\n"
                  "Paragraph[0].Line[0].Char[0].ShiftY 10.00\n"
                  "Paragraph[0].Line[0].Char[1].ShiftY 10.00\n");

  CTextWrapper fontless;
  CStringList none;
  fontless.dumpLayout(none);
  // Without a font there are no metrics, and nothing is listed.
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(test::takeMessage(fontless.setFontObject(nullptr)), "Font object is empty.");
}

TEST_F(CTextWrapperTest, ProductFontLaysOutBoldWordsAtTheWindowScale) {
  CTextWrapper wrapper;
  ASSERT_EQ(wrapper.setFontObject(base_), nullptr);
  wrapper.setStandaloneScale(2.0);
  wrapper.setAlignment(CTextWrapper::kAlignLeft);
  wrapper.setWrapped(true);
  wrapper.setWidth(300);
  wrapper.addParagraph(CString("Scroller arrow. [B]Hold down[/B] to scroll continuously."));
  wrapper.updateLayout();
  EXPECT_DOUBLE_EQ(wrapper.ascent(), 14.5 * 2 * 0.9998);
  const CTextParagraph& p = *wrapper.paragraph(0);
  ASSERT_GE(p.lines.count(), 2);
  const CFont* regular = base_->font(CFontObject::kRegular);
  const CFont* bold = base_->font(CFontObject::kBold);
  i32 boldItems = 0;
  for (const CTextLine* l : p.lines) {
    // No single word is wider than 300 here, so wrapping can keep to the limit.
    EXPECT_LE(l->width, 300);
    f64 pen = 0;
    for (const CTextChar& c : l->chars) {
      const bool isBold = c.textIndex >= 19 && c.textIndex <= 27;
      const CFont* font = isBold ? bold : regular;
      const u32 code = p.text.charAt(static_cast<i32>(c.textIndex));
      EXPECT_EQ(c.image, font->image(static_cast<i32>(code)));
      const f64 advance = font->image(static_cast<i32>(code))->layer(0)->advance(); // 2 pixels per unit, scale 2
      // Laid-out widths may differ from the glyph's advance by up to a pixel.
      EXPECT_LE(std::fabs(c.width - advance), 1.0) << code;
      // Blanks are left out because one between the bold words would vanish if the line broke
      // there; the count is the same wherever it breaks.
      boldItems += isBold && !c.isBlank ? 1 : 0;
      pen += c.width;
    }
    // Not equal, as a line broken at a blank is a pixel wider than its items.
    EXPECT_GE(l->width, pen);
  }
  EXPECT_EQ(boldItems, 8); // "Hold" and "down"
}

} // namespace
} // namespace kel

#include "UI/Text/CTextWrapper.h"

#include "Support/CRecordingUIPlatform.h"
#include "Support/CTextTestSupport.h"

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_text::CTextTest;
using W = CTextWrapper;

// Left aligned, unwrapped, 200 pixels wide, the synthetic font (10 pixels a
// character, lines 10 high), a fake platform holding the clipboard.
class CTextWrapperEditTest : public CTextTest {
protected:
  void SetUp() override {
    CTextTest::SetUp();
    ASSERT_EQ(wrapper_.setFontObject(synthetic_), nullptr);
    wrapper_.setAlignment(W::kAlignLeft);
    wrapper_.setWidth(200);
  }

  void setTexts(std::initializer_list<const char*> texts) {
    wrapper_.clear();
    for (const char* text : texts)
      wrapper_.addParagraph(CString(text));
  }

  // Paragraph texts joined by '|', line breaks shown as '/'.
  std::string texts() {
    std::string out;
    for (i32 p = 0; p < wrapper_.paragraphCount(); ++p) {
      if (p > 0)
        out += "|";
      for (char c : wrapper_.paragraph(p)->text.toStdString())
        out += c == '\n' ? '/' : c;
    }
    return out;
  }

  void placeCaret(i32 paragraph, i32 index) {
    wrapper_.setPosition(paragraph, index, wrapper_.caret, false, true);
    wrapper_.collapseSelection(false);
  }

  // The caret as "paragraph:index".
  std::string caret() {
    const CTextLine* line = wrapper_.lineOf(wrapper_.caret);
    return line == nullptr ? "none"
                           : std::to_string(line->paragraphIndex) + ":" + std::to_string(wrapper_.caret.index);
  }

  bool key(u32 code, bool ctrl = false, bool shift = false) {
    bool finished = false;
    wrapper_.handleKey(code, ctrl, shift, finished);
    return finished;
  }

  void type(const char* text) {
    for (; *text != '\0'; ++text)
      key(static_cast<u8>(*text));
  }

  test::CRecordingUIPlatform platform_;
  W wrapper_;
};

TEST_F(CTextWrapperEditTest, UndoStepsBackByWordsAndRedoBringsTheNewestEditBack) {
  placeCaret(0, 0);
  type("ab cd");
  EXPECT_EQ(texts(), "ab cd");
  EXPECT_EQ(wrapper_.undoCount(), 1); // taken at the blank
  key(W::kKeyUndo);
  EXPECT_EQ(texts(), "ab");
  EXPECT_EQ(caret(), "0:2");
  EXPECT_FALSE(key(W::kKeyUndo)); // nothing older
  EXPECT_EQ(texts(), "ab");
  ASSERT_TRUE(wrapper_.canRedo());
  key(W::kKeyRedo);
  EXPECT_EQ(texts(), "ab cd");
  EXPECT_EQ(caret(), "0:5");
  EXPECT_FALSE(wrapper_.canRedo());

  // A new edit after an undo drops what could be redone.
  key(W::kKeyUndo);
  type(" x");
  EXPECT_EQ(texts(), "ab x");
  EXPECT_FALSE(wrapper_.canRedo());
  key(W::kKeyBackspace); // records its own state
  key(W::kKeyUndo);
  EXPECT_EQ(texts(), "ab x");
  key(W::kKeyUndo);
  EXPECT_EQ(texts(), "ab");
  key(W::kKeyRedo);
  key(W::kKeyRedo);
  EXPECT_EQ(texts(), "ab ");
}

// Whatever edit follows an undo, the redo states go: a redo changes nothing
// and one undo takes the edit back to the text the undo left.
TEST_F(CTextWrapperEditTest, AnyEditAfterAnUndoDropsTheRedoStates) {
  platform_.clipboard = CString("yz");
  const struct {
    const char* what;
    u32 code;
    const char* edited;
  } kEdits[] = {{"a letter", 'x', "abx"},
                {"a blank", ' ', "ab "},
                {"a paste", W::kKeyPaste, "abyz"},
                {"a tab", W::kKeyTab, "ab    "},
                {"a backspace", W::kKeyBackspace, "a"}};
  for (const auto& edit : kEdits) {
    SCOPED_TRACE(edit.what);
    setTexts({""});
    placeCaret(0, 0);
    type("ab cd");
    key(W::kKeyUndo);
    ASSERT_EQ(texts(), "ab");
    key(edit.code);
    EXPECT_EQ(texts(), edit.edited);
    EXPECT_FALSE(wrapper_.canRedo());
    key(W::kKeyRedo);
    EXPECT_EQ(texts(), edit.edited);
    key(W::kKeyUndo);
    EXPECT_EQ(texts(), "ab");
    key(W::kKeyRedo);
    EXPECT_EQ(texts(), edit.edited);
  }
}

TEST_F(CTextWrapperEditTest, InsertionKeepsToTheMaximumLengthAndAcceptedCharacters) {
  wrapper_.maxParagraphLength = 5;
  setTexts({"abcde", "abc"});
  placeCaret(0, 2);
  type("x");
  EXPECT_EQ(texts(), "abcde|abc");
  platform_.clipboard = CString("0123456789");
  placeCaret(1, 3);
  key(W::kKeyPaste);
  EXPECT_EQ(texts(), "abcde|abc01");
  EXPECT_EQ(caret(), "1:5");

  wrapper_.maxParagraphLength = 0;
  wrapper_.setAcceptChars(CString("0123456789"));
  setTexts({""});
  placeCaret(0, 0);
  type("1a 2");
  platform_.clipboard = CString("3 b4\n5\r\n6");
  key(W::kKeyPaste);
  EXPECT_EQ(texts(), "123456"); // the line breaks were not accepted either
  EXPECT_FALSE(wrapper_.isAcceptedChar(W::kKeyUndo));
  EXPECT_FALSE(wrapper_.isAcceptedChar(0));
}

TEST_F(CTextWrapperEditTest, DeletingJoinsParagraphsAndStopsAtTheEnds) {
  const struct {
    u32 key;
    bool ctrl;
    i32 paragraph, index;
    const char* texts;
    const char* caret;
  } cases[] = {
      {W::kKeyBackspace, false, 1, 0, "ab cdef", "0:5"},  // joined
      {W::kKeyDelete, false, 0, 5, "ab cdef", "0:5"},
      {W::kKeyDelete, false, 1, 2, "ab cd|ef", "1:2"},    // the end of the text
      {W::kKeyBackspace, false, 0, 0, "ab cd|ef", "0:0"},
      {W::kKeyBackspace, true, 0, 5, "ab |ef", "0:3"},     // back to the word's start
      {W::kKeyDelete, true, 0, 0, " cd|ef", "0:0"},        // up to the word's end
      {W::kKeyDelete, false, 0, 1, "a cd|ef", "0:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " at " + std::to_string(c.paragraph) + ":" + std::to_string(c.index));
    setTexts({"ab cd", "ef"});
    placeCaret(c.paragraph, c.index);
    key(c.key, c.ctrl);
    EXPECT_EQ(texts(), c.texts);
    EXPECT_EQ(caret(), c.caret);
  }
}

TEST_F(CTextWrapperEditTest, WordAndCharacterStepsMoveTheCaret) {
  const struct {
    i32 index;
    u32 key;
    bool ctrl;
    const char* caret;
  } cases[] = {
      {2, W::kKeyLeft, true, "0:0"},    // in the first word: its start
      {2, W::kKeyRight, true, "0:5"},   // before the next blank
      {5, W::kKeyRight, true, "0:9"},
      {8, W::kKeyLeft, true, "0:6"},    // after the previous blank
      {11, W::kKeyRight, true, "0:15"}, // the text's end
      {15, W::kKeyRight, false, "1:0"}, // across the paragraph break
      {0, W::kKeyLeft, false, "0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    setTexts({"hello big world", "next"});
    placeCaret(0, c.index);
    key(c.key, c.ctrl);
    EXPECT_EQ(caret(), c.caret);
    EXPECT_EQ(wrapper_.caret.preferredX, wrapper_.caret.x);
  }
}

TEST_F(CTextWrapperEditTest, VerticalMovesFollowTheLines) {
  // Three lines in one paragraph, then a second paragraph.
  setTexts({"aaaa[BR]bb[BR]cccc", "dddd"});
  const struct {
    i32 index;
    u32 key;
    const char* caret;
    f64 x;
  } cases[] = {
      {2, W::kKeyUp, "0:0", 0},      // the first line: its start
      {18, W::kKeyDown, "1:4", 40},  // the last line: its end
      {3, W::kKeyDown, "0:10", 20},  // "bb" is shorter: its end
      {3, W::kKeyPageDown, "1:3", 30},
      {20, W::kKeyPageUp, "0:2", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    placeCaret(c.index < 18 ? 0 : 1, c.index < 18 ? c.index : c.index - 18);
    const f64 preferred = wrapper_.caret.preferredX;
    key(c.key);
    EXPECT_EQ(caret(), c.caret);
    EXPECT_EQ(wrapper_.caret.x, c.x);
    if (c.key != W::kKeyUp) {
      EXPECT_EQ(wrapper_.caret.preferredX, preferred);
    }
  }
}

TEST_F(CTextWrapperEditTest, ClipboardJoinsParagraphsAndWritesLineBreaksAsTags) {
  // Line breaks inside a paragraph (Ctrl+Enter) are the character 10.
  const struct {
    std::initializer_list<const char*> texts;
    i32 p1, i1, p2, i2;
    const char* clipboard;
  } copies[] = {
      {{"a", "b"}, 0, 0, 1, 1, "a\r\nb"},
      {{"x\ny", "z"}, 0, 0, 1, 1, "x[BR]y\r\nz"},
      {{"one", "two", "three"}, 0, 1, 2, 2, "ne\r\ntwo\r\nth"},
      {{"x\ny"}, 0, 1, 0, 3, "\ny"}, // alone, the break stays a character
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.clipboard);
    setTexts(c.texts);
    // Selected backwards: the ends are put in order.
    wrapper_.setPosition(c.p2, c.i2, wrapper_.selectionStart, false, false);
    wrapper_.setPosition(c.p1, c.i1, wrapper_.selectionEnd, false, false);
    wrapper_.caret = wrapper_.selectionEnd;
    key(W::kKeyCopy);
    EXPECT_EQ(platform_.clipboard.toStdString(), c.clipboard);
  }

  setTexts({"ab"});
  placeCaret(0, 1);
  platform_.clipboard = CString("x[BR]y\n\n\r\nlast\r\n");
  key(W::kKeyPaste);
  EXPECT_EQ(texts(), "ax/y|lastb");
  EXPECT_EQ(caret(), "1:4");

  // Cut takes the selection away and can be undone.
  wrapper_.selectAll(true);
  key(W::kKeyCut);
  EXPECT_EQ(texts(), "");
  EXPECT_EQ(platform_.clipboard.toStdString(), "ax[BR]y\r\nlastb");
  key(W::kKeyUndo);
  EXPECT_EQ(texts(), "ax/y|lastb");
}

TEST_F(CTextWrapperEditTest, EnterTabAndCancel) {
  setTexts({"abcd"});
  placeCaret(0, 2);
  EXPECT_FALSE(key(W::kKeyEnter));
  EXPECT_EQ(texts(), "ab|cd");
  EXPECT_EQ(caret(), "1:0");
  EXPECT_FALSE(key(W::kKeyEnter, true));
  EXPECT_EQ(texts(), "ab|/cd");
  key(W::kKeyTab);
  EXPECT_EQ(texts(), "ab|/    cd");
  wrapper_.enterSplitsParagraph = false;
  wrapper_.ctrlEnterBreaksLine = false;
  EXPECT_TRUE(key(W::kKeyEnter));
  EXPECT_TRUE(key(W::kKeyEnter, true));
  EXPECT_EQ(texts(), "ab|/    cd");
  EXPECT_TRUE(key(W::kKeyCancel));
  EXPECT_TRUE(wrapper_.editCancelled);
  EXPECT_FALSE(key(0xE002));
  EXPECT_EQ(texts(), "ab|/    cd");
}

TEST_F(CTextWrapperEditTest, KeysNeedAWritableTextAndACaretLine) {
  setTexts({"ab", "cd"});
  platform_.clipboard = CString("kept");
  wrapper_.readOnly = true;
  placeCaret(0, 1);
  wrapper_.selectAll(false);
  for (u32 code : {u32{'x'}, u32{W::kKeyBackspace}, u32{W::kKeyCopy}, u32{W::kKeyPaste}, u32{W::kKeyEnter}})
    key(code);
  EXPECT_EQ(texts(), "ab|cd");
  EXPECT_EQ(platform_.clipboard.toStdString(), "kept");
  EXPECT_TRUE(wrapper_.selectionRects()[0].isEmpty()); // nothing shows as selected either

  wrapper_.readOnly = false;
  wrapper_.hideCaret();
  key('x');
  EXPECT_EQ(texts(), "ab|cd");
  EXPECT_EQ(caret(), "none");
}

TEST_F(CTextWrapperEditTest, CaretAndSelectionRectangles) {
  wrapper_.setParagraphSpacing(6);
  setTexts({"abcd[BR]efgh", "ijkl"});
  const f64 h = 10; // ceil(ascent + descent)
  const f64 top = (h - (8 * 0.9998 + 2)) * 0.5;
  placeCaret(0, 2);
  const CTextRect caretRect = wrapper_.caretRect();
  EXPECT_EQ(caretRect.x, 20);
  EXPECT_DOUBLE_EQ(caretRect.y, top);
  EXPECT_EQ(caretRect.width, 2);
  EXPECT_EQ(caretRect.height, h);

  key(W::kKeyRight, false, true);
  key(W::kKeyRight, false, true);
  const CTextRect* rects = wrapper_.selectionRects();
  EXPECT_EQ(rects[0].x, 20);
  EXPECT_EQ(rects[0].width, 21); // one pixel wider than the distance
  EXPECT_TRUE(rects[1].isEmpty());
  EXPECT_TRUE(rects[2].isEmpty());

  // From the middle of the first line to the middle of the second: two.
  key(W::kKeyDown, false, true);
  EXPECT_EQ(rects[0].width, 200 - 20);
  EXPECT_TRUE(rects[1].isEmpty());
  EXPECT_DOUBLE_EQ(rects[2].y, h + top);
  EXPECT_EQ(rects[2].width, 41);

  // Into the next paragraph: the line between and the spacing make the middle one.
  key(W::kKeyDown, false, true);
  EXPECT_DOUBLE_EQ(rects[1].y, top + h);
  EXPECT_DOUBLE_EQ(rects[1].height, h + 6);
  EXPECT_EQ(rects[1].width, 200);

  // Select all keeps the caret at the end of the first line.
  wrapper_.showCaret(true, true);
  EXPECT_TRUE(wrapper_.selectAllLatched);
  EXPECT_EQ(caret(), "0:4");
  EXPECT_EQ(wrapper_.selectionStart.index, 0u);
  EXPECT_EQ(wrapper_.selectionEnd.index, 4u);
  EXPECT_EQ(wrapper_.lineOf(wrapper_.selectionEnd)->paragraphIndex, 1u);
  key(W::kKeyBackspace);
  EXPECT_EQ(texts(), "");
}

TEST_F(CTextWrapperEditTest, CaretBlinksUnlessHeldAndHidesOffTheText) {
  setTexts({"ab"});
  wrapper_.showCaret(false, false);
  EXPECT_TRUE(wrapper_.caretVisible);
  wrapper_.blinkCaret(); // the hold
  EXPECT_TRUE(wrapper_.caretVisible);
  wrapper_.blinkCaret();
  EXPECT_FALSE(wrapper_.caretVisible);
  wrapper_.blinkCaret();
  EXPECT_TRUE(wrapper_.caretVisible);
  placeCaret(0, 1);
  wrapper_.hideCaret();
  EXPECT_FALSE(wrapper_.caretVisible);
  EXPECT_EQ(wrapper_.caret.lineKey, CTextPosition::kNoLine);
  EXPECT_TRUE(wrapper_.caretRect().isEmpty());
}

} // namespace
} // namespace kel

namespace kel {
namespace {

// Lines of the synthetic font are 10 high: paragraph p's line spans y 10p ... 10p + 10 without spacing.
class CTextWrapperPointerTest : public testing_text::CTextTest {
protected:
  void SetUp() override {
    CTextTest::SetUp();
    ASSERT_EQ(wrapper_.setFontObject(synthetic_), nullptr);
    wrapper_.setAlignment(CTextWrapper::kAlignLeft);
    wrapper_.setWidth(200);
    for (const char* text : {"alpha", "[N/A]beta", "[IMG=is.button#HR:Action]", "delta"})
      wrapper_.addParagraph(CString(text));
    wrapper_.paragraphsHoverable = true;
    wrapper_.paragraphsSelectable = true;
    wrapper_.updateLayout();
  }
  f64 middle(i32 p) {
    CTextParagraph* paragraph = wrapper_.paragraph(p);
    return paragraph->top + paragraph->height * 0.5;
  }
  CTextWrapper wrapper_;
};

TEST_F(CTextWrapperPointerTest, HoverAndSelectionByPointSkipWhatCannotBeChosen) {
  struct Case {
    const char* what;
    f64 x;
    i32 paragraph; // -1: a y below the text
    i32 hovered;
    bool unavailable;
    i32 selected; // after selecting at the point, starting from paragraph 0
  };
  const Case cases[] = {
      {"plain", 5.0, 3, 3, false, 3},
      {"not available", 5.0, 1, -1, true, 0},
      {"separator", 5.0, 2, -1, true, 0},
      {"beside the text", 250.0, 3, -1, false, 3},
      {"left of the text", -1.0, 0, -1, false, 0},
      {"below", 5.0, -1, -1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const f64 y = c.paragraph >= 0 ? middle(c.paragraph) : 500.0;
    wrapper_.hoveredParagraph = 0;
    wrapper_.trackPointer(false, c.x, y);
    EXPECT_EQ(wrapper_.hoveredParagraph, c.hovered);
    EXPECT_EQ(wrapper_.isUnavailableAt(c.x, y), c.unavailable);
    (void)wrapper_.setSelectedParagraph(0);
    EXPECT_EQ(wrapper_.selectParagraphAt(c.x, y), c.selected != 0);
    EXPECT_EQ(wrapper_.selectedParagraph(), c.selected);
  }
}

TEST_F(CTextWrapperPointerTest, PressesPlaceTheCaretAndDragsExtendTheSelection) {
  wrapper_.pressAt(false, 22.0, middle(3)); // nearest boundary: after two characters
  EXPECT_EQ(wrapper_.caret.index, 2u);
  EXPECT_FALSE(wrapper_.hasSelection());
  wrapper_.trackPointer(true, 41.0, middle(3));
  EXPECT_EQ(wrapper_.selectionEnd.index, 4u);
  EXPECT_TRUE(wrapper_.hasSelection());

  // A not-available paragraph and the space below take no press.
  wrapper_.pressAt(false, 5.0, middle(1));
  wrapper_.pressAt(false, 5.0, 500.0);
  EXPECT_EQ(wrapper_.caret.index, 2u);
  // A read-only text keeps its caret; a latched select-all selects everything.
  wrapper_.readOnly = true;
  wrapper_.pressAt(false, 45.0, middle(3));
  EXPECT_EQ(wrapper_.caret.index, 2u);
  wrapper_.readOnly = false;
  wrapper_.selectAllLatched = true;
  wrapper_.pressAt(false, 45.0, middle(0));
  EXPECT_EQ(wrapper_.selectionStart.index, 0u);
  EXPECT_EQ(wrapper_.selectionEnd.index, 5u);
  wrapper_.trackPointer(true, 5.0, middle(0)); // latched: the drag leaves the selection
  EXPECT_EQ(wrapper_.selectionEnd.index, 5u);
}

} // namespace
} // namespace kel

// The single-line field: key sequences, pointer, clipboard, commit and
// cancel, tab groups and the on-screen keyboard keys, in a window tree with
// the synthetic font (10 pixels a character, lines 10 high at scale 1).

#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CRecordingUIPlatform.h"
#include "Support/CTextTestSupport.h"
#include "Support/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// Drives single-line fields inside a test window and checks text, caret, selection, geometry and
// glyphs after each input. The fixture builds the window tree, field() adds a field under its
// root, and key() sends key presses to the window, which passes them to the focused view, so a
// field needs the focus before it can be typed into. Pointer, clipboard, timer and on-screen
// keyboard events go straight to the field instead. Calls that can fail return their error as
// text, with "" for success. The key codes below lie in Unicode's private use range, so one number
// can carry either a character such as 'a' or a key.
enum : u32 {
  kEsc = 0xE001,
  kDel = 0xE003,
  kBack = 0xE004,
  kTab = 0xE005,
  kEnter = 0xE006,
  kHome = 0xE007,
  kEnd = 0xE008,
  kLeft = 0xE00B,
  kRight = 0xE00C,
  kAll = 0xE014,
  kCut = 0xE015,
  kCopy = 0xE016,
  kPaste = 0xE017,
  kUndo = 0xE018,
  kRedo = 0xE019,
};

using Attrs = std::vector<std::pair<const char*, const char*>>;

// GoogleTest builds a new fixture for each test, so fields, focus and clipboard text do not pass
// from one test to the next. Within a test they do: fields stay under the root until they are
// released.
class CReadOutAltTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    // A failed ASSERT only leaves the function it stands in; the wrapper makes this SetUp stop too
    // instead of going on with half a tree.
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    // The registry is reached statically and is not part of the fixture, so an earlier test in the
    // same process may have registered the table already.
    if (CCreatorRegistry::find(CString("ui:readout-alt")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kUIControlCreatorTable)), "");
    }
    // The font must be declared before a field is made, because an unknown font name is an error,
    // as FontErrors shows.
    resources_.declare(CObject::getSharedTreeRoot(), folder_);
    window_ = window(ui(), "main", {{"width", "400"}, {"height", "300"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    root_ = window_->getRootViewOfWindow();
    // The document's template of the tab groups' lists; its holder has no base tag.
    CObject* holder = nullptr;
    ASSERT_EQ(create(holder, root_, "core:object", "list-template", {}), "");
    // The tag must match the "value-list-manual-tag" that field() passes; a field with a
    // "tab-group" gets its list from this template.
    root_->setRuntimeTemplate(CString("ui:value-list-manual"), holder);
    ASSERT_EQ(create(settings_, ui(), "ui:global-settings", "global-settings", {}), "");
  }

  // Makes a laid-out field, or returns null after recording a failure. GoogleTest's ASSERT macros
  // need a void function, so this one uses EXPECT and each caller asserts on the pointer before
  // using it.
  CReadOutAlt* field(const char* name, const Attrs& attrs = {}) {
    Attrs all = {{"font-name", "shared::font.synthetic"},
                 {"placement", "top"},
                 {"width", "200"},
                 {"height", "20"},
                 {"is-focusable", "true"},
                 {"value-list-manual-tag", "ui:value-list-manual"}};
    // The caller's attributes follow the defaults, so a repeated name counts with its later value:
    // CompactWidthFollowsTheText replaces the width of 200 this way.
    all.insert(all.end(), attrs.begin(), attrs.end());
    CReadOutAlt* made = nullptr;
    EXPECT_EQ(createList(made, root_, "ui:readout-alt", name, all), "");
    if (made != nullptr)
      made->setCreationAttrs(nullptr);
    // Callers read origins, widths and glyphs right after this, so the layout has to be done here.
    EXPECT_EQ(layout(), "");
    return made;
  }
  std::string layout() {
    shared_->updateTime();
    return takeMessage(window_->flushLayout());
  }
  // A null view takes the focus away, which ends editing: the caret goes back to -1 and the scroll
  // to 0.
  std::string focus(CView* v, bool tab) { return takeMessage(shared_->setKeyFocusView(v, tab)); }
  CView* focused() { return shared_->getKeyFocusView(); }
  // The event goes to the window and not to a field, so the key lands in whichever view has the
  // focus. Characters and special keys share the one "keycode" attribute.
  std::string key(u32 code, bool shift = false, bool ctrl = false) {
    CAttrMap data;
    data.findOrInsert(CString("keycode"))->value.setInt(static_cast<i32>(code));
    data.findOrInsert(CString("is-shift"))->value.setInt(shift ? 1 : 0);
    data.findOrInsert(CString("is-ctrl"))->value.setInt(ctrl ? 1 : 0);
    return takeMessage(window_->runEvent(CString("key-press"), &data));
  }
  // Sends the event directly to the view, without the window choosing a target. Only x varies,
  // since a single line needs no more than a fixed y inside it.
  static std::string pointer(CView* v, const char* event, f64 x, bool doubleClick = false) {
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setDouble(x);
    data.findOrInsert(CString("y"))->value.setDouble(5.0);
    data.findOrInsert(CString("is-double-click"))->value.setInt(doubleClick ? 1 : 0);
    return takeMessage(v->runEvent(CString(event), &data));
  }
  // Reads the text as it stands during editing; the "title" attribute is compared with it
  // separately once an edit has ended.
  static std::string text(const CReadOutAlt* f) { return f->getText().toStdString(); }

  // Its clipboard member is the one the fields copy to and paste from, so tests can fill it
  // beforehand and read it afterwards.
  CRecordingUIPlatform platform_;
  testing_text::CTextResources resources_;
  CWindowRenderer* window_ = nullptr;
  CView* root_ = nullptr;
  // Kept so that a test can switch "show-virtual-keyboard" on after seeing a field take the focus
  // with it off.
  CObject* settings_ = nullptr;
};

// One key and the state after it: text, caret and selection (-1: none).
struct KeyStep {
  u32 code;
  bool shift;
  bool ctrl;
  const char* text;
  // Can be -1 even while the field has the focus: focusing alone places no caret, and undoing back
  // to that first state restores the -1 along with the text.
  i32 caret;
  // The start is the fixed side and the end moves with the caret, so the start may be the larger
  // one: Shift+Left from 5 gives start 5 and end 4.
  i32 start;
  i32 end;
};

// The name labels the failure trace and also names the field object. All cases put their fields
// under the same root, so keep the names distinct.
struct KeyCase {
  const char* name;
  Attrs attrs;
  const char* clipboard;
  std::vector<KeyStep> steps;
};

// Each case runs its keys on one field, and every step starts from the state the one before it
// left. In "undo and redo by words", typing "ab cd" takes a snapshot at 'a' (empty text) and at
// 'c' ("ab "), so two undos reach the empty text and a third does nothing; redo walks the same
// states back and stops at "ab cd".
TEST_F(CReadOutAltTest, KeySequences) {
  // An arrow without Shift drops a selection and goes to its edge on that side: with 5 to 3
  // selected, Right gives 5, and with 0 to 5 selected, Left gives 0. Control+Left from 5 in "ab
  // cd" stops at the word starts 3 and 0, and Control+Backspace at 3 deletes back to 0, leaving
  // "cd". A paste drops characters that are not accepted and keeps the rest: "1x2" after "1."
  // gives "1.12".
  const KeyCase cases[] = {
      {"typing", {}, "", {{'a', false, false, "a", 1, -1, -1}, {'b', false, false, "ab", 2, -1, -1},
                          {kLeft, false, false, "ab", 1, -1, -1}, {'x', false, false, "axb", 2, -1, -1},
                          {kBack, false, false, "ab", 1, -1, -1}, {kDel, false, false, "a", 1, -1, -1},
                          {kHome, false, false, "a", 0, -1, -1}, {kEnd, false, false, "a", 1, -1, -1}}},
      // The snapshot before a new word is taken at its first character, after the blank.
      {"undo and redo by words", {{"word-break-chars", " "}}, "",
       {{'a', false, false, "a", 1, -1, -1}, {'b', false, false, "ab", 2, -1, -1},
        {' ', false, false, "ab ", 3, -1, -1}, {'c', false, false, "ab c", 4, -1, -1},
        {'d', false, false, "ab cd", 5, -1, -1}, {kUndo, false, false, "ab ", 3, -1, -1},
        {kUndo, false, false, "", -1, -1, -1}, {kUndo, false, false, "", -1, -1, -1},
        {kRedo, false, false, "ab ", 3, -1, -1}, {kRedo, false, false, "ab cd", 5, -1, -1},
        {kRedo, false, false, "ab cd", 5, -1, -1}}},
      {"word moves", {{"word-break-chars", " "}, {"title", "ab cd"}}, "",
       {{kEnd, false, false, "ab cd", 5, -1, -1}, {kRight, false, true, "ab cd", 5, -1, -1},
        {kLeft, false, true, "ab cd", 3, -1, -1}, {kLeft, false, true, "ab cd", 0, -1, -1},
        {kRight, false, true, "ab cd", 3, -1, -1}, {kRight, true, true, "ab cd", 5, 3, 5},
        {kLeft, false, false, "ab cd", 3, -1, -1}, {kBack, false, true, "cd", 0, -1, -1},
        {kUndo, false, false, "ab cd", 3, -1, -1}}},
      {"leading blanks", {{"word-break-chars", " "}, {"title", "  ab"}}, "",
       {{kHome, false, false, "  ab", 0, -1, -1}, {kRight, false, false, "  ab", 1, -1, -1},
        {kRight, false, true, "  ab", 0, -1, -1}}},
      {"without word breaks the text is one word", {{"title", "ab cd"}}, "",
       {{kHome, false, false, "ab cd", 0, -1, -1}, {kRight, false, true, "ab cd", 5, -1, -1},
        {kLeft, false, true, "ab cd", 0, -1, -1}}},
      {"selection keys", {{"title", "hello"}}, "",
       {{kEnd, false, false, "hello", 5, -1, -1}, {kLeft, true, false, "hello", 4, 5, 4},
        {kLeft, true, false, "hello", 3, 5, 3}, {kRight, false, false, "hello", 5, -1, -1},
        {kAll, false, false, "hello", 5, 0, 5}, {kLeft, false, false, "hello", 0, -1, -1},
        {kEnd, true, false, "hello", 5, 0, 5}, {kDel, false, false, "", 0, -1, -1}}},
      // The limit counts the text as it is, selection or not; a paste is cut to it.
      {"maximum length", {{"max-paragraph-length", "7"}, {"title", "abcdefg"}}, "123456789",
       {{kAll, false, false, "abcdefg", 7, 0, 7}, {'x', false, false, "abcdefg", 7, 0, 7},
        {kPaste, false, false, "1234567", 7, -1, -1}}},
      {"accepted characters", {{"accept-chars", "0123456789."}}, "1x2",
       {{'1', false, false, "1", 1, -1, -1}, {'a', false, false, "1", 1, -1, -1},
        {'.', false, false, "1.", 2, -1, -1}, {kPaste, false, false, "1.12", 4, -1, -1}}},
      {"cut, copy and paste", {{"title", "abcd"}}, "",
       {{kHome, false, false, "abcd", 0, -1, -1}, {kRight, true, false, "abcd", 1, 0, 1},
        {kRight, true, false, "abcd", 2, 0, 2}, {kCopy, false, false, "abcd", 2, 0, 2},
        {kEnd, false, false, "abcd", 4, -1, -1}, {kPaste, false, false, "abcdab", 6, -1, -1},
        {kAll, false, false, "abcdab", 6, 0, 6}, {kCut, false, false, "", 0, -1, -1},
        {kUndo, false, false, "abcdab", 6, -1, -1}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    CReadOutAlt* f = field(c.name, c.attrs);
    ASSERT_NE(f, nullptr);
    // Replaces whatever the case before left there, so a case sees only its own clipboard text.
    platform_.clipboard = CString(c.clipboard);
    ASSERT_EQ(focus(f, false), "");
    ASSERT_EQ(focused(), f);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const KeyStep& s = c.steps[i];
      SCOPED_TRACE(i);
      // An error ends the test because later steps build on this one, while the state checks below
      // use EXPECT so that one wrong step reports all its differences.
      ASSERT_EQ(key(s.code, s.shift, s.ctrl), "");
      EXPECT_EQ(text(f), s.text);
      EXPECT_EQ(f->getCaret(), s.caret);
      EXPECT_EQ(f->getSelectionStart(), s.start);
      EXPECT_EQ(f->getSelectionEnd(), s.end);
    }
    ASSERT_EQ(focus(nullptr, false), "");
  }
  // This holds only because the case with the cut runs last; a case added after it would overwrite
  // the clipboard.
  EXPECT_EQ(platform_.clipboard.toStdString(), "abcdab"); // the cut
}

TEST_F(CReadOutAltTest, EscapeRevertsWithoutCommitAndEnterCommitsOnlyAChange) {
  CReadOutAlt* f = field("f", {{"title", "ab"}});
  ASSERT_NE(f, nullptr);
  // The listener is attached before the first key, so the count covers each commit the field
  // reports in this test.
  counter_->listenObject(f->getFullName(), CString("editbox-text-changed"), CString("count"));
  struct Case {
    std::vector<u32> keys;
    const char* text;
    // The running total after the case, not the number of commits within it.
    i32 changes;
  };
  // The cases share one field and depend on their order: the third commits "abc", which is why
  // Escape in the fourth returns to "abc" and not to "ab". The first reaches "abce" before Escape
  // restores "ab".
  const Case cases[] = {
      {{kEnd, 'c', 'd', kBack, 'e', kEsc}, "ab", 0}, // typed, then taken back
      {{kEnd, 'c', kBack, kEnter}, "ab", 0},         // the same text again: nothing to commit
      {{kEnd, 'c', kEnter}, "abc", 1},
      {{kEsc}, "abc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Needed in every round, since the key that ended the round before gave the focus up.
    ASSERT_EQ(focus(f, false), "");
    for (u32 code : c.keys)
      ASSERT_EQ(key(code), "");
    EXPECT_EQ(focused(), nullptr); // Escape and Enter give the focus up
    EXPECT_FALSE(f->isEditing());
    EXPECT_EQ(text(f), c.text);
    EXPECT_EQ(f->getAttrString("title").toStdString(), c.text);
    EXPECT_EQ(f->getCaret(), -1);
    EXPECT_EQ(counter_->count, c.changes);
  }
}

TEST_F(CReadOutAltTest, PointerPlacesTheCaretAndSelects) {
  // Characters are 10 wide from x 0: a click lands after a character past 60 % of it.
  CReadOutAlt* f = field("f", {{"title", "abcd"}});
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(focus(f, false), "");
  struct Case {
    f64 x;
    i32 caret;
  };
  // With the 60 % rule, 5.0 is half of the first character and stays at 0, while 6.5 is past the
  // limit and gives 1. 25.0 is half of the third character, so the caret stays before it at 2.
  // Positions outside the text clamp to 0 and 4.
  for (const Case& c : {Case{-3.0, 0}, Case{5.0, 0}, Case{6.5, 1}, Case{25.0, 2}, Case{300.0, 4}}) {
    ASSERT_EQ(pointer(f, "mouse-press", c.x), "");
    // Without the release the next press would come while the button still counts as held.
    ASSERT_EQ(pointer(f, "mouse-release", c.x), "");
    EXPECT_EQ(f->getCaret(), c.caret) << c.x;
  }
  // 8.0 is 80 % into the first character, so the drag starts at 1; 28.0 is 80 % into the third, so
  // it ends at 3.
  ASSERT_EQ(pointer(f, "mouse-press", 8.0), "");
  ASSERT_EQ(pointer(f, "mouse-move", 28.0), "");
  EXPECT_EQ(f->getSelectionStart(), 1);
  EXPECT_EQ(f->getSelectionEnd(), 3);
  ASSERT_EQ(pointer(f, "mouse-release", 28.0), "");
  // A double click selects a word; this field has no "word-break-chars", so the word is the whole
  // text, 0 to 4.
  ASSERT_EQ(pointer(f, "mouse-press", 8.0, true), "");
  EXPECT_EQ(f->getSelectionStart(), 0);
  EXPECT_EQ(f->getSelectionEnd(), 4);
  ASSERT_EQ(pointer(f, "mouse-release", 8.0), "");

  // With select all on focus, the click that brings the focus and its drag keep the selection.
  CReadOutAlt* g = field("g", {{"title", "wxyz"}, {"is-select-all-on-focus", "true"}});
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(focus(g, false), "");
  ASSERT_EQ(pointer(g, "mouse-press", 15.0), "");
  ASSERT_EQ(pointer(g, "mouse-move", 5.0), "");
  EXPECT_EQ(g->getSelectionStart(), 0);
  EXPECT_EQ(g->getSelectionEnd(), 4);
  ASSERT_EQ(pointer(g, "mouse-release", 5.0), "");
  ASSERT_EQ(pointer(g, "mouse-press", 15.0), "");
  EXPECT_EQ(g->getCaret(), 1);
  // The button is still down here: the start already holds the position a drag would select from,
  // though nothing is selected yet.
  EXPECT_EQ(g->getSelectionStart(), 1); // the next click places the caret
}

TEST_F(CReadOutAltTest, CopyTakesTheWholeTextAndPasteCommits) {
  CReadOutAlt* f = field("f", {{"title", "abcd"}});
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(focus(f, false), "");
  ASSERT_EQ(key(kHome), "");
  // Selects only "a", so the check below can tell the "copy" event, which ignores the selection,
  // from the copy key, which takes just the selected part.
  ASSERT_EQ(key(kRight, true), "");
  ASSERT_EQ(takeMessage(f->runEvent(CString("copy"))), "");
  EXPECT_EQ(platform_.clipboard.toStdString(), "abcd");
  CString offered("z");
  offered.appendCode(0xE005); // a key code, never a character of the text
  offered.append("y");
  platform_.clipboard = offered;
  // The "paste" event replaces the whole text and ends the edit, unlike the paste key, which
  // inserts at the caret and keeps editing.
  ASSERT_EQ(takeMessage(f->runEvent(CString("paste"))), "");
  EXPECT_EQ(text(f), "zy");
  EXPECT_EQ(f->getCaret(), -1);
}

// A caret move holds the next blink once; then each tick toggles the caret.
// Editing and hovering draw in the colour state "Hover".
TEST_F(CReadOutAltTest, CaretBlinkAndColourState) {
  CReadOutAlt* f = field("f", {{"title", "ab"}, {"text-color", "Text"}});
  ASSERT_NE(f, nullptr);
  // Returns the name of the colour state in use, "" being the plain one. prepareDraw runs first so
  // that the table's index reflects the field's present state.
  auto state = [&] {
    EXPECT_TRUE(f->prepareDraw());
    const CViewColorTable* table = f->getColorTable();
    return table->colorStates[table->stateIndex].toStdString();
  };
  EXPECT_EQ(state(), "");
  ASSERT_EQ(focus(f, false), "");
  EXPECT_EQ(state(), "Hover");
  // This caret move sets the hold that the first tick below uses up, which is why that tick leaves
  // the caret shown.
  ASSERT_EQ(key(kEnd), "");
  struct Tick {
    bool shown;
    f64 caretWidth;
  };
  for (const Tick& t : {Tick{true, 2.0}, Tick{false, 2.0}, Tick{true, 2.0}}) {
    ASSERT_EQ(takeMessage(f->runEvent(CString("cursor-timer"))), "");
    EXPECT_EQ(f->isCaretShown(), t.shown);
    EXPECT_DOUBLE_EQ(f->getCaretRect()[2], t.caretWidth); // the rectangle stays; drawing skips a hidden caret
  }
  ASSERT_EQ(key(kLeft), ""); // a move shows the caret at once
  EXPECT_TRUE(f->isCaretShown());
  // The caret was already shown, so without the hold from the move this tick would hide it.
  ASSERT_EQ(takeMessage(f->runEvent(CString("cursor-timer"))), "");
  EXPECT_TRUE(f->isCaretShown());
  ASSERT_EQ(focus(nullptr, false), "");
  EXPECT_EQ(state(), "");
  ASSERT_EQ(takeMessage(f->runEvent(CString("mouse-enter"))), "");
  EXPECT_EQ(state(), "Hover");
  ASSERT_EQ(takeMessage(f->runEvent(CString("mouse-exit"))), "");
  EXPECT_EQ(state(), "");
}

TEST_F(CReadOutAltTest, LayoutAlignmentScrollAndEllipsis) {
  // 200 x 20 with an inner border of 4: 192 x 12 for the text; 10 pixels a
  // character, lines 10 high.
  struct Case {
    const char* align;
    const char* alignV;
    const char* title;
    // Where the first character starts. "abcd" is 40 wide, so centred it starts at 4 + (192 - 40)
    // / 2 = 80, and right-aligned at 4 + 192 - 40 - 2 = 154. The 26 letters are 260 wide: 4 + 192
    // - 260 - 2 = -66.
    f64 origin;
    // A line of 10 in a height of 12 leaves 2 pixels to share: 4 at the top, 5 centred, 6 at the
    // bottom.
    f64 top;
    f64 leftClip;
  };
  const Case cases[] = {
      {"left", "top", "abcd", 4.0, 4.0, 0.0},
      {"middle", "bottom", "abcd", 4.0, 6.0, 0.0}, // any other word is left
      {"center", "center", "abcd", 80.0, 5.0, 0.0},
      {"right", "top", "abcd", 154.0, 4.0, 0.0}, // room for the 2-pixel caret
      // Wider than its area: right-aligned whatever the alignment.
      {"left", "top", "abcdefghijklmnopqrstuvwxyz", -66.0, 4.0, 4.0},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Titles repeat, so the names are numbered. The glyph checks after the loop look up "f4" and
    // need the overflowing text to stay the fifth case.
    const std::string name = "f" + std::to_string(n++);
    CReadOutAlt* f = field(name.c_str(), {{"title", c.title}, {"inner-border", "4"}, {"text-alignment", c.align},
                                          {"text-alignment-v", c.alignV}});
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->getTextOrigin(), c.origin);
    EXPECT_DOUBLE_EQ(f->getTextTop(), c.top);
    EXPECT_DOUBLE_EQ(f->getLeftClip(), c.leftClip);
    EXPECT_DOUBLE_EQ(f->getBaseline(), c.top + 8.0);
    EXPECT_DOUBLE_EQ(f->getLineHeight(), 10.0);
  }
  // Not editing, the overflowing text hides what lies left of the border
  // plus three dot widths (4 + 30), and three dots stand before the first
  // shown character: characters at -66 + 10 i, the first shown i = 10 at 34.
  auto* f = dynamic_cast<CReadOutAlt*>(root_->findObject(CString(".f4")));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->prepareDraw());
  // Glyph positions count from the window and not from the field, so the field's own corner is
  // added to each expected value.
  const i32 x0 = static_cast<i32>(f->getArea()->totalArea()[0]);
  const i32 y0 = static_cast<i32>(f->getArea()->totalArea()[1]);
  // Of 26 letters the first 10 are hidden, which leaves 16, and the three dots come after them in
  // the list.
  ASSERT_EQ(f->getGlyphs().count(), 16 + 3);
  EXPECT_EQ(f->getGlyphs()[0].x, x0 + 34);
  EXPECT_EQ(f->getGlyphs()[0].y, y0 + 12);
  // The dots are laid out from right to left, ending at the first shown letter: 24, 14 and 4 from
  // the field's left edge.
  for (i32 k = 1; k <= 3; ++k)
    EXPECT_EQ(f->getGlyphs()[15 + k].x, x0 + 34 - 10 * k);
  // Editing: no dots; the caret and the character after it stay inside.
  struct Scroll {
    u32 code;
    f64 scroll;
    // The caret is 2 wide and starts 1 pixel before its position, so x is origin + scroll + 10 *
    // caret - 1. Home gives -66 + 70 + 0 - 1 = 3, and End gives -66 + 2 + 260 - 1 = 195.
    f64 caretX;
  };
  ASSERT_EQ(focus(f, false), "");
  for (const Scroll& s : {Scroll{kHome, 70.0, 3.0}, Scroll{kRight, 70.0, 13.0}, Scroll{kEnd, 2.0, 195.0}}) {
    ASSERT_EQ(key(s.code), "");
    EXPECT_DOUBLE_EQ(f->getScroll(), s.scroll);
    EXPECT_DOUBLE_EQ(f->getCaretRect()[0], s.caretX);
    EXPECT_DOUBLE_EQ(f->getCaretRect()[2], 2.0);
  }
  ASSERT_EQ(key(kHome), "");
  ASSERT_TRUE(f->prepareDraw());
  // While editing, all letters are in the list, including those past the right edge of the field.
  EXPECT_EQ(f->getGlyphs().count(), 26);
  ASSERT_EQ(focus(nullptr, false), "");
  EXPECT_DOUBLE_EQ(f->getScroll(), 0.0);
  EXPECT_DOUBLE_EQ(f->getCaretRect()[2], 0.0);
}

TEST_F(CReadOutAltTest, CompactWidthFollowsTheText) {
  CReadOutAlt* f = field("f", {{"title", "abc"}, {"width", "compact"}});
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(f->getAttrDouble("compact-width"), 30.0);
  ASSERT_EQ(takeMessage(f->setAttrText(CString("title"), CString("abcdef"))), "");
  // The width follows the new title at once, with no layout() in between: 6 characters of 10.
  EXPECT_DOUBLE_EQ(f->getAttrDouble("compact-width"), 60.0);
  EXPECT_DOUBLE_EQ(f->getAttrDouble("compact-height"), 20.0); // declared
}

TEST_F(CReadOutAltTest, AMissingGlyphDrawsAsAQuestionMark) {
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the \x
  // escape.
  CReadOutAlt* f = field("f", {{"title", "a\xe9" "b"}});
  ASSERT_NE(f, nullptr);
  // One more entry than there are characters, the last being the end of the text; the missing
  // glyph still takes a full 10 pixels.
  EXPECT_EQ(f->getCharXs(), (std::vector<f64>{0.0, 10.0, 20.0, 30.0}));
  ASSERT_TRUE(f->prepareDraw());
  EXPECT_EQ(f->getGlyphs().count(), 3);
}

TEST_F(CReadOutAltTest, FontErrors) {
  CReadOutAlt* f = field("f");
  ASSERT_NE(f, nullptr);
  // The font is looked up as the attribute is set, so the error comes back from the setter itself.
  // An empty name has its own message and is not reported as a font that was not found.
  EXPECT_EQ(takeMessage(f->setAttrText(CString("font-name"), CString(""))), "Attribute 'font-name' is empty");
  EXPECT_EQ(takeMessage(f->setAttrText(CString("font-name"), CString("shared::font.none"))),
            "Font 'shared::font.none' not found.");
}

TEST_F(CReadOutAltTest, TabWalksTheGroupSkippingHiddenAndDisabledMembers) {
  std::vector<CReadOutAlt*> members;
  for (const char* name : {"a", "b", "c", "d", "e"})
    members.push_back(field(name, {{"tab-group", "form.x#1"}, {"title", name}}));
  // Groups a.b and a#b share one list.
  auto* list = dynamic_cast<CValueList*>(root_->findObject(CString(".tab-group-value-list-form--x--1")));
  // Both '.' and '#' become "--" in the list's name, so "form.x#1" ends in "form--x--1".
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getValues().count(), 5);
  ASSERT_EQ(takeMessage(members[2]->setAttrInt(CString("is-disabled"), 1)), "");
  ASSERT_EQ(takeMessage(members[4]->setAttrInt(CString("is-hidden"), 1)), "");
  ASSERT_EQ(layout(), "");
  ASSERT_EQ(focus(members[0], false), "");
  struct Case {
    bool shift;
    i32 focus;
  };
  // Forward from 0 goes to 1, skips the disabled 2 to reach 3, then skips the hidden 4 and wraps
  // to 0. Backward from 0 wraps past 4 to 3, then passes 2 to reach 1.
  for (const Case& c : {Case{false, 1}, Case{false, 3}, Case{false, 0}, Case{true, 3}, Case{true, 1}}) {
    ASSERT_EQ(key(kTab, c.shift), "");
    EXPECT_EQ(focused(), members[static_cast<std::size_t>(c.focus)]);
  }
  // Focus by Tab selects the whole text.
  EXPECT_EQ(members[1]->getSelectionStart(), 0);
  EXPECT_EQ(members[1]->getSelectionEnd(), 1);
  // A released field takes itself out of the list and the others keep their order, so the hidden
  // "e" moves from index 4 to 3. Do not use members[3] after this.
  members[3]->releaseObject();
  ASSERT_EQ(list->getValues().count(), 4);
  EXPECT_EQ(list->getValues()[3], members[4]->getFullName());
}

TEST_F(CReadOutAltTest, VirtualKeyboardKeysTypeAndWithoutTheSettingNoneOpens) {
  CReadOutAlt* f = field("f", {{"is-virtual-keyboard-allowed", "true"}});
  ASSERT_NE(f, nullptr);
  // A plain object stands for the caps key: the field finds it by the full name sent with each
  // press and keeps the caps state in its "is-active".
  CObject* caps = nullptr;
  ASSERT_EQ(create(caps, root_, "core:object", "caps", {}), "");
  ASSERT_EQ(focus(f, false), "");
  EXPECT_FALSE(f->isVirtualKeyboardPending()); // "show-virtual-keyboard" is off
  // Letters come in upper case and are typed in lower case unless caps is on. Q, CAPS, Q gives
  // "qQ"; after the second CAPS, W types "w", which Bkspace removes, and E types "e". The empty
  // name and "Tab" type nothing.
  for (const char* keyName : {"Q", "CAPS", "Q", ".", "7", "CAPS", " ", "W", "Bkspace", "E", "", "Tab"}) {
    CAttrMap data;
    data.findOrInsert(CString("key"))->value.setFromText(CString(keyName));
    data.findOrInsert(CString("caps-button"))->value.setFromText(caps->getFullName());
    ASSERT_EQ(takeMessage(f->runEvent(CString("virtual-keyboard-press"), &data)), "") << keyName;
  }
  EXPECT_EQ(text(f), "qQ.7 e");
  EXPECT_EQ(caps->getAttrInt("is-active"), 0);
  CAttrMap ok;
  ok.findOrInsert(CString("key"))->value.setFromText(CString("OK"));
  ASSERT_EQ(takeMessage(f->runEvent(CString("virtual-keyboard-press"), &ok)), "");
  EXPECT_EQ(focused(), nullptr);

  // The setting is consulted when the focus arrives, so the field has to be focused again for the
  // change to show.
  ASSERT_EQ(takeMessage(settings_->setAttrText(CString("show-virtual-keyboard"), CString("true"))), "");
  ASSERT_EQ(focus(f, false), "");
  EXPECT_TRUE(f->isVirtualKeyboardPending());
  EXPECT_GT(window_->focusLostGuard, 0.0);
  ASSERT_EQ(focus(nullptr, false), "");
}

TEST_F(CReadOutAltTest, ATabGroupListOfAnotherClassFailsInit) {
  CObject* holder = nullptr;
  ASSERT_EQ(create(holder, root_, "core:object", "wrong-template", {}), "");
  root_->setRuntimeTemplate(CString("core:object"), holder);
  CReadOutAlt* made = nullptr;
  // Calls createList directly because field() expects creation to succeed. The font is valid, so
  // the error can only come from the template, which makes a plain object where a value list is
  // needed.
  EXPECT_EQ(createList(made, root_, "ui:readout-alt", "f",
                       {{"font-name", "shared::font.synthetic"}, {"tab-group", "g"},
                        {"value-list-manual-tag", "core:object"}}),
            "Unable to create tab group value list");
}

} // namespace
} // namespace kel::test

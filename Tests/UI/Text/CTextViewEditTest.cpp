// Editing through the window: a list's paragraph edited in an edit box that
// opens at the next layout pass, takes the key focus with its text
// selected, and commits or cancels; the tab group's order for Tab and
// Shift+Tab; Enter, paste and the "text-changed" notification.

#include "CTextViewEditTestSupport.h"

namespace kel::test {
namespace {

TEST_F(CTextViewEditTest, AnEditBoxOpensAtTheNextLayoutAndCommitsOrCancels) {
  struct Case {
    const char* what;
    const char* typed;
    u32 endKey;
    std::vector<std::string> texts;
    i32 paragraphChanges;
  };
  const Case cases[] = {
      {"commit", "Omega", CTextWrapper::kKeyEnter, {"alpha", "Omega", "gamma"}, 1},
      {"unchanged", "Omega", CTextWrapper::kKeyEnter, {"alpha", "Omega", "gamma"}, 0},
      {"cancel", "lost", CTextWrapper::kKeyCancel, {"alpha", "Omega", "gamma"}, 0},
      {"emptied", "", CTextWrapper::kKeyEnter, {"alpha", "(none)", "gamma"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const i32 before = counter_->count;
    ASSERT_EQ(takeMessage(list_->editParagraph(-1, true)), "");
    EXPECT_TRUE(list_->getEditBoxName().isEmpty());
    ASSERT_EQ(layout(), "");
    ASSERT_FALSE(list_->getEditBoxName().isEmpty());
    EXPECT_EQ(list_->getEditedParagraph(), 1);
    CTextView* readout = focused();
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(readout->getName().toStdString(), "readout");
    EXPECT_TRUE(readout->hasKeyFocus());
    EXPECT_TRUE(readout->getTextWrapper()->hasSelection()); // focus by Tab selects it all
    if (std::string(c.what) == "emptied") {
      EXPECT_EQ(key(CTextWrapper::kKeyDelete), "");
    } else {
      type(c.typed); // replaces the selected text
    }
    EXPECT_EQ(key(c.endKey), "");
    EXPECT_EQ(texts(list_), c.texts);
    EXPECT_TRUE(list_->getEditBoxName().isEmpty());
    EXPECT_EQ(list_->getEditedParagraph(), -1);
    // hidden as the opening closes any box, shown, hidden, plus text-changed
    // and paragraph-text-changed per change
    EXPECT_EQ(counter_->count - before, 3 + 2 * c.paragraphChanges);
    loop_.runUntilIdle(); // the box releases itself
  }
}

TEST_F(CTextViewEditTest, TabAndShiftTabWalkTheGroupPassingOverDisabledViews) {
  std::vector<CTextView*> members;
  for (const char* name : {"a", "b", "c", "d"})
    members.push_back(textView(name, {{"tab-group", "form"}, {"is-read-only", "false"}, {"is-focusable", "true"},
                                      {"title", name}}));
  ASSERT_EQ(takeMessage(members[2]->setAttrInt(CString("is-disabled"), 1)), "");
  ASSERT_EQ(layout(), "");
  ASSERT_EQ(takeMessage(members[0]->changeKeyFocus(members[0]->getFullName(), false)), "");
  ASSERT_EQ(focused(), members[0]);
  struct Step {
    bool shift;
    bool ctrl;
    i32 focus;
  };
  const Step steps[] = {{false, false, 1}, {false, false, 3}, {false, false, 0}, {true, false, 3}, {true, false, 1}};
  for (const Step& s : steps) {
    EXPECT_EQ(key(CTextWrapper::kKeyTab, s.shift, s.ctrl), "");
    EXPECT_EQ(focused(), members[static_cast<std::size_t>(s.focus)]);
  }
  // Focus by Tab selected the whole title; Command+Tab reaches the text itself.
  EXPECT_EQ(key(CTextWrapper::kKeyTab, false, true), "");
  EXPECT_EQ(focused(), members[1]);
  EXPECT_EQ(texts(members[1])[0], "    ");
  // A member that leaves takes only its own name out of the group.
  members[3]->releaseObject();
  auto* group = dynamic_cast<CValueList*>(root_->findObject(CString(".tab-group-value-list-form")));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->getValues().count(), 3);
}

TEST_F(CTextViewEditTest, AClickChoosesAParagraphAndReportsItOnce) {
  CResultSink* sink = nullptr;
  ASSERT_EQ(create(sink, root_, "test:result-sink", "sink", {}), "");
  CObject* target = nullptr;
  ASSERT_EQ(create(target, root_, "core:object", "target", {}), "");
  ASSERT_EQ(takeMessage(target->setAttrText(CString("opener"), sink->getFullName())), "");
  struct Case {
    const char* sendSame;
    std::vector<i32> clicks;
    std::vector<std::string> results;
    i32 index;
  };
  const Case cases[] = {
      {"false", {2, 2, 0}, {"2:gamma:-1", "0:alpha:-1"}, 0},
      {"true", {2, 2}, {"2:gamma:-1", "2:gamma:-1"}, 2},
  };
  i32 serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sendSame);
    sink->results.clear();
    CTextView* v = textView(("chooser" + std::to_string(serial++)).c_str(),
                            {{"text-source", "^items"},
                             {"is-paragraph-selectable", "true"},
                             {"is-paragraph-hoverable", "true"},
                             {"result-target", "^target"},
                             {"result-target-index-attr", "bank-index"},
                             {"result-target-redirect-attr", "opener"},
                             {"do-send-same-result", c.sendSame}});
    ASSERT_EQ(layout(), "");
    for (i32 p : c.clicks)
      click(v, p);
    EXPECT_EQ(sink->results, c.results);
    EXPECT_EQ(target->getAttrInt("bank-index"), c.index);
  }
}

TEST_F(CTextViewEditTest, DoubleClicksOnWhatCannotBeChosenArriveAsSingleClicks) {
  CValueList* list = dynamic_cast<CValueList*>(root_->findObject(CString(".items")));
  ASSERT_NE(list, nullptr);
  CStringList items;
  for (const char* item : {"one", "[N/A]two"})
    items.add(item);
  ASSERT_EQ(list->setValues(items), nullptr);
  ASSERT_EQ(layout(), "");
  struct Case {
    f64 y;
    bool doubleClick;
  };
  const Case cases[] = {{middleOf(list_, 0), true}, {middleOf(list_, 1), false}, {500.0, false}};
  for (const Case& c : cases) {
    const CAttrMap data = pointer(list_, "mouse-press", 5.0, c.y, true);
    EXPECT_EQ(getAttrBool(data, CString("is-double-click")), c.doubleClick) << c.y;
    pointer(list_, "mouse-release", 5.0, c.y);
  }
}

TEST_F(CTextViewEditTest, TheRemoveGlyphTakesTheHoveredItemOutOfTheList) {
  CTextView* v = textView("removable", {{"text-source", "^items"},
                                        {"is-paragraph-selectable", "true"},
                                        {"is-paragraph-hoverable", "true"},
                                        {"selected-paragraph", "2"},
                                        {"is-paragraph-removable", "true"},
                                        {"remove-paragraph-image-set", "shared::is.button"},
                                        {"remove-paragraph-glyph", "Icon"},
                                        {"height", "100"}});
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->getRemoveGlyph(), nullptr);
  ASSERT_EQ(layout(), "");
  pointer(v, "mouse-move", 5.0, middleOf(v, 1));
  EXPECT_FALSE(v->isOverRemoveGlyph());
  v->placeRemoveGlyph(false);
  const i32* glyph = v->getRemoveGlyphRect();
  ASSERT_GT(glyph[2], 0);
  const f64* area = v->getLastArea();
  // 4 pixels (the margin at scale 1) left of the glyph still counts as on it.
  const f64 gx = glyph[0] - area[0] - 4.0;
  const f64 gy = middleOf(v, 1); // the glyph is taller than the line it sits on
  pointer(v, "mouse-move", gx, gy);
  EXPECT_TRUE(v->isOverRemoveGlyph());
  pointer(v, "mouse-press", gx, gy);
  pointer(v, "mouse-release", gx, gy);
  auto* list = dynamic_cast<CValueList*>(root_->findObject(CString(".items")));
  std::vector<std::string> left;
  for (const CString* item : list->getValues())
    left.push_back(item->toStdString());
  EXPECT_EQ(left, (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(v->getTextWrapper()->selectedParagraph(), 1); // moved up with its item
  EXPECT_EQ(texts(v), (std::vector<std::string>{"alpha", "gamma"}));
  // The next frame hovers the item that moved under the pointer.
  EXPECT_EQ(v->getTextWrapper()->hoveredParagraph, -1);
  ASSERT_EQ(layout(), "");
  v->prepareDraw();
  EXPECT_EQ(v->getTextWrapper()->hoveredParagraph, 1);
}

// The window's auto-click over a real text view: the paragraph the mouse
// rested on is chosen once the timeout has passed since it came there.
TEST_F(CTextViewEditTest, TheAutoClickChoosesTheParagraphTheMouseRestedOn) {
  CTextView* v = textView("resting", {{"text-source", "^items"},
                                      {"is-paragraph-selectable", "true"},
                                      {"is-paragraph-hoverable", "true"},
                                      {"selected-paragraph", "1"},
                                      {"height", "60"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(takeMessage(root_->setAttrText(CString("auto-click-timeout"), CString("0.25"))), "");
  ASSERT_EQ(layout(), "");
  const i32 before = v->getTextWrapper()->selectedParagraph();
  ASSERT_EQ(before, 1);
  const f64* area = v->getLastArea();
  struct Step {
    f64 now;
    i32 movedTo;  // the paragraph the mouse moves over first, -1 for none
    i32 selected; // after a tick of the auto-click timer
  };
  const Step steps[] = {
      {10.0, 0, before},    // the move arms the timer a timeout ahead
      {10.125, -1, before},
      {10.25, -1, 0},
      {10.375, 2, 0},       // another paragraph starts the wait again
      {10.5, -1, 0},
      {10.625, -1, 2},
      {10.875, -1, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    shared_->frameTime = s.now;
    if (s.movedTo >= 0) {
      CAttrMap data;
      data.findOrInsert(CString("x"))->value.setDouble(area[0] + 5.0);
      data.findOrInsert(CString("y"))->value.setDouble(area[1] + middleOf(v, s.movedTo));
      ASSERT_EQ(takeMessage(window_->runEvent(CString("mouse-move"), &data)), "");
      ASSERT_EQ(v->getTextWrapper()->hoveredParagraph, s.movedTo);
    }
    ASSERT_EQ(takeMessage(window_->runEvent(CString("auto-click-timer"))), "");
    EXPECT_EQ(v->getTextWrapper()->selectedParagraph(), s.selected);
  }
}

TEST_F(CTextViewEditTest, VirtualKeysTypeIntoTheView) {
  CTextView* v = textView("typed", {{"is-read-only", "false"}, {"is-focusable", "true"}, {"title", "x"},
                                    {"is-accept-enter", "true"}});
  CObject* caps = nullptr;
  ASSERT_EQ(create(caps, root_, "core:object", "caps", {}), "");
  ASSERT_EQ(layout(), "");
  ASSERT_EQ(takeMessage(v->changeKeyFocus(v->getFullName(), true)), ""); // selects "x", which the keys replace
  ASSERT_EQ(focused(), v);
  for (const char* keyName : {"Q", "CAPS", "Q", ".", "7", "CAPS", " ", "W", "Bkspace", "E"}) {
    CAttrMap data;
    data.findOrInsert(CString("key"))->value.setFromText(CString(keyName));
    data.findOrInsert(CString("caps-button"))->value.setFromText(caps->getFullName());
    ASSERT_EQ(takeMessage(v->runEvent(CString("virtual-keyboard-press"), &data)), "") << keyName;
  }
  EXPECT_EQ(texts(v)[0], "qQ.7 e");
  EXPECT_EQ(caps->getAttrInt("is-active"), 0);
  CAttrMap ok;
  ok.findOrInsert(CString("key"))->value.setFromText(CString("OK"));
  ASSERT_EQ(takeMessage(v->runEvent(CString("virtual-keyboard-press"), &ok)), "");
  EXPECT_EQ(focused(), nullptr); // OK ends editing like Enter
}

TEST_F(CTextViewEditTest, TheDeclaredSizeFollowsTheMeasuredText) {
  // The synthetic font: 10 pixels a character, lines 10 high, at UI scale 1.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attrs;
    f64 compactWidth;
    f64 compactHeight;
    f64 height;
  };
  const Case cases[] = {
      {"read-only", {{"title", "abcde"}}, 50.0, 10.0, 40.0},
      {"writable", {{"title", "abcde"}, {"is-read-only", "false"}}, 52.0, 10.0, 40.0},
      {"short", {{"text-source", "^two"}, {"max-text-height", "30"}}, 40.0, 20.0, 20.3},
      {"tall", {{"text-source", "^five"}, {"max-text-height", "30"}}, 40.0, 50.0, 30.0},
  };
  CValueList* two = nullptr;
  CValueList* five = nullptr;
  ASSERT_EQ(create(two, root_, "ui:value-list-manual", "two", {}), "");
  ASSERT_EQ(create(five, root_, "ui:value-list-manual", "five", {}), "");
  CStringList items;
  for (const char* item : {"abcd", "ab", "c", "d", "e"}) {
    items.add(item);
    if (items.count() == 2) {
      ASSERT_EQ(two->setValues(items), nullptr);
    }
  }
  ASSERT_EQ(five->setValues(items), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<const char*, const char*>> all = {{"font-name", "shared::font.synthetic"},
                                                            {"dynamic-list-parent-id", "-1"},
                                                            {"placement", "top"},
                                                            {"width", "300"},
                                                            {"height", "40"},
                                                            {"is-read-only", "true"},
                                                            {"text-alignment", "left"}};
    all.insert(all.end(), c.attrs.begin(), c.attrs.end());
    CTextView* v = nullptr;
    ASSERT_EQ(createList(v, root_, "ui:textview", c.name, all), "");
    v->setCreationAttrs(nullptr);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(layout(), "");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-width"), c.compactWidth);
    EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-height"), c.compactHeight);
    EXPECT_NEAR(v->getAttrDouble("height"), c.height, 1e-9);
  }
}

} // namespace
} // namespace kel::test

namespace kel::test {
namespace {

// The wheel ends editing; on a scrollable view it goes on to the vertical
// scroller bar, and when that scrolled the text the hover follows the text
// under the resting pointer. A view that does not scroll keeps the wheel.
TEST_F(CTextViewEditTest, TheWheelScrollsThroughTheBarAndTheHoverFollowsTheText) {
  CValueList* ten = nullptr;
  ASSERT_EQ(create(ten, root_, "ui:value-list-manual", "ten", {}), "");
  CStringList items;
  for (const char* item : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
    items.add(item);
  ASSERT_EQ(ten->setValues(items), nullptr);
  struct Case {
    const char* name;
    const char* scrollable;
    std::vector<std::string> notes;
    i32 hoveredAfter;
  };
  const Case cases[] = {
      {"scrolling", "true", {"bar:mouse-wheel 1"}, 6},
      {"fixed", "false", {}, 1},
  };
  window_->markOpen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTextView* v = textView(c.name, {{"text-source", "^ten"},
                                     {"is-paragraph-hoverable", "true"},
                                     {"is-scrollable", c.scrollable},
                                     {"is-read-only", "false"},
                                     {"is-focusable", "true"}});
    ASSERT_NE(v, nullptr);
    CView* scroller = nullptr;
    ASSERT_EQ(create(scroller, v, "ui:view", "scroller-v", {{"placement", "right"}, {"width", "0"}}), "");
    CNotingView* bar = noting(scroller, "bar", {{"placement", "full"}});
    // The bar moves the text half its height down the list.
    bar->hook = [v](const std::string&) { return v->setAttrDouble(CString("offset-y"), 0.5); };
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(takeMessage(shared_->setKeyFocusView(v, false)), "");
    ASSERT_TRUE(v->hasKeyFocus());
    // The pointer rests over the second paragraph.
    f64 area[4];
    v->getViewArea(area);
    shared_->getHIDInfo().cursorMovedTo(area[0] + 5.0, area[1] + middleOf(v, 1));
    pointer(v, "mouse-move", 5.0, middleOf(v, 1));
    ASSERT_EQ(v->getTextWrapper()->hoveredParagraph, 1);
    takeNotes();
    CAttrMap wheel;
    wheel.findOrInsert(CString("delta"))->value.setInt(1);
    ASSERT_EQ(takeMessage(v->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_EQ(takeNotes(), c.notes);
    EXPECT_FALSE(v->hasKeyFocus());
    EXPECT_EQ(v->getTextWrapper()->hoveredParagraph, c.hoveredAfter);
  }
}

// A wrapped view measures again inside the layout pass that changed its
// width, so its compact height and its area follow in that same pass.
TEST_F(CTextViewEditTest, ANewWidthIsMeasuredInTheSameLayoutPass) {
  CTextView* v = textView("wrapped", {{"title", "aaaa bbbb cccc dddd"},
                                      {"is-text-wrapped", "true"},
                                      {"text-alignment", "left"},
                                      {"width", "100"},
                                      {"height", "compact"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(layout(), "");
  // The synthetic font: 10 pixels a character, lines 10 high.
  const std::pair<const char*, f64> widths[] = {{"100", 20.0}, {"45", 40.0}, {"300", 10.0}};
  for (const auto& [width, height] : widths) {
    SCOPED_TRACE(width);
    ASSERT_EQ(takeMessage(v->setAttrText(CString("width"), CString(width))), "");
    ASSERT_EQ(layout(), "");
    EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-height"), height);
    f64 area[4];
    v->getViewArea(area);
    EXPECT_DOUBLE_EQ(area[3], height);
  }
}

} // namespace
} // namespace kel::test

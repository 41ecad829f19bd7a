/*
 * Builds text views in a view tree and checks the paragraphs, attributes and events that result.
 * The fixture registers the creators, declares the fonts and finds the root view; the helpers then
 * put value lists and text views under that root, and the wrapper's paragraphs are turned into
 * plain strings for comparison. Where a view reads from a list, the test creates the list first
 * and then the view whose text-source names it. Two tests add the view by hand instead, to control
 * what happens before init. The last test uses a bare text wrapper without a tree.
 */
#include "UI/Text/CTextView.h"

#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"

#include "Support/CViewTestSupport.h"
#include "Support/CTextTestSupport.h"

#include <set>
#include <string>
#include <vector>

namespace kel {
namespace {

// A dynamic list of fixed items; the items listed in unavailable are flagged,
// and selected is the list's current item.
class CFixedDynList : public CDynListObject {
public:
  // The texts go to out, while the flags go into the cache kept for this list id, keyed by the
  // item's index.
  void getItems(i32 listId, CStringList& out) override {
    std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
    for (std::size_t i = 0; i < items.size(); ++i) {
      out.add(items[i].c_str());
      // Written as 0 as well as 1, so an index taken out of unavailable loses its flag at the next
      // call.
      cache[static_cast<i32>(i)].isUnavailable = unavailable.count(static_cast<i32>(i)) != 0 ? 1 : 0;
    }
  }
  // The list id is ignored, so the answer is the same for whichever list asks.
  i32 getSelectedItem(i32) override { return selected; }

  // Raw texts as the view receives them, with separators and [N/A] marks still in place.
  std::vector<std::string> items;
  // Zero-based indexes into items; an index past the end has no effect, because getItems looks up
  // existing items only.
  std::set<i32> unavailable;
  i32 selected = -1;
};

// Each test gets a new fixture object, but creator registrations outlast it, which is why SetUp
// looks before it registers.
class CTextViewTest : public test::CViewTreeTest {
protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function only; the wrapper stops this
    // one too, before it uses a tree that was not built.
    ASSERT_NO_FATAL_FAILURE(test::CViewTreeTest::SetUp());
    // The tag of the first row stands for the whole table: if it is known, an earlier test has
    // registered the table already.
    for (const CCreatorEntry* table : {kTextViewCreatorTable, kDynListCreatorTable})
      if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
        EXPECT_EQ(test::takeMessage(CApplication::registerCreatorTable(table)), "");
      }
    // The table is passed without a length, so the row with the empty tag marks its end. Static
    // storage keeps the rows valid after SetUp returns.
    static const CCreatorEntry rows[] = {
        {"test:fixed-dynlist", &createObjectOf<CFixedDynList>, &CObject::registerClassInfo},
        {"", nullptr, nullptr},
    };
    if (CCreatorRegistry::find(CString(rows[0].tag)) == nullptr) {
      EXPECT_EQ(test::takeMessage(CApplication::registerCreatorTable(rows)), "");
    }
    // Done before a test body runs, since the views made there name their fonts as shared::
    // objects.
    resources_.declare(shared_, folder_);
    root_ = view("ui.root");
    ASSERT_NE(root_, nullptr);
  }

  using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

  // Creates a text view under the root with a default font and list parent. A failure is reported
  // here but does not end the test, so callers check the pointer before using it.
  CTextView* textView(const char* name, Attrs attrs) {
    CTextView* made = nullptr;
    std::vector<std::pair<const char*, const char*>> all = {{"font-name", "shared::font.synthetic"},
                                                            {"dynamic-list-parent-id", "-1"}};
    // The caller's pairs come after the defaults, and findOrInsert yields the same entry for a
    // repeated name, so a caller can override a default by passing that name again.
    all.insert(all.end(), attrs.begin(), attrs.end());
    CAttrMap map;
    for (const auto& [attr, text] : all)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only be used in
    // functions that return void.
    EXPECT_EQ(test::takeMessage(root_->createChild<CTextView>(made, CString("ui:textview"), CString(name), false,
                                                              &map, nullptr)),
              "");
    return made;
  }

  // Creates a manual value list under the root; an empty vector gives a list without values, which
  // the no-items case relies on.
  CValueList* valueList(const char* name, const std::vector<const char*>& values) {
    CValueList* list = nullptr;
    EXPECT_EQ(create(list, root_, "ui:value-list-manual", name, {}), "");
    CStringList texts;
    for (const char* v : values)
      texts.add(v);
    EXPECT_EQ(list->setValues(texts), nullptr);
    return list;
  }

  // "text" of each paragraph, "!" in front of a not-available one.
  static std::vector<std::string> shown(CTextView* v) {
    // Needs a view that has been through init, since the wrapper does not exist before. An item
    // "[N/A]marked" comes out as "!marked": the mark has left the text and become the paragraph's
    // flag.
    std::vector<std::string> out;
    CTextWrapper* w = v->getTextWrapper();
    for (i32 i = 0; i < w->paragraphCount(); ++i)
      out.push_back((w->paragraph(i)->isDisabled != 0 ? "!" : "") + w->paragraph(i)->text.toStdString());
    return out;
  }

  testing_text::CTextResources resources_;
  // Borrowed from the tree, so the fixture does not release it.
  CView* root_ = nullptr;
};

TEST_F(CTextViewTest, ParagraphsComeFromEachSource) {
  // "a;b;2" holds two separators, to show which of them the text is cut at.
  valueList("names", {"Name;1", "a;b;2", "whole"});
  valueList("empty", {});
  CFixedDynList* dyn = nullptr;
  ASSERT_EQ(create(dyn, root_, "test:fixed-dynlist", "dyn", {}), "");
  // The second item is marked as not available by its text, the third by the flag in the cache.
  // The last starts with a bracket too, but must come through unchanged.
  dyn->items = {"first;1", "[N/A]marked", "flagged", "[IMG=is.button#HR:Action]"};
  dyn->unavailable = {2};
  dyn->selected = 0;

  // The disabled value is compared with both the is-disabled attribute and hasNoItems, which have
  // to agree.
  struct Case {
    const char* name;
    Attrs attrs;
    std::vector<std::string> paragraphs;
    bool disabled;
  };
  // With a separator the text ends at the last one: "a;b;2" gives "a;b", and "whole", which has
  // none, stays whole. Single value 1 without a separator gives the full second item. Index 3 is
  // past the three items and gives one empty paragraph, yet the view stays enabled; only an empty
  // source disables it. A title wins over a text source.
  const Case cases[] = {
      {"values", {{"text-source", "^names"}, {"separator-char", ";"}}, {"Name", "a;b", "whole"}, false},
      {"single", {{"text-source", "^names"}, {"text-source-single-value", "1"}}, {"a;b;2"}, false},
      {"past", {{"text-source", "^names"}, {"text-source-single-value", "3"}}, {""}, false},
      {"none", {{"text-source", "^empty"}, {"no-items-title", "Nothing here"}}, {"Nothing here"}, true},
      {"none-untitled", {{"text-source", "^empty"}}, {""}, true},
      {"dynamic", {{"text-source", "^dyn"}, {"separator-char", ";"}}, {"first", "!marked", "!flagged",
                                                                        "[IMG=is.button#HR:Action]"}, false},
      {"title", {{"title", "Just [B]this[/B]"}, {"text-source", "^names"}}, {"Just [B]this[/B]"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTextView* v = textView(c.name, c.attrs);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(shown(v), c.paragraphs);
    EXPECT_EQ(v->getAttrInt("is-disabled") != 0, c.disabled);
    EXPECT_EQ(v->hasNoItems(), c.disabled);
  }
  // The current item of the dynamic list, set to 0 above, has become the active paragraph.
  EXPECT_EQ(dynamic_cast<CTextView*>(root_->findObject(CString(".dynamic")))->getTextWrapper()->activeParagraph(), 0);
}

// The paragraphs are child objects here. One takes its text from its content attribute, the other
// from a sequence of children in which the break turns into [BR] between the two parts.
TEST_F(CTextViewTest, DeclaredParagraphsFollowTheManualListRule) {
  CObject* v = nullptr;
  ASSERT_EQ(root_->addChild(&v, CString("ui:textview"), CString("declared"), false), nullptr);
  ASSERT_EQ(v->setAttrText(CString("font-name"), CString("shared::font.synthetic"), false), nullptr);
  CObject* p = nullptr;
  ASSERT_EQ(v->addChild(&p, CString("ui:textview-p"), CString("p"), false), nullptr);
  ASSERT_EQ(p->setAttrText(CString("content"), CString("One")), nullptr);
  CObject* q = nullptr;
  ASSERT_EQ(v->addChild(&q, CString("ui:textview-p"), CString("q"), false), nullptr);
  CObject* content = nullptr;
  ASSERT_EQ(q->addChild(&content, CString("content"), CString("c"), false), nullptr);
  ASSERT_EQ(content->setAttrText(CString("value"), CString("Two")), nullptr);
  CObject* br = nullptr;
  ASSERT_EQ(q->addChild(&br, CString("ui:textview-br"), CString("br"), false), nullptr);
  // Only the local pointer is reused; the first content child stays in the tree and supplies
  // "Two".
  ASSERT_EQ(q->addChild(&content, CString("content"), CString("d"), false), nullptr);
  ASSERT_EQ(content->setAttrText(CString("value"), CString("lines")), nullptr);
  // Runs once the whole subtree is declared, so that the view finds its paragraph children when it
  // is initialised.
  ASSERT_EQ(v->init(), nullptr);
  ASSERT_EQ(v->initAttrs(), nullptr);
  ASSERT_EQ(v->initChilds(), nullptr);
  EXPECT_EQ(shown(static_cast<CTextView*>(v)), (std::vector<std::string>{"One", "Two[BR]lines"}));
}

TEST_F(CTextViewTest, SourceUpdatesKeepUnchangedParagraphsAndTrimFromTheEnd) {
  CValueList* list = valueList("names", {"a", "b", "c"});
  CTextView* v = textView("view", {{"text-source", "^names"}});
  ASSERT_NE(v, nullptr);
  CTextWrapper* w = v->getTextWrapper();
  // Kept to compare identity later: equal text alone would not show whether the paragraph had been
  // rebuilt.
  CTextParagraph* first = w->paragraph(0);

  struct Step {
    std::vector<const char*> values;
    std::vector<std::string> paragraphs;
    bool disabled;
  };
  // Each step starts from the state the one before left. Going from a, b, c to a, B keeps the
  // first paragraph, changes the second and drops the third. An empty list leaves one empty
  // paragraph and disables the view, and new values enable it again.
  const Step steps[] = {
      {{"a", "B"}, {"a", "B"}, false},
      {{}, {""}, true},
      {{"x", "y", "z"}, {"x", "y", "z"}, false},
  };
  for (const Step& step : steps) {
    CStringList texts;
    for (const char* t : step.values)
      texts.add(t);
    ASSERT_EQ(list->setValues(texts), nullptr);
    ASSERT_EQ(v->updateFromTextSource(), nullptr);
    EXPECT_EQ(shown(v), step.paragraphs);
    EXPECT_EQ(v->getAttrInt("is-disabled") != 0, step.disabled);
    // Checked after the first step only, as the later steps change the text of paragraph 0.
    if (&step == &steps[0]) {
      EXPECT_EQ(w->paragraph(0), first); // unchanged, kept as it was
    }
  }
}

TEST_F(CTextViewTest, TitleChangesOnlyWhenItDiffers) {
  CTextView* v = textView("titled", {{"title", "Hello"}});
  ASSERT_NE(v, nullptr);
  i32 heard = 0;
  counter_->onCount = [&] { ++heard; };
  // Listening starts after the view is created, so the initial title is not counted.
  counter_->listenObject(v->getFullName(), CString("title-changed"), CString("count"));
  // Storing the title it already has must not raise the event.
  ASSERT_EQ(v->setAttrText(CString("title"), CString("Hello")), nullptr);
  EXPECT_EQ(heard, 0);
  ASSERT_EQ(v->setAttrText(CString("title"), CString("World")), nullptr);
  EXPECT_EQ(shown(v), (std::vector<std::string>{"World"}));
  EXPECT_EQ(heard, 1);
}

TEST_F(CTextViewTest, DeclarationsReadAsDocumented) {
  // All three click settings are on at once, to show that double click takes precedence over the
  // other two.
  CTextView* dbl = textView("dbl", {{"is-editbox-on-dblclick", "true"},
                                    {"is-editbox-on-click", "true"},
                                    {"is-editbox-on-singleclick", "true"}});
  ASSERT_NE(dbl, nullptr);
  EXPECT_TRUE(dbl->isEditBoxOnDoubleClick());
  EXPECT_FALSE(dbl->isEditBoxOnClick());
  EXPECT_FALSE(dbl->isEditBoxOnSingleClick());

  // Six slots of its own after the view's two.
  EXPECT_EQ(dbl->getCaretSlot(), 2);
  // The six slots are 2 to 7: the caret has the first and the third selection slot the last.
  EXPECT_EQ(dbl->getSelectionSlots()[2], 7);

  // Synthetic font: ascent 8 + descent 2 at scale 1 of the view tree.
  CTextView* sized = textView("sized-list", {{"max-item-count", "5"}, {"paragraph-spacing", "10"}});
  ASSERT_NE(sized, nullptr);
  const f64 lineHeight = sized->getTextWrapper()->ascent() + sized->getTextWrapper()->descent();
  // Five items give six line heights and five gaps: with a line height of 10 and a scale of 1 that
  // is 6 * 10 + 5 * 10 = 110. Dividing by the UI scale brings the wrapper's measure back to
  // attribute units.
  EXPECT_DOUBLE_EQ(sized->getAttrDouble("max-text-height"),
                   (6 * lineHeight + 5 * 10.0) / sized->getUIScale());

  CTextView* bad = nullptr;
  CAttrMap map;
  map.findOrInsert(CString("font-name"))->value.setFromText(CString("shared::font.missing"));
  // Created directly, because the textView helper would report the expected error as a failure.
  const std::string message = test::takeMessage(
      root_->createChild<CTextView>(bad, CString("ui:textview"), CString("bad"), false, &map, nullptr));
  EXPECT_NE(message.find("Font 'shared::font.missing' not found."), std::string::npos) << message;
}

// A setting stored before the view's init, when there is no text wrapper
// yet, is taken and reaches the wrapper at init.
TEST_F(CTextViewTest, SettingsStoredBeforeInitReachTheWrapper) {
  using Check = bool (*)(CTextView*);
  // The checks capture nothing, so the lambdas convert to plain function pointers.
  struct Case {
    const char* attr;
    const char* text;
    Check applied;
  };
  const Case cases[] = {
      {"font-name", "shared::font.synthetic", [](CTextView* v) { return v->getTextWrapper()->font(0) != nullptr; }},
      {"is-paragraph-hoverable", "true", [](CTextView* v) { return v->getTextWrapper()->paragraphsHoverable; }},
      {"is-paragraph-selectable", "true", [](CTextView* v) { return v->getTextWrapper()->paragraphsSelectable; }},
      {"is-text-wrapped", "true", [](CTextView* v) { return v->getTextWrapper()->isWrapped(); }},
      {"line-height-modifier", "3", [](CTextView* v) { return v->getTextWrapper()->lineHeightModifier() == 3.0; }},
      {"text-alignment", "left",
       [](CTextView* v) { return v->getTextWrapper()->alignment() == CTextWrapper::kAlignLeft; }},
      {"text-alignment-v", "middle",
       [](CTextView* v) { return v->getTextWrapper()->verticalAlignment() == CTextWrapper::kAlignMiddle; }},
      {"title", "Early", [](CTextView* v) { return shown(v) == std::vector<std::string>{"Early"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    CObject* made = nullptr;
    ASSERT_EQ(root_->addChild(&made, CString("ui:textview"), CString("early"), false), nullptr);
    auto* v = static_cast<CTextView*>(made);
    // In the font case the call under test must be the one that sets the font; all other cases
    // need one in place before init.
    if (std::string(c.attr) != "font-name") {
      ASSERT_EQ(v->setAttrText(CString("font-name"), CString("shared::font.synthetic"), false), nullptr);
    }
    ASSERT_EQ(v->setAttrText(CString("dynamic-list-parent-id"), CString("-1"), false), nullptr);
    EXPECT_EQ(test::takeMessage(v->setAttrText(CString(c.attr), CString(c.text))), ""); // handler runs now
    // The same three calls in the same order as for the declared paragraphs; the wrapper is
    // examined only after them.
    ASSERT_EQ(test::takeMessage(v->init()), "");
    ASSERT_EQ(test::takeMessage(v->initAttrs()), "");
    ASSERT_EQ(test::takeMessage(v->initChilds()), "");
    EXPECT_TRUE(c.applied(v));
    // Releases the view before the next round adds another one named "early".
    v->releaseObject();
  }
}

// The views create the shared list themselves. Its name comes from the group name with both "."
// and "#" written as "--", so edit.main#2 ends in edit--main--2.
TEST_F(CTextViewTest, TabGroupListsItsViewsUnderTheRoot) {
  CTextView* a = textView("a", {{"tab-group", "edit.main#2"}, {"value-list-manual-tag", "ui:value-list-manual"}});
  CTextView* b = textView("b", {{"tab-group", "edit.main#2"}, {"value-list-manual-tag", "ui:value-list-manual"}});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto* list = dynamic_cast<CValueList*>(root_->findObject(CString(".tab-group-value-list-edit--main--2")));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getValues().count(), 2);
  // The values are the full names of the views, in the order in which they were created.
  EXPECT_EQ(list->getValues()[0], a->getFullName());
  EXPECT_EQ(list->getValues()[1], b->getFullName());
  // Releasing a view takes its name out of the list; the pointer must not be used after this.
  a->releaseObject();
  ASSERT_EQ(list->getValues().count(), 1);
  EXPECT_EQ(list->getValues()[0], b->getFullName());
}

TEST_F(CTextViewTest, WithoutAWindowTheVirtualKeyboardIsSkipped) {
  CObject* settings = nullptr;
  ASSERT_EQ(create(settings, tree_->findObject(CString("ui")), "ui:global-settings", "global-settings",
                   {{"show-virtual-keyboard", "true"}}),
            "");
  CTextView* v = textView("keyed", {{"is-virtual-keyboard-allowed", "true"}, {"is-read-only", "false"}});
  ASSERT_NE(v, nullptr);
  // The precondition of the test: the view sits in a tree that has no window.
  ASSERT_EQ(v->getWindowObject(), nullptr);
  CAttrMap focus;
  ASSERT_EQ(v->runEvent(CString("focus"), &focus), nullptr);
  EXPECT_TRUE(v->isVirtualKeyboardPending());
  // The area passed is the one the view already has. The update itself settles the pending
  // request, even though there is no window to show a keyboard for.
  ASSERT_EQ(v->handleViewAreaUpdate(v->getLastArea(), v->getLastClipArea()), nullptr);
  EXPECT_FALSE(v->isVirtualKeyboardPending());
  ASSERT_EQ(v->runEvent(CString("blur")), nullptr);
}

TEST(CTextWrapperSelection, NotAvailableParagraphsAreNeverSelected) {
  CTextWrapper w;
  w.addParagraph(CString("a"));
  w.addParagraph(CString("[N/A]b"));
  w.addParagraph(CString("c"));
  // With paragraphsSelectable off, which is the initial state, even an available paragraph is
  // refused.
  EXPECT_FALSE(w.setSelectedParagraph(0)); // selection off
  w.paragraphsSelectable = true;
  struct Step {
    i32 index;
    bool changed;
    i32 selected;
  };
  // The order matters, as each result depends on the selection before it. Asking for the
  // unavailable 1 while 0 is selected changes nothing. Index 5 is accepted although there are only
  // three paragraphs; asking for 1 after that clears the selection to -1, which counts as a
  // change.
  const Step steps[] = {{0, true, 0}, {0, false, 0}, {1, false, 0}, {5, true, 5}, {1, true, -1}, {2, true, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.index);
    EXPECT_EQ(w.setSelectedParagraph(s.index), s.changed);
    EXPECT_EQ(w.selectedParagraph(), s.selected);
  }
}

} // namespace
} // namespace kel

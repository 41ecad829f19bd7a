/*
 * Checks how a value list turns its child objects into texts, how each title is cut from its text,
 * and which events listeners hear. Lists are declared and filled first and initialised last, since
 * the first build reads the children. The event log is shared by the lists of a test, so it is
 * cleared before a step whose events are counted. The last test needs no list and covers the free
 * functions for marks on item texts.
 */
#include "UI/Text/CValueList.h"

#include "Support/CListTestSupport.h"

namespace kel::testing_lists {
namespace {

class CValueListTest : public CListTest {
protected:
  CValueList* makeList(const Attrs& attrs, const std::vector<const char*>& items) {
    auto* list = static_cast<CValueList*>(declare(ui_, "ui:value-list-manual", "list", attrs));
    for (const char* text : items)
      item(list, text);
    // The log has to follow the list before it is initialised, or the events of the first build
    // would be missed.
    log_->follow(list);
    initialise(list);
    return list;
  }
};

TEST_F(CValueListTest, BuildPutsEmptyValueAndManualItemsInFrontOfALimitedBuild) {
  struct Case {
    const char* emptyValue;
    const char* manual;
    const char* capacity;
    std::vector<std::string> texts;
    i32 leading;
  };
  // The limit counts built items only. With limit 2 and both options on, "---" and A, B, C form
  // the 4 leading entries, and A, B follow as the limited build. Zero and negative limits mean no
  // limit.
  const Case cases[] = {
      {"false", "false", "0", {"A", "B", "C"}, 0},
      {"true", "false", "0", {"---", "A", "B", "C"}, 1},
      {"true", "false", "2", {"---", "A", "B"}, 1},
      {"true", "true", "2", {"---", "A", "B", "C", "A", "B"}, 4},
      {"false", "false", "-3", {"A", "B", "C"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.emptyValue) + " " + c.manual + " " + c.capacity);
    CValueList* list = makeList(
        {{"add-empty-value", c.emptyValue}, {"is-add-manual-items", c.manual}, {"max-capacity", c.capacity}},
        {"A", "B", "C"});
    EXPECT_EQ(strings(list->getTexts()), c.texts);
    EXPECT_EQ(strings(list->getValues()), c.texts);
    EXPECT_EQ(list->getLeadingCount(), c.leading);
    // The next case makes a list of the same name under ui_, so this one is released first.
    list->releaseObject();
  }
}

// "a;b;2" is cut at its last separator to "a;b". A text without one is its own title, and ";7" has
// an empty title.
TEST_F(CValueListTest, TitlesEndBeforeTheLastSeparator) {
  CValueList* list = makeList({{"separator-char", ";"}}, {"110%;1.1", "a;b;2", "whole", ";7"});
  EXPECT_EQ(strings(list->getValues()), (std::vector<std::string>{"110%", "a;b", "whole", ""}));
  EXPECT_EQ(strings(list->getTexts()), (std::vector<std::string>{"110%;1.1", "a;b;2", "whole", ";7"}));
}

TEST_F(CValueListTest, ParagraphsContentAndLineBreaksMakeOneItemEach) {
  auto* list = static_cast<CValueList*>(declare(ui_, "ui:value-list-manual", "list", {}));
  CObject* p = add(list, "ui:textview-p", "p");
  setText(p, "content", "Head");
  CObject* inner = add(p, "ui:textview-p", "inner");
  setText(add(inner, "content", "a"), "value", "one");
  add(inner, "ui:textview-br", "br");
  setText(add(inner, "content", "b"), "value", "two");
  add(list, "other:thing", "ignored");
  setText(add(list, "content", "tail"), "value", "last");
  initialise(list);
  // The nested paragraph is an item of its own rather than part of "Head", and the line break
  // joins its two contents into one item. The child of unknown type adds nothing.
  EXPECT_EQ(strings(list->getTexts()), (std::vector<std::string>{"Head", "one[BR]two", "last"}));
}

TEST_F(CValueListTest, ListenersHearOfChangesOnly) {
  CValueList* empty = makeList({}, {});
  EXPECT_EQ(empty->getTexts().count(), 0);
  // An empty first build changes nothing, so only readiness is announced.
  EXPECT_EQ(CListEventLog::heard(), (std::vector<std::string>{"value-list-ready"}));
  empty->releaseObject();

  CListEventLog::heard().clear();
  CValueList* list = makeList({{"separator-char", ";"}, {"max-capacity", "0"}}, {"x;1", "y;2"});
  EXPECT_EQ(CListEventLog::heard(), (std::vector<std::string>{"values-changed", "value-list-ready"}));

  struct Step {
    const char* what;
    std::function<void()> act;
    size_t events;
  };
  // The steps run in order on one list. Changing "y;2" to "y;3" counts as a change although the
  // title stays "y". The limit of 1 then leaves "x;1" with the title "x", and setValues makes
  // "x;1" the title too.
  const Step steps[] = {
      {"same build", [&] { EXPECT_EQ(list->runEvent(CString("update-values")), nullptr); }, 0},
      {"same limit", [&] { setText(list, "max-capacity", "0"); }, 0},
      {"value part changed",
       [&] {
         setText(list->getChild(1)->getChild(0), "value", "y;3");
         EXPECT_EQ(list->updateValues(), nullptr);
       },
       1},
      {"new limit", [&] { setText(list, "max-capacity", "1"); }, 1},
      {"equal values set", [&] { EXPECT_EQ(list->setValues(list->getTexts()), nullptr); }, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    CListEventLog::heard().clear();
    step.act();
    EXPECT_EQ(CListEventLog::heard().size(), step.events);
  }
  // setValues takes the texts as they are, separators and all.
  EXPECT_EQ(strings(list->getValues()), (std::vector<std::string>{"x;1"}));
  EXPECT_EQ(strings(list->getTexts()), (std::vector<std::string>{"x;1"}));
}

// A separator has to match to its last character: one trailing space makes it an ordinary item
// that can be selected and marked. An empty text is selectable as well.
TEST(CValueListMarks, SeparatorAndMarkedTextsAreNotSelectableAndNeverMarkedTwice) {
  struct Case {
    const char* text;
    bool selectable;
    const char* marked;
    const char* unmarked;
  };
  const Case cases[] = {
      {"Item", true, "[N/A]Item", "Item"},
      {"[N/A]Head", false, "[N/A]Head", "Head"},
      {"[IMG=is.button#HR:Action]", false, "[IMG=is.button#HR:Action]", "[IMG=is.button#HR:Action]"},
      {"[IMG=is.button#HR:Action] ", true, "[N/A][IMG=is.button#HR:Action] ", "[IMG=is.button#HR:Action] "},
      {"", true, "[N/A]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isSelectableListItem(CString(c.text)), c.selectable);
    CString marked(c.text);
    // The flag tells whether the item is available: false puts the mark in front unless it is
    // already there, true takes it off.
    setNotAvailableMark(marked, false);
    EXPECT_EQ(marked.toStdString(), c.marked);
    CString unmarked(c.text);
    setNotAvailableMark(unmarked, true);
    EXPECT_EQ(unmarked.toStdString(), c.unmarked);
  }
}

} // namespace
} // namespace kel::testing_lists

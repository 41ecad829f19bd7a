// The control array against the real link with an audio-side instance: one
// child per object bound to the elements of "routed" (minimum 1, defaults
// 1, 3, 2; declared in binding-shared.xml), popup results with and without
// the undo group, unique values, the toggle default and attribute mode.

#include "UI/Controls/CControlArray.h"

#include "UI/Text/CValueList.h"

#include "CBoundControlTestSupport.h"

namespace kel::bindingtest {
namespace {

class CControlArrayTest : public CBoundControlTest {
protected:
  void SetUp() override {
    CBoundControlTest::SetUp();
    if (HasFatalFailure())
      return;
    values_ = stage<CValueList>(ui_, "ui:value-list-manual", "values", {});
    setItems(values_, {"A", "B", "C"});
    bridge("routed");
  }

  static void setItems(CValueList* list, const std::vector<const char*>& texts) {
    CStringList items;
    for (const char* t : texts)
      items.add(CString(t));
    EXPECT_EQ(list->setValues(items), nullptr);
  }

  // An array over "values" with the values ui-param (unless params is false);
  // attrs come after the defaults the documents declare and override them.
  CControlArray* array(const Attrs& attrs, bool params = true, std::string* error = nullptr,
                       const char* countParam = nullptr) {
    auto* made = collectortest::addChild<CControlArray>(root_, "ui:control-array", ("array" + std::to_string(++n_)).c_str());
    Attrs all{{"object-tag", "ui:view"},
              {"object-count", "3"},
              {"object-value-list", "ui.values"},
              {"dynlist-value-list-tag", "ui:dynlist-value-list"},
              {"interface-client", "ui.client"},
              {"unknown-value-char", "?"},
              {"object-value", "-1"}};
    for (const auto& [name, value] : attrs) {
      auto at = std::find_if(all.begin(), all.end(), [&](const auto& p) { return std::string(p.first) == name; });
      if (at != all.end())
        at->second = value;
      else
        all.emplace_back(name, value);
    }
    for (const auto& [name, value] : all)
      EXPECT_EQ(made->setAttrText(CString(name), CString(value)), nullptr);
    std::string lines = takeLines(made->init());
    if (lines.empty())
      lines = takeLines(made->initAttrs());
    if (lines.empty() && params)
      uiParam(made, "ui-param-values", {{"bridge", "ui.routed-bridge"}});
    if (lines.empty() && countParam != nullptr)
      uiParam(made, "ui-param-count", {{"bridge", countParam}});
    if (lines.empty())
      lines = takeLines(made->initChilds());
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    return made;
  }

  // Per child: "object-value", the value title in quotes, "error" when in that state.
  static std::vector<std::string> shown(CControlArray* a) {
    std::vector<std::string> out;
    for (i32 i = 0; i < a->getObjectCount(); ++i) {
      CView* o = a->getObject(i);
      out.push_back(std::to_string(o->getAttrInt("object-value")) + " '" +
                    str(o->getAttrString("object-value-title")) + "'" +
                    (o->isStateActive(CString("error")) ? " error" : ""));
    }
    return out;
  }
  void setRouted(const std::vector<f64>& v) {
    collectortest::applyFloat(param("routed"), 0, 0, v);
    drain();
  }
  static CError* popup(CControlArray* a, i32 object, i32 index, bool combine, CAttrMap* out = nullptr) {
    CAttrMap local;
    CAttrMap& data = out != nullptr ? *out : local;
    data.findOrInsert(CString("source"))->value.setText(a->getObject(object)->getFullName());
    data.findOrInsert(CString("index"))->value.setInt(index);
    if (combine)
      data.findOrInsert(CString("combine-changes"))->value.setInt(1);
    return a->runEvent(CString("popup-result"), &data);
  }

  CValueList* values_ = nullptr;
  i32 n_ = 0;
};

TEST_F(CControlArrayTest, ObjectsShowTheItemsOfTheirElements) {
  CControlArray* a = array({});
  ASSERT_EQ(a->getObjectCount(), 3);
  for (i32 i = 0; i < 3; ++i) {
    CView* o = a->getObject(i);
    EXPECT_EQ(str(o->getName()), "object" + std::to_string(i));
    EXPECT_EQ(o->getAttrInt("object-index"), i);
    EXPECT_EQ(o->getAttrInt("object-index-incr"), i + 1);
    EXPECT_EQ(str(o->getAttrString("object-value-list")), str(a->getFullName()) + ".dynlist-value-list");
  }
  // Minimum 1, values 1, 3, 2: items 0, 2, 1.
  using S = std::vector<std::string>;
  EXPECT_EQ(shown(a), (S{"0 'A'", "2 'C'", "1 'B'"}));

  // A value without an item shows "?" in the state "error" until it has one again.
  setRouted({1, 9, 2});
  EXPECT_EQ(shown(a), (S{"0 'A'", "-1 '?' error", "1 'B'"}));
  setRouted({1, 3, 2});
  EXPECT_EQ(shown(a), (S{"0 'A'", "2 'C'", "1 'B'"}));

  // Marks and values are cut from the titles once the array refreshes them.
  setItems(values_, {"A;1", "[N/A]Bee", "Cee;3"});
  CControlArray* cut = array({{"value-separator-char", ";"}});
  EXPECT_EQ(shown(cut), (S{"0 'A;1'", "2 'Cee;3'", "1 '[N/A]Bee'"}));
  ASSERT_EQ(cut->runEvent(CString("object-value-list-update")), nullptr);
  EXPECT_EQ(shown(cut), (S{"0 'A'", "2 'Cee'", "1 'Bee'"}));

  // Disabled: no titles, the states stay as they were.
  setRouted({1, 9, 2});
  ASSERT_EQ(cut->setAttrText(CString("is-disabled"), CString("true")), nullptr);
  EXPECT_TRUE(cut->isDisabled());
  EXPECT_EQ(shown(cut), (S{"0 ''", "-1 '' error", "1 ''"}));
  setRouted({1, 3, 2});
  EXPECT_EQ(shown(cut), (S{"0 ''", "2 '' error", "1 ''"}));
  ASSERT_EQ(cut->setAttrText(CString("is-disabled"), CString("false")), nullptr);
  EXPECT_EQ(shown(cut), (S{"0 'A'", "2 'Cee'", "1 'Bee'"}));
}

TEST_F(CControlArrayTest, CountFromTitlesOrAttribute) {
  std::string error;
  array({{"object-tag", ""}}, true, &error);
  EXPECT_NE(error.find("Object tag not defined."), std::string::npos) << error;

  CControlArray* single = array({{"object-count", "1"}, {"object-value-list", ""}}, false);
  ASSERT_EQ(single->getObjectCount(), 1);
  EXPECT_EQ(single->getObject(0)->getAttrInt("object-index"), 0);
  EXPECT_EQ(single->getObject(0)->getAttrInt("object-index-incr"), 1);
  // No values ui-param: no value, "?" and the error state.
  EXPECT_EQ(single->getObject(0)->getAttrInt("object-value"), -1);
  EXPECT_TRUE(single->getObject(0)->isStateActive(CString("error")));

  auto* titles = stage<CValueList>(ui_, "ui:value-list-manual", "titles", {});
  setItems(titles, {"L", "R", "SC"});
  CControlArray* a = array({{"object-title-list", "ui.titles"}, {"object-count", "-1"}});
  ASSERT_EQ(a->getObjectCount(), 3);
  CView* third = a->getObject(2);
  setItems(titles, {"Left", "Right"});
  ASSERT_EQ(a->getObjectCount(), 2);
  EXPECT_EQ(third->getAttrInt("is-hidden"), 1);
  EXPECT_EQ(str(a->getObject(0)->getAttrString("object-title")), "Left");
  EXPECT_EQ(str(a->getObject(1)->getAttrString("object-title")), "Right");
  loop_.runPosted();
  EXPECT_EQ(a->findObject(CString(".object2")), nullptr);

  // A count ui-param sets the count; "object-count" is then not used.
  bridge("quality");
  CControlArray* counted = array({}, true, nullptr, "ui.quality-bridge");
  EXPECT_EQ(counted->getObjectCount(), 0);
  collectortest::applyFloat(param("quality"), 0, 0, {2.0});
  drain();
  ASSERT_EQ(counted->getObjectCount(), 2);
  EXPECT_EQ(shown(counted), (std::vector<std::string>{"0 'A'", "2 'C'"}));
}

TEST_F(CControlArrayTest, PopupResultsWriteTheElement) {
  struct Case {
    const char* name;
    Attrs attrs;
    bool combine;
    i32 object;
    i32 index;
    std::vector<f64> after;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"own scope", {}, false, 0, 2, {3, 3, 2}, {"create audio.modMain.routed change", "change", "submit"}},
      // The group's empty record goes, a merging one takes the change.
      {"undo group",
       {},
       true,
       0,
       2,
       {3, 3, 2},
       {"remove", "create merge", "change", "submit audio.modMain.routed change", "create"}},
      // Without a client the group cannot open records: the ui-param's own scope serves.
      {"group without client",
       {{"interface-client", ""}},
       true,
       0,
       2,
       {3, 3, 2},
       {"create audio.modMain.routed change", "change", "submit"}},
      // The value 3 is taken away from object 1 (to 0, held at the minimum).
      {"unique", {{"is-unique-values-only", "true"}}, false, 0, 2, {3, 1, 2}, {}},
      {"values not written", {{"is-disable-values-update", "true"}}, false, 0, 2, {1, 3, 2}, {}},
      // Without a value list the position is the value.
      {"no value list", {{"object-value-list", ""}}, false, 2, 4, {1, 3, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setRouted({1, 3, 2});
    CControlArray* a = array(c.attrs);
    takeLog();
    ASSERT_EQ(popup(a, c.object, c.index, c.combine), nullptr);
    EXPECT_EQ(group("routed", 0), c.after);
    if (!c.log.empty()) {
      EXPECT_EQ(takeLog(), c.log);
    }
    a->releaseObject();
    loop_.runPosted();
  }
}

TEST_F(CControlArrayTest, AttributeModeAndChoosingByText) {
  CControlArray* a = array({{"is-attr-mode", "true"}, {"object-count", "2"}}, false);
  CAttrMap data;
  ASSERT_EQ(popup(a, 1, 2, false, &data), nullptr);
  EXPECT_EQ(a->getAttrInt("object-value"), 2);
  EXPECT_EQ(kel::getAttrInt(data, CString("object-value")), 2);
  EXPECT_EQ(str(kel::getAttrString(data, CString("object-value-string"))), "C");
  EXPECT_EQ(str(a->getObject(0)->getAttrString("object-value-title")), "C");

  CAttrMap byText;
  for (const auto& [text, expected] : std::vector<std::pair<const char*, i32>>{{"B", 1}, {"Nothing", 1}, {"A", 0}}) {
    byText.findOrInsert(CString("string"))->value.setText(CString(text));
    ASSERT_EQ(a->runEvent(CString("set-object-value-by-string"), &byText), nullptr);
    EXPECT_EQ(a->getAttrInt("object-value"), expected) << text;
    EXPECT_EQ(a->getObject(1)->getAttrInt("object-value"), expected) << text;
  }
}

TEST_F(CControlArrayTest, ToggleDefaultRemembersTheValue) {
  CControlArray* a = array({});
  auto toggle = [&](i32 object) {
    CAttrMap data;
    data.findOrInsert(CString("object-index"))->value.setInt(object);
    ASSERT_EQ(a->runEvent(CString("toggle-default-value"), &data), nullptr);
    drain();
  };
  setRouted({5, 3, 2});
  toggle(0);
  EXPECT_EQ(group("routed", 0), (std::vector<f64>{1, 3, 2}));
  toggle(0);
  EXPECT_EQ(group("routed", 0), (std::vector<f64>{5, 3, 2}));
  // Never moved from its default: stays there.
  toggle(2);
  EXPECT_EQ(group("routed", 0), (std::vector<f64>{5, 3, 2}));
}

} // namespace
} // namespace kel::bindingtest

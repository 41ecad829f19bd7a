#include "UI/Text/CDynListValueList.h"

#include "UI/Palette/CColorSwatch.h"

#include "Support/CListTestSupport.h"

namespace kel::testing_lists {
namespace {

class CDynListTest : public CListTest {
protected:
  void SetUp() override {
    CListTest::SetUp();
    registerTable(kDynListCreatorTable);
  }

  CValueList* valueList(const char* name, const Attrs& attrs, const std::vector<const char*>& items) {
    auto* list = static_cast<CValueList*>(declare(ui_, "ui:value-list-manual", name, attrs));
    for (const char* text : items)
      item(list, text);
    initialise(list);
    return list;
  }

  template <class T> T* source(const char* tag, const char* name, const Attrs& attrs) {
    auto* made = static_cast<T*>(declare(ui_, tag, name, attrs));
    initialise(made);
    return made;
  }

  static std::vector<std::string> items(CDynList* list, i32 id) {
    CStringList out;
    list->getItems(id, out);
    return strings(out);
  }
  static std::vector<i32> values(CDynList* list, i32 id, i32 count) {
    std::vector<i32> out;
    for (i32 i = 0; i < count; ++i)
      out.push_back(list->getItemValue(id, i));
    return out;
  }
};

TEST_F(CDynListTest, ValueListItemsTakeTheIntegerAfterTheLastSeparatorOrTheirPosition) {
  struct Case {
    const char* separator;
    std::vector<const char*> texts;
    std::vector<std::string> items;
    std::vector<i32> values;
  };
  const Case cases[] = {
      {"", {"A", "B", "C"}, {"A", "B", "C"}, {0, 1, 2}},
      {";", {"80%;8", "x;y;-3", "name;word", "plain"}, {"80%", "x;y", "name", "plain"}, {8, -3, 2, 3}},
      {"::", {"a::0x10", "b::"}, {"a", "b"}, {16, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.separator);
    CValueList* list = valueList("values", {{"separator-char", c.separator}}, c.texts);
    auto* dyn = source<CDynListValueList>("ui:dynlist-value-list", "dyn", {{"value-list", "^values"}});
    EXPECT_EQ(items(dyn, 0), c.items);
    EXPECT_EQ(values(dyn, 0, static_cast<i32>(c.values.size())), c.values);
    dyn->releaseObject();
    list->releaseObject();
  }
}

TEST_F(CDynListTest, LookupsFillTheCacheOnDemandAndAnswerOutOfRangeWithDefaults) {
  CValueList* list = valueList("values", {{"separator-char", ";"}}, {"one;7", "two;9", "again;7"});
  auto* dyn = source<CDynListValueList>("ui:dynlist-value-list", "dyn", {{"value-list", "^values"}});
  log_->follow(dyn);

  EXPECT_FALSE(dyn->hasCachedList(0));
  EXPECT_EQ(dyn->getItemValue(0, 1), 9);
  EXPECT_TRUE(dyn->hasCachedList(0));
  EXPECT_EQ(dyn->findItemByValue(0, 7), 0);
  EXPECT_EQ(dyn->findItemByValue(0, 8), -1);
  EXPECT_EQ(dyn->getItemValue(0, 3), -1);
  EXPECT_EQ(dyn->getItemValue(0, -1), -1);
  EXPECT_FALSE(dyn->getItemFlag(0, 0));
  EXPECT_EQ(dyn->getItemText(0, 2, true).toStdString(), "again");
  EXPECT_TRUE(dyn->isShortText());
  EXPECT_EQ(dyn->getItemText(0, 3, false).toStdString(), "");
  EXPECT_FALSE(dyn->isShortText());

  // One level: the root is list 0 and no item opens a sub-list.
  EXPECT_EQ(dyn->getSubListId(-1, 0), 0);
  EXPECT_EQ(dyn->getSubListId(0, 1), -1);
  EXPECT_EQ(dyn->getSelectedItem(0), -1);
  CTreeMap<CString, CString> result("a=b");
  EXPECT_EQ(dyn->getItemResult(0, 0, result), nullptr);
  EXPECT_TRUE(result.isEmpty());

  // A change of the value list empties the cache and tells the listeners.
  CListEventLog::heard().clear();
  CStringList changed;
  changed.add("only;9");
  ASSERT_EQ(list->setValues(changed), nullptr);
  EXPECT_EQ(CListEventLog::heard(), (std::vector<std::string>{"dynamic-list-updated"}));
  EXPECT_FALSE(dyn->hasCachedList(0));
  // setValues keeps the whole text; the source still cuts it.
  EXPECT_EQ(dyn->findItemByValue(0, 9), 0);
  EXPECT_EQ(items(dyn, 0), (std::vector<std::string>{"only"}));
}

TEST_F(CDynListTest, SourcesWithoutTheirObjectGiveNoItems) {
  auto* dyn = source<CDynListValueList>("ui:dynlist-value-list", "dyn", {{"value-list", "^missing"}});
  auto* swatch = source<CDynListColorSwatch>("ui:dynlist-color-swatch", "sw", {});
  for (CDynList* list : {static_cast<CDynList*>(dyn), static_cast<CDynList*>(swatch)}) {
    EXPECT_TRUE(items(list, 0).empty());
    EXPECT_TRUE(list->hasCachedList(0));
    EXPECT_EQ(list->getItemValue(0, 0), -1);
    EXPECT_EQ(list->findItemByValue(0, -1), -1);
  }
}

TEST_F(CDynListTest, ColorSwatchItemsTintTheSwatchImageInIndexOrder) {
  CObject* colors = declare(ui_, "ui:color-swatch", "colors", {});
  const std::vector<std::pair<const char*, const char*>> entries = {{"5", "Blue"}, {"2", "Red"}, {"9", "Green"}};
  for (const auto& [index, name] : entries) {
    CObject* entry = add(colors, "core:object", (std::string("c") + index).c_str());
    setText(entry, "is-color", "true");
    setText(entry, "index", index);
    setText(entry, "color", name);
  }
  initialise(colors);
  auto* dyn = source<CDynListColorSwatch>("ui:dynlist-color-swatch", "dyn", {{"color-swatch", "^colors"}});
  EXPECT_EQ(items(dyn, 0), (std::vector<std::string>{"[IMG=is.button#Color:Red]", "[IMG=is.button#Color:Blue]",
                                                     "[IMG=is.button#Color:Green]"}));
  EXPECT_EQ(values(dyn, 0, 3), (std::vector<i32>{2, 5, 9}));
}

TEST_F(CDynListTest, WhatsNewListsVersionBlocksWithRulesBetweenThem) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> blocks = {
      {"1.1", {"Faster meters", "New skin"}}, {"1.0", {"First release"}}};
  for (const auto& [version, lines] : blocks) {
    CObject* block = add(shared_, "core:object", "whatsnew");
    setText(block, "version", version);
    setText(block, "date", "2026-01-02");
    for (const char* line : lines) {
      CObject* p = add(block, "ui:textview-p", "p");
      setText(add(p, "content", "content"), "value", line);
    }
  }
  add(shared_, "core:object", "other");
  auto* dyn = source<CDynListWhatsNew>("ui:dynlist-whats-new", "dyn", {});
  CStringList out;
  out.add("stale");
  dyn->getItems(0, out);
  EXPECT_EQ(strings(out), (std::vector<std::string>{
                              "[B]Version 1.1, 2026-01-02[/B]",
                              "[IMG=is.button#DynListCircle:ListItemMarker] Faster meters",
                              "[IMG=is.button#DynListCircle:ListItemMarker] New skin",
                              "[IMG=is.button#HR:Action]",
                              "[B]Version 1.0, 2026-01-02[/B]",
                              "[IMG=is.button#DynListCircle:ListItemMarker] First release",
                          }));
  EXPECT_EQ(dyn->getItemValue(0, 0), -1);
}

TEST_F(CDynListTest, AttachListTakesADynamicListOrWrapsAValueList) {
  valueList("values", {}, {"A", "B"});
  source<CDynListValueList>("ui:dynlist-value-list", "direct", {{"value-list", "^values"}});

  struct Case {
    const char* source;
    bool required;
    bool error;
    bool wrapped;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"^values", true, false, true, {"A", "B"}},
      {"^direct", true, false, false, {"A", "B"}},
      {"^nothing", true, true, false, {}},
      {"^nothing", false, false, false, {}},
      {"^log", true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.required ? " required" : ""));
    CObject* owner = declare(ui_, "test:event-log", "owner",
                             {{"text-source", c.source}, {"dynlist-value-list-tag", "ui:dynlist-value-list"}});
    initialise(owner);
    CTarget<CDynListObject*> target;
    CError* error = CDynListValueList::attachList(owner, target, CString("text-source"),
                                                  CString("on-dynamic-list-updated"), c.required);
    const std::string message = test::takeAllLines(error);
    EXPECT_EQ(error != nullptr, c.error) << message;
    if (c.error) {
      EXPECT_NE(message.find(std::string("Name attribute 'text-source' refers to invalid dynamic/value list '") +
                             c.source + "' (in '"),
                std::string::npos)
          << message;
    }
    EXPECT_EQ(owner->findObject(CString(".dynlist-value-list")) != nullptr, c.wrapped);
    CDynListObject* list = target.resolve();
    EXPECT_EQ(list == nullptr ? std::vector<std::string>{} : items(list, 0), c.items);
    if (list != nullptr) {
      CListEventLog::heard().clear();
      ASSERT_EQ(list->notifyListUpdated(), nullptr);
      EXPECT_EQ(CListEventLog::heard(), (std::vector<std::string>{"dynamic-list-updated"}));
    }
    target.unbind();
    owner->releaseObject();
  }
}

} // namespace
} // namespace kel::testing_lists

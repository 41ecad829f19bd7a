#pragma once
// A shared tree and an instance tree for the list tests, the list creator
// tags registered, and a listener that records the events it hears.

#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Text/CValueList.h"

#include "Support/CEventTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kel::testing_lists {

// Registers a whole table unless its first tag is known already: fixtures of
// one executable share the registry and each registers whole tables this way.
inline void registerTable(const CCreatorEntry* table) {
  if (CCreatorRegistry::find(CString(table[0].tag)) != nullptr)
    return;
  CError* error = CApplication::registerCreatorTable(table);
  EXPECT_EQ(error, nullptr) << test::takeAllLines(error);
}

// Registers each test row whose tag is not known yet.
inline void registerRows(std::initializer_list<CCreatorEntry> rows) {
  for (const CCreatorEntry& row : rows) {
    if (CCreatorRegistry::find(CString(row.tag)) != nullptr)
      continue;
    const CCreatorEntry table[] = {row, {"", nullptr, nullptr}};
    CError* error = CApplication::registerCreatorTable(table);
    EXPECT_EQ(error, nullptr) << test::takeAllLines(error);
  }
}

// Hears "values-changed", "value-list-ready" and "dynamic-list-updated" of
// the objects it listens to and records their names in order.
class CListEventLog : public CObject {
public:
  static std::vector<std::string>& heard() {
    static std::vector<std::string> log;
    return log;
  }
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    add<kChanged>(info, "on-values-changed");
    add<kReady>(info, "on-value-list-ready");
    add<kUpdated>(info, "on-dynamic-list-updated");
  }
  // Listens to every event above of the object at path.
  void follow(CObject* sender) {
    const CString& name = sender->getFullName();
    listenObject(name, CString("values-changed"), CString("on-values-changed"));
    listenObject(name, CString("value-list-ready"), CString("on-value-list-ready"));
    listenObject(name, CString("dynamic-list-updated"), CString("on-dynamic-list-updated"));
  }

private:
  static constexpr char kChanged[] = "values-changed";
  static constexpr char kReady[] = "value-list-ready";
  static constexpr char kUpdated[] = "dynamic-list-updated";
  template <const char* Name> static CError* record(CObject*) {
    heard().emplace_back(Name);
    return nullptr;
  }
  template <const char* Name> static void add(CObjectClassInfo* info, const char* handlerName) {
    CEventHandler handler;
    handler.handler = &record<Name>;
    info->addEventHandler(CString(handlerName), handler);
  }
};

// Lists live below ui_, whose event bridge delivers their notifications.
class CListTest : public test::CEventTreeTest {
protected:
  void SetUp() override {
    test::CEventTreeTest::SetUp();
    registerTable(kUIColorCreatorTable);
    registerRows({{"test:event-log", &createObjectOf<CListEventLog>, &CListEventLog::registerClassInfo}});
    CListEventLog::heard().clear();
    log_ = static_cast<CListEventLog*>(add(ui_, "test:event-log", "log"));
    initialise(log_);
  }

  // Runs the three stages and fails the test on an error.
  static void initialise(CObject* object) {
    CError* error = object->init();
    if (error == nullptr)
      error = object->initAttrs();
    if (error == nullptr)
      error = object->initChilds();
    EXPECT_EQ(error, nullptr) << test::takeAllLines(error);
  }
  static void setText(CObject* object, const char* name, const char* text, bool immediate = true) {
    CError* error = object->setAttrText(CString(name), CString(text), immediate);
    EXPECT_EQ(error, nullptr) << test::takeAllLines(error);
  }

  using Attrs = std::vector<std::pair<const char*, const char*>>;

  // Adds a child, sets its attributes queued, and leaves the stages to the caller.
  static CObject* declare(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    CObject* child = add(owner, tag, name);
    for (const auto& [key, value] : attrs)
      setText(child, key, value, false);
    return child;
  }

  // A manual item: a paragraph holding one content child with the text.
  static void item(CObject* list, const char* text) {
    static int serial = 0;
    CObject* p = add(list, "ui:textview-p", ("p" + std::to_string(serial++)).c_str());
    setText(add(p, "content", "c"), "value", text);
  }

  static std::vector<std::string> strings(const CStringList& list) {
    std::vector<std::string> out;
    for (const CString* s : list)
      out.push_back(s->toStdString());
    return out;
  }

  CListEventLog* log_ = nullptr;
};

} // namespace kel::testing_lists

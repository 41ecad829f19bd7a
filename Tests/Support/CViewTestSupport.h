#pragma once
// Fixture of the view tests: the palette fixture's stores and creator rows,
// plus the view rows, a counting object and the views document.

#include "Support/CPaletteTestSupport.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Views/CView.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace kel {

extern const CEmbeddedResource gTestViewDocuments[];

namespace test {

// "test:view-counter": "count" counts and keeps the record's "x"; "fail" fails.
class CViewCounter : public CObject {
public:
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CEventHandler count;
    count.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
      auto* self = static_cast<CViewCounter*>(object);
      ++self->count;
      self->lastX = data != nullptr ? kel::getAttrInt(*data, CString("x")) : 0;
      if (self->onCount)
        self->onCount();
      return nullptr;
    };
    count.kind = 1;
    info->addEventHandler(CString("count"), count);
    CEventHandler fail;
    fail.handler = [](CObject*) -> CError* { return KEL_ERROR("@kelstr_CViewCounter_fail_Failed Counter failed."); };
    info->addEventHandler(CString("fail"), fail);
  }
  i32 count = 0;
  i32 lastX = 0;
  std::function<void()> onCount;
};

inline const CCreatorEntry kViewTestCreatorTable[] = {
    {"test:view-counter", &createObjectOf<CViewCounter>, &CViewCounter::registerClassInfo},
    {"", nullptr, nullptr},
};

class CViewTreeTest : public CPaletteTreeTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      // Another suite may have registered the view rows already.
      for (const CCreatorEntry* table : {kUIViewCreatorTable, kViewTestCreatorTable}) {
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
        }
      }
      CResourceMap::registerResources(gTestViewDocuments);
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    tree_ = loadDocument("views-test.xml");
    ASSERT_NE(tree_, nullptr);
    counter_ = dynamic_cast<CViewCounter*>(tree_->findObject(CString("ui.root.counter")));
    ASSERT_NE(counter_, nullptr);
    // Counts from here on ("state-ready" commands ran while the tree was built).
    counter_->count = 0;
  }

  CView* view(const char* path) { return dynamic_cast<CView*>(tree_->findObject(CString(path))); }

  // Creates a child of parent from tag with the given attribute texts (typed
  // as the document types them) and returns the message of the error, or "".
  template <class T>
  static std::string create(T*& out, CObject* parent, const char* tag, const char* name,
                            std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    return takeMessage(parent->createChild<T>(out, CString(tag), CString(name), false, &map, nullptr));
  }

  CObject* tree_ = nullptr;
  CViewCounter* counter_ = nullptr;
};

} // namespace test
} // namespace kel

#include "Core/Tree/CObject.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kel::test {
namespace {

// root
// ├─ ui
// │  ├─ style
// │  └─ list
// │     ├─ item, item#1, item#2
// │     └─ a
// │        ├─ b
// │        └─ c
// └─ top-other
// shared root
// └─ project
class CObjectPathTest : public CObjectTreeTest {
protected:
  void SetUp() override {
    CObjectTreeTest::SetUp();
    ui_ = add(root_, "core:object", "ui");
    style_ = add(ui_, "core:object", "style");
    list_ = add(ui_, "core:object", "list");
    for (int i = 0; i < 3; ++i)
      items_[i] = add(list_, "core:object", "item");
    a_ = add(list_, "core:object", "a");
    b_ = add(a_, "core:object", "b");
    c_ = add(a_, "core:object", "c");
    other_ = add(root_, "core:object", "top-other");
    project_ = add(shared_, "core:object", "project");
  }

  CObject* find(CObject* from, const char* path) { return from->findObject(CString(path)); }
  std::string full(CObject* from, const char* path) { return str(from->makeFullPath(CString(path))); }

  CObject* ui_ = nullptr;
  CObject* style_ = nullptr;
  CObject* list_ = nullptr;
  CObject* items_[3] = {};
  CObject* a_ = nullptr;
  CObject* b_ = nullptr;
  CObject* c_ = nullptr;
  CObject* other_ = nullptr;
  CObject* project_ = nullptr;
};

TEST_F(CObjectPathTest, FindObjectFollowsTheGrammar) {
  struct Case {
    const char* path;
    CObject* expected;
  };
  // From b (full name ui.list.a.b).
  const Case cases[] = {
      {"", nullptr},
      {".", b_},
      {"..", b_},
      {"^", a_},
      {"^^", list_},
      {"^^^", ui_},
      {"^^^^", root_},
      {"^^^^^", nullptr}, // past the root
      {"^^^^^.ui", nullptr},
      {"^c", c_},
      {".x^c", c_}, // the element read before '^' is dropped
      {"^.c", c_},
      {"^^a.c", c_},
      {"ui.style", style_},
      {"/ui.style", style_},
      {"ui..style.", style_}, // empty elements are skipped
      {"/", root_},
      {"ui.nothing", nullptr},
      {"nothing", nullptr},
      {"style", nullptr}, // absolute: not a child of the root
      {"top-other", other_},
      {"shared::project", project_},
      {"shared::", shared_},
      {"shared::ui", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(find(b_, c.path), c.expected);
  }
  EXPECT_EQ(find(root_, "^"), nullptr);
  EXPECT_EQ(find(root_, "."), root_);
  EXPECT_EQ(find(style_, "ui.style"), style_);
  EXPECT_EQ(find(project_, "shared::project"), project_);
}

TEST_F(CObjectPathTest, NumberedInstances) {
  struct Case {
    const char* element;
    int index; // -1: no object
  };
  const Case cases[] = {
      {"item", 0},     {"item#", 2},   {"item#0", 0},  {"item#1", 1},   {"item#2", 2},
      {"item#0x2", 2}, {"item#7", -1}, {"item#x", -1}, {"item#-1", -1}, {"items", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    CObject* expected = c.index >= 0 ? items_[c.index] : nullptr;
    EXPECT_EQ(list_->parsePathElement(CString(c.element)), expected);
    EXPECT_EQ(find(root_, ("ui.list." + std::string(c.element)).c_str()), expected);
  }
  EXPECT_EQ(str(items_[2]->getFullName()), "ui.list.item#2");

  // After the lowest instance goes, the plain name finds the next; after the
  // last, the name finds nothing.
  items_[0]->releaseObject();
  EXPECT_EQ(list_->parsePathElement(CString("item")), items_[1]);
  items_[1]->releaseObject();
  items_[2]->releaseObject();
  EXPECT_EQ(list_->parsePathElement(CString("item")), nullptr);
  EXPECT_EQ(list_->parsePathElement(CString("item#")), nullptr);
}

TEST_F(CObjectPathTest, SharedPathsNeedASharedTree) {
  CObject::setSharedTreeRoot(nullptr);
  EXPECT_EQ(find(b_, "shared::project"), nullptr);
  EXPECT_EQ(full(b_, "shared::project"), "");
  CObject::setSharedTreeRoot(shared_);
  EXPECT_EQ(full(b_, "shared::project"), "project");
  EXPECT_EQ(full(b_, "shared::project.later"), "project.later");
}

TEST_F(CObjectPathTest, MakeFullPathNamesObjectsThatMayNotExist) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // From b (full name ui.list.a.b), whose owner a has a child c.
  const Case cases[] = {
      {"^c", "ui.list.a.c"},
      {"^missing.x", "ui.list.a.missing.x"},
      {"^missing.x^y", "ui.list.a.missing.x^y"}, // the rest is kept unchanged
      {".", "ui.list.a.b"},
      {"^", "ui.list.a"},
      {"^.", "ui.list.a"},
      {"", ""},
      {"^^^^^", ""}, // past the root
      {"top", "top"},
      {"top.x", "top.x"},
      {"/top.x", "top.x"},
      {"ui.style", "ui.style"},
      {"ui.style.", ""}, // ends with a '.' closing a found element
      {"ui.list.item#", "ui.list.item#2"},
      {"ui.list.item#9", "ui.list.item#9"},
      {".child", "ui.list.a.b.child"},
      {"^^^.later/ui.list", "ui.list"}, // every '/' starts again at the root
      {"ui/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(full(b_, c.path), c.expected);
    CString out("stale");
    b_->makeFullPath(out, CString(c.path));
    EXPECT_EQ(str(out), c.expected);
  }
  // From any object of the tree, an unknown top-level name is itself.
  EXPECT_EQ(full(root_, "top"), "top");
  EXPECT_EQ(full(style_, "top.x"), "top.x");
}

TEST_F(CObjectPathTest, FullNamesRoundTripThroughLookup) {
  // A random tree with repeated names: every object is found by its full
  // name from anywhere in the tree, and that name is its own full path.
  std::mt19937 random(1234);
  std::vector<CObject*> objects = {ui_, style_, list_, a_, b_, c_, other_};
  const char* names[] = {"n", "m", "n#3", "k#0", "x"};
  for (int i = 0; i < 200; ++i) {
    CObject* owner = objects[random() % objects.size()];
    objects.push_back(add(owner, "core:object", names[random() % 5]));
  }
  for (CObject* o : objects) {
    const CString& name = o->getFullName();
    SCOPED_TRACE(str(name));
    CObject* from = objects[random() % objects.size()];
    EXPECT_EQ(from->findObject(name), o);
    EXPECT_EQ(str(from->makeFullPath(name)), str(name));
    CString out;
    from->getFullNameAt(name, out);
    EXPECT_EQ(str(out), str(name));
  }
}

TEST_F(CObjectPathTest, GetFullNameAt) {
  CString out("stale");
  b_->getFullNameAt(CString("^c"), out);
  EXPECT_EQ(str(out), "ui.list.a.c");
  b_->getFullNameAt(CString("^missing"), out);
  EXPECT_EQ(str(out), "");
}

TEST_F(CObjectPathTest, DescendantAndWithin) {
  struct Case {
    const char* path;
    bool descendant;
    bool within;
  };
  // For b (ui.list.a.b).
  const Case cases[] = {
      {"", true, true},
      {"ui.list.a.b", false, true},
      {"ui.list.a", true, true},
      {"ui", true, true},
      {"ui.list.a.b.c", false, false},
      {"ui.li", false, false}, // only begins with the path's letters
      {"ui.list.a.", false, false},
      {"other", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(b_->isDescendantOf(CString(c.path)), c.descendant);
    EXPECT_EQ(b_->isWithin(CString(c.path)), c.within);
  }
  CObject* abc = add(root_, "core:object", "abc");
  CObject* d = add(abc, "core:object", "d");
  EXPECT_FALSE(d->isDescendantOf(CString("ab")));
  EXPECT_FALSE(d->isWithin(CString("ab")));
  EXPECT_EQ(str(root_->getFullName()), "");
  EXPECT_TRUE(root_->isWithin(CString("")));
}

} // namespace
} // namespace kel::test

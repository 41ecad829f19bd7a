/*
 * Builds small object trees below root_ and checks creation by tag, naming, the three
 * initialisation stages, freezing, release order and template lookup. Adding a child leaves it at
 * life state 0; a test then runs init, initAttrs and initChilds itself, or through initialise,
 * when it needs a completed object. Two logs carry the evidence: events holds what CStagedNode
 * writes, and CRecordingNode::calls() holds the attribute handlers that ran. Tests compare these
 * logs with literal sequences, so the order of the calls in a test matters.
 */
#include "Core/Tree/CObject.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// Kept outside the fixture because nodes write to it from their destructors, when a test can no
// longer ask the object anything.
std::vector<std::string> events;

// Records its stages, the life state each saw on entry, its release and its
// destruction; "onChildAdded" fails for a child named "refused".
class CStagedNode : public CRecordingNode {
public:
  // The name can still be read here, since a destructor's body runs before the base parts are
  // destroyed.
  ~CStagedNode() override { events.push_back("destroy " + str(getName())); }

  CError* init() override {
    // The state is read before the base call because the base stage is what advances it: init sees
    // 0 and leaves 1, initAttrs sees 1 and leaves 2, initChilds sees 2 and leaves 3.
    events.push_back("init " + str(getName()) + " " + std::to_string(getLifeState()));
    return CRecordingNode::init();
  }
  CError* initAttrs() override {
    events.push_back("initAttrs " + str(getName()) + " " + std::to_string(getLifeState()));
    return CRecordingNode::initAttrs();
  }
  CError* initChilds() override {
    events.push_back("initChilds " + str(getName()) + " " + std::to_string(getLifeState()));
    return CRecordingNode::initChilds();
  }
  CError* onChildAdded(CObject* child) override {
    if (str(child->getName()) == "refused")
      return KEL_ERROR("@kelstr_CStagedNode_onChildAdded Refused.");
    return nullptr;
  }
  void onRelease() override {
    // The count is taken before the base call, so the line shows how many children are still
    // attached when the release of their owner begins.
    events.push_back("release " + str(getName()) + " children=" + std::to_string(getChildCount()));
    CRecordingNode::onRelease();
  }
};

// CStagedNode has no attribute handlers of its own and takes over those of CRecordingNode; this is
// why "size" and "color" set on a staged node turn up in calls().
void registerStaged(CObjectClassInfo* info) {
  CRecordingNode::registerClassInfo(info);
}

class CObjectNodeTest : public CObjectTreeTest {
protected:
  void SetUp() override {
    CObjectTreeTest::SetUp();
    // SetUp runs for each test, but the initialiser of a function-local static runs once per
    // process, so the tag is registered a single time. The lambda returns true even after a failed
    // registration, which is therefore reported once and not tried again.
    static const bool registered = [] {
      static const CCreatorEntry table[] = {
          {"test:staged", &createObjectOf<CStagedNode>, &registerStaged},
          {"", nullptr, nullptr},
      };
      CError* error = CApplication::registerCreatorTable(table);
      EXPECT_EQ(error, nullptr) << takeAllLines(error);
      return true;
    }();
    (void)registered;
    events.clear();
  }
};

TEST_F(CObjectNodeTest, AddChildCreatesByTagAndPlacesTheChild) {
  CObject* a = add(root_, "test:staged", "a");
  ASSERT_NE(dynamic_cast<CStagedNode*>(a), nullptr);
  CObject* b = add(a, "test:recording", "b");
  ASSERT_NE(dynamic_cast<CRecordingNode*>(b), nullptr);

  EXPECT_EQ(a->getOwner(), root_);
  EXPECT_EQ(b->getOwner(), a);
  EXPECT_EQ(a->getTreeRoot(), root_);
  EXPECT_EQ(b->getTreeRoot(), root_);
  EXPECT_EQ(root_->getTreeRoot(), root_);
  EXPECT_EQ(str(b->getTag()), "test:recording");
  EXPECT_EQ(str(root_->getTag()), "");
  // A child of a root has its name as full name; deeper ones are dotted.
  EXPECT_EQ(str(a->getFullName()), "a");
  EXPECT_EQ(str(b->getFullName()), "a.b");
  EXPECT_EQ(str(b->getName()), "b");
  EXPECT_EQ(str(root_->getFullName()), "");
  EXPECT_EQ(str(root_->getName()), "");
  EXPECT_EQ(b->getListenerId(), CObject::kNoListenerId); // no registry in this tree
  EXPECT_EQ(b->getLifeState(), 0u);
  ASSERT_EQ(a->getChildCount(), 1);
  EXPECT_EQ(a->getChild(0), b);
  EXPECT_EQ(CRecordingNode::calls().size(), 0u); // naming runs no handler
}

TEST_F(CObjectNodeTest, FullNameIsTypedFromText) {
  // "full-name" is typed like any text: a numeric name is stored as an int
  // and still reads back as its text.
  CObject* n = add(root_, "core:object", "42");
  EXPECT_EQ(n->findAttr(CString("full-name"))->kind(), CAttrValue::kKindInt);
  EXPECT_EQ(str(n->getFullName()), "42");
  EXPECT_EQ(root_->findObject(CString("42")), n);
}

TEST_F(CObjectNodeTest, RepeatedNamesGetTheNextNumber) {
  CObject* owner = add(root_, "core:object", "list");
  CObject* item0 = add(owner, "core:object", "item");
  CObject* item1 = add(owner, "core:object", "item");
  CObject* item2 = add(owner, "core:object", "item");
  EXPECT_EQ(str(item0->getFullName()), "list.item");
  EXPECT_EQ(str(item1->getFullName()), "list.item#1");
  EXPECT_EQ(str(item2->getFullName()), "list.item#2");

  // This leaves the numbers 0 and 2 in use. A plain "item" then takes 3 and does not fill the gap,
  // while asking for "item#1" outright gets the freed name.
  item1->releaseObject();
  EXPECT_EQ(str(add(owner, "core:object", "item")->getName()), "item#3");   // largest in use + 1
  EXPECT_EQ(str(add(owner, "core:object", "item#1")->getName()), "item#1"); // free again

  struct Case {
    const char* requested;
    const char* expected;
  };
  // The cases share one owner and build on each other, so their order is part of the test: "x#0"
  // and "x#5" occupy 0 and 5, which makes the next "x" number 6, and the second "x#5" then becomes
  // 7.
  const Case cases[] = {
      {"x#0", "x"},       // 0 is free: the base name alone
      {"x#5", "x#5"},     // 5 is free
      {"x", "x#6"},       // 0 taken: largest + 1
      {"x#5", "x#7"},     // 5 taken
      {"y#0x10", "y#16"}, // the number is read with parseInt
      {"z#", "z"},        // an unreadable number counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(str(add(owner, "core:object", c.requested)->getName()), c.expected);
  }
}

TEST_F(CObjectNodeTest, StagesRunInOrderAndSetTheLifeState) {
  CObject* a = add(root_, "test:staged", "a");
  EXPECT_EQ(a->getLifeState(), 0u);
  setText(a, "size", "3", false);
  setText(a, "color", "red", false);
  EXPECT_TRUE(CRecordingNode::calls().empty()); // queued until initAttrs

  ASSERT_EQ(a->init(), nullptr);
  EXPECT_EQ(a->getLifeState(), 1u);
  ASSERT_EQ(a->initAttrs(), nullptr);
  EXPECT_EQ(a->getLifeState(), 2u);
  ASSERT_EQ(a->initChilds(), nullptr);
  EXPECT_EQ(a->getLifeState(), 3u);
  EXPECT_FALSE(a->isReadOnly()); // a shared tree exists

  // Each number is the state on entry, one lower than the state checked after the same stage
  // above.
  const std::vector<std::string> expectedEvents = {"init a 0", "initAttrs a 1", "initChilds a 2"};
  EXPECT_EQ(events, expectedEvents);
  // Newest first.
  const std::vector<std::string> expectedCalls = {"a:color=red", "a:size=3"};
  EXPECT_EQ(CRecordingNode::calls(), expectedCalls);
}

TEST_F(CObjectNodeTest, InitChildsFreezesObjectsCompletedWithoutASharedTree) {
  CObject* a = add(root_, "core:object", "a");
  // The shared root is process-wide, so it is taken away just for the stages and put back before
  // any check. The freeze is decided while the stages run, and restoring the root afterwards does
  // not undo it.
  CObject::setSharedTreeRoot(nullptr);
  initialise(a);
  CObject::setSharedTreeRoot(shared_);
  EXPECT_TRUE(a->isReadOnly());
  EXPECT_EQ(a->getLifeState(), 3u);

  // A read-only object refuses children and ignores setters, templates and queues.
  CObject* child = nullptr;
  CError* error = a->addChild(&child, CString("core:object"), CString("c"), false);
  EXPECT_EQ(child, nullptr);
  const std::string lines = takeAllLines(error);
  // Just the first line is the message; the lines after it say where the error passed and for
  // which object, here "a".
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Error adding child to read-only object.");
  EXPECT_NE(lines.find(" // a"), std::string::npos) << lines;
  EXPECT_EQ(a->getChildCount(), 0);

  // Unlike addChild, the setters report no error on a read-only object. They return null and store
  // nothing, so a caller learns of the lost value only by looking it up.
  EXPECT_EQ(a->setAttrText(CString("t"), CString("v")), nullptr);
  EXPECT_EQ(a->setAttrInt(CString("t"), 1), nullptr);
  EXPECT_EQ(a->findAttr(CString("t")), nullptr);
  CAttrMap map;
  map.findOrInsert(CString("u"))->value.setFromText(CString("1"));
  EXPECT_EQ(a->applyTemplate(map, true), nullptr);
  EXPECT_EQ(a->findAttr(CString("u")), nullptr);
  EXPECT_EQ(a->applyQueuedAttrs(), nullptr);

  // Completing again with a shared tree clears the flag.
  ASSERT_EQ(a->initChilds(), nullptr);
  // initChilds decides the flag anew each time it runs, from whether a shared tree root is set at
  // that moment.
  EXPECT_FALSE(a->isReadOnly());
}

TEST_F(CObjectNodeTest, CreationAttributesAreAppliedByInit) {
  CObject* a = add(root_, "test:recording", "a");
  CAttrMap creation;
  creation.findOrInsert(CString("size"))->value.setFromText(CString("7"));
  creation.findOrInsert(CString("color"))->value.setFromText(CString("blue"));
  a->setCreationAttrs(&creation);
  ASSERT_EQ(a->init(), nullptr);
  // The values can be read as soon as init returns, although their handlers have not run yet.
  EXPECT_EQ(a->getAttrInt("size"), 7);
  EXPECT_EQ(str(a->getAttrString("color")), "blue");
  EXPECT_TRUE(CRecordingNode::calls().empty()); // queued by init, applied by initAttrs
  ASSERT_EQ(a->initAttrs(), nullptr);
  // Set in name order (color, size), so applied size first.
  const std::vector<std::string> expected = {"a:size=7", "a:color=blue"};
  EXPECT_EQ(CRecordingNode::calls(), expected);
}

TEST_F(CObjectNodeTest, StageErrorsCarryTheObjectAndKeepTheLifeState) {
  CObject* a = add(root_, "test:staged", "a");
  CAttrMap creation;
  creation.findOrInsert(CString("fail"))->value.setFromText(CString("now"));
  a->setCreationAttrs(&creation);
  // init succeeds because it merely queues "fail"; the handler that refuses the value runs in
  // initAttrs. The state therefore stays at the 1 that init reached.
  ASSERT_EQ(a->init(), nullptr);
  CError* error = a->initAttrs();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(a->getLifeState(), 1u);
  const std::string lines = takeAllLines(error);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Refused 'now'.");
  EXPECT_NE(lines.find("Sources/Core/Tree/CObject( "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" // a"), std::string::npos) << lines;
}

TEST_F(CObjectNodeTest, OnChildAddedErrorLeavesTheChildPlaced) {
  CObject* a = add(root_, "test:staged", "a");
  CObject* child = nullptr;
  // The child is placed before onChildAdded is asked, so this call both returns an error and fills
  // in child. The refused object stays in the tree until someone releases it.
  CError* error = a->addChild(&child, CString("core:object"), CString("refused"), false);
  EXPECT_EQ(takeMessage(error), "Refused.");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(a->getChildCount(), 1);
  EXPECT_EQ(a->getChild(0), child);
  child->releaseObject();
  EXPECT_EQ(a->getChildCount(), 0);
}

TEST_F(CObjectNodeTest, ReleaseTakesTheSubtreeLastAddedFirst) {
  CObject* a = add(root_, "test:staged", "a");
  CObject* b = add(a, "test:staged", "b");
  add(b, "test:staged", "d");
  add(a, "test:staged", "c");
  add(root_, "test:staged", "keep");
  events.clear();

  // An owner's onRelease comes first, while its children are still attached. The children follow
  // from last to first, each with its whole subtree destroyed before the next begins: c goes, then
  // b with d inside it, and a is destroyed at the very end.
  a->releaseObject();
  const std::vector<std::string> expected = {
      "release a children=2",
      "release c children=0",
      "destroy c",
      "release b children=1",
      "release d children=0",
      "destroy d",
      "destroy b",
      "destroy a",
  };
  EXPECT_EQ(events, expected);
  ASSERT_EQ(root_->getChildCount(), 1);
  EXPECT_EQ(str(root_->getChild(0)->getName()), "keep");
  EXPECT_EQ(root_->findObject(CString("a")), nullptr);
  // The name is free again.
  EXPECT_EQ(str(add(root_, "core:object", "a")->getName()), "a");
}

TEST_F(CObjectNodeTest, RemoveChildIgnoresObjectsOfOtherOwners) {
  CObject* a = add(root_, "core:object", "x");
  // Both objects are called "x", so a removal that matched by name alone would take the wrong one
  // out of root_.
  CObject* other = add(shared_, "core:object", "x");
  EXPECT_EQ(root_->removeChild(other), nullptr);
  EXPECT_EQ(root_->getChildCount(), 1);
  EXPECT_EQ(root_->findObject(CString("x")), a);
}

TEST_F(CObjectNodeTest, UnregisteredTagMakesAPlainObjectAndLogsIt) {
  CObject* a = add(root_, "core:object", "a");
  CObject* b = add(a, "core:object", "b");
  CRecordingConsole console;
  // The full name at the end of the logged line is that of the owner, "a.b", and not that of the
  // new object.
  CObject* x = add(b, "my:tag", "x");
  ASSERT_NE(x, nullptr);
  // typeid compares the exact class; a dynamic_cast would also accept a class derived from
  // CObject.
  EXPECT_EQ(typeid(*x), typeid(CObject));
  EXPECT_EQ(str(x->getTag()), "my:tag");
  const std::vector<std::string> expected = {"Creating CObject 'x' (tag 'my:tag') // a.b"};
  EXPECT_EQ(console.lines, expected);

  // Under a root the line has no full name; "template" and "content" are silent.
  console.lines.clear();
  add(root_, "my:tag", "y");
  add(b, "content", "c");
  add(b, "template", "t");
  const std::vector<std::string> expectedRoot = {"Creating CObject 'y' (tag 'my:tag')"};
  EXPECT_EQ(console.lines, expectedRoot);
}

TEST_F(CObjectNodeTest, RuntimeTemplatesAreSearchedUpToTheSharedRoot) {
  CObject* a = add(root_, "core:object", "a");
  CObject* b = add(a, "core:object", "b");
  CObject* c = add(b, "core:object", "c");
  CObject* holder = add(a, "template", "panel");
  CObject* sharedHolder = add(shared_, "template", "global");
  a->setRuntimeTemplate(CString("panel"), holder);
  shared_->setRuntimeTemplate(CString("global"), sharedHolder);

  // The search starts at the object itself and climbs through its owners, then tries the shared
  // root: c finds "panel" at a, and root_ does not because it lies above a. "global" is found from
  // both, although shared_ owns neither.
  EXPECT_TRUE(c->hasRuntimeTemplate(CString("panel"))); // two levels up
  EXPECT_TRUE(a->hasRuntimeTemplate(CString("panel")));
  EXPECT_FALSE(root_->hasRuntimeTemplate(CString("panel")));
  EXPECT_TRUE(c->hasRuntimeTemplate(CString("global")));
  EXPECT_TRUE(root_->hasRuntimeTemplate(CString("global")));
  EXPECT_FALSE(c->hasRuntimeTemplate(CString("missing")));

  // A holder without a template record has no base tag: the name is then
  // taken as a creator tag.
  CRecordingConsole console;
  CObject* made = add(c, "panel", "p", true);
  EXPECT_EQ(made->getTemplateObject(), nullptr);
  EXPECT_EQ(str(made->getTag()), "panel");
}

TEST_F(CObjectNodeTest, ReleaseChildBridgedReleasesTheNamedSender) {
  CObject* a = add(root_, "core:object", "a");
  add(a, "core:object", "popup");
  CAttrMap record;
  // The sender is given by its full name from the root, not by its name below a. The same record
  // is used again after the release, when it no longer matches an object.
  record.findOrInsert(CString("sender"))->value.setFromText(CString("a.popup"));
  EXPECT_EQ(a->onReleaseChildBridged(&record), nullptr);
  EXPECT_EQ(a->getChildCount(), 0);
  // An unknown sender or an empty record is no error.
  EXPECT_EQ(a->onReleaseChildBridged(&record), nullptr);
  CAttrMap empty;
  EXPECT_EQ(a->onReleaseChildBridged(&empty), nullptr);
}

TEST_F(CObjectNodeTest, RootsOfEveryKindAreInitialisedAtStateThree) {
  initialise(root_);
  EXPECT_EQ(root_->getLifeState(), 3u);
  // A child would have at least its "full-name" here; a root has no name to store, so its map
  // stays empty even after all the stages.
  EXPECT_EQ(root_->getAttrMap().count(), 0);
  EXPECT_EQ(root_->getChildCount(), 0);
  EXPECT_EQ(root_->getListenerId(), CObject::kNoListenerId);
  EXPECT_EQ(root_->getListenerRegistryId(), 0u);
}

} // namespace
} // namespace kel::test

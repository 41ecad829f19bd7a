/*
 * Checks how tables of tag, create function and register function become registry records.
 * Registering a table walks its rows up to one without a create function; a row gets a new class
 * info, which its register function fills with handlers, and its tag is then found by exact
 * comparison. A tag that is already taken ends the walk with an error, leaving earlier rows
 * registered. The registry is shared by the tests, so they use tags of their own and compare
 * counts with a value taken beforehand.
 */
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// Classes of this file, told apart by the tag their create function was given.
class CAlpha : public CObject {};
// Adds nothing to CObject. A distinct type is enough for dynamic_cast to tell which create
// function ran.
class CBeta : public CObject {};

// Counts calls of both register functions across tests, so a test that reads it has to reset it
// first.
int registerCalls = 0;

// The "alpha" handler is a marker: finding it in a class info shows that this function filled that
// one.
void registerAlpha(CObjectClassInfo* info) {
  ++registerCalls;
  CObject::registerClassInfo(info);
  info->addAttrHandler("alpha", [](CObject*, CAttrValue&) -> CError* { return nullptr; });
}

void registerBeta(CObjectClassInfo* info) {
  ++registerCalls;
  CObject::registerClassInfo(info);
}

TEST(CCreatorRegistry, RegistersEveryRowWithItsOwnClassInfo) {
  static const CCreatorEntry table[] = {
      {"reg:alpha", &createObjectOf<CAlpha>, &registerAlpha},
      {"reg:beta", &createObjectOf<CBeta>, &registerBeta},
      {"", nullptr, nullptr},
  };
  registerCalls = 0;
  const i32 infosBefore = CCreatorRegistry::classInfoCount();
  ASSERT_EQ(CApplication::registerCreatorTable(table), nullptr);
  EXPECT_EQ(registerCalls, 2);
  // Two rows give two register calls and two class infos; the end row adds neither.
  EXPECT_EQ(CCreatorRegistry::classInfoCount(), infosBefore + 2);

  const CCreatorRecord* alpha = CCreatorRegistry::find(CString("reg:alpha"));
  const CCreatorRecord* beta = CCreatorRegistry::find(CString("reg:beta"));
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  EXPECT_NE(alpha->classInfo, beta->classInfo);
  EXPECT_NE(alpha->classInfo->attrHandlers().find(CString("alpha")), nullptr);
  // If both rows shared one class info, the marker would turn up here as well.
  EXPECT_EQ(beta->classInfo->attrHandlers().find(CString("alpha")), nullptr);
  // The CObject register function runs first in every class's registration.
  const CEventHandler* release = beta->classInfo->eventHandlers().lookup(CString("release-child-bridged"));
  ASSERT_NE(release, nullptr);
  // Kind 1 goes with the handler that takes data, so only that one of the two function pointers is
  // set.
  EXPECT_EQ(release->kind, 1);
  EXPECT_NE(release->handlerWithData, nullptr);
  EXPECT_EQ(release->handler, nullptr);

  // Tags compare exactly.
  EXPECT_EQ(CCreatorRegistry::find(CString("reg:Alpha")), nullptr);
  EXPECT_EQ(CCreatorRegistry::find(CString("reg:alpha ")), nullptr);
}

TEST(CCreatorRegistry, DuplicateTagEndsItsTableAndKeepsTheFirstEntry) {
  static const CCreatorEntry first[] = {
      {"dup:one", &createObjectOf<CAlpha>, &registerAlpha},
      {"", nullptr, nullptr},
  };
  // The taken tag sits in the middle, so one table shows what happens to the row before it and to
  // the row after it.
  static const CCreatorEntry second[] = {
      {"dup:two", &createObjectOf<CBeta>, &registerBeta},
      {"dup:one", &createObjectOf<CBeta>, &registerBeta},
      {"dup:three", &createObjectOf<CBeta>, &registerBeta},
      {"", nullptr, nullptr},
  };
  static const CCreatorEntry third[] = {
      {"dup:four", &createObjectOf<CBeta>, &registerBeta},
      {"", nullptr, nullptr},
  };
  ASSERT_EQ(CApplication::registerCreatorTable(first), nullptr);
  const CCreatorRecord* original = CCreatorRegistry::find(CString("dup:one"));
  ASSERT_NE(original, nullptr);
  const CObjectClassInfo* originalInfo = original->classInfo;

  const i32 infosBefore = CCreatorRegistry::classInfoCount();
  CError* error = CApplication::registerCreatorTable(second);
  ASSERT_NE(error, nullptr);
  const std::string lines = takeAllLines(error);
  // The first line of the error is its message; the trace with the source location follows it.
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Creator for 'dup:one' has already been registered.");
  EXPECT_NE(lines.find("Sources/Core/System/CApplication( "), std::string::npos) << lines;

  // The rejected row's class info stays in the list; the row after it is not registered.
  EXPECT_EQ(CCreatorRegistry::classInfoCount(), infosBefore + 2);
  EXPECT_NE(CCreatorRegistry::find(CString("dup:two")), nullptr);
  EXPECT_EQ(CCreatorRegistry::find(CString("dup:three")), nullptr);
  EXPECT_EQ(CCreatorRegistry::find(CString("dup:one"))->classInfo, originalInfo);

  // The first create function stays in force.
  CObject* made = CCreatorRegistry::find(CString("dup:one"))->create();
  // The rejected row would have made a CBeta, for which this cast gives null.
  EXPECT_NE(dynamic_cast<CAlpha*>(made), nullptr);
  // The object was made straight from the record and has no owner, so the test has to release it.
  made->releaseObject();

  // The next table still registers.
  EXPECT_EQ(CApplication::registerCreatorTable(third), nullptr);
  EXPECT_NE(CCreatorRegistry::find(CString("dup:four")), nullptr);
}

TEST(CCreatorRegistry, TableThatStartsWithTheEndRowRegistersNothing) {
  // The tag and the register function are filled in on purpose: the null create function alone
  // marks the end of a table.
  static const CCreatorEntry empty[] = {{"empty:tag", nullptr, &registerBeta}};
  const i32 tags = CCreatorRegistry::tagCount();
  const i32 infos = CCreatorRegistry::classInfoCount();
  registerCalls = 0;
  EXPECT_EQ(CApplication::registerCreatorTable(empty), nullptr);
  EXPECT_EQ(CCreatorRegistry::tagCount(), tags);
  EXPECT_EQ(CCreatorRegistry::classInfoCount(), infos);
  EXPECT_EQ(registerCalls, 0);
}

TEST(CCreatorRegistry, RegisterCreatorRejectsATagDirectly) {
  CObjectClassInfo* info = CCreatorRegistry::newClassInfo();
  ASSERT_EQ(CObject::registerCreator(CString("direct:tag"), &createObjectOf<CAlpha>, info), nullptr);
  // Same class info but another create function: the tag alone decides the rejection.
  CError* error = CObject::registerCreator(CString("direct:tag"), &createObjectOf<CBeta>, info);
  EXPECT_EQ(takeMessage(error), "Creator for 'direct:tag' has already been registered.");
}

TEST_F(CObjectTreeTest, PlainObjectTagsMakePlainObjectsWithTheirClassInfo) {
  for (const char* tag : {"core:object", "ui:param-data", "ui:state-data", "ui:textview-p"}) {
    SCOPED_TRACE(tag);
    const CCreatorRecord* record = CCreatorRegistry::find(CString(tag));
    ASSERT_NE(record, nullptr);
    // Has to exist before the child is added, or a line written during creation would be missed.
    CRecordingConsole console;
    CObject* child = add(root_, tag, "plain");
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(console.lines.empty()); // registered: no "Creating CObject" line
    // Compares the exact type; a dynamic_cast to CObject would accept a derived class too.
    EXPECT_EQ(typeid(*child), typeid(CObject));
    EXPECT_EQ(str(child->getTag()), tag);
    // Compares addresses: the object refers to the tables of its tag's class info and has no copy
    // of them.
    EXPECT_EQ(child->getClassAttrHandlers(), &record->classInfo->attrHandlers());
    EXPECT_EQ(child->getClassEventHandlers(), &record->classInfo->eventHandlers());
    EXPECT_NE(child->getClassEventHandlers()->find(CString("release-child-bridged")), nullptr);
    // Removes this child so that the next tag starts without an earlier "plain" under the root.
    child->releaseObject();
  }
}

TEST_F(CObjectTreeTest, RootsAndUnregisteredTagsUseTheBaseClassInfo) {
  CObjectClassInfo& base = CCreatorRegistry::baseClassInfo();
  EXPECT_EQ(root_->getClassAttrHandlers(), &base.attrHandlers());
  EXPECT_EQ(root_->getClassEventHandlers(), &base.eventHandlers());
  CRecordingConsole console;
  CObject* child = add(root_, "nowhere:registered", "x");
  EXPECT_EQ(child->getClassAttrHandlers(), &base.attrHandlers());
  // Checked after both objects exist, so neither creating a root nor falling back for an unknown
  // tag adds attribute handlers to the shared base.
  EXPECT_TRUE(base.attrHandlers().isEmpty());
}

} // namespace
} // namespace kel::test

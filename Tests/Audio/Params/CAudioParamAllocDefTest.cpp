/*
 * Checks how an allocation declaration is read from a test document, what it yields when
 * attributes are absent, and which message a malformed one gives. The last test uses no document
 * and looks at a directly built object.
 */
#include "Audio/Params/CAudioParamAllocDef.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using decltest::CDeclDocumentTest;
using decltest::str;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class CAudioParamAllocDefTest : public CDeclDocumentTest {};

TEST_F(CAudioParamAllocDefTest, AllocationsOfTheDocumentReadTheirAttributes) {
  struct Case {
    const char* path;
    const char* paramName;
    i32 index;
    bool allGroups;
    bool allElements;
    bool smooth;
  };
  const Case cases[] = {
      {"band.slot-threshold", "threshold", 2, true, false, true},
      // Absent index and flags: slot 0, the process's own group and element, no cross-fade.
      {"band.slot-attack", "attack", 0, false, true, false},
  };
  for (const Case& c : cases) {
    // Both rows run through the same checks, so a failure needs the path to tell which one it was.
    SCOPED_TRACE(c.path);
    const CAudioParamAllocDef* def = find<CAudioParamAllocDef>(c.path);
    // Ends the whole test on null, because the checks below dereference def.
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(str(def->getParamName()), c.paramName);
    EXPECT_EQ(def->getIndex(), c.index);
    EXPECT_EQ(def->usesAllGroups(), c.allGroups);
    EXPECT_EQ(def->usesAllElements(), c.allElements);
    EXPECT_EQ(def->isSmoothUpdate(), c.smooth);
  }
}

TEST_F(CAudioParamAllocDefTest, MalformedDeclarationsFailWithTheirMessage) {
  expectBadDeclarations(
      {
          // The name is checked first, whatever the other attributes say.
          {"alloc-no-name", "Invalid parameter name specified."},
          {"alloc-negative-index", "Invalid parameter's 'gain' index '-1' specified."},
      },
      "Sources/Audio/Params/CAudioParamAllocDef");
}

// A plain TEST without the fixture, so the values come from default construction alone.
TEST(CAudioParamAllocDefNew, ANewDeclarationHasEveryFieldZero) {
  CAudioParamAllocDef def;
  EXPECT_EQ(str(def.getParamName()), "");
  EXPECT_EQ(def.getIndex(), 0);
  EXPECT_FALSE(def.usesAllGroups());
  EXPECT_FALSE(def.usesAllElements());
  EXPECT_FALSE(def.isSmoothUpdate());
}

} // namespace
} // namespace kel

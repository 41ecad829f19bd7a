/*
 * Looks up shared-storage declarations by path in the fixture's document and checks the parameter
 * name, data name and store that each one resolves to. Named malformed declarations then go
 * through expectBadDeclarations, paired with the exact message they must fail with. Paths and
 * expected texts therefore have to stay in step with the document.
 */
#include "Audio/Params/CAudioParamSharedStorage.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using decltest::CDeclDocumentTest;
using decltest::str;

class CAudioParamSharedStorageTest : public CDeclDocumentTest {};

TEST_F(CAudioParamSharedStorageTest, StoragesOfTheDocumentNameTheirParameterEntryAndStore) {
  struct Case {
    const char* path;
    const char* paramName;
    const char* dataName;
    // Compared by address, so a case names the very store object the declaration has to resolve
    // to.
    CAppData* store;
    const char* fullName; // for a process at "audio.band1"
  };
  const Case cases[] = {
      {"band.os", "oversampling", "os-mode", &CAppData::getGlobal(), "audio.band1.oversampling"},
      // Inside a "core:object" group the group's name is part of the parameter's name.
      {"band.meters.release", "release", "meter-release", &CAppData::getLocal(),
       "audio.band1.meters.release"},
      {"band.meters.palette", "palette", "ui-palette", &CAppData::getGroup(), "audio.band1.meters.palette"},
  };
  // The process declaration is itself a plain object in this document.
  const CObject* process = find<CObject>("band");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CAudioParamSharedStorage* def = find<CAudioParamSharedStorage>(c.path);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(str(def->getParamName()), c.paramName);
    EXPECT_EQ(str(def->getDataName()), c.dataName);
    EXPECT_EQ(def->getStore(), c.store);
    // The name ends in the parameter name, not the path segment: "band.os" yields
    // "audio.band1.oversampling".
    EXPECT_EQ(str(def->getParamFullName(CString("audio.band1"), process)), c.fullName);
  }
}

TEST_F(CAudioParamSharedStorageTest, MalformedDeclarationsFailWithTheirMessage) {
  // Type names are case-sensitive, and a missing type is reported as an empty one.
  expectBadDeclarations(
      {
          {"storage-no-param", "Invalid parameter name specified."},
          {"storage-no-data-name", "Invalid shared data name specified."},
          {"storage-capital-type", "Invalid storage type \"Local\" specified."},
          {"storage-no-type", "Invalid storage type \"\" specified."},
      },
      "Sources/Audio/Params/CAudioParamSharedStorage");
}

} // namespace
} // namespace kel

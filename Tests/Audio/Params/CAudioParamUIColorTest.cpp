// The user-interface colour parameters through the parameter machinery: the
// palette's data (raw) and the colour preset's name (string), each mirrored
// through the local store, start from the built-in items the palette tool
// writes when the settings folder holds none, and the palette's edits reach
// the store.

#include "Support/CAudioParamCollectorTestSupport.h"

#include "Core/System/CAppData.h"
#include "Core/IO/CResourceMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace kel {

// Declared outside the unnamed namespace so that it names the table defined in kel; inside it, the
// declaration would mean a different object local to this file.
extern const CEmbeddedResource gKelUIAppData[];

namespace {

using namespace collectortest;

class CAudioParamUIColorTest : public testing::Test {
protected:
  void SetUp() override {
    // SetUp runs before each test, but the resource table is registered once per process, on the
    // first pass through this static.
    static const bool registered = [] {
      CResourceMap::registerResources(gKelUIAppData);
      return true;
    }();
    (void)registered;
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/kel-uicolor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    store_.setRootsForTesting(CString((folder_ + "/").c_str()), CString());
  }
  void TearDown() override {
    // The error_code overload reports a file system failure through its argument, so a failed
    // clean-up does not throw out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The parameter's element is a number that converts to the id of a data item, and the bytes are
  // fetched by that id. Without a layout, group or element the result is an empty buffer, which
  // the size check in the test catches.
  static CByteBuffer rawOf(const CAudioParam& param) {
    const CAudioParamStorage& values = param.getValues();
    const bool present = values.hasLayout() && values.getGroupCount() > 0 && values.getElementCount(0) > 0;
    const f64* first = present ? values.getGroupValues(0) : nullptr;
    return first != nullptr ? values.getDataItems().getRaw(CAudioParamStorage::valueToId(*first)) : CByteBuffer();
  }

  CSharedTree shared_;
  CTestInstance instance_;
  std::string folder_;
  CAppDataLocal store_{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
};

TEST_F(CAudioParamUIColorTest, ThePaletteParametersStartFromTheBuiltInItems) {
  const auto paletteInfo = makeInfo({.fullName = "plugin.modMain.uicolor-params.palette",
                                     .defValues = "0",
                                     .dataType = kAudioParamRaw,
                                     .singleGroup = true,
                                     .singleElement = true});
  const auto nameInfo = makeInfo({.fullName = "plugin.modMain.uicolor-params.mode-name",
                                  .defValues = "Default",
                                  .dataType = kAudioParamString,
                                  .singleGroup = true,
                                  .singleElement = true});
  CAudioParam* palette = instance_.declare("uicolor-params.palette", *paletteInfo);
  CAudioParam* name = instance_.declare("uicolor-params.mode-name", *nameInfo);
  instance_.collector().addSharedParam(CString("uicolor-params.palette"), store_, CString("uicolor-palette"));
  instance_.collector().addSharedParam(CString("uicolor-params.mode-name"), store_, CString("uicolor-name"));

  // The declared default is "Default", so reading "Gray" shows that addSharedParam replaced it
  // with the store's item.
  EXPECT_EQ(name->getString(0, 0).toStdString(), "Gray");
  CByteBuffer builtIn;
  store_.getData(CString("uicolor-palette"), builtIn, kAppDataTagData, false);
  // Asserted, because the edit at offset 40 further down needs a buffer at least that long.
  ASSERT_EQ(builtIn.size(), 9644u);
  const CByteBuffer data = rawOf(*palette);
  ASSERT_EQ(data.size(), builtIn.size());
  EXPECT_EQ(std::memcmp(data.data(), builtIn.data(), data.size()), 0);

  // An edit of the palette (its whole data written again) lands in the settings folder.
  CByteBuffer edited(builtIn);
  // XOR with a non-zero mask changes the byte whatever it held, and the size stays the same.
  edited.data()[40] ^= 0x5a;
  palette->setRaw(0, 0, edited, nullptr, nullptr, CAudioParamChangeContext{});
  // A second store object on the same folder, so the bytes compared below do not come from what
  // store_ itself holds.
  CAppDataLocal reread{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
  reread.setRootsForTesting(CString((folder_ + "/").c_str()), CString());
  CByteBuffer stored;
  reread.getData(CString("uicolor-palette"), stored, kAppDataTagData, false);
  ASSERT_EQ(stored.size(), edited.size());
  EXPECT_EQ(std::memcmp(stored.data(), edited.data(), edited.size()), 0);
}

} // namespace
} // namespace kel

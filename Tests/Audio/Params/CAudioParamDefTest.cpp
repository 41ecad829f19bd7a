#include "Audio/Params/CAudioParamDef.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CAudioParamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kel {
namespace {

using decltest::CBadDeclCase;
using decltest::CDeclDocumentTest;
using decltest::CListBytes;
using decltest::firstLine;
using decltest::str;
using decltest::strings;
using decltest::takeLines;

// Relative closeness for values read through the logarithmic and scaled
// converters (a decibel or millisecond text gives the nearest double of a
// closed form, within rounding).
void expectClose(const std::vector<f64>& actual, const std::vector<f64>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-12 * std::max(1.0, std::fabs(expected[i])))
        << what << " [" << i << "]";
}

std::vector<f64> values(const CSmallArray<f64>& array) {
  return std::vector<f64>(array.begin(), array.end());
}

// What one declaration of the fixture must have put into its record.
struct CExpectedRecord {
  const char* path;
  // Element size, data type, single-group and single-element flags.
  CAudioParamLayout layout;
  // "p" persistent, "s" storable, "g" global.
  const char* flags;
  const char* visualName;
  const char* registryName;
  std::vector<std::string> converters;
  std::vector<f64> mins;
  std::vector<f64> maxs;
  // Float data: the values of each group; string and raw: itemGroups.
  std::vector<std::vector<f64>> groups;
  std::vector<std::vector<std::string>> itemGroups;
};

class CAudioParamDefTest : public CDeclDocumentTest {};

//==== records of well-formed declarations

TEST_F(CAudioParamDefTest, DeclarationsOfTheDocumentFillTheirRecords) {
  const f64 items = CAudioParamInfo::kItemRangeMax;
  const std::string cvt = "shared::audio.paramcvt.";
  // clang-format off
  const std::vector<CExpectedRecord> cases = {
      // Decibels to linear gains: 10^(dB / 20).
      {"params.threshold", {1, kAudioParamFloat, false, false}, "sg", "Threshold", "",
       {cvt + "gain"}, {0.001}, {1.0}, {{0.1}}, {}},
      // Milliseconds to seconds; three groups of one element.
      {"params.attack", {1, kAudioParamFloat, false, false}, "sg", "", "",
       {cvt + "time"}, {0.0001}, {0.3}, {{0.01}, {0.02}, {0.005}}, {}},
      // a:b reads as the slope b / a; the range runs backwards.
      {"params.ratio", {1, kAudioParamFloat, false, false}, "", "", "plugin.param-registry-sarpex",
       {cvt + "ratio"}, {5.0}, {0.05}, {{0.5}}, {}},
      // Persistent wins over storable; the default names a state of the record.
      {"params.mode", {1, kAudioParamFloat, false, false}, "pg", "", "",
       {cvt + "enum"}, {0.0}, {6.0}, {{2.0}}, {}},
      {"params.presets", {1, kAudioParamFloat, false, false}, "", "", "",
       {cvt + "enum"}, {0.0}, {2.0}, {{1.0}}, {}},
      // Two values per element with a converter each; a third minimum text is ignored.
      {"params.bands", {2, kAudioParamFloat, false, true}, "g", "", "",
       {cvt + "freq", cvt + "real"}, {20.0, 0.0}, {21000.0, 10.0}, {{400.0, 2.5, 1000.0, 7.0}, {100.0, 0.0}}, {}},
      // The default is the first switch name, read before the defaults.
      {"params.mix", {1, kAudioParamFloat, false, false}, "", "", "",
       {cvt + "percent"}, {0.0}, {1.0}, {{1.0}}, {}},
      {"params.names", {1, kAudioParamString, true, false}, "", "", "",
       {cvt + "text"}, {0.0}, {items}, {}, {{"L", "R", "IN3"}}},
      // Item data ignore the range texts, also a lone minimum.
      {"params.blob", {1, kAudioParamRaw, false, false}, "", "", "",
       {cvt + "text"}, {0.0}, {items}, {}, {{"#0"}}},
      // Only the exact words name item data.
      {"params.capital", {1, kAudioParamFloat, false, false}, "", "", "",
       {cvt + "real"}, {0.0}, {1.0}, {{1.0}}, {}},
  };
  // clang-format on

  for (const CExpectedRecord& c : cases) {
    SCOPED_TRACE(c.path);
    const CAudioParamDef* def = find<CAudioParamDef>(c.path);
    ASSERT_NE(def, nullptr);
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_EQ(info.getLayout(), c.layout);
    const std::string flags = std::string(info.isPersistent() ? "p" : "") + (info.isStorable() ? "s" : "") +
                              (info.isGlobal() ? "g" : "");
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(str(info.getVisualName()), c.visualName);
    EXPECT_EQ(str(info.getFullName()), std::string(c.path));
    EXPECT_EQ(str(info.getRegistryName()), c.registryName);

    EXPECT_EQ(strings(info.converterNames()), c.converters);
    ASSERT_EQ(info.converters().count(), static_cast<i32>(c.converters.size()));
    for (std::size_t i = 0; i < c.converters.size(); ++i)
      EXPECT_EQ(info.converters()[static_cast<i32>(i)],
                dynamic_cast<CAudioParamConverter*>(shared_->findObject(CString(c.converters[i].c_str()))));
    expectClose(values(info.minValues()), c.mins, "min");
    expectClose(values(info.maxValues()), c.maxs, "max");

    const CAudioParamStorage& defaults = info.defaultValues();
    EXPECT_EQ(defaults.getLayout(), info.getLayout());
    if (c.layout.dataType == kAudioParamFloat) {
      ASSERT_EQ(defaults.getGroupCount(), static_cast<i32>(c.groups.size()));
      for (std::size_t g = 0; g < c.groups.size(); ++g)
        expectClose(paramtest::groupValues(defaults, static_cast<i32>(g)), c.groups[g], "group");
      // The default copy is group 0.
      const std::vector<f64> copy(defaults.getDefaults(),
                                  defaults.getDefaults() + defaults.getDefaultCount());
      expectClose(copy, c.groups[0], "defaults");
    } else {
      EXPECT_EQ(paramtest::describe(defaults), c.itemGroups);
      EXPECT_EQ(defaults.getDefaultCount(), static_cast<i32>(c.itemGroups[0].size()));
    }
  }
}

TEST_F(CAudioParamDefTest, StateNamesOfTheDocumentGiveLongAndShortNames) {
  const CAudioParamInfo& mode = find<CAudioParamDef>("params.mode")->getInfo();
  // Empty entries vanish, blanks go, an entry of bars stays as written, a
  // third part is ignored, short names keep 7 characters.
  EXPECT_EQ(strings(mode.stateNames()), (std::vector<std::string>{"Off", "Peaking", "Lo-shelf", "Hi-shelf",
                                                                  "Blackman", "1/6 oct", "||", "a"}));
  EXPECT_EQ(strings(mode.stateShortNames()), (std::vector<std::string>{"Off", "Peaking", "Lo-shlf", "Hi-shlf",
                                                                       "Blackma", "1/6 oct", "", "b"}));

  // From the first bank of the stored list: names without their id, split at ';'.
  const CAudioParamInfo& presets = find<CAudioParamDef>("params.presets")->getInfo();
  EXPECT_EQ(strings(presets.stateNames()), (std::vector<std::string>{"Warm", "Tape saturation", "y:z"}));
  EXPECT_EQ(strings(presets.stateShortNames()), (std::vector<std::string>{"Wrm", "Tape sa", "y:z"}));
}

TEST_F(CAudioParamDefTest, SwitchListsAreAllOrNothing) {
  const CAudioParamInfo& mix = find<CAudioParamDef>("params.mix")->getInfo();
  EXPECT_EQ(values(mix.switchValues()), (std::vector<f64>{1.0, 0.5}));
  EXPECT_EQ(strings(mix.switchNames()), (std::vector<std::string>{"Auto", ""}));

  const CAudioParamInfo& extra = find<CAudioParamDef>("params.extra-names")->getInfo();
  EXPECT_EQ(values(extra.switchValues()), (std::vector<f64>{3.0}));
  EXPECT_EQ(strings(extra.switchNames()), (std::vector<std::string>{"a", "b", "c"}));

  const CAudioParamInfo& odd = find<CAudioParamDef>("params.odd-switch")->getInfo();
  EXPECT_EQ(odd.switchValues().count(), 0);
  EXPECT_EQ(odd.switchNames().count(), 0);
}

//==== malformed declarations

TEST_F(CAudioParamDefTest, MalformedDeclarationsFailWithTheirMessage) {
  expectBadDeclarations(
      {
          {"param-no-element-size", "Invalid element size  specified."},
          {"param-element-size-0", "Invalid element size 0 specified."},
          {"param-element-size-word", "Invalid element size two specified."},
          {"param-string-pair", "Invalid element size 2 for non-float data specified."},
          {"param-no-converter2", "Audio parameter converter '' not found."},
          {"param-no-converter", "Audio parameter converter '' not found."},
          {"param-converter-missing",
           "Audio parameter converter 'shared::audio.paramcvt.nothing' not found."},
          {"param-converter-not-one", "Audio parameter converter 'shared::audio.paramcvt' not found."},
          {"param-no-min", "Not enough minimum values defined 0 (should be 1)."},
          {"param-few-max", "Not enough maximum values defined 1 (should be 2)."},
          {"param-zero-range", "Zero default min-max values difference detected in element 0."},
          {"param-zero-range-second", "Zero default min-max values difference detected in element 1."},
          {"param-no-state-list", "No state names data available in '@paramdecl-no-such-list'."},
          {"param-no-global-state-list", "No state names data available in '@/paramdecl-no-such-list'."},
          {"param-bad-default", "Default values parsing error."},
          {"param-short-default", "Not enough default elements at pos 5."},
      },
      "Sources/Audio/Params/CAudioParamDef");
}

TEST_F(CAudioParamDefTest, AMalformedDeclarationEndsTheDocumentAndIsNamed) {
  CObject* root = CObject::create();
  root->makeTreeRoot(nullptr);
  CObject::setSharedTreeRoot(root);
  const std::string lines = takeLines(root->loadXMLData(CString("paramdecl-failing.xml"), true));
  EXPECT_EQ(firstLine(lines), "Invalid element size  specified.");
  EXPECT_NE(lines.find(" // params.broken\n"), std::string::npos) << lines;
  // The group that held it is released with what it had built; the
  // objects before the group stay.
  EXPECT_NE(root->findObject(CString("paramcvt.real")), nullptr);
  EXPECT_EQ(root->findObject(CString("params")), nullptr);
  CObject::setSharedTreeRoot(shared_);
  root->releaseObject();
}

//==== state-name texts

TEST_F(CAudioParamDefTest, StateNameTextsSplitAtSemicolonsAndBars) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::string> shortNames;
  };
  const std::vector<Case> cases = {
      {"Fast;Normal;Slow", {"Fast", "Normal", "Slow"}, {"Fast", "Normal", "Slow"}},
      {" Blackman\t;\r\nHann ", {"Blackman", "Hann"}, {"Blackma", "Hann"}},
      {"Lo-shelf|Lo-shlf", {"Lo-shelf"}, {"Lo-shlf"}},
      {"Long name | far too long short", {"Long name"}, {"far too"}},
      {"first||second", {"first"}, {"second"}},
      {";;a;;", {"a"}, {"a"}},
      {"|", {"|"}, {""}},
      {"|x", {"x"}, {"x"}},
      {";", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAudioParamInfo info;
    info.stateNames().add("old");
    info.stateShortNames().add("old");
    EXPECT_EQ(CAudioParamDef::parseStateNames(info, nullptr, CString(c.text)), nullptr);
    EXPECT_EQ(strings(info.stateNames()), c.names);
    EXPECT_EQ(strings(info.stateShortNames()), c.shortNames);
  }

  // The empty text keeps what the record holds.
  CAudioParamInfo kept;
  kept.stateNames().add("old");
  kept.stateShortNames().add("o");
  EXPECT_EQ(CAudioParamDef::parseStateNames(kept, nullptr, CString()), nullptr);
  EXPECT_EQ(strings(kept.stateNames()), (std::vector<std::string>{"old"}));
  EXPECT_EQ(strings(kept.stateShortNames()), (std::vector<std::string>{"o"}));
}

TEST_F(CAudioParamDefTest, StoredStateListsAreReadFromTheirStore) {
  const CObject* declaration = find<CObject>("params.mode");

  // "@/" reads the global store; a name without a part gives two empty names.
  CListBytes global;
  global.u32v(1).str("Bank").u32v(2).preset("id:;;", {"k"}).preset("One;Short name;ignored");
  CAppData::getGlobal().setData(CString("paramdecl-global"), global.buffer(), nullptr, kAppDataTagPresetList);
  CAudioParamInfo fromGlobal;
  EXPECT_EQ(CAudioParamDef::parseStateNames(fromGlobal, declaration, CString("@/paramdecl-global")), nullptr);
  EXPECT_EQ(strings(fromGlobal.stateNames()), (std::vector<std::string>{"", "One"}));
  EXPECT_EQ(strings(fromGlobal.stateShortNames()), (std::vector<std::string>{"", "Short n"}));

  // A list of no banks has no names and is no error.
  CListBytes none;
  none.u32v(0);
  CAppData::getLocal().setData(CString("paramdecl-none"), none.buffer(), nullptr, kAppDataTagPresetList);
  CAudioParamInfo empty;
  EXPECT_EQ(CAudioParamDef::parseStateNames(empty, declaration, CString("@paramdecl-none")), nullptr);
  EXPECT_EQ(empty.stateNames().count(), 0);

  // The same list in the local store is not seen through "@/", nor one stored
  // as another kind of item.
  CAppData::getLocal().setData(CString("paramdecl-other-kind"), global.buffer(), nullptr, kAppDataTagData);
  for (const char* text : {"@/paramdecl-none", "@paramdecl-other-kind", "@"}) {
    SCOPED_TRACE(text);
    CAudioParamInfo info;
    const std::string lines = takeLines(CAudioParamDef::parseStateNames(info, declaration, CString(text)));
    EXPECT_EQ(firstLine(lines), "No state names data available in '" + std::string(text) + "'.");
    EXPECT_NE(lines.find(" // params.mode\n"), std::string::npos) << lines;
  }
}

TEST_F(CAudioParamDefTest, DamagedStoredStateListsFailWithoutReadingPastTheirEnd) {
  struct Case {
    const char* what;
    CListBytes list;
    const char* message; // empty: only that it fails
  };
  CListBytes whole;
  whole.u32v(1).str("Bank").u32v(2).preset("A", {"k1", "k2"}).preset("B");
  std::vector<Case> cases;
  for (std::size_t cut = 1; cut < whole.bytes.size(); ++cut) {
    CListBytes part;
    part.bytes.assign(whole.bytes.begin(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    cases.push_back({"truncated", part, ""});
  }
  CListBytes negative;
  negative.u32v(1).str("Bank").u32v(0x80000000u).preset("A");
  cases.push_back(
      {"negative preset count", negative, "Invalid preset count 2147483648 in bank."});
  CListBytes huge;
  huge.u32v(1).str("Bank").u32v(0x7FFFFFFFu).preset("A");
  cases.push_back({"preset count beyond the data", huge, ""});
  CListBytes longName;
  longName.u32v(1).str("Bank").u32v(1).u32v(0xFFFFFFF0u);
  cases.push_back({"string length beyond the data", longName, ""});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " #" + std::to_string(i));
    const std::string item = "paramdecl-damaged-" + std::to_string(i);
    CAppData::getLocal().setData(CString(item.c_str()), c.list.buffer(), nullptr, kAppDataTagPresetList);
    CAudioParamInfo info;
    const std::string lines =
        takeLines(CAudioParamDef::parseStateNames(info, nullptr, CString(("@" + item).c_str())));
    ASSERT_FALSE(lines.empty());
    if (c.message[0] != '\0') {
      EXPECT_EQ(firstLine(lines), c.message);
    }
    EXPECT_EQ(info.stateNames().count(), info.stateShortNames().count());
  }
}

} // namespace
} // namespace kel

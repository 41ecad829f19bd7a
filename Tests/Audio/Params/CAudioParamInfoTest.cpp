/*
 * Checks how an audio parameter's description is filled from declaration texts, queried for
 * switches, and written to and read from a binary data set. The helpers turn arrays, saved bytes
 * and errors into standard types, so a test can compare them directly. Filling has an order:
 * element size and data type first, then converter names, then the range texts that those
 * converters read, then the default values. Converter names resolve against a shared object tree,
 * so tests that expect a lookup to succeed keep a CSharedConverters alive while they parse or
 * load. The data set tests cover round trips, the exact byte layout, malformed and cut short
 * input, and who owns the record afterwards.
 */
#include "Audio/Params/CAudioParamInfo.h"

#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CAudioParamTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using paramtest::CBytes;
using paramtest::CHiddenSizeInput;
using paramtest::CSharedConverters;
using paramtest::CTestConverter;
using paramtest::describe;
using paramtest::takeBytes;
using paramtest::takeMessage;

using decltest::strings;

std::vector<f64> doubles(const CSmallArray<f64>& array) {
  return std::vector<f64>(array.begin(), array.end());
}

// A save error is reported as a non-fatal failure, so the bytes written so far are still returned
// and the comparison in the calling test runs as well.
std::vector<u8> saveInfo(const CAudioParamInfo& info) {
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(info.save(out));
  return takeBytes(out);
}

// Hands the error to the caller, who must consume it with takeMessage, destroyError or
// EXPECT_NO_KEL_ERROR. The reader lives only for this call.
CError* loadInfo(CAudioParamInfo& info, const std::vector<u8>& bytes) {
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  return info.load(in);
}

// Every field that the data set carries, and the resolved converters.
void expectSameRecord(const CAudioParamInfo& a, const CAudioParamInfo& b) {
  EXPECT_EQ(a.getLayout(), b.getLayout());
  EXPECT_EQ(a.isGlobal(), b.isGlobal());
  EXPECT_EQ(a.isStorable(), b.isStorable());
  EXPECT_EQ(a.isPersistent(), b.isPersistent());
  EXPECT_EQ(a.getVisualName().toStdString(), b.getVisualName().toStdString());
  EXPECT_EQ(a.getFullName().toStdString(), b.getFullName().toStdString());
  EXPECT_EQ(a.getRegistryName().toStdString(), b.getRegistryName().toStdString());
  EXPECT_EQ(strings(a.converterNames()), strings(b.converterNames()));
  // A fatal failure leaves only this helper, not the calling test. It is fatal here because the
  // loop below indexes both arrays by the count of the first.
  ASSERT_EQ(a.converters().count(), b.converters().count());
  for (i32 i = 0; i < a.converters().count(); ++i) {
    // Compares pointers, so both records must have been resolved against the same shared tree.
    EXPECT_EQ(a.converters()[i], b.converters()[i]);
  }
  EXPECT_EQ(doubles(a.minValues()), doubles(b.minValues()));
  EXPECT_EQ(doubles(a.maxValues()), doubles(b.maxValues()));
  EXPECT_EQ(strings(a.stateNames()), strings(b.stateNames()));
  EXPECT_EQ(strings(a.stateShortNames()), strings(b.stateShortNames()));
  EXPECT_EQ(doubles(a.switchValues()), doubles(b.switchValues()));
  // Only one name per switch value travels in the data set.
  std::vector<std::string> namesA = strings(a.switchNames());
  std::vector<std::string> namesB = strings(b.switchNames());
  // Cuts surplus names before comparing. The float record has the names "Off" and "Extra" but the
  // single switch value 1000, so only "Off" is compared.
  namesA.resize(static_cast<std::size_t>(a.switchValues().count()));
  namesB.resize(static_cast<std::size_t>(b.switchValues().count()));
  EXPECT_EQ(namesA, namesB);
  EXPECT_EQ(describe(a.defaultValues()), describe(b.defaultValues()));
  EXPECT_EQ(a.defaultValues().getLayout(), b.defaultValues().getLayout());
  EXPECT_EQ(a.defaultValues().getDefaultCount(), b.defaultValues().getDefaultCount());
}

// A float record of element size 2 as a declaration fills it.
void fillFloatRecord(CAudioParamInfo& info) {
  // Set before the parsing calls, which check the number of converters and range texts against it.
  info.setElementSize(2);
  info.setGlobal(true);
  info.setStorable(true);
  info.setSingleElement(true);
  info.setVisualName(CString::fromUTF8("Band \xC3\xA9 gain"));
  info.setFullName("audio.band1.gain");
  info.setRegistryName("plugin.registry");
  info.converterNames().add("shared::audio.cvt");
  info.converterNames().add("audio.cvt2");
  EXPECT_NO_KEL_ERROR(info.parseConverterNames());
  // Texts are split by position, not by pair: position 0 gets the range -60 to 0 and position 1
  // gets 20 to 20000. The converters must already be resolved, since they turn the texts into
  // numbers.
  EXPECT_NO_KEL_ERROR(info.parseMinMaxValues("-60 20", "0 20000"));
  info.stateNames().add("Lo-shelf");
  info.stateShortNames().add("Lo-shlf");
  info.stateNames().add("");
  info.stateShortNames().add("");
  info.switchValues().add(1000.0);
  info.switchNames().add("Off");
  // A second name without a switch value, which saving is expected to leave out.
  info.switchNames().add("Extra");
  // The semicolon separates two groups; the round trip test relies on that count. The record
  // itself is passed in, so its layout and converters have to be ready by now.
  EXPECT_NO_KEL_ERROR(info.defaultValues().parseDefValues("-6 1000,0 20;-12 50", info));
}

//==== converters and ranges

TEST(CAudioParamInfoTest, ParseConverterNamesResolvesFromTheSharedRoot) {
  CSharedConverters shared;
  struct Case {
    std::vector<const char*> paths;
    i32 elementSize;
    std::string message; // empty: success
  };
  // The success case mixes three spellings of a path: with the "shared::" prefix, bare, and with a
  // leading slash. The last case resolves its only converter and still fails, because one
  // converter cannot serve element size 2.
  const Case cases[] = {
      {{"shared::audio.cvt", "audio.cvt2", "/audio.cvt"}, 3, ""},
      {{"shared::audio.cvt", ""}, 2, "Audio parameter converter '' not found."},
      {{"audio.missing"}, 1, "Audio parameter converter 'audio.missing' not found."},
      {{"audio.plain"}, 1, "Audio parameter converter 'audio.plain' not found."},
      {{"audio.cvt"}, 2, "Not enough converters defined 1 (should be 2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CAudioParamInfo info;
    info.setElementSize(c.elementSize);
    for (const char* path : c.paths)
      info.converterNames().add(path);
    CError* error = info.parseConverterNames();
    if (c.message.empty()) {
      EXPECT_NO_KEL_ERROR(error);
      ASSERT_EQ(info.converters().count(), 3);
      EXPECT_EQ(info.getConverter(0), shared.root()->findObject("audio.cvt"));
      EXPECT_EQ(info.getConverter(1), shared.root()->findObject("audio.cvt2"));
      // Index 3 is one past the last converter and must give null rather than read outside the
      // array.
      EXPECT_EQ(info.getConverter(3), nullptr);
    } else {
      EXPECT_EQ(takeMessage(error), c.message);
    }
  }
}

// Uses a path that resolves in the test above, so the missing tree is the only reason for the
// failure. The message quotes the path as declared, prefix included.
TEST(CAudioParamInfoTest, ParseConverterNamesWithoutSharedTreeFindsNothing) {
  CAudioParamInfo info;
  info.setElementSize(1);
  info.converterNames().add("shared::audio.cvt");
  EXPECT_EQ(takeMessage(info.parseConverterNames()),
            "Audio parameter converter 'shared::audio.cvt' not found.");
}

TEST(CAudioParamInfoTest, ParseMinMaxValues) {
  CSharedConverters shared;
  struct Case {
    const char* name;
    i32 elementSize;
    i32 dataType;
    const char* minText;
    const char* maxText;
    std::vector<f64> mins; // on success
    std::vector<f64> maxs;
    std::string message;
  };
  // Text that the test converter cannot read does not make parsing fail; this fallback value is
  // stored as the bound instead.
  const f64 u = CTestConverter::kUnreadable;
  // A reversed range such as 5 to 0.05 is accepted; only equal bounds are refused, with the index
  // of the offending position. Only spaces separate values, so "1\t2" counts as one value where
  // two are needed. String and raw parameters get 0 to 8388608 whatever the texts say, which is
  // why "5" and "5" pass for raw but would be refused as equal bounds for float.
  const Case cases[] = {
      {"plain range", 1, kAudioParamFloat, "20.0", "21000.0", {20}, {21000}, ""},
      {"reversed range", 1, kAudioParamFloat, "5", "0.05", {5}, {0.05}, ""},
      {"extra texts ignored", 1, kAudioParamFloat, "1  2", "3 4", {1}, {3}, ""},
      {"two positions", 2, kAudioParamFloat, "-60 0", " 0 1 ", {-60, 0}, {0, 1}, ""},
      {"unreadable text gives the converter's fallback", 1, kAudioParamFloat, "low", "1", {u}, {1}, ""},
      {"tabs do not separate",
       2,
       kAudioParamFloat,
       "1\t2",
       "3 4",
       {},
       {},
       "Not enough minimum values defined 1 (should be 2)."},
      {"equal bounds",
       1,
       kAudioParamFloat,
       "20.0",
       "20.0",
       {},
       {},
       "Zero default min-max values difference detected in element 0."},
      {"equal bounds at the second position",
       2,
       kAudioParamFloat,
       "0 5",
       "1 5",
       {},
       {},
       "Zero default min-max values difference detected in element 1."},
      {"empty minimum",
       1,
       kAudioParamFloat,
       "",
       "1",
       {},
       {},
       "Not enough minimum values defined 0 (should be 1)."},
      {"short maximum",
       2,
       kAudioParamFloat,
       "0 0",
       "1",
       {},
       {},
       "Not enough maximum values defined 1 (should be 2)."},
      {"string ignores the texts", 1, kAudioParamString, "", "", {0}, {8388608}, ""},
      {"raw ignores the texts", 1, kAudioParamRaw, "5", "5", {0}, {8388608}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamInfo info;
    info.setElementSize(c.elementSize);
    info.setDataType(c.dataType);
    // One converter per position, as parseConverterNames fails when there are fewer than the
    // element size.
    for (i32 i = 0; i < c.elementSize; ++i)
      info.converterNames().add("audio.cvt");
    EXPECT_NO_KEL_ERROR(info.parseConverterNames());
    CError* error = info.parseMinMaxValues(CString(c.minText), CString(c.maxText));
    if (!c.message.empty()) {
      EXPECT_EQ(takeMessage(error), c.message);
      // What the bounds hold after a failed parse is deliberately left unchecked.
      continue;
    }
    EXPECT_NO_KEL_ERROR(error);
    EXPECT_EQ(doubles(info.minValues()), c.mins);
    EXPECT_EQ(doubles(info.maxValues()), c.maxs);
  }
}

//==== switches

TEST(CAudioParamInfoTest, SwitchLookupsConsultOnlyTheFirstEntry) {
  CAudioParamInfo info;
  f64 value = 0.0;
  CString name;
  // With no switches defined, both lookups must report failure instead of touching entry 0.
  EXPECT_FALSE(info.findSwitchValue("Off", value));
  EXPECT_FALSE(info.findSwitchName(0.0, name));

  info.switchValues().add(1000.0);
  info.switchValues().add(2000.0);
  info.switchNames().add("Off");
  info.switchNames().add("Max");
  EXPECT_TRUE(info.findSwitchValue("Off", value));
  EXPECT_EQ(value, 1000.0);
  // "Max" is a stored name but sits at index 1, so it is not found. The two checks after it show
  // that the match needs the whole name and the same case.
  EXPECT_FALSE(info.findSwitchValue("Max", value));
  EXPECT_FALSE(info.findSwitchValue("Of", value));
  EXPECT_FALSE(info.findSwitchValue("off", value));

  struct Case {
    f64 first;
    f64 value;
    bool found;
  };
  // The limits are exclusive. For 1000 the tolerance is 0.5 percent, or 5: 995.01 is 4.99 away and
  // matches, while 995 is exactly 5 away and does not. For 0 the absolute tolerance of 0.005
  // applies, so 0.0049 matches and 0.005 does not. The value 2000 equals the second switch value
  // and still is not found.
  const Case cases[] = {
      {1000, 995.01, true},
      {1000, 1004.99, true},
      {1000, 995, false},
      {1000, 1005, false},
      {1000, 2000, false},
      {0, 0.0049, true},
      {0, -0.0049, true},
      {0, 0.005, false},
      {0, -0.005, false},
      // A negative switch value has only the absolute tolerance.
      {-1000, -1000.004, true},
      {-1000, -1000.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " / " + std::to_string(c.value));
    // Only entry 0 is overwritten; the second value stays 2000 for the case that looks it up.
    info.switchValues()[0] = c.first;
    // Reset for each case, so that a failed lookup is seen to leave the output as it was.
    name = "unchanged";
    EXPECT_EQ(info.findSwitchName(c.value, name), c.found);
    EXPECT_EQ(name.toStdString(), c.found ? "Off" : "unchanged");
  }
}

//==== data set

TEST(CAudioParamInfoTest, SaveLoadRoundTrips) {
  CSharedConverters shared;
  CAudioParamInfo floatRecord;
  fillFloatRecord(floatRecord);
  ASSERT_EQ(describe(floatRecord.defaultValues()).size(), 2u);

  CAudioParamInfo stringRecord;
  stringRecord.setDataType(kAudioParamString);
  // Element size 1 is required here: loading refuses a string record of size 2.
  stringRecord.setElementSize(1);
  stringRecord.setPersistent(true);
  stringRecord.converterNames().add("audio.cvt");
  EXPECT_NO_KEL_ERROR(stringRecord.parseConverterNames());
  EXPECT_NO_KEL_ERROR(stringRecord.parseMinMaxValues("", ""));
  EXPECT_NO_KEL_ERROR(stringRecord.defaultValues().parseDefValues("L,R,IN3;Default", stringRecord));

  for (const CAudioParamInfo* record : {&floatRecord, &stringRecord}) {
    SCOPED_TRACE(record->getDataType());
    const std::vector<u8> bytes = saveInfo(*record);
    CAudioParamInfo loaded;
    EXPECT_NO_KEL_ERROR(loadInfo(loaded, bytes));
    expectSameRecord(loaded, *record);
    // The float record had two switch names for one value; after loading exactly one name is left.
    EXPECT_EQ(loaded.switchNames().count(), loaded.switchValues().count());
    // Saving again must give identical bytes, which also catches a field that the comparison above
    // does not look at.
    EXPECT_EQ(saveInfo(loaded), bytes);

    // A later load replaces everything, whatever the record held.
    CAudioParamInfo* holder = new CAudioParamInfo();
    fillFloatRecord(*holder);
    // Makes the state names longer than in either record, so entries left over from before the
    // load would show up in the comparison.
    holder->stateNames().add("extra");
    CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
    EXPECT_NO_KEL_ERROR(CAudioParamInfo::createAndLoad(&holder, in));
    ASSERT_NE(holder, nullptr);
    expectSameRecord(*holder, *record);
    delete holder;
  }
}

TEST(CAudioParamInfoTest, SaveWritesTheDataSetLayout) {
  CSharedConverters shared;
  CAudioParamInfo info;
  info.setElementSize(1);
  info.setPersistent(true);
  info.setFullName("p");
  info.converterNames().add("audio.cvt");
  // The bounds are added directly and the converter name is never resolved: saving needs only the
  // name. The shared tree matters for the load at the end.
  info.minValues().add(0);
  info.maxValues().add(1);
  info.stateNames().add("On");
  info.stateShortNames().add("On");
  info.switchValues().add(2.5);
  info.switchNames().add("S");
  // The default values carry a layout of their own, which is written with them and must agree with
  // the record's when loaded.
  info.defaultValues().setLayout(info.getLayout());
  paramtest::applyFloat(info.defaultValues(), 0, 0, {0.5}, true);
  // clang-format off
  const std::vector<u8> expected = CBytes()
      .u32v(1).u32v(0).u32v(0).u32v(1)              // version, global, storable, persistent
      .str("").str("p").str("")                      // visual, full and registry name
      .u32v(1).u32v(0).u32v(0).u32v(0)              // element size, data type, single flags
      .str("audio.cvt").f64v(0).f64v(1)              // position 0
      .u32v(1).str("On").str("On")                   // states
      .u32v(1).f64v(2.5).str("S")                    // switches
      .u32v(1).u32v(1).u32v(0).u32v(1).u32v(1).f64v(0.5) // default values
      .bytes;
  // clang-format on
  EXPECT_EQ(saveInfo(info), expected);

  // Reads the bytes built by hand, not those from save, so a mistake made alike in saving and
  // loading cannot cancel itself out.
  CAudioParamInfo loaded;
  EXPECT_NO_KEL_ERROR(loadInfo(loaded, expected));
  // The defaults are the first group of the loaded default values.
  ASSERT_EQ(loaded.defaultValues().getDefaultCount(), 1);
  EXPECT_EQ(loaded.defaultValues().getDefaults()[0], 0.5);
}

TEST(CAudioParamInfoTest, LoadRefusesMalformedDataSets) {
  CSharedConverters shared;
  // The fields up to the value positions.
  auto head = [](u32 version, u32 esize, u32 dtype) {
    // clang-format off
    return CBytes().u32v(version).u32v(0).u32v(0).u32v(0).str("v").str("f").str("")
        .u32v(esize).u32v(dtype).u32v(0).u32v(0);
    // clang-format on
  };
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string message; // empty: only that it fails
  };
  // The cases follow the order of the data set, each valid up to the field it tests. 0x80000000 is
  // negative as a signed size, yet the message prints it unsigned as 2147483648. The huge counts
  // come with bytes for one entry at most, so loading must end in an error when the input runs
  // out.
  const Case cases[] = {
      {"version 2", CBytes().u32v(2).bytes, "Unsupported data set version 2."},
      {"element size 0", head(1, 0, 0).bytes, "Invalid parameter layout (esize=0, dtype=0)."},
      {"negative element size", head(1, 0x80000000, 0).bytes,
       "Invalid parameter layout (esize=2147483648, dtype=0)."},
      {"data type 3", head(1, 1, 3).bytes, "Invalid parameter layout (esize=1, dtype=3)."},
      {"string of element size 2", head(1, 2, 1).bytes, "Invalid parameter layout (esize=2, dtype=1)."},
      {"element size beyond the bytes", head(1, 100000, 0).str("audio.cvt").f64v(0).f64v(1).bytes, ""},
      {"unknown converter", head(1, 1, 0).str("audio.nothing").f64v(0).f64v(1).u32v(0).u32v(0).bytes,
       "Audio parameter converter 'audio.nothing' not found."},
      {"state count beyond the bytes",
       head(1, 1, 0).str("audio.cvt").f64v(0).f64v(1).u32v(0x10000000).str("a").bytes, ""},
      {"switch count beyond the bytes",
       head(1, 1, 0).str("audio.cvt").f64v(0).f64v(1).u32v(0).u32v(0xFFFFFFFF).f64v(1).str("a").bytes, ""},
      {"defaults of another element size",
       head(1, 1, 0).str("audio.cvt").f64v(0).f64v(1).u32v(0).u32v(0).u32v(1).u32v(2).u32v(0).u32v(0).bytes,
       "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamInfo info;
    CError* error = loadInfo(info, c.bytes);
    ASSERT_NE(error, nullptr);
    const std::string message = takeMessage(error);
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    // Loads the same bytes through another kind of input into a fresh record, so nothing from the
    // first attempt can influence the result. Here only the failure counts, not its text.
    CHiddenSizeInput hidden(c.bytes);
    CAudioParamInfo again;
    CError* hiddenError = again.load(hidden);
    EXPECT_NE(hiddenError, nullptr);
    destroyError(hiddenError);
  }
}

TEST(CAudioParamInfoTest, EveryCutShortDataSetFails) {
  CSharedConverters shared;
  CAudioParamInfo info;
  fillFloatRecord(info);
  const std::vector<u8> bytes = saveInfo(info);
  // Tries each proper prefix, from no bytes up to one byte short. The full length is left out
  // because it loads successfully.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    CAudioParamInfo* holder = nullptr;
    CMemoryReader in(bytes.data(), static_cast<i32>(size));
    CError* error = CAudioParamInfo::createAndLoad(&holder, in);
    // Not fatal, so the remaining lengths are still tried and the trace shows each one that fails.
    EXPECT_NE(error, nullptr);
    destroyError(error);
    EXPECT_EQ(holder, nullptr);
  }
}

TEST(CAudioParamInfoTest, CreateAndLoadDropsTheRecordOnFailure) {
  CSharedConverters shared;
  const std::vector<u8> version2 = CBytes().u32v(2).bytes;
  // A new record and one held before both end destroyed.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    // The test does not delete this record: on failure createAndLoad destroys it and sets the
    // holder to null, so a delete here would be wrong.
    CAudioParamInfo* holder = existing ? new CAudioParamInfo() : nullptr;
    CMemoryReader in(version2.data(), static_cast<i32>(version2.size()));
    CError* error = CAudioParamInfo::createAndLoad(&holder, in);
    EXPECT_EQ(takeMessage(error), "Unsupported data set version 2.");
    EXPECT_EQ(holder, nullptr);
  }
  // A holder that held nothing gets a record.
  CAudioParamInfo source;
  fillFloatRecord(source);
  const std::vector<u8> bytes = saveInfo(source);
  CAudioParamInfo* holder = nullptr;
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  EXPECT_NO_KEL_ERROR(CAudioParamInfo::createAndLoad(&holder, in));
  ASSERT_NE(holder, nullptr);
  expectSameRecord(*holder, source);
  // After a successful load the record belongs to the caller.
  delete holder;
}

} // namespace
} // namespace kel

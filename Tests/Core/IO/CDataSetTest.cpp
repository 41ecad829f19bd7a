/*
 * Takes a small concrete data set through CDataSet's ways in and out: a buffer, a file, and a
 * resource found by name. The tests save a set, load the result into a fresh one and compare the
 * two, or feed hand-written bytes to the loader and look at the error text. A switch in the test
 * set makes save stop halfway, which shows whether an earlier buffer or file survives a failure.
 * The file tests work in a temporary folder and list it to find leftovers.
 */
#include "Core/IO/CDataSet.h"

#include "Support/CTempFolderTestSupport.h"
#include "Support/CErrorMessageTestSupport.h"
#include "Support/CStreamTestSupport.h"
#include "Core/System/CAppData.h"
#include "Core/IO/CResourceMap.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing_streams::bufferOf;
using testing_streams::bytesOf;
using testing_errors::errorMessage;

// A kind of data set as the real kinds are built: a four-character tag, a
// version the reader checks, a name and a block.
//   [u32 'tset'][u32 version][string name][block payload]
class CTestDataSet : public CDataSet {
public:
  static constexpr u32 kVersion = 2;

  u32 getTypeId() const override { return appDataTag("tset"); }

  // Reads the fields in the order save writes them. They are assigned as they arrive, so an error
  // in the block leaves the new name already in place.
  CError* load(CInputStream& in) override {
    u32 tag = 0;
    u32 version = 0;
    KEL_TRY(in.readLE(tag));
    // The tag is checked before the version, so a foreign set is reported as the wrong kind even
    // if its version number would pass.
    if (tag != getTypeId())
      return KEL_ERROR("@kelstr_CTestDataSet_load_Kind Not a test data set.");
    KEL_TRY(in.readLE(version));
    if (version == 0 || version > kVersion)
      return KEL_ERROR("@kelstr_CTestDataSet_load_Version Unknown version %1.", CString::fromInt(static_cast<i32>(version)));
    KEL_TRY(in.readString(name));
    if (version >= 2) {
      KEL_TRY(in.readBlock(payload));
    } else {
      // A set that held a block before this load must not keep it.
      payload.clear(); // version 1 had no block
    }
    return nullptr;
  }

  CError* save(COutputStream& out) override {
    KEL_TRY(out.writeLE(getTypeId()));
    KEL_TRY(out.writeLE(kVersion));
    KEL_TRY(out.writeString(name));
    // Tag, version and name are already in the stream here, so the caller is left with partial
    // output to discard.
    if (failAfterHeader)
      return KEL_ERROR("@kelstr_CTestDataSet_save_Fail Saving failed on purpose.");
    KEL_TRY(out.writeBlock(payload));
    return nullptr;
  }

  // Leaves failAfterHeader out of the comparison. The sizes are compared first so that memcmp
  // stays inside both blocks, and an empty block skips memcmp because its data pointer may be
  // null.
  bool equals(const CTestDataSet& other) const {
    return name == other.name && payload.size() == other.payload.size() &&
           (payload.size() == 0 || std::memcmp(payload.data(), other.payload.data(), payload.size()) == 0);
  }

  CString name;
  CByteBuffer payload;
  bool failAfterHeader = false;
};

// Fills the block with i * 7 + 3 cut to eight bits: 3, 10, 17 and so on, with index 37 giving 262
// - 256 = 6. The pattern repeats only after 256 bytes, so shifted data shows up.
CTestDataSet makeSet(const char* name, u32 size) {
  CTestDataSet set;
  set.name = CString::fromUTF8(name);
  set.payload.allocate(size);
  for (u32 i = 0; i < size; ++i)
    set.payload.data()[i] = static_cast<u8>(i * 7 + 3);
  return set;
}

class CDataSetFileTest : public test::CTempFolderTest {
protected:
  CDataSetFileTest() : CTempFolderTest("dataset") {}

  // Returns bare file names in a set, so the unspecified order of directory_iterator does not
  // matter.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }
};

TEST(CDataSetTest, ABufferRoundTripRestoresAnEqualSet) {
  // The sizes cover no block, a single byte and a length that does not fit in 16 bits.
  for (u32 size : {0u, 1u, 1000u, 70000u}) {
    SCOPED_TRACE(size);
    // Each accented letter is one character but two UTF-8 bytes, hence the + 2 in the expected
    // size. The name takes 14 bytes, so a block of 1000 gives 4 + 4 + 18 + 4 + 1000 = 1030.
    CTestDataSet original = makeSet("spectrum \xC3\xA9t\xC3\xA9", size);
    CByteBuffer bytes;
    ASSERT_EQ(original.saveToBuffer(bytes), nullptr);
    // tag, version, string, block
    EXPECT_EQ(bytes.size(), 4 + 4 + (4 + original.name.length() + 2) + 4 + size);

    CTestDataSet loaded;
    ASSERT_EQ(loaded.loadFromBuffer(bytes), nullptr);
    EXPECT_TRUE(loaded.equals(original));
  }
}

TEST(CDataSetTest, SavingReplacesTheBufferOnlyOnSuccess) {
  CTestDataSet set = makeSet("x", 10);
  CByteBuffer bytes;
  // The buffer starts far larger than the 27 bytes the set needs, so a stale size or stale
  // contents would be noticed.
  bytes.allocate(5000);
  std::memset(bytes.data(), 0xAB, bytes.size());
  ASSERT_EQ(set.saveToBuffer(bytes), nullptr);
  CWriteSeqBuffer reference;
  ASSERT_EQ(set.save(reference), nullptr);
  ASSERT_EQ(static_cast<i32>(bytes.size()), reference.getSize());

  const std::vector<u8> before = bytesOf(bytes);
  set.failAfterHeader = true;
  CError* error = set.saveToBuffer(bytes);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(errorMessage(error), "Saving failed on purpose.\n");
  EXPECT_EQ(bytesOf(bytes), before);
}

TEST(CDataSetTest, LoadsCheckTheirKindAndVersion) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    const char* message; // null: loads
  };
  // Numbers are little-endian. The version 0 row ends right after the version, so the check must
  // come before the name is read. The cut block announces 9 bytes and holds 2; the last row
  // announces 0x7FFFFFFF and holds none.
  const Case cases[] = {
      {"empty", {}, "Premature end"},
      {"another kind", {'i', 'm', 'g', 's', 2, 0, 0, 0}, "Not a test data set."},
      {"newer version", {'t', 's', 'e', 't', 3, 0, 0, 0, 0, 0, 0, 0}, "Unknown version 3."},
      {"version 0", {'t', 's', 'e', 't', 0, 0, 0, 0}, "Unknown version 0."},
      {"older version", {'t', 's', 'e', 't', 1, 0, 0, 0, 2, 0, 0, 0, 'o', 'k'}, nullptr},
      {"block cut short", {'t', 's', 'e', 't', 2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 2}, "Premature end"},
      {"huge block count", {'t', 's', 'e', 't', 2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "Premature end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestDataSet set;
    CError* error = set.loadFromBuffer(bufferOf(c.bytes));
    if (c.message == nullptr) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(set.name.toStdString(), "ok");
      destroyError(error);
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_NE(errorMessage(error).find(c.message), std::string::npos);
  }
}

TEST_F(CDataSetFileTest, SavedFilesLoadBackByPath) {
  const std::string path = folder_ + "/set.bin";
  CTestDataSet original = makeSet("on disk", 100000);
  ASSERT_EQ(original.saveToFile(CString::fromUTF8(path)), nullptr);
  CTestDataSet loaded;
  ASSERT_EQ(loaded.loadFromResource(CString::fromUTF8(path)), nullptr);
  EXPECT_TRUE(loaded.equals(original));

  // The file must hold exactly the bytes that saveToBuffer produces, with nothing added around
  // them.
  CByteBuffer bytes;
  ASSERT_EQ(original.saveToBuffer(bytes), nullptr);
  std::ifstream in(path, std::ios::binary);
  const std::vector<u8> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, bytesOf(bytes));
  EXPECT_EQ(listing(), std::set<std::string>{"set.bin"});
}

TEST_F(CDataSetFileTest, AFailedSaveLeavesTheFileAsItWas) {
  const std::string path = folder_ + "/set.bin";
  CTestDataSet first = makeSet("first", 50);
  ASSERT_EQ(first.saveToFile(CString::fromUTF8(path)), nullptr);

  // The failing set differs from the first in name and size, so any part of it reaching the file
  // would break the comparison below.
  CTestDataSet failing = makeSet("second", 60);
  failing.failAfterHeader = true;
  CError* error = failing.saveToFile(CString::fromUTF8(path));
  ASSERT_NE(error, nullptr);
  destroyError(error);

  CTestDataSet loaded;
  ASSERT_EQ(loaded.loadFromResource(CString::fromUTF8(path)), nullptr);
  EXPECT_TRUE(loaded.equals(first));
  EXPECT_EQ(listing(), std::set<std::string>{"set.bin"}); // no temporary left
}

TEST_F(CDataSetFileTest, SavingIntoAMissingFolderFails) {
  CTestDataSet set = makeSet("x", 1);
  CError* error = set.saveToFile(CString::fromUTF8(folder_ + "/missing/set.bin"));
  ASSERT_NE(error, nullptr);
  destroyError(error);
}

TEST_F(CDataSetFileTest, ResourcesAreEmbeddedFirstAndOnlyAbsolutePathsReachTheDisk) {
  // Static, so that the pointers handed to registerResources stay valid after the test returns.
  static const std::vector<u8> block = [] {
    CTestDataSet set = makeSet("embedded", 300);
    CByteBuffer bytes;
    EXPECT_EQ(set.saveToBuffer(bytes), nullptr);
    std::vector<u8> b(4 + bytes.size());
    // An embedded block starts with its size, low byte first. This set takes 324 bytes, 0x144, so
    // the prefix is 0x44, 0x01, 0, 0.
    for (int i = 0; i < 4; ++i)
      b[static_cast<std::size_t>(i)] = static_cast<u8>(bytes.size() >> (8 * i));
    std::memcpy(b.data() + 4, bytes.data(), bytes.size());
    return b;
  }();
  static const CEmbeddedResource table[] = {{block.data(), "../../../Gfx/Test/dataset.tset"}, {nullptr, ""}};
  CResourceMap::registerResources(table);

  CTestDataSet embedded;
  ASSERT_EQ(embedded.loadFromResource(CString("../../../Gfx/Test/dataset.tset")), nullptr);
  EXPECT_TRUE(embedded.equals(makeSet("embedded", 300)));

  // A relative name that is not embedded is not looked for in the working folder.
  CTestDataSet onDisk = makeSet("relative", 5);
  ASSERT_EQ(onDisk.saveToFile(CString::fromUTF8(folder_ + "/relative.tset")), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working folder now contains the very file asked for, so the load can fail only because
  // relative names are not looked up on disk.
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  CTestDataSet relative;
  CError* relativeError = relative.loadFromResource(CString("relative.tset"));
  // The working folder belongs to the whole process, so it is put back before any check on the
  // result can end the test.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_NE(relativeError, nullptr);
  destroyError(relativeError);

  CTestDataSet missing;
  // An absolute path does reach the disk, as the message about opening the file shows.
  CError* error = missing.loadFromResource(CString::fromUTF8(folder_ + "/no-such.tset"));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(errorMessage(error).find("Unable to open file"), std::string::npos);
}

} // namespace
} // namespace kel

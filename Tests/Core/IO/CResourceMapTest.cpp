/*
 * Checks how embedded resources are registered and looked up by name. A table of rows, each
 * pairing a data block with a name, goes into CResourceMap, and find then hands back a pointer and
 * a size for a name. A block starts with a four-byte little-endian count, followed by the payload.
 * The map is static state shared by the tests, so the fixture empties it around each one. The
 * generated table is checked first, then small hand-made tables cover the count, duplicate names,
 * the end of a table and release.
 */
#include "Core/IO/CResourceMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kel {

// Built from Tests/Core/Resources by trembalorn_embed_resources (Tests/CMakeLists.txt).
extern const CEmbeddedResource gTestCoreResources[];

namespace {

// The contents of Tests/Core/Resources/all-bytes.bin, made the same way the file
// was: every byte value, then runs that a careless literal writer mangles (an
// octal escape followed by digits, trigraph look-alikes, quotes, backslashes).
std::string allBytesContents() {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  // The explicit length 6 keeps the leading NUL from ending the string. The literals are split so
  // that escapes don't swallow the digits after them: "\0123" would read as octal 012 and then
  // '3'.
  bytes += std::string("\0" "123" "\x01" "7", 6);
  bytes += "?\?=?\?/?\?'";
  bytes += "\"\\\"";
  bytes += "\\x41";
  bytes += "\r\n\t";
  bytes += "\xff" "0";
  return bytes;
}


// Returns a marker for an unknown name, so a missing resource can be told apart from an empty one,
// which gives "".
std::string resourceText(const CString& name) {
  const u8* data = nullptr;
  u32 size = 0;
  if (!CResourceMap::find(name, data, size))
    return "<missing>";
  return std::string(reinterpret_cast<const char*>(data), size);
}

class CResourceMapTest : public testing::Test {
protected:
  void SetUp() override { CResourceMap::release(); }
  void TearDown() override { CResourceMap::release(); }
};

//==== the generated table

TEST_F(CResourceMapTest, GeneratedTableHoldsCountedAlignedBlocksInOrder) {
  struct Expected {
    const char* name;
    std::string bytes;
  };
  const Expected expected[] = {
      {"hello.txt", "Hello, embedded world!\n"},
      {"empty.bin", ""},
      {"../../../Gfx/Test/all-bytes.bin", allBytesContents()},
  };
  const CEmbeddedResource* row = gTestCoreResources;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    // Must be an ASSERT: if the table ended early, the lines below would read through a null
    // pointer.
    ASSERT_NE(row->data, nullptr);
    EXPECT_STREQ(row->name, e.name);
    // Built by shifts, so the result doesn't depend on the host's byte order. The 283 bytes of
    // all-bytes.bin are stored as 1B 01 00 00, giving 0x1B + 0x100.
    const u32 count = static_cast<u32>(row->data[0]) | (static_cast<u32>(row->data[1]) << 8) |
                      (static_cast<u32>(row->data[2]) << 16) | (static_cast<u32>(row->data[3]) << 24);
    EXPECT_EQ(count, e.bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row->data + 4), count), e.bytes);
    // The payload is what sits on a 16-byte boundary, so the block itself starts 4 bytes before
    // one.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row->data + 4) % 16, 0u);
    ++row;
  }
  EXPECT_EQ(row->data, nullptr);
}

TEST_F(CResourceMapTest, RegisteringTheGeneratedTableFindsEveryResourceByItsExactName) {
  CResourceMap::registerResources(gTestCoreResources);
  EXPECT_EQ(CResourceMap::getCount(), 3);
  EXPECT_EQ(resourceText("hello.txt"), "Hello, embedded world!\n");
  EXPECT_EQ(resourceText("empty.bin"), "");
  EXPECT_EQ(resourceText("../../../Gfx/Test/all-bytes.bin"), allBytesContents());

  // Names compare exactly, byte by byte; only the same codes in 32-bit text match.
  CString wide("hello.txt");
  wide.makeWide(wide.length());
  EXPECT_EQ(resourceText(wide), "Hello, embedded world!\n");
  for (const char* other : {"Hello.txt", "hello.txt ", "hello", "Gfx/Test/all-bytes.bin", ""}) {
    SCOPED_TRACE(other);
    // Both outputs start with recognisable values, to prove that a failed find leaves them
    // untouched.
    const u8* data = reinterpret_cast<const u8*>(other);
    u32 size = 77;
    EXPECT_FALSE(CResourceMap::find(other, data, size));
    EXPECT_EQ(data, reinterpret_cast<const u8*>(other));
    EXPECT_EQ(size, 77u);
  }
}

//==== hand-made tables

TEST_F(CResourceMapTest, CountIsLittleEndianAndExcludedFromTheBytes) {
  // The size needs two count bytes: 02 01 00 00 is 2 + 256 = 258, while the opposite byte order
  // would give 0x02010000.
  static u8 block[4 + 0x0102] = {0x02, 0x01, 0x00, 0x00};
  for (int i = 0; i < 0x0102; ++i)
    block[4 + i] = static_cast<u8>(i * 7);
  const CEmbeddedResource table[] = {{block, "long"}, {nullptr, nullptr}};
  CResourceMap::registerResources(table);
  const u8* data = nullptr;
  u32 size = 0;
  ASSERT_TRUE(CResourceMap::find("long", data, size));
  EXPECT_EQ(size, 0x0102u);
  // The pointer leads into the registered block itself, not to a copy, so a block has to outlive
  // any use of what find returned.
  EXPECT_EQ(data, block + 4);
}

TEST_F(CResourceMapTest, LaterRowOfTheSameNameReplacesTheEarlierOne) {
  static const u8 first[] = {1, 0, 0, 0, 'a'};
  static const u8 second[] = {2, 0, 0, 0, 'b', 'c'};
  static const u8 other[] = {1, 0, 0, 0, 'x'};
  const CEmbeddedResource table[] = {{first, "same"}, {other, "other"}, {second, "same"}, {nullptr, nullptr}};
  CResourceMap::registerResources(table);
  EXPECT_EQ(CResourceMap::getCount(), 2);
  EXPECT_EQ(resourceText("same"), "bc");
  EXPECT_EQ(resourceText("other"), "x");

  // A second table adds to the map and may replace names of the first.
  const CEmbeddedResource more[] = {{first, "other"}, {first, "new"}, {nullptr, nullptr}};
  // The count goes from 2 to 3: "other" is replaced in place and "new" is added. Both names may
  // share one block.
  CResourceMap::registerResources(more);
  EXPECT_EQ(CResourceMap::getCount(), 3);
  EXPECT_EQ(resourceText("other"), "a");
  EXPECT_EQ(resourceText("new"), "a");
}

TEST_F(CResourceMapTest, TableEndsAtTheFirstNullDataPointer) {
  static const u8 block[] = {1, 0, 0, 0, 'z'};
  // The null data pointer ends the table even though its row has a name, so the valid row behind
  // it is never registered.
  const CEmbeddedResource emptyTable[] = {{nullptr, "ignored"}, {block, "after-the-end"}, {nullptr, nullptr}};
  CResourceMap::registerResources(emptyTable);
  EXPECT_EQ(CResourceMap::getCount(), 0);
  EXPECT_EQ(resourceText("after-the-end"), "<missing>");

  CResourceMap::registerResources(nullptr);
  EXPECT_EQ(CResourceMap::getCount(), 0);

  const CEmbeddedResource table[] = {{block, "kept"}, {nullptr, "end"}, {block, "not-read"}, {nullptr, nullptr}};
  CResourceMap::registerResources(table);
  EXPECT_EQ(CResourceMap::getCount(), 1);
  EXPECT_EQ(resourceText("kept"), "z");
  EXPECT_EQ(resourceText("not-read"), "<missing>");
}

TEST_F(CResourceMapTest, ReleaseEmptiesTheMapAndRegistrationWorksAgain) {
  static const u8 block[] = {1, 0, 0, 0, 'q'};
  const CEmbeddedResource table[] = {{block, "q"}, {nullptr, nullptr}};
  CResourceMap::registerResources(table);
  CResourceMap::release();
  EXPECT_EQ(CResourceMap::getCount(), 0);
  EXPECT_EQ(resourceText("q"), "<missing>");
  // Releasing an already empty map must be harmless and must not prevent the registration that
  // follows.
  CResourceMap::release();
  CResourceMap::registerResources(table);
  EXPECT_EQ(resourceText("q"), "q");
}

} // namespace
} // namespace kel

/*
 * Checks that one reader class serves both resources embedded in the program and files on disk
 * through the same stream calls. The fixture registers a table in CResourceMap before each test
 * and releases the map afterwards, so the map is shared state that a test may add to. Tests open a
 * name and then compare text, positions, pointers and error messages, where the memory pointer
 * tells embedded bytes from disk data. Errors travel as CError pointers and are consumed through
 * takeMessage, takeAllLines or destroyError. The ownership test counts the process's open
 * descriptors to see when a stream is let go.
 */
#include "Core/IO/CResourceReader.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CTempFolderTestSupport.h"
#include "Core/IO/CResourceMap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kel {

extern const CEmbeddedResource gTestCoreResources[];

namespace {

using test::writeWholeFile;
using testing_errors::takeAllLines;
using testing_errors::takeMessage;

std::string openError(const std::string& name, int errorNumber) {
  return "Unable to open file '" + name + "' for reading (error " + std::to_string(errorNumber) + ").";
}

// Drains the reader from its current position. The count passed to readAvailable is the room on
// entry and the bytes delivered on return, with 0 meaning the end. The 7-byte buffer is shorter
// than most texts used here, so the loop has to join several pieces. A failure adds "<error>" to
// the text, which makes the caller's comparison fail.
std::string readRest(CResourceReader& reader) {
  std::string text;
  char buffer[7];
  for (;;) {
    u32 count = sizeof(buffer);
    if (CError* error = reader.readAvailable(buffer, count)) {
      destroyError(error);
      return text + "<error>";
    }
    if (count == 0)
      return text;
    text.append(buffer, count);
  }
}

// Uses the Linux /proc listing of this process's descriptors. The directory iterator holds a
// descriptor of its own while it counts, so only the difference between two results means
// anything.
int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class CResourceReaderTest : public test::CTempFolderTest {
protected:
  CResourceReaderTest() : CTempFolderTest("resource") {}

  void SetUp() override {
    // Starts from an empty map, so the names found in a test come only from the table below and
    // from what the test itself registers.
    CResourceMap::release();
    CResourceMap::registerResources(gTestCoreResources);
    CTempFolderTest::SetUp();
  }
  void TearDown() override {
    // One test registers a table that is a local variable, so its registration must not reach into
    // the next test.
    CResourceMap::release();
    CTempFolderTest::TearDown();
  }
};

//==== embedded resources

TEST_F(CResourceReaderTest, EmbeddedResourceReadsAsPositionedStreamOverItsBytesInPlace) {
  CResourceReader reader;
  ASSERT_OK(reader.open("hello.txt"));
  // Looks the same name up directly in the map, to have the address the reader's pointer is
  // compared with. Equal addresses show that the reader works on the embedded bytes and not on a
  // copy.
  const u8* data = nullptr;
  u32 size = 0;
  ASSERT_TRUE(CResourceMap::find("hello.txt", data, size));

  u64 value = 0;
  EXPECT_OK(reader.getSize(value));
  EXPECT_EQ(value, 23u);
  EXPECT_EQ(reader.getMemoryPointer(), data);

  char word[5] = {};
  EXPECT_OK(reader.read(word, 5));
  EXPECT_EQ(std::string(word, 5), "Hello");
  EXPECT_OK(reader.skip(2));
  // Five bytes read and two skipped give offset 7, just behind "Hello, ".
  EXPECT_EQ(reader.getMemoryPointer(), data + 7);
  EXPECT_OK(reader.getPosition(value));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(readRest(reader), "embedded world!\n");
  // At the end of the data there is no byte left to point at, so the pointer is null although the
  // reader is still open.
  EXPECT_EQ(reader.getMemoryPointer(), nullptr);

  // The same operations reached through the position base.
  CPosStream& positioned = reader;
  // Moving back from the end makes the stream readable again: offset 9 of 23 leaves the 14 bytes
  // of "bedded world!\n".
  EXPECT_OK(positioned.setPosition(9));
  EXPECT_OK(positioned.getPosition(value));
  EXPECT_EQ(value, 9u);
  EXPECT_OK(positioned.getSize(value));
  EXPECT_EQ(value, 23u);
  EXPECT_EQ(readRest(reader), "bedded world!\n");
}

TEST_F(CResourceReaderTest, StreamHelpersWorkOverEmbeddedBytes) {
  CResourceReader reader;
  ASSERT_OK(reader.open("../../../Gfx/Test/all-bytes.bin"));
  u32 first = 0;
  EXPECT_OK(reader.readLE(first));
  // The resource starts with bytes 0, 1, 2, 3, and the first one is the lowest in little-endian
  // order.
  EXPECT_EQ(first, 0x03020100u);
  bool known = false;
  EXPECT_OK(reader.checkRemaining(283 - 4, known));
  EXPECT_TRUE(known);
}

TEST_F(CResourceReaderTest, ErrorsOfTheEmbeddedStreamComeBackWithATraceLine) {
  CResourceReader reader;
  ASSERT_OK(reader.open("hello.txt"));
  char buffer[32];
  struct Case {
    const char* what;
    CError* error;
    std::string message;
  };
  // Starts as true so that the final check proves checkRemaining wrote false on failure.
  bool known = true;
  // The calls run in this order on one reader. Each count message still says pos 0, so a failed
  // call must leave the position alone. A count of 24 is one more than the 23 bytes there are.
  Case cases[] = {
      {"read", reader.read(buffer, 24), "Premature end of memory resource while reading (pos 0, count 24, size 23)."},
      {"skip", reader.skip(30), "Premature end of memory resource while skipping (pos 0, count 30, size 23)."},
      {"setPosition", reader.setPosition(24), "Positioning beyond memory resource end (newpos 24, size 23)."},
      {"checkRemaining", reader.checkRemaining(24, known),
       "Premature end of memory resource while reading (pos 0, count 24, size 23)."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lines = takeAllLines(c.error);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), c.message);
    // The leading newline in the searched text means a match can only be at the start of a later
    // line, so a trace line is found and not the message itself.
    EXPECT_NE(lines.find("\nSources/Core/IO/CMemoryReader( "), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nSources/Core/IO/CResourceReader( "), std::string::npos) << lines;
  }
  EXPECT_FALSE(known);
}

TEST_F(CResourceReaderTest, EmptyResourceOpensWithNothingToRead) {
  CResourceReader reader;
  ASSERT_OK(reader.open("empty.bin"));
  u64 size = 99;
  EXPECT_OK(reader.getSize(size));
  EXPECT_EQ(size, 0u);
  // Null here means there are no bytes at this position; it does not mean that the open failed.
  EXPECT_EQ(reader.getMemoryPointer(), nullptr);
  char byte = 0;
  EXPECT_EQ(takeMessage(reader.read(&byte, 1)),
            "Premature end of memory resource while reading (pos 0, count 1, size 0).");
}

TEST_F(CResourceReaderTest, EmbeddedNameWinsOverADiskFileOfThatName) {
  const std::string shadowed = path("shadowed.txt");
  writeWholeFile(shadowed, "from the disk");
  // An embedded block is a 4-byte little-endian length followed by the data: 8, 0, 0, 0 announces
  // the eight letters of "embedded".
  static const u8 block[] = {8, 0, 0, 0, 'e', 'm', 'b', 'e', 'd', 'd', 'e', 'd'};
  // A pair of null pointers ends the table. The entry's name is the full path of the file just
  // written, so the text read back tells which source was chosen.
  const CEmbeddedResource table[] = {{block, shadowed.c_str()}, {nullptr, nullptr}};
  CResourceMap::registerResources(table);

  CResourceReader reader;
  ASSERT_OK(reader.open(shadowed.c_str()));
  EXPECT_EQ(readRest(reader), "embedded");
}

//==== disk files

TEST_F(CResourceReaderTest, AbsolutePathThatIsNotEmbeddedReadsTheFile) {
  writeWholeFile(path("disk.bin"), "disk bytes");
  CResourceReader reader;
  ASSERT_OK(reader.open(path("disk.bin").c_str()));
  // A disk file offers no memory to point into, which callers must expect even right after a
  // successful open.
  EXPECT_EQ(reader.getMemoryPointer(), nullptr);
  u64 size = 0;
  EXPECT_OK(reader.getSize(size));
  EXPECT_EQ(size, 10u);
  EXPECT_OK(reader.skip(5));
  EXPECT_EQ(readRest(reader), "bytes");
  EXPECT_OK(reader.setPosition(1));
  char two[2] = {};
  EXPECT_OK(reader.read(two, 2));
  EXPECT_EQ(std::string(two, 2), "is");

  // Position 9 of 10 leaves a single byte, so a read of two fails and the message reports one byte
  // read.
  EXPECT_OK(reader.setPosition(9));
  const std::string lines = takeAllLines(reader.read(two, 2));
  EXPECT_EQ(lines.substr(0, lines.find('\n')),
            "Unable to read from file '" + path("disk.bin") + "' (required 2 bytes, read 1 bytes).");
  EXPECT_NE(lines.find("\nSources/Core/IO/CResourceReader( "), std::string::npos) << lines;
}

TEST_F(CResourceReaderTest, NameThatIsNeitherEmbeddedNorAnAbsoluteFileGivesTheOpenError) {
  const std::string missing = path("missing.bin");
  // "Hello.txt" differs from the embedded "hello.txt" only in case, so lookup must be
  // case-sensitive. The last name is the only absolute one, yet all give the same ENOENT message.
  const char* names[] = {"no-such-resource.txt", "", "../../../Gfx/Test/missing.bin", "*", "Hello.txt",
                         missing.c_str()};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    CResourceReader reader;
    const std::string lines = takeAllLines(reader.open(name));
    EXPECT_EQ(lines.substr(0, lines.find('\n')), openError(name, ENOENT));
    EXPECT_NE(lines.find("\nSources/Core/IO/CResourceReader( "), std::string::npos) << lines;
    // The failed reader stays held: using it fails instead of crashing.
    EXPECT_TRUE(reader.hasStream());
    char byte = 0;
    EXPECT_NE(takeMessage(reader.read(&byte, 1)), "");
    EXPECT_EQ(reader.getMemoryPointer(), nullptr);
  }
}

TEST_F(CResourceReaderTest, RelativeNameIsNeverLookedForInTheWorkingFolder) {
  // Back to the original working folder however the test ends.
  struct WorkingFolder {
    std::filesystem::path saved = std::filesystem::current_path();
    ~WorkingFolder() { std::filesystem::current_path(saved); }
  } restore;
  // With the working folder moved here, the relative names below would reach real files if the
  // reader passed them to the file system.
  std::filesystem::current_path(folder_);
  writeWholeFile(path("beside.txt"), "in the working folder");
  std::filesystem::create_directories(path("sub"));
  writeWholeFile(path("sub/inner.txt"), "below the working folder");

  for (const char* name : {"beside.txt", "./beside.txt", "sub/inner.txt", "sub/../beside.txt"}) {
    SCOPED_TRACE(name);
    CResourceReader reader;
    EXPECT_EQ(takeMessage(reader.open(name)), openError(name, ENOENT));
  }
  CResourceReader reader;
  // The absolute spelling of the same file opens even with ".." in it, so being relative is what
  // rules the other names out.
  EXPECT_OK(reader.open((folder_ + "/sub/../beside.txt").c_str()));
  EXPECT_EQ(readRest(reader), "in the working folder");
}

//==== ownership

TEST_F(CResourceReaderTest, OpeningAgainReleasesTheEarlierStream) {
  writeWholeFile(path("first.txt"), "first");
  const int before = openDescriptorCount();
  CResourceReader reader;
  ASSERT_OK(reader.open(path("first.txt").c_str()));
  EXPECT_EQ(openDescriptorCount(), before + 1);

  ASSERT_OK(reader.open("hello.txt"));
  // Switching to an embedded resource closes the file, which brings the count back to the starting
  // value.
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_NE(reader.getMemoryPointer(), nullptr);

  ASSERT_OK(reader.open(path("first.txt").c_str()));
  EXPECT_EQ(reader.getMemoryPointer(), nullptr);
  EXPECT_EQ(readRest(reader), "first");
  EXPECT_EQ(takeMessage(reader.open("missing.txt")), openError("missing.txt", ENOENT));
  // The file was open when the failing open was called, so a failed open also gives up the earlier
  // stream.
  EXPECT_EQ(openDescriptorCount(), before);

  {
    CResourceReader scoped;
    ASSERT_OK(scoped.open(path("first.txt").c_str()));
    EXPECT_EQ(openDescriptorCount(), before + 1);
  }
  // Leaving the scope destroys the reader, and its descriptor goes with it.
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(CResourceReaderTest, UnopenedReaderFailsEveryOperation) {
  CResourceReader reader;
  EXPECT_FALSE(reader.hasStream());
  EXPECT_EQ(reader.getMemoryPointer(), nullptr);
  char byte = 0;
  u32 count = 1;
  u64 value = 0;
  bool known = true;
  // Every call returns its own error object, and each one is taken in the loop below.
  CError* errors[] = {reader.read(&byte, 1),         reader.readAvailable(&byte, count), reader.skip(1),
                      reader.checkRemaining(1, known), reader.getPosition(value),     reader.setPosition(0),
                      reader.getSize(value)};
  for (CError* error : errors)
    EXPECT_EQ(takeMessage(error), "Resource reader used before it was opened.");
  EXPECT_FALSE(known);
}

} // namespace
} // namespace kel

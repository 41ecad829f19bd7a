/*
 * Checks a reader over a fixed block of bytes: exact reads, skips, absolute positioning, clamped
 * reads and in-place access. Table-driven tests give each row a fresh reader, move it to a start,
 * run one operation and compare the message and the position afterwards. Success is a null CError
 * pointer, which takeMessage turns into an empty string, so one comparison covers both outcomes.
 * The last test uses a stream with an invented size to check the limit on 32-bit positions and
 * sizes.
 */
#include "Core/IO/CMemoryReader.h"

#include "Support/CStreamTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_streams::takeLines;
using testing_streams::takeMessage;

// Byte i holds the value i, so a byte read back tells which offset it came from; values would
// repeat only past 256 bytes.
std::vector<u8> counting(std::size_t n) {
  std::vector<u8> bytes(n);
  std::iota(bytes.begin(), bytes.end(), u8{0});
  return bytes;
}

TEST(CMemoryReaderTest, PrematureEndGivesMessageThenTraceLines) {
  const std::vector<u8> bytes = counting(12);
  CMemoryReader reader(bytes.data(), 12);
  // Two bytes remain at position 10 while a u32 needs four: 10 + 4 = 14 overruns the 12-byte
  // block.
  ASSERT_EQ(reader.setPosition(10), nullptr);
  u32 value = 0;
  // After the message, the trace runs from the inside out: first the memory reader that found the
  // shortage, then the typed reader that called it.
  const std::vector<std::string> lines = takeLines(reader.readLE(value));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Premature end of memory resource while reading (pos 10, count 4, size 12).");
  EXPECT_TRUE(lines[1].starts_with("Sources/Core/IO/CMemoryReader( ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" )")) << lines[1];
  // The typed reader is inline in the stream header and names it.
  EXPECT_TRUE(lines[2].starts_with("Sources/Core/IO/CInputStream( ")) << lines[2];
  EXPECT_EQ(reader.position(), 10);
  EXPECT_EQ(value, 0u);
}

TEST(CMemoryReaderTest, ReadIsExactAndKeepsThePositionOnFailure) {
  struct Case {
    i32 start;
    u32 count;
    const char* message; // "" for success
  };
  const Case cases[] = {
      {0, 0, ""},
      {0, 12, ""},
      {5, 7, ""},
      {12, 0, ""},
      {5, 8, "Premature end of memory resource while reading (pos 5, count 8, size 12)."},
      {12, 1, "Premature end of memory resource while reading (pos 12, count 1, size 12)."},
      // Counts that would overflow a signed "position + count" must still fail.
      {5, 0x7FFFFFFFu, "Premature end of memory resource while reading (pos 5, count 2147483647, size 12)."},
      {5, 0x80000000u, "Premature end of memory resource while reading (pos 5, count 2147483648, size 12)."},
      {1, 0xFFFFFFFFu, "Premature end of memory resource while reading (pos 1, count 4294967295, size 12)."},
  };
  const std::vector<u8> bytes = counting(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.count));
    CMemoryReader reader(bytes.data(), 12);
    ASSERT_EQ(reader.setPosition(c.start), nullptr);
    // A failing read must not touch the buffer, however large the count.
    std::vector<u8> out(13, 0xEE);
    const std::string message = takeMessage(reader.read(out.data(), c.count));
    EXPECT_EQ(message, c.message);
    if (message.empty()) {
      EXPECT_EQ(reader.position(), c.start + static_cast<i32>(c.count));
      for (u32 i = 0; i < c.count; ++i)
        EXPECT_EQ(out[i], bytes[c.start + i]);
      // The buffer has 13 bytes, one more than the largest successful count, so this index is
      // valid even after a full 12-byte read and shows that nothing was written past the count.
      EXPECT_EQ(out[c.count], 0xEE);
    } else {
      EXPECT_EQ(reader.position(), c.start);
      EXPECT_EQ(out[0], 0xEE);
    }
  }
}

TEST(CMemoryReaderTest, SkipMovesForwardOnlyWithinTheBlock) {
  struct Case {
    i32 start;
    i32 count;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, ""},
      {3, 9, ""},
      {3, 10, "Premature end of memory resource while skipping (pos 3, count 10, size 12)."},
      {3, std::numeric_limits<i32>::max(),
       "Premature end of memory resource while skipping (pos 3, count 2147483647, size 12)."},
      // A negative count would move backwards over bytes already read.
      {3, -1, "Premature end of memory resource while skipping (pos 3, count -1, size 12)."},
      {3, std::numeric_limits<i32>::min(),
       "Premature end of memory resource while skipping (pos 3, count -2147483648, size 12)."},
  };
  const std::vector<u8> bytes = counting(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.count));
    CMemoryReader reader(bytes.data(), 12);
    ASSERT_EQ(reader.setPosition(c.start), nullptr);
    EXPECT_EQ(takeMessage(reader.skip(c.count)), c.message);
    // Only the chosen branch is evaluated, so the sum is never formed for failing rows, where 3 +
    // 2147483647 would overflow a signed i32.
    EXPECT_EQ(reader.position(), std::string(c.message).empty() ? c.start + c.count : c.start);
  }
}

TEST(CMemoryReaderTest, SetPositionAcceptsZeroToSize) {
  struct Case {
    // Must stay 64 bits wide: cut to 32 bits, 0x100000000 would become 0, a valid position, and
    // its row would test nothing.
    i64 position;
    const char* message;
  };
  const Case cases[] = {
      {0, ""},
      {12, ""},
      {13, "Positioning beyond memory resource end (newpos 13, size 12)."},
      {-1, "Positioning beyond memory resource end (newpos -1, size 12)."},
      {0x100000000LL, "Positioning beyond memory resource end (newpos 4294967296, size 12)."},
  };
  const std::vector<u8> bytes = counting(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    CMemoryReader reader(bytes.data(), 12);
    // Starting at 7, which no row asks for, makes a refused move distinguishable from one that
    // reset to 0 or clamped to 12.
    ASSERT_EQ(reader.setPosition(7), nullptr);
    EXPECT_EQ(takeMessage(reader.setPosition(c.position)), c.message);
    u64 position = 0;
    ASSERT_EQ(reader.getPosition(position), nullptr);
    EXPECT_EQ(position, std::string(c.message).empty() ? static_cast<u64>(c.position) : 7u);
    u64 size = 0;
    ASSERT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(size, 12u);
  }
}

// The count is both input and output: the bytes wanted on entry, the bytes delivered on return.
// The first call takes 5 of 12, so the huge second request yields the remaining 7, with values 5
// to 11. At the end the call still succeeds and reports 0 bytes.
TEST(CMemoryReaderTest, ReadAvailableClampsToWhatRemains) {
  const std::vector<u8> bytes = counting(12);
  CMemoryReader reader(bytes.data(), 12);
  u8 out[16] = {};
  u32 count = 5;
  ASSERT_EQ(reader.readAvailable(out, count), nullptr);
  EXPECT_EQ(count, 5u);
  count = 0xFFFFFFFFu;
  ASSERT_EQ(reader.readAvailable(out, count), nullptr);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[6], 11);
  count = 4;
  ASSERT_EQ(reader.readAvailable(out, count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(reader.position(), 12);
}

// The static reader returns a pointer to its current position, not to the start of the block, and
// null once no bytes remain. The plain reader returns null even with all its bytes unread, so
// callers need a path that copies.
TEST(CMemoryReaderTest, OnlyTheStaticReaderOffersItsBytesInPlace) {
  const std::vector<u8> bytes = counting(4);
  CMemoryReader plain(bytes.data(), 4);
  EXPECT_EQ(plain.getMemoryPointer(), nullptr);

  CMemoryReaderStatic reader(bytes.data(), 4);
  EXPECT_EQ(reader.getMemoryPointer(), bytes.data());
  ASSERT_EQ(reader.skip(3), nullptr);
  EXPECT_EQ(reader.getMemoryPointer(), bytes.data() + 3);
  ASSERT_EQ(reader.skip(1), nullptr);
  EXPECT_EQ(reader.getMemoryPointer(), nullptr);
}

// With 4 bytes left, a request for 4 or 0 gives the current address, while 5 gives null instead of
// a shorter view. The 2^40 request would turn into 0 if narrowed to 32 bits and would then wrongly
// succeed.
TEST(CMemoryReaderTest, PeekShowsTheBytesThatRemainWithoutMoving) {
  const std::vector<u8> bytes = counting(6);
  CMemoryReader reader(bytes.data(), 6);
  ASSERT_EQ(reader.skip(2), nullptr);
  EXPECT_EQ(reader.peek(4), bytes.data() + 2);
  EXPECT_EQ(reader.peek(0), bytes.data() + 2);
  EXPECT_EQ(reader.peek(5), nullptr);
  EXPECT_EQ(reader.peek(u64{1} << 40), nullptr);
  EXPECT_EQ(reader.position(), 2);
}

TEST(CMemoryReaderTest, EmptyAndNegativeSizedBlocksHoldNothing) {
  const u8 byte = 1;
  // The size of -5 is stored as 0, which is also what the error message reports.
  CMemoryReader negative(&byte, -5);
  EXPECT_EQ(negative.size(), 0);
  u8 out = 0;
  EXPECT_EQ(takeMessage(negative.read(&out, 1)),
            "Premature end of memory resource while reading (pos 0, count 1, size 0).");
  CMemoryReaderStatic empty(nullptr, 0);
  EXPECT_EQ(empty.getMemoryPointer(), nullptr);
  // A null destination is accepted when the count is zero.
  EXPECT_EQ(empty.read(nullptr, 0), nullptr);
}

// A stream whose size is whatever the test says, to reach the 2 GB limits.
class CSizedStream : public CPosStream {
public:
  explicit CSizedStream(u64 value) : value_(value) {}
  CError* getPosition(u64& position) override {
    position = value_;
    return nullptr;
  }
  CError* setPosition(i64) override { return nullptr; }
  CError* getSize(u64& size) override {
    size = value_;
    return nullptr;
  }

private:
  // Reported as both position and size, so each row exercises both limits with one number.
  u64 value_ = 0;
};

TEST(CPosStreamTest, IntegerPositionAndSizeStopBelowTwoGigabytes) {
  struct Case {
    u64 value;
    bool fits;
  };
  // 0x7FFFFFFF, the largest i32, is the last value accepted. 0x100000000 has 32 zero low bits, so
  // a check made after narrowing would see 0 and let it through.
  const Case cases[] = {{0, true}, {0x7FFFFFFF, true}, {0x80000000u, false}, {0xFFFFFFFFu, false},
                        {0x100000000ull, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CSizedStream stream(c.value);
    // 77 matches no row, so finding it afterwards proves that a refused call left its output
    // alone.
    u32 size = 77;
    u32 position = 77;
    const std::string sizeMessage = takeMessage(stream.getSizeInt(size));
    const std::string positionMessage = takeMessage(stream.getPositionInt(position));
    if (c.fits) {
      EXPECT_EQ(sizeMessage, "");
      EXPECT_EQ(positionMessage, "");
      EXPECT_EQ(size, c.value);
      EXPECT_EQ(position, c.value);
    } else {
      EXPECT_EQ(sizeMessage, "The size of the stream is above allowed 2 GB.");
      EXPECT_EQ(positionMessage, "The size of the stream is above allowed 2 GB.");
      EXPECT_EQ(size, 77u);
      EXPECT_EQ(position, 77u);
    }
  }
}

} // namespace
} // namespace kel

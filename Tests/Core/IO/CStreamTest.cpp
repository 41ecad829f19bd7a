// Stored layouts of CInputStream / COutputStream: numbers, strings and blocks
// written into a CWriteSeqBuffer and read back through a CMemoryReader.

#include "Core/CByteBuffer.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/COutputStream.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include "Support/CStreamTestSupport.h"
#include "Support/CStringCodesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_streams::CHiddenSizeInput;
using testing_streams::CRecordingOutput;
using testing_streams::takeLines;
using testing_streams::takeMessage;
using testing_strings::codesOf;
using testing_strings::wideString;

// Copies out everything written so far, so the bytes can be compared and then read back from
// memory that the test owns.
std::vector<u8> contents(CWriteSeqBuffer& buffer) {
  std::vector<u8> bytes(static_cast<std::size_t>(buffer.getSize()));
  buffer.copyTo(bytes.data());
  return bytes;
}

// Puts a 4-byte little-endian count before the tail. The count need not match the tail's length,
// which lets tests build damaged data: a count of 10 becomes 0A 00 00 00 whatever follows.
std::vector<u8> withCount(u32 count, const std::vector<u8>& tail) {
  std::vector<u8> bytes = {static_cast<u8>(count), static_cast<u8>(count >> 8), static_cast<u8>(count >> 16),
                           static_cast<u8>(count >> 24)};
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Writes value, compares the bytes with the expected layout, reads it back.
template <class T>
void expectNumberRoundTrip(T value, bool bigEndian, const std::vector<u8>& expected) {
  SCOPED_TRACE(std::string(bigEndian ? "BE " : "LE ") + std::to_string(sizeof(T)) + " bytes");
  // One-byte types have no byte order, so they go through the LE calls and bigEndian has no
  // effect. The if constexpr branches keep the BE calls from being instantiated for them.
  constexpr bool kHasBigEndian = sizeof(T) > 1;
  CWriteSeqBuffer buffer;
  if constexpr (kHasBigEndian) {
    // A failed ASSERT leaves only this helper, so the calling test still goes on with its next
    // value.
    ASSERT_EQ(bigEndian ? buffer.writeBE(value) : buffer.writeLE(value), nullptr);
  } else {
    ASSERT_EQ(buffer.writeLE(value), nullptr);
  }
  const std::vector<u8> bytes = contents(buffer);
  // Comparing the raw bytes matters as much as reading back, because a writer and reader with the
  // same wrong order would still agree with each other.
  EXPECT_EQ(bytes, expected);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  T back{};
  if constexpr (kHasBigEndian) {
    ASSERT_EQ(bigEndian ? reader.readBE(back) : reader.readLE(back), nullptr);
  } else {
    ASSERT_EQ(reader.readLE(back), nullptr);
  }
  EXPECT_EQ(back, value);
  EXPECT_EQ(reader.position(), static_cast<i32>(sizeof(T)));
}

TEST(CStreamTest, NumbersUseTheirByteOrder) {
  // Negative numbers are stored as two's complement, so -2 in 16 bits is 0xFFFE and goes out as FE
  // FF. Doubles are stored as their IEEE bits: -2.5 is 0xC004000000000000, whose last two
  // little-endian bytes are 04 C0.
  expectNumberRoundTrip<u8>(0xAB, false, {0xAB});
  expectNumberRoundTrip<u16>(0x1234, false, {0x34, 0x12});
  expectNumberRoundTrip<i16>(-2, false, {0xFE, 0xFF});
  expectNumberRoundTrip<u16>(0x1234, true, {0x12, 0x34});
  expectNumberRoundTrip<i16>(-32768, true, {0x80, 0x00});
  expectNumberRoundTrip<u32>(0x11223344, false, {0x44, 0x33, 0x22, 0x11});
  expectNumberRoundTrip<i32>(-2, false, {0xFE, 0xFF, 0xFF, 0xFF});
  expectNumberRoundTrip<u32>(0x11223344, true, {0x11, 0x22, 0x33, 0x44});
  expectNumberRoundTrip<i32>(std::numeric_limits<i32>::min(), true, {0x80, 0, 0, 0});
  expectNumberRoundTrip<u64>(0x0102030405060708ull, false, {8, 7, 6, 5, 4, 3, 2, 1});
  expectNumberRoundTrip<i64>(-1, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  expectNumberRoundTrip<f64>(1.0, false, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  expectNumberRoundTrip<f64>(-2.5, false, {0, 0, 0, 0, 0, 0, 0x04, 0xC0});
  expectNumberRoundTrip<f32>(1.0f, false, {0, 0, 0x80, 0x3F});
  // A four-character code is a u32 whose little-endian bytes read as its characters.
  expectNumberRoundTrip<u32>('a' | ('p' << 8) | ('r' << 16) | ('s' << 24), false, {'a', 'p', 'r', 's'});
}

TEST(CStreamTest, DoubleKeepsNaNPayloadAndSignedZero) {
  const f64 values[] = {-0.0, std::numeric_limits<f64>::infinity(), std::numeric_limits<f64>::denorm_min(),
                        std::numeric_limits<f64>::quiet_NaN()};
  for (f64 value : values) {
    CWriteSeqBuffer buffer;
    ASSERT_EQ(buffer.writeLE(value), nullptr);
    const std::vector<u8> bytes = contents(buffer);
    CMemoryReader reader(bytes.data(), 8);
    f64 back = 0;
    ASSERT_EQ(reader.readLE(back), nullptr);
    // Bits are compared instead of values, since a NaN is not equal to itself and -0.0 equals 0.0,
    // so a plain comparison would fail for the one and miss a lost sign for the other.
    EXPECT_EQ(std::bit_cast<u64>(back), std::bit_cast<u64>(value));
  }
}

TEST(CStreamTest, ExtendedFloatReadsAiffSampleRates) {
  struct Case {
    std::vector<u8> bytes;
    f64 expected;
  };
  const f64 inf = std::numeric_limits<f64>::infinity();
  // The ten bytes are a sign bit, a 15-bit exponent biased by 16383 and a 64-bit mantissa with its
  // leading 1 stored. For 44100 the exponent is 0x400E, or 15, and the mantissa starts with
  // 0xAC44, which is 44100 itself. For 0.75, 0x3FFE gives -1 and 0xC0 gives 1.5, so 1.5 / 2.
  // Exponent 0x7FFF reads as infinity with the sign kept, whatever the mantissa holds.
  const Case cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
      {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -1.0},
      {{0x3F, 0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 0.75},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
      {{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, inf},
      {{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, inf},
      {{0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -inf},
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CMemoryReader reader(c.bytes.data(), 10);
    // A value that no case expects, so the 0.0 case passes only if the reader really stores its
    // result.
    f64 value = 123.0;
    ASSERT_EQ(reader.readExtended80BE(value), nullptr);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(reader.position(), 10);
  }
}

TEST(CStreamTest, ExtendedFloatRoundTrips) {
  const f64 values[] = {44100.0, 96000.0, 0.0, 1.0, -1.0, 0.1, -123456.789, 1e300, 1e-300,
                        std::numeric_limits<f64>::denorm_min(), std::numeric_limits<f64>::infinity(),
                        -std::numeric_limits<f64>::infinity()};
  // Exact equality is right here: the 64-bit mantissa holds all 53 bits of a double, and the wider
  // exponent range covers even the smallest denormal.
  for (f64 value : values) {
    SCOPED_TRACE(value);
    CWriteSeqBuffer buffer;
    ASSERT_EQ(buffer.writeExtended80BE(value), nullptr);
    const std::vector<u8> bytes = contents(buffer);
    ASSERT_EQ(bytes.size(), 10u);
    CMemoryReader reader(bytes.data(), 10);
    f64 back = 0;
    ASSERT_EQ(reader.readExtended80BE(back), nullptr);
    EXPECT_EQ(back, value);
  }
  // Fixes the written bytes for one known value, because the round trips above would also pass if
  // writer and reader shared a mistake.
  CWriteSeqBuffer buffer;
  ASSERT_EQ(buffer.writeExtended80BE(44100.0), nullptr);
  EXPECT_EQ(contents(buffer), (std::vector<u8>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
}

TEST(CStreamTest, StringsAreCountedUTF8) {
  struct Case {
    const char* name;
    CString text;
    std::vector<u8> utf8;      // the stored bytes after the count
    std::vector<u32> readBack; // the characters read back
    bool wide;
  };
  // The text is stored up to its first NUL, and characters that UTF-8 cannot encode are left out
  // without an error. The width read back depends on the characters and not on the string that was
  // written: {'h', 0xFF} was wide but returns as 8-bit, while 0x141 needs a wide string. The byte
  // 0xE9 turns into C3 A9, as 0xE9 >> 6 is 3 and its low six bits are 0x29.
  const Case cases[] = {
      {"empty", CString(), {}, {}, false},
      {"ascii", CString("abc"), {'a', 'b', 'c'}, {'a', 'b', 'c'}, false},
      {"latin-1", CString("\xE9"), {0xC3, 0xA9}, {0xE9}, false},
      {"wide but 8-bit content", wideString({'h', 0xFF}), {'h', 0xC3, 0xBF}, {'h', 0xFF}, false},
      {"two-byte", wideString({0x141}), {0xC5, 0x81}, {0x141}, true},
      {"three-byte", wideString({0x20AC, 0xFFFF}), {0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF}, {0x20AC, 0xFFFF}, true},
      {"four-byte", wideString({0x10000, 0x10FFFF}), {0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF},
       {0x10000, 0x10FFFF}, true},
      {"surrogate and too large dropped", wideString({'a', 0xD800, 0xDFFF, 'b', 0x110000, 'c'}), {'a', 'b', 'c'},
       {'a', 'b', 'c'}, false},
      {"8-bit NUL inside", CString("ab\0cd", 5), {'a', 'b'}, {'a', 'b'}, false},
      {"32-bit NUL inside", wideString({0x20AC, 0, 'x'}), {0xE2, 0x82, 0xAC}, {0x20AC}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWriteSeqBuffer buffer;
    ASSERT_EQ(buffer.writeString(c.text), nullptr);
    const std::vector<u8> bytes = contents(buffer);
    // The stored count is in UTF-8 bytes, not in characters: the two characters of the four-byte
    // case give a count of 8.
    EXPECT_EQ(bytes, withCount(static_cast<u32>(c.utf8.size()), c.utf8));

    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    // The target begins with other text in wide form, so a read has to replace both the characters
    // and the width.
    CString back = wideString({'o', 'l', 'd', 0x20AC});
    ASSERT_EQ(reader.readString(back), nullptr);
    EXPECT_EQ(codesOf(back), c.readBack);
    EXPECT_EQ(back.isWide(), c.wide);
    EXPECT_EQ(reader.position(), static_cast<i32>(bytes.size()));
  }
}

TEST(CStreamTest, StringLengthLimitIs61440Bytes) {
  // The limit applies to reading only; writing accepts both lengths. That means a string can be
  // written that readString will then refuse.
  for (const u32 length : {61440u, 61441u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    CWriteSeqBuffer buffer;
    ASSERT_EQ(buffer.writeString(CString(text.c_str())), nullptr);
    const std::vector<u8> bytes = contents(buffer);
    ASSERT_EQ(bytes.size(), length + 4u);

    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    CString back = "old";
    const std::string message = takeMessage(reader.readString(back));
    if (length == 61440) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(back.toStdString(), text);
    } else {
      EXPECT_EQ(message, "String length 61441 too long in readString().");
      // A refused string leaves the target empty instead of keeping "old", so callers cannot count
      // on the earlier text after an error.
      EXPECT_TRUE(back.isEmpty());
      EXPECT_EQ(reader.position(), 4); // no text byte read
    }
  }
}

TEST(CStreamTest, StoredStringCountsOfZeroOrNegativeGiveEmptyText) {
  // The count is taken as signed here: 0x80000000 is the lowest i32 and 0xFFFFFFFF is -1. Both act
  // like 0, so no error is raised, just the four count bytes are consumed and the "zz" behind them
  // stays unread.
  for (const u32 count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    const std::vector<u8> bytes = withCount(count, {'z', 'z'});
    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    CString back = "old";
    ASSERT_EQ(reader.readString(back), nullptr);
    EXPECT_TRUE(back.isEmpty());
    EXPECT_FALSE(back.isWide());
    EXPECT_EQ(reader.position(), 4);
  }
}

TEST(CStreamTest, StringLongerThanTheRestFailsBeforeReading) {
  // The count promises ten bytes where three follow, so the whole resource is 4 + 3 = 7 bytes
  // long.
  const std::vector<u8> bytes = withCount(10, {'a', 'b', 'c'});
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  CString back = "old";
  const std::vector<std::string> lines = takeLines(reader.readString(back));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Premature end of memory resource while reading (pos 4, count 10, size 7).");
  EXPECT_TRUE(back.isEmpty());
  // The remaining size is checked before any text is read, so the position stays right behind the
  // count.
  EXPECT_EQ(reader.position(), 4);

  // A stream that cannot tell its size meets its own end of data.
  CHiddenSizeInput hidden(bytes);
  EXPECT_EQ(takeMessage(hidden.readString(back)), "End of hidden stream (wanted 10).");
}

TEST(CStreamTest, BlocksRoundTrip) {
  // Zero covers an empty block, and 100000 is larger than the 65536 bytes that a stream of unknown
  // size is asked for in one read, so that block takes several steps.
  for (const u32 size : {0u, 1u, 64u, 65u, 5000u, 100000u}) {
    SCOPED_TRACE(size);
    CByteBuffer block;
    block.allocate(size);
    // Neighbouring bytes differ (1, 8, 15, ...), so a piece put at a slightly wrong offset shows
    // up in the comparison.
    for (u32 i = 0; i < size; ++i)
      block.data()[i] = static_cast<u8>(i * 7 + 1);
    CWriteSeqBuffer buffer;
    ASSERT_EQ(buffer.writeBlock(block), nullptr);
    // A marker behind the block shows that reading stops exactly at the block's end. It accounts
    // for two of the six extra bytes below; the other four are the count.
    ASSERT_EQ(buffer.writeLE(u16{0xBEEF}), nullptr);
    const std::vector<u8> bytes = contents(buffer);
    ASSERT_EQ(bytes.size(), size + 6u);

    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    CByteBuffer back;
    ASSERT_EQ(reader.readBlock(back), nullptr);
    ASSERT_EQ(back.size(), size);
    EXPECT_EQ(std::vector<u8>(back.data(), back.data() + size), std::vector<u8>(block.data(), block.data() + size));
    u16 tail = 0;
    ASSERT_EQ(reader.readLE(tail), nullptr);
    EXPECT_EQ(tail, 0xBEEF);

    CMemoryReader skipper(bytes.data(), static_cast<i32>(bytes.size()));
    ASSERT_EQ(skipper.skipBlock(), nullptr);
    // Skipping passes over the count and the data but not the marker, hence size + 4.
    EXPECT_EQ(skipper.position(), static_cast<i32>(size + 4));

    // Read in steps by a stream that cannot vouch for the count.
    CHiddenSizeInput hidden(bytes);
    ASSERT_EQ(hidden.readBlock(back), nullptr);
    EXPECT_EQ(std::vector<u8>(back.data(), back.data() + size), std::vector<u8>(block.data(), block.data() + size));
  }
}

TEST(CStreamTest, BlockCountBeyondTheDataFailsAndKeepsTheOldBlock) {
  struct Case {
    u32 count;
    const char* memoryMessage;
  };
  // Ten bytes follow the count, so 11 is the smallest count that fails. Unlike a string count, a
  // block count is unsigned: 0x80000000 is reported as 2147483648 and is an error, not an empty
  // block.
  const Case cases[] = {
      {11, "Premature end of memory resource while reading (pos 4, count 11, size 14)."},
      {0x7FFFFFFF, "Premature end of memory resource while reading (pos 4, count 2147483647, size 14)."},
      {0x80000000u, "Premature end of memory resource while reading (pos 4, count 2147483648, size 14)."},
      {0xFFFFFFFFu, "Premature end of memory resource while reading (pos 4, count 4294967295, size 14)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<u8> bytes = withCount(c.count, std::vector<u8>(10, 0x55));
    // The target holds a recognisable block beforehand. A failed readBlock must leave its size and
    // contents as they were, which differs from readString, where the target is emptied.
    CByteBuffer old;
    old.allocate(3);
    old.data()[0] = 9;

    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    EXPECT_EQ(takeMessage(reader.readBlock(old)), c.memoryMessage);
    EXPECT_EQ(reader.position(), 4);
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old.data()[0], 9);

    // Without a known size the block grows only as bytes arrive.
    CHiddenSizeInput hidden(bytes);
    // The first request is the count or 65536, whichever is smaller: a count of 11 asks for 11
    // bytes, 0x7FFFFFFF for 65536. So a wrong count cannot cause one huge read.
    EXPECT_EQ(takeMessage(hidden.readBlock(old)), "End of hidden stream (wanted " +
                                                      std::to_string(std::min<u32>(c.count, 65536)) + ").");
    EXPECT_LE(hidden.largestRead, 65536u);
    EXPECT_EQ(old.size(), 3u);

    CMemoryReader skipper(bytes.data(), static_cast<i32>(bytes.size()));
    // Only the start of the message is compared, so the count that skipBlock reports is left open
    // here.
    EXPECT_TRUE(takeMessage(skipper.skipBlock()).starts_with("Premature end of memory resource while skipping (pos 4"));
  }
}

TEST(CStreamTest, FixedStringStopsAtTheFirstNul) {
  const std::vector<u8> bytes = {'a', 'b', 0, 'c', 0xE9, 'x', 'y'};
  CMemoryReader reader(bytes.data(), 7);
  CString text;
  ASSERT_EQ(reader.readFixedString(4, text), nullptr);
  EXPECT_EQ(text.toStdString(), "ab");
  // All four bytes are consumed although the text ends at the NUL after two; the 'c' behind it is
  // dropped.
  EXPECT_EQ(reader.position(), 4);
  ASSERT_EQ(reader.readFixedString(2, text), nullptr);
  // Bytes of a fixed string are taken as characters one by one, without UTF-8 decoding, so 0xE9
  // stays a single 8-bit character.
  EXPECT_EQ(codesOf(text), (std::vector<u32>{0xE9, 'x'}));
  EXPECT_FALSE(text.isWide());
  EXPECT_EQ(takeMessage(reader.readFixedString(2, text)),
            "Premature end of memory resource while reading (pos 6, count 2, size 7).");
  // One byte is left where two are wanted. The failed read empties the text that the previous call
  // had stored.
  EXPECT_TRUE(text.isEmpty());

  CHiddenSizeInput hidden(bytes);
  ASSERT_EQ(hidden.readFixedString(7, text), nullptr);
  EXPECT_EQ(text.toStdString(), "ab");
  EXPECT_EQ(hidden.position, 7u);
}

TEST(CStreamTest, BaseSkipReadsInBoundedSteps) {
  std::vector<u8> bytes(100000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<u8>(i);
  struct Case {
    i32 count;
    const char* message;
    std::size_t position;
  };
  // Zero and negative counts do nothing and are no error. Skipping 100001 of 100000 bytes makes
  // three full steps of 32768, which reach 98304, and then asks for the remaining 1697 where only
  // 1696 are left. The steps already made are not undone, so the position stays at 98304.
  const Case cases[] = {
      {0, "", 0},
      {-5, "", 0},
      {40, "", 40},
      {70000, "", 70000},
      {100000, "", 100000},
      {100001, "End of hidden stream (wanted 1697).", 98304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CHiddenSizeInput stream(bytes);
    EXPECT_EQ(takeMessage(stream.skip(c.count)), c.message);
    EXPECT_EQ(stream.position, c.position);
    EXPECT_LE(stream.largestRead, 32768u);
  }
}

TEST(CStreamTest, BaseReadAvailableReadsTheWholeCount) {
  // The stream relies on the base version, which treats the count as an exact demand: two of three
  // bytes arrive, and the next request for two fails instead of delivering the one left.
  CHiddenSizeInput stream({1, 2, 3});
  u8 out[3] = {};
  u32 count = 2;
  ASSERT_EQ(stream.readAvailable(out, count), nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[1], 2);
  count = 2;
  EXPECT_EQ(takeMessage(stream.readAvailable(out, count)), "End of hidden stream (wanted 2).");
}

// Base writeChars gathers bytes in a 512-byte local buffer and writes it
// whenever the next character might not fit.
TEST(COutputStreamTest, BaseWriteCharsFlushesItsLocalBufferBeforeACharacterThatMightNotFit) {
  struct Case {
    const char* name;
    std::vector<u32> chars; // 8-bit cases use codes below 256
    bool wide;
    bool terminator;
    // The size of each write expected at the target, in order; this shows where the local buffer
    // was flushed, which the joined bytes alone cannot.
    std::vector<std::size_t> writes;
  };
  auto repeat = [](std::size_t n, u32 c) { return std::vector<u32>(n, c); };
  auto join = [](std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An 8-bit character asks for as many free bytes as it needs, so 600 characters of two bytes
  // give 512 + 512 + 176. In a wide string ASCII still fills the buffer, but other characters ask
  // for four free bytes whatever their real length: after 509 bytes the three-byte 0x20AC forces a
  // flush, after 508 it fits and makes 511. A dropped character makes the same check, so 510 bytes
  // go out before 'b' although the surrogate adds nothing.
  const Case cases[] = {
      {"empty", {}, false, false, {}},
      {"empty with terminator", {}, false, true, {1}},
      {"ascii exactly fills", repeat(512, 'a'), false, false, {512}},
      {"ascii one over", repeat(513, 'a'), false, false, {512, 1}},
      {"terminator after a full buffer", repeat(512, 'a'), false, true, {512, 1}},
      {"latin-1 pairs", repeat(600, 0xE9), false, false, {512, 512, 176}},
      {"two-byte char needs two free", join(repeat(511, 'a'), {0xE9}), false, false, {511, 2}},
      {"ascii fits the last byte", join(repeat(511, 'a'), {'b'}), false, true, {512, 1}},
      {"wide needs four free", join(repeat(509, 'a'), {0x20AC}), true, false, {509, 3}},
      {"wide fits with four free", join(repeat(508, 'a'), {0x20AC}), true, false, {511}},
      {"dropped char still checks room", join(repeat(510, 'a'), {0xD800, 'b'}), true, false, {510, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingOutput out;
    std::vector<u8> expected;
    if (c.wide) {
      std::vector<u32> chars = c.chars;
      // The writers receive only a pointer, so a closing zero has to mark where the characters
      // end.
      chars.push_back(0);
      ASSERT_EQ(out.writeChars32(chars.data(), c.terminator), nullptr);
      for (u32 ch : c.chars) {
        u8 tmp[4];
        // The encoder returns the number of bytes it put into tmp, and 0 for a character it drops,
        // so dropped characters add nothing to the expected text.
        expected.insert(expected.end(), tmp, tmp + encodeUTF8(ch, tmp));
      }
    } else {
      std::vector<u8> chars(c.chars.begin(), c.chars.end());
      chars.push_back(0);
      ASSERT_EQ(out.writeChars8(chars.data(), c.terminator), nullptr);
      for (u32 ch : c.chars) {
        u8 tmp[2];
        expected.insert(expected.end(), tmp, tmp + encodeUTF8Latin1(static_cast<u8>(ch), tmp));
      }
    }
    if (c.terminator)
      expected.push_back(0);
    EXPECT_EQ(out.sizes(), c.writes);
    EXPECT_EQ(out.all(), expected);
  }
}

TEST(COutputStreamTest, EncodersFollowUTF8Ranges) {
  struct Case {
    u32 code;
    std::vector<u8> bytes;
  };
  // The codes lie on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000. Surrogates from 0xD800 to 0xDFFF and codes above 0x10FFFF give a length of 0,
  // which is how callers learn that a character has no encoding.
  const Case cases[] = {
      {0x41, {0x41}},           {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},     {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}}, {0xD7FF, {0xED, 0x9F, 0xBF}},
      {0xD800, {}},             {0xDFFF, {}},
      {0xE000, {0xEE, 0x80, 0x80}}, {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}}, {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
      {0x110000, {}},           {0xFFFFFFFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    u8 out[4] = {};
    const u32 n = encodeUTF8(c.code, out);
    EXPECT_EQ(std::vector<u8>(out, out + n), c.bytes);
  }
  u8 out[2] = {};
  ASSERT_EQ(encodeUTF8Latin1(0xE9, out), 2u);
  EXPECT_EQ(out[0], 0xC3);
  EXPECT_EQ(out[1], 0xA9);
}

TEST(COutputStreamTest, TargetErrorsComeBackWithATraceLine) {
  CRecordingOutput out;
  // Calls are counted from 0 here: the first write succeeds and the second one fails, so the error
  // comes up in the middle of a string.
  out.failFromCall = 1;
  const std::vector<std::string> lines = takeLines(out.writeString("abc"));
  // The message is followed by at least two more lines, added on the error's way back to the
  // caller.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Disk full.");
  EXPECT_EQ(out.writes.size(), 1u); // the count went out, the text did not
}

} // namespace
} // namespace kel

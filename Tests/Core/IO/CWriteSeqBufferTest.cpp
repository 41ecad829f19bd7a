/*
 * Checks CWriteSeqBuffer, which collects bytes and encoded text in a chain of blocks, from two
 * sides. Some tests pin the block layout through blockCount, blockUsed, currentBlockSize and
 * freeBytes, since a block may end short when a character does not fit. The others compare the
 * contents with a plain vector by way of copyTo, writeTo and getBytes. The first two leave the
 * buffer as it was, while getBytes empties it, so it comes last.
 */
#include "Core/IO/CWriteSeqBuffer.h"

#include "Core/CByteBuffer.h"

#include "Support/CStreamTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_streams::CRecordingOutput;
using testing_streams::takeLines;

// The buffer's bytes, checking that copyTo writes no more than getSize() says.
std::vector<u8> checkedContents(const CWriteSeqBuffer& buffer) {
  // The extra byte at the end is the guard for the check below. It also means that data() points
  // at real memory when the buffer is empty.
  std::vector<u8> bytes(static_cast<std::size_t>(buffer.getSize()) + 1, 0xEE);
  buffer.copyTo(bytes.data());
  EXPECT_EQ(bytes.back(), 0xEE) << "copyTo wrote past getSize()";
  bytes.pop_back();
  return bytes;
}

std::vector<u32> usedSizes(const CWriteSeqBuffer& buffer) {
  std::vector<u32> used;
  for (i32 i = 0; i < buffer.blockCount(); ++i)
    used.push_back(buffer.blockUsed(i));
  return used;
}

// Single bytes show exactly when a block begins: a full block stays the current one with 0 bytes
// free until the next byte arrives. The first block holds 1024 bytes, the next five 2048 each, and
// the seventh is 32768.
TEST(CWriteSeqBufferTest, BlockSizesFollowTheGrowthRule) {
  CWriteSeqBuffer buffer;
  const u8 byte = 7;
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(buffer.write(&byte, 1), nullptr);
  EXPECT_EQ(buffer.blockCount(), 1);
  EXPECT_EQ(buffer.freeBytes(), 0u);

  ASSERT_EQ(buffer.write(&byte, 1), nullptr); // the 1025th byte begins a 2048-byte block
  EXPECT_EQ(buffer.blockCount(), 2);
  EXPECT_EQ(buffer.currentBlockSize(), 2048u);

  // Fill to 1024 + 5 * 2048 = 11264 bytes: six blocks, the last one full.
  for (int i = 1025; i < 11264; ++i)
    ASSERT_EQ(buffer.write(&byte, 1), nullptr);
  EXPECT_EQ(buffer.blockCount(), 6);
  EXPECT_EQ(buffer.currentBlockSize(), 2048u);
  EXPECT_EQ(buffer.freeBytes(), 0u);

  ASSERT_EQ(buffer.write(&byte, 1), nullptr); // the seventh block is a large one
  EXPECT_EQ(buffer.blockCount(), 7);
  EXPECT_EQ(buffer.currentBlockSize(), 32768u);
  EXPECT_EQ(buffer.getSize(), 11265);
  EXPECT_EQ(usedSizes(buffer), (std::vector<u32>{1024, 2048, 2048, 2048, 2048, 2048, 1}));

  buffer.clear();
  EXPECT_EQ(buffer.blockCount(), 1);
  EXPECT_EQ(buffer.freeBytes(), 1024u);
  EXPECT_EQ(buffer.getSize(), 0);
  ASSERT_EQ(buffer.write(&byte, 1), nullptr);
  EXPECT_EQ(checkedContents(buffer), (std::vector<u8>{7}));
}

TEST(CWriteSeqBufferTest, OneWriteNeverSpansMoreThanTwoBlocks) {
  struct Case {
    const char* name;
    std::vector<u32> writes;
    u32 lastBlockSize; // allocated size of the block begun last
  };
  // A write first fills the current block, and the rest goes into one new block that is at least
  // the usual size. 5000 bytes put 1024 into the first block and leave 3976, above 2048, so the
  // block is made to measure. Two writes of 1000 leave a rest of 976, which gets a 2048-byte
  // block. After six blocks the usual size is 32768, which 40000 exceeds.
  const Case cases[] = {
      {"5000 into empty", {5000}, 3976},
      {"rest below a small block", {1000, 1000}, 2048},
      {"rest exactly a small block", {1024 + 2048}, 2048},
      {"rest just above a small block", {1024 + 2049}, 2049},
      {"one large write, then another", {11264, 40000}, 40000},
      {"small write after six blocks", {1024, 2048, 2048, 2048, 2048, 2048, 1}, 32768},
      {"large write after six blocks", {1024, 2048, 2048, 2048, 2048, 2048, 40000}, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWriteSeqBuffer buffer;
    std::vector<u8> expected;
    // Counts on across the writes, wrapping at 256, so pieces stored in the wrong order show up.
    u8 next = 0;
    for (u32 n : c.writes) {
      std::vector<u8> bytes(n);
      for (u8& b : bytes)
        b = next++;
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      const i32 before = buffer.blockCount();
      ASSERT_EQ(buffer.write(bytes.data(), n), nullptr);
      EXPECT_LE(buffer.blockCount() - before, 1);
    }
    EXPECT_EQ(checkedContents(buffer), expected);
    EXPECT_EQ(buffer.getSize(), static_cast<i32>(expected.size()));
    EXPECT_EQ(buffer.currentBlockSize(), c.lastBlockSize);
  }
}

TEST(CWriteSeqBufferTest, CharacterStraddlingABlockEndLeavesAShortBlock) {
  CWriteSeqBuffer buffer;
  const std::vector<u8> head(1023, 'a');
  ASSERT_EQ(buffer.write(head.data(), 1023), nullptr);
  const u8 text[] = {0xE9, 'b', 0};
  ASSERT_EQ(buffer.writeChars8(text, true), nullptr);

  // The inline block keeps its free byte; the 'é' starts the next block.
  EXPECT_EQ(usedSizes(buffer), (std::vector<u32>{1023, 4}));
  std::vector<u8> expected = head;
  expected.insert(expected.end(), {0xC3, 0xA9, 'b', 0});
  // 1023 + 4: the byte left free in the first block is not part of the size, nor of the contents.
  EXPECT_EQ(buffer.getSize(), 1027);
  EXPECT_EQ(checkedContents(buffer), expected);

  CRecordingOutput target;
  ASSERT_EQ(buffer.writeTo(target), nullptr);
  EXPECT_EQ(target.sizes(), (std::vector<std::size_t>{1023, 4}));
  EXPECT_EQ(target.all(), expected);
  EXPECT_EQ(buffer.getSize(), 1027); // writeTo and copyTo leave the buffer as it was

  CByteBuffer bytes;
  buffer.getBytes(bytes);
  EXPECT_EQ(std::vector<u8>(bytes.data(), bytes.data() + bytes.size()), expected);
  EXPECT_EQ(buffer.getSize(), 0);
  EXPECT_EQ(buffer.blockCount(), 1);
  ASSERT_EQ(buffer.write("z", 1), nullptr);
  EXPECT_EQ(checkedContents(buffer), (std::vector<u8>{'z'}));
}

TEST(CWriteSeqBufferTest, WideCharactersNeedFourFreeBytesAndTheTerminatorAlwaysFits) {
  // The euro sign takes 3 bytes. From 1017 it ends at 1020, where 4 bytes are still free, so the
  // NUL fits and 1021 are used. From 1020 it just fits, but then 1 byte is free and the NUL opens
  // a block. From 1021 only 3 are free, so both go into the new block.
  struct Case {
    u32 prefill;
    std::vector<u32> used;
  };
  // Before every character, the NUL included, fewer than four free bytes begin
  // a new block; a NUL read after a passed check always fits.
  const Case cases[] = {{1017, {1021}}, {1020, {1023, 1}}, {1021, {1021, 4}}, {1024, {1024, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefill);
    CWriteSeqBuffer buffer;
    const std::vector<u8> head(c.prefill, 'a');
    ASSERT_EQ(buffer.write(head.data(), c.prefill), nullptr);
    const u32 text[] = {0x20AC, 0};
    ASSERT_EQ(buffer.writeChars32(text, true), nullptr);
    EXPECT_EQ(usedSizes(buffer), c.used);
    std::vector<u8> expected = head;
    expected.insert(expected.end(), {0xE2, 0x82, 0xAC, 0});
    EXPECT_EQ(checkedContents(buffer), expected);
  }
}

TEST(CWriteSeqBufferTest, EmptyBufferGivesNothing) {
  CWriteSeqBuffer buffer;
  CByteBuffer bytes;
  // Given a size first, so that the check below proves getBytes resets it to 0 when there is
  // nothing to hand over.
  bytes.allocate(5);
  buffer.getBytes(bytes);
  EXPECT_EQ(bytes.size(), 0u);
  CRecordingOutput target;
  ASSERT_EQ(buffer.writeTo(target), nullptr);
  EXPECT_TRUE(target.writes.empty());
  ASSERT_EQ(buffer.writeChars8(nullptr, false), nullptr);
  EXPECT_EQ(buffer.getSize(), 0);
}

TEST(CWriteSeqBufferTest, WriteToStopsAtTheFirstFailingBlock) {
  CWriteSeqBuffer buffer;
  const std::vector<u8> bytes(5000, 1);
  ASSERT_EQ(buffer.write(bytes.data(), 5000), nullptr);
  ASSERT_EQ(buffer.write(bytes.data(), 5000), nullptr);
  ASSERT_EQ(buffer.blockCount(), 3);

  // The two writes fill blocks of 1024, 3976 and 5000 bytes. Calls count from 0, so the first
  // block gets through and the second fails; the third is never offered, and the buffer keeps its
  // 10000 bytes.
  CRecordingOutput target;
  target.failFromCall = 1;
  const std::vector<std::string> lines = takeLines(buffer.writeTo(target));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Disk full.");
  EXPECT_TRUE(lines[2].starts_with("Sources/Core/IO/CWriteSeqBuffer( ")) << lines[2];
  EXPECT_EQ(target.writes.size(), 1u);
  EXPECT_EQ(buffer.getSize(), 10000);
}

// Random mixes of writes and text against a plain byte vector.
TEST(CWriteSeqBufferTest, MatchesANaiveBufferOverRandomWrites) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CWriteSeqBuffer buffer;
    std::vector<u8> expected;
    const int steps = 1 + static_cast<int>(random() % 60);
    for (int s = 0; s < steps; ++s) {
      const u32 kind = random() % 3;
      if (kind == 0) {
        // About every fourth raw write may be far larger than a standard block; a length of 0 can
        // come up as well.
        std::vector<u8> bytes(random() % (random() % 4 == 0 ? 50000 : 700));
        for (u8& b : bytes)
          b = static_cast<u8>(random());
        ASSERT_EQ(buffer.write(bytes.data(), static_cast<u32>(bytes.size())), nullptr);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
      } else if (kind == 1) {
        std::vector<u8> chars(random() % 900);
        // Values run from 1 to 255, because a zero would end the text early.
        for (u8& c : chars)
          c = static_cast<u8>(1 + random() % 255);
        chars.push_back(0);
        const bool terminator = random() % 2 == 0;
        ASSERT_EQ(buffer.writeChars8(chars.data(), terminator), nullptr);
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
          u8 tmp[2];
          // The encoder fills tmp and returns the byte count while the arguments are evaluated, so
          // tmp is ready when insert copies from it.
          expected.insert(expected.end(), tmp, tmp + encodeUTF8Latin1(chars[i], tmp));
        }
        if (terminator)
          expected.push_back(0);
      } else {
        std::vector<u32> chars(random() % 600);
        for (u32& c : chars)
          c = 1 + random() % 0x110400; // includes surrogates and values past U+10FFFF
        chars.push_back(0);
        const bool terminator = random() % 2 == 0;
        ASSERT_EQ(buffer.writeChars32(chars.data(), terminator), nullptr);
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
          u8 tmp[4];
          expected.insert(expected.end(), tmp, tmp + encodeUTF8(chars[i], tmp));
        }
        if (terminator)
          expected.push_back(0);
      }
      ASSERT_EQ(buffer.getSize(), static_cast<i32>(expected.size()));
    }
    EXPECT_EQ(checkedContents(buffer), expected);
    CRecordingOutput target;
    ASSERT_EQ(buffer.writeTo(target), nullptr);
    EXPECT_EQ(target.all(), expected);
    // Each block goes out as one write, except that an empty last block is skipped. A round of
    // nothing but empty writes has one unused block and so no write.
    EXPECT_EQ(target.writes.size(), static_cast<std::size_t>(buffer.blockCount()) -
                                        (buffer.blockUsed(buffer.blockCount() - 1) == 0 ? 1 : 0));
    CByteBuffer bytes;
    buffer.getBytes(bytes);
    EXPECT_EQ(std::vector<u8>(bytes.data(), bytes.data() + bytes.size()), expected);
  }
}

} // namespace
} // namespace kel

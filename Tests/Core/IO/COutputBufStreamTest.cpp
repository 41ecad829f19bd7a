/*
 * Checks an output stream that collects writes in a 32768-byte buffer before handing them to a
 * target. The recording target keeps each write it receives as a separate entry, so the tests can
 * compare the sizes of the pieces as well as the joined bytes. A stream is opened on a target,
 * written to, then flushed explicitly or by its destructor; opening another target requires an
 * empty buffer. Errors come back from the calls, except in the destructor, which logs them.
 */
#include "Core/IO/COutputBufStream.h"

#include "Support/CLogTestSupport.h"
#include "Support/CStreamTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_streams::CRecordingOutput;
using testing_streams::takeLines;
using testing_streams::takeMessage;

// Neighbouring bytes differ and the sequence repeats only every 256 bytes, so most shifts or
// losses show up in a comparison.
std::vector<u8> pattern(std::size_t n, u8 seed) {
  std::vector<u8> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<u8>(i * 31 + seed);
  return bytes;
}

TEST(COutputBufStreamTest, LargeWriteFillsTheBufferThenPassesTheRestStraightThrough) {
  CRecordingOutput target;
  const std::vector<u8> bytes = pattern(100000, 3);
  {
    COutputBufStream stream;
    ASSERT_EQ(stream.open(target), nullptr);
    ASSERT_EQ(stream.write(bytes.data(), 100000), nullptr);
    EXPECT_EQ(stream.bufferedBytes(), 0);
  }
  // Compared after the stream is destroyed, so an extra write from its destructor would show. The
  // remaining 67232 bytes exceed the buffer and go out as one piece.
  EXPECT_EQ(target.sizes(), (std::vector<std::size_t>{32768, 100000 - 32768}));
  EXPECT_EQ(target.all(), bytes);
}

TEST(COutputBufStreamTest, SmallWritesArriveInBufferSizedPieces) {
  struct Case {
    const char* name;
    std::vector<std::size_t> writes;
    std::vector<std::size_t> expected;
  };
  // Each write first tops up the buffer. For {30000, 5000}, 2768 bytes complete the first piece
  // and 2232 wait for the flush. For {1, 65535}, 32767 bytes complete it and the 32768 left over
  // equal the capacity, so they are not buffered.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"exactly one buffer", {32768}, {32768}},
      {"fills then keeps the rest", {30000, 5000}, {32768, 2232}},
      {"rest below capacity after a spill", {100, 40000}, {32768, 7332}},
      {"rest of exactly capacity passes through", {1, 65535}, {32768, 32768}},
      {"many small", std::vector<std::size_t>(20, 5000), {32768, 32768, 32768, 1696}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingOutput target;
    std::vector<u8> expected;
    // Declared after the target so that it is destroyed first: if an assertion leaves early, the
    // destructor can still flush into a live target.
    COutputBufStream stream;
    ASSERT_EQ(stream.open(target), nullptr);
    u8 seed = 0;
    for (std::size_t n : c.writes) {
      const std::vector<u8> bytes = pattern(n, seed++);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      ASSERT_EQ(stream.write(bytes.data(), static_cast<u32>(n)), nullptr);
    }
    ASSERT_EQ(stream.flush(), nullptr);
    EXPECT_EQ(target.sizes(), c.expected);
    EXPECT_EQ(target.all(), expected);
  }
}

TEST(COutputBufStreamTest, OpenRefusesWhileBytesOfThePreviousTargetWait) {
  CRecordingOutput first;
  CRecordingOutput second;
  COutputBufStream stream;
  ASSERT_EQ(stream.open(first), nullptr);
  ASSERT_EQ(stream.write("abc", 3), nullptr);
  // The refused open must leave the first target attached, since the next flush has to deliver
  // "abc" there.
  EXPECT_EQ(takeMessage(stream.open(second)), "A previously opened stream was not flushed.");
  ASSERT_EQ(stream.flush(), nullptr);
  ASSERT_EQ(stream.open(second), nullptr);
  ASSERT_EQ(stream.write("de", 2), nullptr);
  ASSERT_EQ(stream.flush(), nullptr);
  ASSERT_EQ(stream.flush(), nullptr); // nothing buffered: no write
  EXPECT_EQ(first.all(), (std::vector<u8>{'a', 'b', 'c'}));
  EXPECT_EQ(second.all(), (std::vector<u8>{'d', 'e'}));
  EXPECT_EQ(second.writes.size(), 1u);
}

TEST(COutputBufStreamTest, CharactersAreEncodedStraightIntoTheBuffer) {
  // 20000 Latin-1 'é' and 12000 euro signs cross the 32768-byte buffer several
  // times; a character never straddles two target writes.
  std::vector<u8> latin(20000, 0xE9);
  latin.push_back(0);
  std::vector<u32> wide(12000, 0x20AC);
  wide.push_back(0);

  CRecordingOutput target;
  COutputBufStream stream;
  ASSERT_EQ(stream.open(target), nullptr);
  // The flag decides whether the terminating zero is written too: true here, false for the euro
  // signs, so the expected bytes hold a single NUL between the two runs.
  ASSERT_EQ(stream.writeChars8(latin.data(), true), nullptr);
  ASSERT_EQ(stream.writeChars32(wide.data(), false), nullptr);
  ASSERT_EQ(stream.flush(), nullptr);

  std::vector<u8> expected;
  for (int i = 0; i < 20000; ++i)
    expected.insert(expected.end(), {0xC3, 0xA9});
  expected.push_back(0);
  for (int i = 0; i < 12000; ++i)
    expected.insert(expected.end(), {0xE2, 0x82, 0xAC});
  EXPECT_EQ(target.all(), expected);
  for (const std::vector<u8>& w : target.writes)
    EXPECT_LE(w.size(), 32768u);
  // 16384 'é' fill the first buffer exactly. The second holds the other 3616
  // and the NUL (7233 bytes) plus 8511 euro signs: 32766 bytes, since the next
  // 32-bit character is only started with four bytes free.
  ASSERT_GE(target.writes.size(), 2u);
  EXPECT_EQ(target.writes[0].size(), 32768u);
  EXPECT_EQ(target.writes[1].size(), 32766u);
}

TEST(COutputBufStreamTest, TargetFailureIsReturnedWithATraceLine) {
  CRecordingOutput target;
  target.failFromCall = 0;
  COutputBufStream stream;
  ASSERT_EQ(stream.open(target), nullptr);
  const std::vector<u8> bytes = pattern(40000, 1);
  const std::vector<std::string> lines = takeLines(stream.write(bytes.data(), 40000));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Disk full.");
  EXPECT_TRUE(lines.back().starts_with("Sources/Core/IO/COutputBufStream( ")) << lines.back();
  // The failed write leaves nothing buffered, so the destructor has no bytes to offer the target
  // again.
  EXPECT_EQ(stream.bufferedBytes(), 0);
}

TEST(COutputBufStreamTest, DestructorFlushesAndLogsAFailure) {
  CRecordingOutput target;
  {
    COutputBufStream stream;
    ASSERT_EQ(stream.open(target), nullptr);
    ASSERT_EQ(stream.write("xyz", 3), nullptr);
  }
  EXPECT_EQ(target.all(), (std::vector<u8>{'x', 'y', 'z'}));

  // Created before the inner scope so that it is already recording when the stream's destructor
  // runs.
  test::CRecordingConsole console;
  target.failFromCall = 0;
  {
    COutputBufStream stream;
    ASSERT_EQ(stream.open(target), nullptr);
    ASSERT_EQ(stream.write("xyz", 3), nullptr);
  }
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines[0], "Disk full.");
}

} // namespace
} // namespace kel

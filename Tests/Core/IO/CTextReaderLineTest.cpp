/*
 * Checks how text is split into lines for each encoding, both through the bare line readers and
 * through the CTextReaderLine class that opens files. A table of byte strings is run through
 * readLines, which folds text, width and terminators into one string to compare. The same table is
 * used with several buffer sizes and with a stream that yields single bytes, so the result must
 * not depend on where a refill falls. A bare reader needs attach with a stream and a buffer before
 * its first readLine. The last tests cover stream errors, reopening and missing files.
 */
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CTextReaderLine.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kel {
namespace {

using testing_errors::takeMessage;

// Every line as UTF-8 followed by "|" after LF or "#" after the end; "(wide)"
// marks a 32-bit line.
std::string readLines(CTextReaderLine::CLineReaderBase& reader) {
  std::string out;
  // The bound turns a reader that never reports the end into a failed comparison, through the
  // "..." below, instead of an endless loop.
  for (int guard = 0; guard < 100; ++guard) {
    CString line;
    // Set to a value that is neither 0 nor 10, so a terminator the reader forgot to store is not
    // taken for the end.
    u32 terminator = 99;
    if (CError* error = reader.readLine(line, &terminator))
      return out + "ERR:" + takeMessage(error);
    out += line.toStdString();
    if (line.isWide())
      out += "(wide)";
    if (terminator == 0)
      return out + "#";
    out += "|";
  }
  return out + "...";
}

// Hands out at most one byte per readAvailable, like a slow pipe.
class CTrickleStream : public CInputStream {
public:
  explicit CTrickleStream(std::string bytes) : bytes_(std::move(bytes)) {}
  CError* read(void* buffer, u32 count) override {
    // All or nothing: when fewer bytes remain than are asked for, none are consumed. The
    // subtraction cannot wrap, as at_ never passes the size.
    if (count > bytes_.size() - at_)
      return KEL_ERROR("@kelstr_CTrickleStream_read_EOF End.");
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return nullptr;
  }
  CError* readAvailable(void* buffer, u32& count) override {
    // The end of the data is reported as a count of 0 without an error, which is the signal that
    // line readers stop on.
    count = count > 0 && at_ < bytes_.size() ? 1 : 0;
    if (count == 1)
      static_cast<u8*>(buffer)[0] = static_cast<u8>(bytes_[at_++]);
    return nullptr;
  }

private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Fails its second read.
class CFailingStream : public CInputStream {
public:
  // The tag up to the first space is not part of the message, as the test below compares with
  // "Disk gone." alone.
  CError* read(void*, u32) override { return KEL_ERROR("@kelstr_CFailingStream_read_Failed Disk gone."); }
  CError* readAvailable(void* buffer, u32& count) override {
    if (++calls_ > 1)
      return KEL_ERROR("@kelstr_CFailingStream_read_Failed Disk gone.");
    // Delivers at most the three bytes of "ab\n", and fewer if the caller has less room.
    count = count < 3 ? count : 3;
    std::memcpy(buffer, "ab\n", count);
    return nullptr;
  }

private:
  int calls_ = 0;
};

struct LineCase {
  const char* name;
  i32 encoding;
  // A std::string with an explicit length, because several cases contain zero bytes that would cut
  // a plain literal short.
  std::string bytes;
  const char* expected;
};

// Encoding 0 is UTF-8, 1 is 8-bit, 2 has 16-bit units, and 3 and 9 both read 32-bit units, low
// byte first: 00 F6 01 00 is 0x1F600. An incomplete unit at the end is dropped, while a cut UTF-8
// sequence becomes one U+FFFD. In "caf\xE9 au" the lead byte lacks its continuation, so it alone
// is replaced and the space survives. A zero byte gives terminator 0, the same as the end of the
// data.
const LineCase kLineCases[] = {
    {"LF ends lines, text after the last LF ends with 0", 1, "1;2\n3;4", "1;2|3;4#"},
    {"CR LF: the CR vanishes", 1, "a\r\nb\r\n", "a|b|#"},
    {"a lone CR ends nothing", 1, "a\rb\n", "ab|#"},
    {"empty lines", 1, "\n\nx\n", "||x|#"},
    {"8-bit bytes are characters 0...255", 1, "caf\xE9\n", "caf\xC3\xA9|#"},
    {"a zero byte ends the text", 1, std::string("ab\0cd\n", 6), "ab#"},
    {"UTF-8 sequences of 1 to 4 bytes", 0, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80(wide)|#"},
    {"UTF-8 Latin-1 range stays 8-bit", 0, "\xC3\xA9x\n", "\xC3\xA9x|#"},
    {"UTF-8 stray bytes are one U+FFFD each", 0, "a\x80\xBF\xF8\xFF" "b\n",
     "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b(wide)|#"},
    {"UTF-8 bad lead keeps the byte after it", 0, "caf\xE9 au\n", "caf\xEF\xBF\xBD au(wide)|#"},
    {"UTF-8 byte-order mark kept", 0, "\xEF\xBB\xBFx\n", "\xEF\xBB\xBFx(wide)|#"},
    {"UTF-8 sequence cut by the end is one U+FFFD", 0, "ab\xE2\x82", "ab\xEF\xBF\xBD(wide)#"},
    {"UTF-8 sequence across refills", 0, "\xE2\x82\xAC\xE2\x82\xAC\n", "\xE2\x82\xAC\xE2\x82\xAC(wide)|#"},
    {"UTF-8 overlong form refused", 0, "\xC1\x81\n", "\xEF\xBF\xBD\xEF\xBF\xBD(wide)|#"},
    {"16-bit units, 0xFFFD", 2, std::string("\xFD\xFF\n\0", 4), "\xEF\xBF\xBD(wide)|#"},
    {"16-bit odd tail byte", 2, std::string("A\0B", 3), "A#"},
    {"32-bit units", 3, std::string("\x00\xF6\x01\x00\x0A\x00\x00\x00", 8), "\xF0\x9F\x98\x80(wide)|#"},
    {"32-bit cut unit", 9, std::string("A\0\0\0B\0", 6), "A#"},
};

TEST(CTextReaderLineTest, LinesAndTerminatorsForEveryEncodingAndBufferSize) {
  for (const LineCase& c : kLineCases) {
    // Four bytes just hold the longest UTF-8 sequence or one 32-bit unit. With five, the second of
    // two three-byte sequences is cut after two bytes, so its start must be carried over a refill.
    // 16384 takes each case in one go.
    for (const u32 bufferSize : {4u, 5u, 7u, 16384u}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      CMemoryReader stream(c.bytes.data(), static_cast<i32>(c.bytes.size()));
      CByteBuffer buffer;
      buffer.allocate(bufferSize);
      auto reader = CTextReaderLine::makeLineReader(c.encoding);
      // The reader goes on using both objects after this call, so they are declared before it and
      // outlive it.
      reader->attach(&stream, &buffer);
      EXPECT_EQ(readLines(*reader), c.expected);
    }
  }
}

TEST(CTextReaderLineTest, ByteAtATimeStreamsStillGiveWholeSequences) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    CTrickleStream stream(c.bytes);
    CByteBuffer buffer;
    // Each refill adds one byte at most, so a sequence has to be gathered over several reads
    // before it can be decoded.
    buffer.allocate(4);
    auto reader = CTextReaderLine::makeLineReader(c.encoding);
    reader->attach(&stream, &buffer);
    EXPECT_EQ(readLines(*reader), c.expected);
  }
}

TEST(CTextReaderLineTest, ReadErrorsArePassedOnWithTheLineSoFar) {
  CFailingStream stream;
  CByteBuffer buffer;
  buffer.allocate(8);
  CTextReaderLine::CLineReaderASCII reader;
  reader.attach(&stream, &buffer);
  CString line;
  u32 terminator = 0;
  // The first read delivers a whole line, so the stream's failure must not show until the next
  // line is asked for.
  ASSERT_EQ(takeMessage(reader.readLine(line, &terminator)), "");
  EXPECT_EQ(line.toStdString(), "ab");
  EXPECT_EQ(terminator, 10u);
  CError* error = reader.readLine(line, &terminator);
  ASSERT_NE(error, nullptr);
  // The failing stream's line, then a trace from the reader.
  EXPECT_GE(error->lines().count(), 3);
  EXPECT_EQ(takeMessage(error), "Disk gone.");
}

TEST(CTextReaderLineTest, FileReaderOpensSwitchesEncodingAndReportsMissingFiles) {
  // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/kel-lines-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string path = folder + "/t.txt";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the reader opens the file.
  std::ofstream(path, std::ios::binary) << "caf\xC3\xA9\r\nend";

  CTextReaderLine reader;
  EXPECT_EQ(reader.encoding(), -1);
  CString line;
  u32 terminator = 7;
  ASSERT_EQ(takeMessage(reader.readLine(line, &terminator)), "");
  EXPECT_EQ(terminator, 0u); // nothing open yet

  for (const i32 encoding : {CTextReaderLine::kEncodingASCII, CTextReaderLine::kEncodingUTF8}) {
    SCOPED_TRACE(encoding);
    // Opens the file again on the same reader, which has to start over with the new encoding. The
    // last argument, 1, is smaller than the two-byte sequence in the file, and the line must still
    // come out whole.
    ASSERT_EQ(takeMessage(reader.open(CString(path.c_str()), encoding, 1)), "");
    EXPECT_EQ(reader.encoding(), encoding);
    ASSERT_EQ(takeMessage(reader.readLine(line, &terminator)), "");
    EXPECT_EQ(terminator, 10u);
    // The CR is not counted. C3 A9 is two characters when bytes are taken singly, giving 5, and
    // one character in UTF-8, giving 4.
    EXPECT_EQ(line.length(), encoding == CTextReaderLine::kEncodingASCII ? 5 : 4);
    ASSERT_EQ(takeMessage(reader.readLine(line, &terminator)), "");
    EXPECT_EQ(line.toStdString(), "end");
    EXPECT_EQ(terminator, 0u);
  }

  const std::string missing = folder + "/missing.txt";
  EXPECT_EQ(takeMessage(reader.open(CString(missing.c_str()), 0, 16384)),
            "Unable to open file '" + missing + "' for reading (error 2).");
  // After a failed open, reading is no error: it reports the end, just as it did before the first
  // open.
  ASSERT_EQ(takeMessage(reader.readLine(line, &terminator)), "");
  EXPECT_EQ(terminator, 0u);
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kel

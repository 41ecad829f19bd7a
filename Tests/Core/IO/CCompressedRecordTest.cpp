/*
 * Checks compressed records in two formats, zlib and QUAZ, each a little-endian header
 * (identifier, size fields, Adler-32 of the size fields) followed by packed bytes. writeRecord and
 * readRecord pick the format, so one test body can serve both; zlibHeader and quazHeader build
 * headers with a valid check around contents a writer would not produce. Records are then read
 * from a copying, an in-place or a size-hiding stream, and the exact error text is compared.
 * Failed reads must leave the target buffer as it was, which markerBuffer makes visible.
 */
#include "Core/IO/CCompressedRecord.h"

#include "Support/CStreamTestSupport.h"
#include "CZlibTestSupport.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CQuaz.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace kel {
namespace {

using Bytes = std::vector<u8>;
using testing_streams::bufferOf;
using testing_streams::bytesOf;
using testing_streams::CHiddenSizeInput;
using testing_streams::CRecordingOutput;
using testing_streams::takeLines;
using testing_streams::takeMessage;
using testing_zlib::zlibCompress;

// The first character lands in the low byte, so a little-endian write puts the letters in reading
// order: aprs becomes 0x73727061. The array length 5 is four letters and the terminator, so other
// lengths do not compile.
constexpr u32 fourCC(const char (&text)[5]) {
  return static_cast<u32>(static_cast<u8>(text[0])) | static_cast<u32>(static_cast<u8>(text[1])) << 8 |
         static_cast<u32>(static_cast<u8>(text[2])) << 16 | static_cast<u32>(static_cast<u8>(text[3])) << 24;
}

// Adler-32 straight from its definition (RFC 1950), as the reference for the checks.
u32 naiveAdler(const u8* bytes, std::size_t n) {
  // a is 1 plus the sum of the bytes and b the sum of every a so far, both modulo 65521. Four zero
  // bytes give a = 1, b = 4, so 4 * 65536 + 1 = 262145; no bytes give 1.
  u32 a = 1;
  u32 b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// No bounds check: the caller must have at + 3 inside the vector.
u32 le32(const Bytes& bytes, std::size_t at) {
  return static_cast<u32>(bytes[at]) | static_cast<u32>(bytes[at + 1]) << 8 |
         static_cast<u32>(bytes[at + 2]) << 16 | static_cast<u32>(bytes[at + 3]) << 24;
}

void putLE32(Bytes& bytes, std::size_t at, u32 value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<u8>(value >> (8 * i));
}

Bytes recordSampleBytes(std::size_t n, u32 seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  // Blocks of 100 random bytes alternate with 300 bytes of text that repeats every 10, so long
  // samples compress while samples up to 100 bytes are pure noise. The fixed seed makes each call
  // repeatable.
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = (i / 100) % 4 == 0 ? static_cast<u8>(random()) : static_cast<u8>("band gain "[(i * 7) % 10]);
  return bytes;
}

// A buffer with recognisable contents, to show that a failed read leaves it alone.
CByteBuffer markerBuffer() {
  return bufferOf(Bytes{0xDE, 0xAD, 0xBE, 0xEF});
}

enum class Kind { zlib, quaz };

const char* kindName(Kind kind) {
  return kind == Kind::zlib ? "zlib" : "QUAZ";
}

Bytes writeRecord(Kind kind, const Bytes& data, u32 id) {
  CRecordingOutput out;
  const CByteBuffer buffer = bufferOf(data);
  CError* error =
      kind == Kind::zlib ? writeCompressedData(out, buffer, id) : writeCompressedDataQUAZ(out, buffer, id);
  // An empty message means the writer succeeded; a failure is recorded, but the bytes written so
  // far are still returned.
  EXPECT_EQ(takeMessage(error), "");
  return out.all();
}

CError* readRecord(Kind kind, CInputStream& stream, CByteBuffer& bytes, u32 id,
                   u32 maxSize = kCompressedRecordMaxSize) {
  return kind == Kind::zlib ? readCompressedData(stream, bytes, id, maxSize)
                            : readCompressedDataQUAZ(stream, bytes, id, maxSize);
}

// The message of reading record from a CMemoryReader; checks that the buffer is untouched on failure.
std::string readMessage(Kind kind, const Bytes& record, u32 id, u32 maxSize = kCompressedRecordMaxSize) {
  CMemoryReader reader(record.data(), static_cast<i32>(record.size()));
  CByteBuffer bytes = markerBuffer();
  const std::string message = takeMessage(readRecord(kind, reader, bytes, id, maxSize));
  // An empty message is success, where the buffer holds the data and the marker no longer applies.
  if (!message.empty()) {
    EXPECT_EQ(bytesOf(bytes), bytesOf(markerBuffer()));
  }
  return message;
}

// A zlib record header with a valid check, for hand-made records.
Bytes zlibHeader(u32 id, u32 size) {
  Bytes header(12);
  putLE32(header, 0, id);
  putLE32(header, 4, size);
  // Computed after the size is in place, and over the size alone: the identifier is outside the
  // check.
  putLE32(header, 8, naiveAdler(header.data() + 4, 4));
  return header;
}

Bytes quazHeader(u32 id, u32 unpacked, u32 packed) {
  Bytes header(16);
  putLE32(header, 0, id);
  putLE32(header, 4, unpacked);
  putLE32(header, 8, packed);
  // Covers both sizes, bytes 4 to 11, so they must be written first.
  putLE32(header, 12, naiveAdler(header.data() + 4, 8));
  return header;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CCompressedRecordTest, RecordsRoundTripThroughEveryKindOfStream) {
  // Empty, short enough to stay uncompressed in QUAZ, mixed noise and text, and 1 MiB.
  const std::size_t sizes[] = {0, 11, 1000, 1u << 20};
  const u32 id = fourCC("aprs");
  for (Kind kind : {Kind::zlib, Kind::quaz}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::string(kindName(kind)) + " size " + std::to_string(size));
      const Bytes data = recordSampleBytes(size, static_cast<u32>(size) + 1);
      const Bytes record = writeRecord(kind, data, id);

      // The layout, checked field by field.
      const std::size_t headerBytes = kind == Kind::zlib ? 12 : 16;
      ASSERT_GE(record.size(), headerBytes);
      EXPECT_EQ(le32(record, 0), id);
      EXPECT_EQ(le32(record, 4), size);
      // The check is the last header field and covers what lies between it and the identifier: 4
      // bytes for zlib (12 - 8), 8 for QUAZ (16 - 8).
      EXPECT_EQ(le32(record, headerBytes - 4), naiveAdler(record.data() + 4, headerBytes - 8));
      const Bytes body(record.begin() + static_cast<std::ptrdiff_t>(headerBytes), record.end());
      if (kind == Kind::zlib) {
        // One byte more than expected, so a body that unpacks too far shows as a wrong size, and
        // size 0 still has a real buffer.
        Bytes inflated(size + 1);
        uLongf inflatedSize = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, body.data(), static_cast<uLong>(body.size())),
                  Z_OK);
        inflated.resize(inflatedSize);
        EXPECT_EQ(inflated, data);
        EXPECT_EQ(body[0], 0x78); // zlib header of a level-5 stream
        EXPECT_EQ(body[1], 0x5E);
      } else {
        EXPECT_EQ(le32(record, 8), body.size());
        if (size == 0) {
          EXPECT_TRUE(body.empty());
        }
        if (size == 11) {
          EXPECT_EQ(body.size(), 13u); // the format byte, one literal header, the 11 bytes
        }
      }

      CMemoryReader memory(record.data(), static_cast<i32>(record.size()));
      CMemoryReaderStatic inPlace(record.data(), static_cast<i32>(record.size()));
      CHiddenSizeInput hidden(record);
      std::vector<std::pair<const char*, CInputStream*>> readers = {{"memory", &memory},
                                                                    {"in place", &inPlace}};
      // A stream that cannot tell its size is read exactly, which only a QUAZ record allows.
      if (kind == Kind::quaz)
        readers.push_back({"hidden size", &hidden});
      for (auto& [name, reader] : readers) {
        SCOPED_TRACE(name);
        CByteBuffer bytes = markerBuffer();
        ASSERT_EQ(takeMessage(readRecord(kind, *reader, bytes, id)), "");
        EXPECT_EQ(bytesOf(bytes), data);
      }
      // The packed size lets a QUAZ read stop exactly at the end of its record. A zlib header has
      // no such field, so the position after a zlib read is not pinned here.
      if (kind == Kind::quaz) {
        EXPECT_EQ(static_cast<std::size_t>(memory.position()), record.size());
        EXPECT_EQ(static_cast<std::size_t>(inPlace.position()), record.size());
        EXPECT_EQ(hidden.position, record.size());
      }
    }
  }
}

TEST(CCompressedRecordTest, FactoryBankHeaderBytes) {
  const Bytes record = writeRecord(Kind::zlib, recordSampleBytes(227479, 4), fourCC("abnk"));
  const Bytes header(record.begin(), record.begin() + 12);
  // Size 227479 is 0x00037897. Its bytes 0x97, 0x78, 0x03, 0x00 sum to 274, so a = 275 (0x0113)
  // and b = 152 + 272 + 275 + 275 = 974 (0x03CE), stored low byte first.
  EXPECT_EQ(header, (Bytes{'a', 'b', 'n', 'k', 0x97, 0x78, 0x03, 0x00, 0x13, 0x01, 0xCE, 0x03}));
}

TEST(CCompressedRecordTest, WrongIdentifierFailsBeforeTheSizes) {
  for (Kind kind : {Kind::zlib, Kind::quaz}) {
    SCOPED_TRACE(kindName(kind));
    const Bytes record = writeRecord(kind, recordSampleBytes(50, 2), fourCC("aprs"));
    CMemoryReader reader(record.data(), static_cast<i32>(record.size()));
    CByteBuffer bytes = markerBuffer();
    const std::vector<std::string> lines = takeLines(readRecord(kind, reader, bytes, fourCC("abnk")));
    ASSERT_EQ(lines.size(), 2u);
    // The numbers are the identifiers as integers: 1802396257 is 0x6B6E6261, abnk, and 1936879713
    // is 0x73727061, aprs.
    EXPECT_EQ(lines[0],
              "Invalid ID encountered when reading compressed data (expected 1802396257, read 1936879713).");
    EXPECT_TRUE(lines[1].starts_with("Sources/Core/IO/CCompressedRecord( ")) << lines[1];
    EXPECT_EQ(reader.position(), 4);
    EXPECT_EQ(bytesOf(bytes), bytesOf(markerBuffer()));
  }
}

TEST(CCompressedRecordTest, AnyChangedSizeByteFailsTheCheckBeforeTheData) {
  // Worked numbers for an empty record whose first size byte becomes 1.
  Bytes zlibEmpty = writeRecord(Kind::zlib, {}, 7);
  // The stored check still belongs to size 0: a = 1, b = 4, so 262145. Over the bytes 1, 0, 0, 0
  // the reader gets a = 2 and b = 8, so 8 * 65536 + 2 = 524290. In the message the stored value is
  // the expected one and the computed value the read one.
  zlibEmpty[4] = 1;
  EXPECT_EQ(readMessage(Kind::zlib, zlibEmpty, 7),
            "Invalid CRC encountered when reading compressed data (expected 262145, read 524290).");
  Bytes quazEmpty = writeRecord(Kind::quaz, {}, 7);
  // Here the check spans eight bytes: all zero gives a = 1, b = 8 (524289), and a leading 1 gives
  // a = 2, b = 16 (1048578).
  quazEmpty[4] = 1;
  EXPECT_EQ(readMessage(Kind::quaz, quazEmpty, 7),
            "Invalid CRC encountered when reading compressed data (expected 524289, read 1048578).");

  // Every byte of the size fields, with the numbers from the reference Adler-32.
  for (Kind kind : {Kind::zlib, Kind::quaz}) {
    const Bytes record = writeRecord(kind, recordSampleBytes(3000, 9), 0);
    const std::size_t sizeBytes = kind == Kind::zlib ? 4 : 8;
    for (std::size_t at = 4; at < 4 + sizeBytes; ++at) {
      SCOPED_TRACE(std::string(kindName(kind)) + " byte " + std::to_string(at));
      Bytes damaged = record;
      // Flipping the top bit moves the byte sum by 128, so the check cannot come out the same.
      damaged[at] ^= 0x80;
      const i32 stored = static_cast<i32>(le32(damaged, 4 + sizeBytes));
      const i32 computed = static_cast<i32>(naiveAdler(damaged.data() + 4, sizeBytes));
      CMemoryReader reader(damaged.data(), static_cast<i32>(damaged.size()));
      CByteBuffer bytes = markerBuffer();
      EXPECT_EQ(takeMessage(readRecord(kind, reader, bytes, 0)),
                "Invalid CRC encountered when reading compressed data (expected " + std::to_string(stored) +
                    ", read " + std::to_string(computed) + ").");
      EXPECT_EQ(static_cast<std::size_t>(reader.position()),
                8 + sizeBytes); // nothing after the check was read
      EXPECT_EQ(bytesOf(bytes), bytesOf(markerBuffer()));
    }
  }
}

TEST(CCompressedRecordTest, TruncatedRecordsFailWithTheStreamsEndOfData) {
  const Bytes data = recordSampleBytes(1000, 21);
  const Bytes zlibRecord = writeRecord(Kind::zlib, data, 0);
  const Bytes quazRecord = writeRecord(Kind::quaz, data, 0);
  const u32 packed = le32(quazRecord, 8);
  // Leaves packed bytes in the record after the cut of ten below.
  ASSERT_GT(packed, 20u);
  const Bytes quazCut(quazRecord.begin(), quazRecord.end() - 10);
  // Both body errors share these numbers: the header ends at 16, count is the full packed size,
  // and size is the shortened record.
  const std::string quazCutNumbers =
      "(pos 16, count " + std::to_string(packed) + ", size " + std::to_string(quazCut.size()) + ").";

  struct Case {
    const char* name;
    Kind kind;
    Bytes record;
    bool inPlace;
    std::string message;
  };
  // QUAZ reads its two sizes in one call of 8 bytes, so a record cut at 6 fails at position 4 with
  // count 8, where zlib asks for 4. zlib stores no packed length, so a missing body only shows
  // once the decoder wants input, and the message has no numbers.
  const Case cases[] = {
      {"zlib header", Kind::zlib, Bytes(zlibRecord.begin(), zlibRecord.begin() + 6), false,
       "Premature end of memory resource while reading (pos 4, count 4, size 6)."},
      {"QUAZ header", Kind::quaz, Bytes(quazRecord.begin(), quazRecord.begin() + 6), false,
       "Premature end of memory resource while reading (pos 4, count 8, size 6)."},
      {"QUAZ check", Kind::quaz, Bytes(quazRecord.begin(), quazRecord.begin() + 14), false,
       "Premature end of memory resource while reading (pos 12, count 4, size 14)."},
      // In place the packed bytes are skipped before the decoder runs; copied,
      // they are found missing before anything is allocated.
      {"QUAZ body in place", Kind::quaz, quazCut, true,
       "Premature end of memory resource while skipping " + quazCutNumbers},
      {"QUAZ body copied", Kind::quaz, quazCut, false,
       "Premature end of memory resource while reading " + quazCutNumbers},
      {"zlib without body", Kind::zlib, Bytes(zlibRecord.begin(), zlibRecord.begin() + 12), false,
       "Premature end of file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryReader memory(c.record.data(), static_cast<i32>(c.record.size()));
    CMemoryReaderStatic inPlace(c.record.data(), static_cast<i32>(c.record.size()));
    CInputStream& reader = c.inPlace ? static_cast<CInputStream&>(inPlace) : memory;
    CByteBuffer bytes = markerBuffer();
    EXPECT_EQ(takeMessage(readRecord(c.kind, reader, bytes, 0)), c.message);
    EXPECT_EQ(bytesOf(bytes), bytesOf(markerBuffer()));
  }
}

// The bytes zlib itself inflates from a cut stream, for the expected count.
std::size_t inflatableBytes(const Bytes& stream, std::size_t limit) {
  // The limit should be the full unpacked size, so that the input runs out before the room does.
  Bytes out(limit);
  z_stream zs = {};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<Bytef*>(stream.data());
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // The result is not tested, because a cut stream never reaches its end; Z_SYNC_FLUSH makes zlib
  // hand over as much output as it can.
  inflate(&zs, Z_SYNC_FLUSH);
  const std::size_t produced = zs.total_out;
  inflateEnd(&zs);
  return produced;
}

TEST(CCompressedRecordTest, ZlibDataMustUnpackToExactlyTheStoredSize) {
  const Bytes data = recordSampleBytes(40, 5);
  const Bytes body = zlibCompress(data);
  const Bytes bigData = recordSampleBytes(100000, 6);
  const Bytes bigBody = zlibCompress(bigData);
  // Half a stream stops somewhere inside the data; the two assertions below confirm that some but
  // not all of it comes out.
  const Bytes bigCut(bigBody.begin(), bigBody.begin() + static_cast<std::ptrdiff_t>(bigBody.size() / 2));
  const std::size_t bigCutProduced = inflatableBytes(bigCut, bigData.size());
  ASSERT_GT(bigCutProduced, 0u);
  ASSERT_LT(bigCutProduced, bigData.size());
  Bytes badTrailer = body;
  // A zlib stream ends in the Adler-32 of its data, so this leaves the packed data intact but the
  // check wrong.
  badTrailer.back() ^= 0x01;

  struct Case {
    const char* name;
    Bytes record;
    std::string message;
    std::string context; // a further message line, "" for none
  };
  // Bytes after the stream are ignored. A stream that ends early gives the end-of-file message
  // plus a line with both counts. Surplus output is reported as more, without a count. Without the
  // last four bytes all 40 data bytes arrive, yet the read fails, because the trailer has to be
  // seen as well.
  const Case cases[] = {
      {"exact", concat(zlibHeader(1, 40), body), "", ""},
      {"bytes after the record", concat(concat(zlibHeader(1, 40), body), Bytes(50, 0xAA)), "", ""},
      {"too few", concat(zlibHeader(1, 100), body), "Premature end of file.",
       "Invalid uncompressed data (expected 100 bytes, read 40)."},
      {"cut stream", concat(zlibHeader(1, 100000), bigCut), "Premature end of file.",
       "Invalid uncompressed data (expected 100000 bytes, read " + std::to_string(bigCutProduced) + ")."},
      {"too many", concat(zlibHeader(1, 39), body),
       "Invalid uncompressed data (expected 39 bytes, read more).", ""},
      {"none wanted", concat(zlibHeader(1, 0), body),
       "Invalid uncompressed data (expected 0 bytes, read more).", ""},
      {"trailer missing", concat(zlibHeader(1, 40), Bytes(body.begin(), body.end() - 4)),
       "Premature end of file.", ""},
      {"trailer damaged", concat(zlibHeader(1, 40), badTrailer),
       "zlib inflate error -3 (incorrect data check).", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryReader reader(c.record.data(), static_cast<i32>(c.record.size()));
    CByteBuffer bytes = markerBuffer();
    const std::vector<std::string> lines = takeLines(readCompressedData(reader, bytes, 1));
    if (c.message.empty()) {
      // The streamed lines[0] is evaluated only when the expectation fails, so it does not touch
      // an empty vector.
      EXPECT_TRUE(lines.empty()) << lines[0];
      EXPECT_EQ(bytesOf(bytes), data);
      continue;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.message);
    const bool hasContext = std::find(lines.begin(), lines.end(), c.context) != lines.end();
    EXPECT_EQ(hasContext, !c.context.empty()) << c.context;
    EXPECT_EQ(bytesOf(bytes), bytesOf(markerBuffer()));
  }
}

TEST(CCompressedRecordTest, QuazDecoderResultsOtherThanTheSizeFail) {
  // An 11-byte record: format byte 0x25, literal header 0x0B, the 11 bytes.
  const Bytes data = recordSampleBytes(11, 1);
  // At 11 bytes the sample is pure noise and is kept as literals, so the stream can be written out
  // by hand: 2 + 11 = 13 bytes.
  const Bytes stream = concat(Bytes{0x25, 0x0B}, data);
  Bytes badFormat = stream;
  badFormat[0] = 0x35;

  struct Case {
    const char* name;
    Bytes record;
    std::string message;
  };
  // The message prints the decoder's result as the number of bytes read, and a negative result is
  // its failure code. A packed size of 0x80000000 also ends in -1, not in an end-of-data error,
  // though only 13 packed bytes follow.
  const Case cases[] = {
      {"exact", concat(quazHeader(2, 11, 13), stream), ""},
      {"output longer than the stream", concat(quazHeader(2, 12, 13), stream),
       "Invalid uncompressed data (expected 12 bytes, read -5)."},
      {"output shorter than the stream", concat(quazHeader(2, 10, 13), stream),
       "Invalid uncompressed data (expected 10 bytes, read -3)."},
      {"nothing to unpack into", concat(quazHeader(2, 0, 13), stream),
       "Invalid uncompressed data (expected 0 bytes, read -1)."},
      {"format 3", concat(quazHeader(2, 11, 13), badFormat),
       "Invalid uncompressed data (expected 11 bytes, read -6)."},
      {"no packed bytes", quazHeader(2, 5, 0), "Invalid uncompressed data (expected 5 bytes, read -1)."},
      {"packed size with top bit", concat(quazHeader(2, 11, 0x80000000u), stream),
       "Invalid uncompressed data (expected 11 bytes, read -1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways of reaching the packed bytes must give the same result and text.
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "in place" : "copied");
      CMemoryReader memory(c.record.data(), static_cast<i32>(c.record.size()));
      CMemoryReaderStatic resident(c.record.data(), static_cast<i32>(c.record.size()));
      CInputStream& reader = inPlace ? static_cast<CInputStream&>(resident) : memory;
      CByteBuffer bytes = markerBuffer();
      EXPECT_EQ(takeMessage(readCompressedDataQUAZ(reader, bytes, 2)), c.message);
      EXPECT_EQ(bytesOf(bytes), c.message.empty() ? data : bytesOf(markerBuffer()));
    }
  }
}

TEST(CCompressedRecordTest, UnpackedSizeIsCapped) {
  const u32 cap = kCompressedRecordMaxSize;
  // The expected messages spell this limit out as 268435456, so a changed cap stops here first.
  ASSERT_EQ(cap, 256u * 1024 * 1024);
  const Bytes small = recordSampleBytes(11, 3);
  struct Case {
    const char* name;
    Kind kind;
    Bytes record;
    // A caller can lower the limit but not raise it: with 0xFFFFFFFF the message still names the
    // cap. A size equal to the limit is accepted, so 11 bytes pass at 11 and fail at 10.
    u32 maxSize;
    std::string message;
  };
  // Oversized records carry no body: the size alone must stop them.
  const Case cases[] = {
      {"zlib above the cap", Kind::zlib, zlibHeader(0, cap + 1), cap,
       "Uncompressed size too large when reading compressed data (size 268435457, limit 268435456)."},
      {"zlib largest size", Kind::zlib, zlibHeader(0, 0xFFFFFFFFu), 0xFFFFFFFFu,
       "Uncompressed size too large when reading compressed data (size 4294967295, limit 268435456)."},
      {"QUAZ above the cap", Kind::quaz, quazHeader(0, cap + 1, 100), cap,
       "Uncompressed size too large when reading compressed data (size 268435457, limit 268435456)."},
      {"QUAZ asked for more than the cap", Kind::quaz, quazHeader(0, cap + 1, 100), 0xFFFFFFFFu,
       "Uncompressed size too large when reading compressed data (size 268435457, limit 268435456)."},
      {"zlib caller limit", Kind::zlib, writeRecord(Kind::zlib, small, 0), 10,
       "Uncompressed size too large when reading compressed data (size 11, limit 10)."},
      {"QUAZ caller limit", Kind::quaz, writeRecord(Kind::quaz, small, 0), 10,
       "Uncompressed size too large when reading compressed data (size 11, limit 10)."},
      {"zlib at the caller limit", Kind::zlib, writeRecord(Kind::zlib, small, 0), 11, ""},
      {"QUAZ at the caller limit", Kind::quaz, writeRecord(Kind::quaz, small, 0), 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readMessage(c.kind, c.record, 0, c.maxSize), c.message);
  }
}

TEST(CCompressedRecordTest, WritersRefuseBlocksAboveTheCap) {
  CByteBuffer huge;
  huge.allocate(kCompressedRecordMaxSize + 1); // contents never read
  CRecordingOutput out;
  EXPECT_EQ(takeMessage(writeCompressedData(out, huge, 0)),
            "Data too large for a compressed record (size 268435457, limit 268435456).");
  EXPECT_EQ(takeMessage(writeCompressedDataQUAZ(out, huge, 0)),
            "Data too large for a compressed record (size 268435457, limit 268435456).");
  // The size is refused before the header goes out, so the target gets no partial record.
  EXPECT_TRUE(out.writes.empty());
}

TEST(CCompressedRecordTest, QuazRecordsBackToBackReadInOrder) {
  const Bytes first = recordSampleBytes(5000, 31);
  // An empty record in the middle is a header alone; the third is found only if the second read
  // takes exactly 16 bytes.
  const Bytes second = recordSampleBytes(0, 32);
  const Bytes third = recordSampleBytes(70, 33);
  const Bytes all = concat(concat(writeRecord(Kind::quaz, first, 1), writeRecord(Kind::quaz, second, 2)),
                           writeRecord(Kind::quaz, third, 3));
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copied");
    CMemoryReader memory(all.data(), static_cast<i32>(all.size()));
    CMemoryReaderStatic resident(all.data(), static_cast<i32>(all.size()));
    CInputStream& reader = inPlace ? static_cast<CInputStream&>(resident) : memory;
    CByteBuffer bytes;
    ASSERT_EQ(readCompressedDataQUAZ(reader, bytes, 1), nullptr);
    EXPECT_EQ(bytesOf(bytes), first);
    ASSERT_EQ(readCompressedDataQUAZ(reader, bytes, 2), nullptr);
    EXPECT_EQ(bytesOf(bytes), second);
    ASSERT_EQ(readCompressedDataQUAZ(reader, bytes, 3), nullptr);
    EXPECT_EQ(bytesOf(bytes), third);
    u8 byte = 0;
    // A further byte must fail, which shows the three reads used up the stream.
    EXPECT_NE(takeMessage(reader.read(&byte, 1)), "");
  }
}

TEST(CCompressedRecordTest, TargetErrorsComeBackWithATraceLine) {
  const CByteBuffer data = bufferOf(recordSampleBytes(1000, 41));
  using Writer = std::function<CError*(COutputStream&)>;
  // The lambdas hold data by reference, and the cases below point at these two objects, so all
  // must live to the end of the test.
  const Writer zlibWriter = [&](COutputStream& out) { return writeCompressedData(out, data, 1); };
  const Writer quazWriter = [&](COutputStream& out) { return writeCompressedDataQUAZ(out, data, 1); };
  struct Case {
    const char* name;
    const Writer* writer;
    // The number of writes that succeed first: 0 fails the header, 1 lets it through and fails the
    // body.
    int failFromCall;
  };
  const Case cases[] = {
      {"zlib header", &zlibWriter, 0},
      {"zlib body", &zlibWriter, 1},
      {"QUAZ header", &quazWriter, 0},
      {"QUAZ body", &quazWriter, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingOutput out;
    out.failFromCall = c.failFromCall;
    const std::vector<std::string> lines = takeLines((*c.writer)(out));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Disk full.");
    EXPECT_TRUE(lines.back().starts_with("Sources/Core/IO/CCompressedRecord( ")) << lines.back();
    // Nothing is recorded from the failing call on, and the header counts as a single write.
    EXPECT_EQ(out.writes.size(), static_cast<std::size_t>(c.failFromCall));
  }
}


TEST(CCompressedRecordTest, StreamMemberFormsReadWhatTheyWrote) {
  CByteBuffer payload;
  payload.resize(3000);
  // Runs 0, 1, 2, 4, 5, 7, 8 and so on, cut to a byte; the pattern repeats only after 1280 bytes,
  // so a copy shifted by a few bytes would differ.
  for (u32 i = 0; i < payload.size(); ++i)
    payload.data()[i] = static_cast<u8>(i * 7 / 5);

  CWriteSeqBuffer out;
  // A zlib record reads its stream in pieces, so it goes last.
  ASSERT_EQ(out.writeCompressedDataQUAZ(payload, fourCC("qrec")), nullptr);
  ASSERT_EQ(out.writeCompressedData(payload, fourCC("zrec")), nullptr);
  CByteBuffer stored;
  out.getBytes(stored);

  CMemoryReader reader(stored.data(), static_cast<i32>(stored.size()));
  CByteBuffer zlibBack;
  CByteBuffer quazBack;
  ASSERT_EQ(reader.readCompressedDataQUAZ(quazBack, fourCC("qrec")), nullptr);
  ASSERT_EQ(reader.readCompressedData(zlibBack, fourCC("zrec")), nullptr);
  // Sizes first: std::equal below reads payload.size() bytes from the other buffer without a
  // check.
  ASSERT_EQ(zlibBack.size(), payload.size());
  ASSERT_EQ(quazBack.size(), payload.size());
  EXPECT_TRUE(std::equal(payload.data(), payload.data() + payload.size(), zlibBack.data()));
  EXPECT_TRUE(std::equal(payload.data(), payload.data() + payload.size(), quazBack.data()));
}

} // namespace
} // namespace kel

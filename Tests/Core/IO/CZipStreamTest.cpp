/*
 * Tests COutputZipStream and CInputZipStream against zlib itself: what the first writes is decoded
 * by zlib's uncompress, and what the second reads was mostly packed by zlibCompress. The streams
 * sit on a recording target and on memory readers, which show how large the transfers are and let
 * errors be set off at a chosen call. Both are used in the order open, write or read, close, and
 * the last compressed bytes reach the target only at close. The remaining tests cover damaged
 * input, reopening, failures and zlib's memory hooks.
 */
#include "Core/CMemPool.h"
#include "Core/IO/CZipStream.h"

#include "Support/CStreamTestSupport.h"
#include "CZlibTestSupport.h"
#include "Core/IO/CMemoryReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace kel {
namespace {

using Bytes = std::vector<u8>;
using testing_streams::CRecordingOutput;
using testing_streams::takeLines;
using testing_streams::takeMessage;
using testing_zlib::zlibCompress;

// Text-like bytes with repeats (compresses well) mixed with noise.
Bytes zipSampleBytes(std::size_t n, u32 seed) {
  // Of every three runs of 64 bytes the first is noise and the other two repeat a 10-letter text.
  // The same seed gives the same bytes, so failures can be repeated.
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = (i / 64) % 3 == 0 ? static_cast<u8>(random()) : static_cast<u8>("multiband "[i % 10]);
  return bytes;
}

// zlib itself as the reference: the stream inflated in one go.
Bytes zlibUncompress(const Bytes& stream, std::size_t expected) {
  // The spare byte lets a stream that holds one byte too many show up as a wrong length. size goes
  // in as the capacity and comes back as the length written.
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

// A memory reader that records every readAvailable request.
class CCountingReader : public CMemoryReader {
public:
  CCountingReader(const Bytes& bytes) : CMemoryReader(bytes.data(), static_cast<i32>(bytes.size())) {}

  // count is both the request and the answer, so it has to be recorded before the base call can
  // change it.
  CError* readAvailable(void* buffer, u32& count) override {
    requests.push_back(count);
    return CMemoryReader::readAvailable(buffer, count);
  }

  std::vector<u32> requests;
};

// Exposes the zlib record for the allocation-hook checks.
class CProbeInputZipStream : public CInputZipStream {
public:
  const z_stream& record() const { return zlibStream(); }
};

class CProbeOutputZipStream : public COutputZipStream {
public:
  const z_stream& record() const { return zlibStream(); }
};

// Everything written through a COutputZipStream at level, with its target.
Bytes deflateAll(const Bytes& data, i32 level, CRecordingOutput& target, std::size_t piece) {
  // The target may be looked at only after close, since the end of the stream is still held back
  // until then. The last piece is cut to what is left of data.
  COutputZipStream zip;
  EXPECT_EQ(zip.open(target, level), nullptr);
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t step = std::min(piece, data.size() - done);
    EXPECT_EQ(zip.write(data.data() + done, static_cast<u32>(step)), nullptr);
    done += step;
  }
  EXPECT_EQ(zip.close(), nullptr);
  return target.all();
}

TEST(CZipStreamTest, OutputIsAZlibStreamWrittenInPiecesOfAtMost32768Bytes) {
  struct Case {
    std::size_t size;
    i32 level;
    std::size_t piece; // size of each write call
  };
  const Case cases[] = {
      {1, 5, 1},           {1000, 5, 7},      {32768, 0, 32768},   {100000, 5, 100000},
      {1 << 20, 5, 65536}, {300000, 9, 4096}, {200000, 0, 200000}, // stored blocks: more output than input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " level " + std::to_string(c.level));
    const Bytes data = zipSampleBytes(c.size, static_cast<u32>(c.size));
    CRecordingOutput target;
    const Bytes stream = deflateAll(data, c.level, target, c.piece);
    EXPECT_EQ(zlibUncompress(stream, data.size()), data);
    const std::vector<std::size_t> sizes = target.sizes();
    ASSERT_FALSE(sizes.empty());
    // Only the last write may be shorter than the buffer; all before it must be exactly full. This
    // shows that output is collected across write calls, even when those pass 7 bytes at a time.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_LE(sizes[i], CZipStream::kBufferBytes);
      if (i + 1 < sizes.size()) {
        EXPECT_EQ(sizes[i], CZipStream::kBufferBytes) << "write " << i;
      }
    }
  }
}

// A null pointer is accepted with a count of 0. The stream is still complete: in 0x03 the lowest
// bit marks the final block and the next two give type 1, and the seven zero bits of the end code
// run on into the 0x00.
TEST(CZipStreamTest, EmptyInputGivesACompleteEmptyStream) {
  CRecordingOutput target;
  COutputZipStream zip;
  ASSERT_EQ(zip.open(target, 5), nullptr);
  ASSERT_EQ(zip.write(nullptr, 0), nullptr);
  ASSERT_EQ(zip.close(), nullptr);
  // Header for level 5 (0x78 0x5E), one empty final fixed block, Adler-32 of nothing (1).
  EXPECT_EQ(target.all(), (Bytes{0x78, 0x5E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(CZipStreamTest, InputReadsBackAnySplitOfTheData) {
  const Bytes data = zipSampleBytes(200000, 7);
  const Bytes stream = zlibCompress(data, 9);
  // These cover single bytes, sizes that do not divide the data evenly, exactly one buffer, more
  // than two buffers, and everything in one call.
  const std::size_t pieces[] = {1, 13, 4096, 32768, 70001, 200000};
  for (std::size_t piece : pieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    CCountingReader source(stream);
    CInputZipStream zip;
    ASSERT_EQ(zip.open(source), nullptr);
    Bytes out(data.size());
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t step = std::min(piece, out.size() - done);
      ASSERT_EQ(zip.read(out.data() + done, static_cast<u32>(step)), nullptr) << "at " << done;
      done += step;
    }
    EXPECT_EQ(out, data);
    EXPECT_EQ(zip.totalOut(), data.size());
    bool ended = false;
    EXPECT_EQ(zip.checkEnd(ended), nullptr);
    EXPECT_TRUE(ended);
    EXPECT_EQ(zip.close(), nullptr);
    // The source is asked for buffer-sized pieces only.
    for (u32 request : source.requests)
      EXPECT_EQ(request, CZipStream::kBufferBytes);
  }
}

TEST(CZipStreamTest, ReadOfZeroBytesDoesNotTouchTheSource) {
  const Bytes stream = zlibCompress(zipSampleBytes(10, 1));
  CCountingReader source(stream);
  CInputZipStream zip;
  ASSERT_EQ(zip.open(source), nullptr);
  // open has already fetched the first buffer, so the count to compare with is 1, not 0.
  ASSERT_EQ(source.requests.size(), 1u);
  EXPECT_EQ(zip.read(nullptr, 0), nullptr);
  EXPECT_EQ(source.requests.size(), 1u);
  EXPECT_EQ(zip.totalOut(), 0u);
}

TEST(CZipStreamTest, ReadingPastTheEndOfTheStreamFailsWithEOF) {
  const Bytes data = zipSampleBytes(5000, 3);
  const Bytes stream = zlibCompress(data);
  // The bytes after the stream must not be taken for data: a read of 5001 bytes fails just as it
  // does when the source simply ends.
  Bytes withTail = stream;
  withTail.insert(withTail.end(), 100, 0x55);
  Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));

  struct Case {
    const char* name;
    const Bytes* source;
  };
  const Case cases[] = {
      {"stream only", &stream}, {"bytes after the stream", &withTail}, {"truncated", &truncated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryReader source(c.source->data(), static_cast<i32>(c.source->size()));
    CInputZipStream zip;
    ASSERT_EQ(zip.open(source), nullptr);
    Bytes out(data.size() + 1);
    const std::vector<std::string> lines = takeLines(zip.read(out.data(), static_cast<u32>(out.size())));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Premature end of file.");
    EXPECT_TRUE(lines[1].starts_with("Sources/Core/IO/CZipStream( ")) << lines[1];
    // Later reads keep failing the same way.
    u8 byte = 0;
    EXPECT_EQ(takeMessage(zip.read(&byte, 1)), "Premature end of file.");
  }
}

TEST(CZipStreamTest, DamagedStreamsFailWithZlibsCodeAndMessage) {
  const Bytes good = zlibCompress(zipSampleBytes(3000, 5));
  Bytes badHeader = good;
  // The two header bytes, read as one number, must be a multiple of 31; flipping the lowest bit
  // breaks that.
  badHeader[1] ^= 0x01;
  // A final block of the reserved type 3.
  const Bytes badBlock = {0x78, 0x5E, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes badTrailer = good;
  badTrailer.back() ^= 0xFF;

  // A stream that needs a preset dictionary.
  Bytes withDictionary(256);
  {
    // The zeroed record makes zlib use its own allocator. The dictionary has to be set after
    // deflateInit and before the first deflate call, and 256 bytes of output are enough to finish
    // in a single call.
    z_stream zs = {};
    ASSERT_EQ(deflateInit(&zs, 5), Z_OK);
    const Bytef dictionary[] = "multiband";
    ASSERT_EQ(deflateSetDictionary(&zs, dictionary, sizeof(dictionary)), Z_OK);
    Bytef input[] = "multiband multiband";
    zs.next_in = input;
    zs.avail_in = sizeof(input);
    zs.next_out = withDictionary.data();
    zs.avail_out = static_cast<uInt>(withDictionary.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    withDictionary.resize(zs.total_out);
    deflateEnd(&zs);
  }

  struct Case {
    const char* name;
    const Bytes* stream;
    u32 count;
    const char* message;
  };
  // -3 is zlib's data error, and the text in brackets is zlib's own message. The damaged trailer
  // needs a count of 3001, because the 3000 data bytes are good and only asking for one more makes
  // zlib go on to the checksum. A missing dictionary is reported as 2, for which zlib sets no
  // text, so the brackets stay empty.
  const Case cases[] = {
      {"header", &badHeader, 10, "zlib inflate error -3 (incorrect header check)."},
      {"block type", &badBlock, 10, "zlib inflate error -3 (invalid block type)."},
      {"trailer", &badTrailer, 3001, "zlib inflate error -3 (incorrect data check)."},
      {"dictionary", &withDictionary, 5, "zlib inflate error 2 ()."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryReader source(c.stream->data(), static_cast<i32>(c.stream->size()));
    CInputZipStream zip;
    ASSERT_EQ(zip.open(source), nullptr);
    Bytes out(c.count);
    EXPECT_EQ(takeMessage(zip.read(out.data(), c.count)), c.message);
    EXPECT_EQ(zip.close(), nullptr);
  }
}

TEST(CZipStreamTest, TheEndCheckSeesExtraBytesAndTheTrailer) {
  const Bytes data = zipSampleBytes(3000, 8);
  const Bytes stream = zlibCompress(data);
  // The last 4 bytes of a zlib stream are the Adler-32 checksum of the data.
  Bytes noTrailer(stream.begin(), stream.end() - 4);
  Bytes badTrailer = stream;
  badTrailer.back() ^= 0xFF;

  struct Case {
    const char* name;
    const Bytes* stream;
    u32 count;
    const char* message;
    bool ended;
  };
  // The read itself succeeds in all four rows; it is checkEnd that has to fetch and test the
  // trailer. Data still left is no error and only gives ended = false, while a missing or damaged
  // trailer gives an error as well.
  const Case cases[] = {
      {"at the end", &stream, 3000, "", true},
      {"one byte left", &stream, 2999, "", false},
      {"trailer missing", &noTrailer, 3000, "Premature end of file.", false},
      {"trailer damaged", &badTrailer, 3000, "zlib inflate error -3 (incorrect data check).", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reader that hands the stream over byte by byte, so the data is
    // produced before zlib has seen the trailer.
    class CTrickleReader : public CMemoryReader {
    public:
      using CMemoryReader::CMemoryReader;
      CError* readAvailable(void* buffer, u32& count) override {
        count = std::min<u32>(count, 1);
        return CMemoryReader::readAvailable(buffer, count);
      }
    };
    CTrickleReader source(c.stream->data(), static_cast<i32>(c.stream->size()));
    CInputZipStream zip;
    ASSERT_EQ(zip.open(source), nullptr);
    Bytes out(c.count);
    ASSERT_EQ(zip.read(out.data(), c.count), nullptr);
    // Starts as the opposite of the expected value, so checkEnd has to set it in every row,
    // including those where it fails.
    bool ended = !c.ended;
    EXPECT_EQ(takeMessage(zip.checkEnd(ended)), c.message);
    EXPECT_EQ(ended, c.ended);
  }
}

TEST(CZipStreamTest, StreamsThatAreNotOpenRefuseWorkAndCloseQuietly) {
  CInputZipStream input;
  u8 byte = 0;
  EXPECT_EQ(takeMessage(input.read(&byte, 1)), "Input stream not specified.");
  EXPECT_EQ(input.close(), nullptr);

  COutputZipStream output;
  EXPECT_EQ(takeMessage(output.write(&byte, 1)), "Output stream not specified.");
  EXPECT_EQ(output.close(), nullptr);

  // close twice: the second call does nothing.
  CRecordingOutput target;
  ASSERT_EQ(output.open(target, 5), nullptr);
  ASSERT_EQ(output.close(), nullptr);
  // The size after the first close is kept to show that the second adds no further bytes, such as
  // another trailer.
  const std::size_t written = target.all().size();
  EXPECT_EQ(output.close(), nullptr);
  EXPECT_EQ(target.all().size(), written);
  EXPECT_EQ(takeMessage(output.write(&byte, 1)), "Output stream not specified.");

  const Bytes stream = zlibCompress(Bytes{1, 2, 3});
  CMemoryReader source(stream.data(), static_cast<i32>(stream.size()));
  ASSERT_EQ(input.open(source), nullptr);
  EXPECT_EQ(input.close(), nullptr);
  EXPECT_EQ(input.close(), nullptr);
  EXPECT_EQ(takeMessage(input.read(&byte, 1)), "Input stream not specified.");
}

TEST(CZipStreamTest, ReopeningStartsANewStream) {
  const Bytes first = zipSampleBytes(40000, 11);
  const Bytes second = zipSampleBytes(500, 12);
  CRecordingOutput targetA;
  CRecordingOutput targetB;
  COutputZipStream output;
  ASSERT_EQ(output.open(targetA, 5), nullptr);
  ASSERT_EQ(output.write(first.data(), static_cast<u32>(first.size())), nullptr);
  // open finishes the first stream before starting the second.
  ASSERT_EQ(output.open(targetB, 5), nullptr);
  ASSERT_EQ(output.write(second.data(), static_cast<u32>(second.size())), nullptr);
  ASSERT_EQ(output.close(), nullptr);
  EXPECT_EQ(zlibUncompress(targetA.all(), first.size()), first);
  EXPECT_EQ(zlibUncompress(targetB.all(), second.size()), second);

  const Bytes streamA = targetA.all();
  const Bytes streamB = targetB.all();
  CMemoryReader sourceA(streamA.data(), static_cast<i32>(streamA.size()));
  CMemoryReader sourceB(streamB.data(), static_cast<i32>(streamB.size()));
  CInputZipStream input;
  Bytes out(first.size());
  ASSERT_EQ(input.open(sourceA), nullptr);
  // Only 100 of the 40000 bytes are read before the reader is opened on another source. Nothing of
  // the first stream may show up in what follows.
  ASSERT_EQ(input.read(out.data(), 100), nullptr);
  ASSERT_EQ(input.open(sourceB), nullptr);
  out.resize(second.size());
  ASSERT_EQ(input.read(out.data(), static_cast<u32>(out.size())), nullptr);
  EXPECT_EQ(out, second);
}

TEST(CZipStreamTest, TargetErrorsComeBackAndLeaveTheStreamClosed) {
  const Bytes data = zipSampleBytes(300000, 13);
  // Stored blocks at level 0: the data fills several buffers during write and
  // the rest goes out at close. Count the writes of each phase first.
  int writesInWrite = 0;
  {
    // This trial run has no failing target. As the same data at the same level gives the same
    // writes, writesInWrite is the index, counted from 0, of the first write made by close, which
    // the last row below makes fail.
    CRecordingOutput target;
    COutputZipStream zip;
    ASSERT_EQ(zip.open(target, 0), nullptr);
    ASSERT_EQ(zip.write(data.data(), static_cast<u32>(data.size())), nullptr);
    writesInWrite = static_cast<int>(target.writes.size());
    ASSERT_EQ(zip.close(), nullptr);
    ASSERT_GE(writesInWrite, 2);
    ASSERT_GT(static_cast<int>(target.writes.size()), writesInWrite);
  }
  struct Case {
    const char* name;
    int failFromCall;
    bool failsInWrite;
  };
  const Case cases[] = {
      {"first buffer", 0, true}, {"second buffer", 1, true}, {"last bytes", writesInWrite, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingOutput target;
    target.failFromCall = c.failFromCall;
    COutputZipStream zip;
    ASSERT_EQ(zip.open(target, 0), nullptr);
    CError* writeError = zip.write(data.data(), static_cast<u32>(data.size()));
    EXPECT_EQ(writeError != nullptr, c.failsInWrite);
    // After a failed write, close still ends the zlib stream (and meets the
    // failing target again).
    CError* closeError = zip.close();
    EXPECT_NE(closeError, nullptr);
    // The error under test goes to takeLines and the other one to destroyError, so both are dealt
    // with on either path. In the last row write succeeded and writeError is null.
    const std::vector<std::string> lines = takeLines(c.failsInWrite ? writeError : closeError);
    destroyError(c.failsInWrite ? closeError : writeError);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Disk full.");
    EXPECT_TRUE(lines.back().starts_with("Sources/Core/IO/CZipStream( ")) << lines.back();
    // Closed after the failure: nothing more reaches the target.
    EXPECT_EQ(zip.close(), nullptr);
    EXPECT_EQ(takeMessage(zip.write(data.data(), 1)), "Output stream not specified.");
  }
}

TEST(CZipStreamTest, BadLevelFailsAtOpen) {
  CRecordingOutput target;
  COutputZipStream zip;
  // zlib's levels end at 9, so deflateInit returns -2, its stream error, without a message text.
  // The stream then counts as not open, and the target has received nothing.
  EXPECT_EQ(takeMessage(zip.open(target, 10)), "zlib deflateInit error -2 ().");
  u8 byte = 0;
  EXPECT_EQ(takeMessage(zip.write(&byte, 1)), "Output stream not specified.");
  EXPECT_EQ(zip.close(), nullptr);
  EXPECT_TRUE(target.writes.empty());
}

TEST(CZipStreamTest, ZlibWorkingMemoryComesFromThePool) {
  // The hooks hand out pool blocks: a size class for small requests, a large
  // block (capacity = the request) above 4080 bytes.
  void* small = CZipStream::zlibAlloc(nullptr, 3, 100);
  // zlib passes a number of items and their size, and the block must hold the product: 5000 * 3 =
  // 15000 is above 4080 and so kept exactly, while 3 * 100 = 300 may be rounded up to 304.
  void* large = CZipStream::zlibAlloc(nullptr, 5000, 3);
  EXPECT_EQ(memPoolCapacity(small), kMemPoolPassesThrough ? 300u : 304u);
  EXPECT_EQ(memPoolCapacity(large), 15000u);
  CZipStream::zlibFree(nullptr, small);
  CZipStream::zlibFree(nullptr, large);
  CZipStream::zlibFree(nullptr, nullptr);

  // Both streams give zlib those hooks, so every state block zlib makes is a
  // pool block (zlib's states are large ones).
  CRecordingOutput target;
  CProbeOutputZipStream output;
  ASSERT_EQ(output.open(target, 5), nullptr);
  EXPECT_EQ(output.record().zalloc, &CZipStream::zlibAlloc);
  EXPECT_EQ(output.record().zfree, &CZipStream::zlibFree);
  // zlib hands opaque to both hooks as their first argument, so they have to work with a null
  // there, as in the direct calls above.
  EXPECT_EQ(output.record().opaque, nullptr);
  ASSERT_NE(output.record().state, nullptr);
  // The pool's mark sits in the byte just before the block it hands out, which is why index -1 is
  // read. The cast goes through void because zlib's state is an opaque type.
  EXPECT_EQ(static_cast<const u8*>(static_cast<const void*>(output.record().state))[-1], kMemPoolLargeMark);
  ASSERT_EQ(output.close(), nullptr);

  const Bytes stream = target.all();
  CMemoryReader source(stream.data(), static_cast<i32>(stream.size()));
  CProbeInputZipStream input;
  // The stream read here is the empty one made above; opening it is enough for zlib to allocate
  // its inflate state.
  ASSERT_EQ(input.open(source), nullptr);
  EXPECT_EQ(input.record().zalloc, &CZipStream::zlibAlloc);
  EXPECT_EQ(input.record().zfree, &CZipStream::zlibFree);
  EXPECT_EQ(input.record().opaque, nullptr);
  ASSERT_NE(input.record().state, nullptr);
  EXPECT_EQ(static_cast<const u8*>(static_cast<const void*>(input.record().state))[-1], kMemPoolLargeMark);
}

} // namespace
} // namespace kel

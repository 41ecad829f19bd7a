// Reading sound files: containers, format chunks, sample conversion,
// positioning, and the bounds every size from a file is held to.

#include "CWaveFileTestSupport.h"

#include "Core/IO/CMemoryReader.h"
#include "Other/SoundFile/CWaveFile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace kel {
namespace {

using namespace wave_test;

// Opening file fails; with a non-empty expected, with exactly that message.
void expectRefused(const Bytes& file, const std::string& expected) {
  // An empty expected text still demands a failure, because open() gives "" on success. It only
  // leaves the wording of the message open.
  MemoryWave w(file);
  const std::string message = w.open();
  EXPECT_NE(message, "");
  if (!expected.empty()) {
    EXPECT_EQ(message, expected);
  }
}

// A mono 16-bit RIFF file holding the given samples.
Bytes pcm16File(const std::vector<i16>& samples, u32 channels = 1) {
  Bytes data;
  // The cast keeps the two's complement bits, so -16384 is stored as 0xC000.
  for (i16 s : samples)
    data.le16(static_cast<u16>(s));
  // The block align is 2 bytes per channel, so with more than one channel the samples are taken as
  // interleaved frames, channel by channel.
  return riffFile(riffChunk("fmt ", fmtBody(1, channels, 44100, 2 * channels, 16)).append(riffChunk("data", data)));
}

// Frame i holds i % 30011. That stays below 32768, so no sample turns negative, and up to 30011
// frames no value repeats. A read from the wrong position therefore gives a wrong value instead of
// passing by chance.
Bytes pcm16Data(u32 frames) {
  Bytes data;
  for (u32 i = 0; i < frames; ++i)
    data.le16(i % 30011);
  return data;
}

// Must follow the same formula as pcm16Data(), since the tests compare frames read back with it.
// The division by 32768 is exact in f64, which is why the comparisons can use equality.
f64 pcm16Value(i64 frame) { return static_cast<f64>(frame % 30011) / 32768.0; }

// A temporary file holding bytes, removed when the object goes.
struct TempFile {
  // The default member initializers have run before this body, so path already holds the template.
  // mkstemp() writes the chosen name over the X characters in place, which is why path is a
  // writable array and not a string constant. If no file can be created ok stays false, so a test
  // has to assert ok before using path.
  explicit TempFile(const Bytes& bytes) {
    const int fd = mkstemp(path);
    if (fd >= 0) {
      // A short write also leaves ok false. Otherwise a truncated file would look like a reader
      // failure in the test.
      const ssize_t written = ::write(fd, bytes.b.data(), bytes.size());
      ok = written == static_cast<ssize_t>(bytes.size());
      ::close(fd);
    }
  }
  ~TempFile() { std::remove(path); }
  char path[32] = "/tmp/soundread-XXXXXX";
  bool ok = false;
};

//==== containers

TEST(CWaveFileReader, PlainRiffStereoFormatAndChannelOrder) {
  Bytes data;
  // Left is 4096 then 8192 and right is the negated pair, so swapped channels or a wrong frame
  // stride would change the values compared below.
  data.le16(0x1000).le16(0xF000).le16(0x2000).le16(0xE000);
  MemoryWave w(riffFile(riffChunk("fmt ", fmtBody(1, 2, 44100, 4, 16))
                            .append(riffChunk("data", data))));
  ASSERT_EQ(w.open(), "");
  EXPECT_EQ(w.file.sampleRate(), 44100.0);
  EXPECT_EQ(w.file.channelCount(), 2);
  EXPECT_EQ(w.file.blockAlign(), 4);
  EXPECT_EQ(w.file.physicalBits(), 16);
  EXPECT_EQ(w.file.realBits(), 16);
  // A plain 16-byte format body has no channel mask field, so the mask stays 0.
  EXPECT_EQ(w.file.channelMask(), 0u);
  EXPECT_FALSE(w.file.isFloat());
  EXPECT_TRUE(w.file.formatFound());
  EXPECT_EQ(w.file.frameCount(), 2);
  // The sum is the 12-byte form header, the fmt chunk's 8-byte header and 16-byte body, and the
  // data chunk's 8-byte header: samples start at 44.
  EXPECT_EQ(w.file.dataOffset(), 12 + 8 + 16 + 8);
  const auto ch = w.readAll();
  EXPECT_EQ(ch[0], (std::vector<f64>{4096 / 32768.0, 8192 / 32768.0}));
  EXPECT_EQ(ch[1], (std::vector<f64>{-4096 / 32768.0, -8192 / 32768.0}));
}

TEST(CWaveFileReader, ChunkWalkLayouts) {
  const Bytes fmt = riffChunk("fmt ", fmtBody(1, 1, 8000, 2, 16));
  // The two payloads differ in both length and value, 0x4000 being 0.5 and 0x2000 being 0.25, so
  // the frame count and the first sample each tell which data chunk was used.
  Bytes oneFrame;
  oneFrame.le16(0x4000);
  Bytes twoFrames;
  twoFrames.le16(0x2000).le16(0x2000);

  struct Case {
    const char* what;
    Bytes file;
    i64 frames;
    f64 first;
  };
  // The 3-byte junk chunk is followed by a pad byte in RIFF, and a walk that missed it would look
  // for the next header one byte early. The form size 4 + fmt.size() + 10 covers "WAVE", the
  // format chunk and the first data chunk (8 header bytes plus 2), so the second data chunk lies
  // outside. In the last case 10 / 4 gives 2 whole frames and the 2 bytes left over are dropped.
  const Case cases[] = {
      {"data before fmt", riffFile(riffChunk("data", oneFrame).append(fmt)), 1, 0.5},
      {"odd chunk then data", riffFile(Bytes(fmt).append(riffChunk("junk", Bytes{1, 2, 3})).append(riffChunk("data", oneFrame))),
       1, 0.5},
      {"second data chunk wins",
       riffFile(Bytes(fmt).append(riffChunk("data", oneFrame)).append(riffChunk("data", twoFrames))), 2, 0.25},
      {"chunks past the form size are not read",
       riffFile(Bytes(fmt).append(riffChunk("data", oneFrame)).append(riffChunk("data", twoFrames)), "RIFF",
                4 + fmt.size() + 10),
       1, 0.5},
      {"10 data bytes in 4-byte frames",
       riffFile(riffChunk("fmt ", fmtBody(1, 2, 8000, 4, 16)).append(riffChunk("data", Bytes().fill(10)))), 2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWave w(c.file);
    // ASSERT leaves the whole test on failure, so the line that indexes the first sample is not
    // reached with nothing read.
    ASSERT_EQ(w.open(), "");
    EXPECT_EQ(w.file.frameCount(), c.frames);
    EXPECT_EQ(w.readAll()[0][0], c.first);
  }
}

TEST(CWaveFileReader, DamagedContainersFailWithTheirMessages) {
  const Bytes fmt = riffChunk("fmt ", fmtBody(1, 1, 8000, 2, 16));
  const Bytes data = riffChunk("data", Bytes().fill(4));
  const Bytes good = riffFile(Bytes(fmt).append(data));
  Bytes cutInHeader(good);
  // The cut leaves 4 bytes of the data chunk's header: its tag without its size.
  cutInHeader.b.resize(12 + fmt.size() + 4); // the form size still claims the data chunk
  Bytes notWave = good;
  // The form type sits at offset 8, after the 4-byte tag and the 4-byte form size.
  std::memcpy(notWave.b.data() + 8, "WAVX", 4);

  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // Tags appear in messages as little-endian numbers: the bytes 4F 67 67 53 read as 0x5367674F,
  // which is 1399285583. In the form size case 10 bytes remain for the data chunk, 8 go to its
  // header, and so 2 are available where its body needs 4, hence dataError(2, 4). The cases with
  // an empty message only have to fail.
  const Case cases[] = {
      {"unknown type", Bytes{0x4F, 0x67, 0x67, 0x53, 0, 0, 0, 0}, "Unrecognized file type '1399285583'."},
      {"no format", riffFile(data), "File lacks recognized PCM sound data."},
      {"no data", riffFile(fmt), "File lacks recognized PCM sound data."},
      {"form type not WAVE", notWave, "Invalid WAVE header ('" + std::to_string(0x58564157u) + "')."},
      {"form size ends inside a chunk", riffFile(Bytes(fmt).append(data), "RIFF", 4 + fmt.size() + 10), dataError(2, 4)},
      {"riff cut in a chunk header", cutInHeader, ""},
      {"riff without the Wave64 GUID", Bytes().tag("riff").fill(60), "File lacks recognized PCM sound data."},
      {"empty stream", Bytes{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefused(c.file, c.message);
  }
}

TEST(CWaveFileReader, Rf64TakesTheDataSizeFromDs64) {
  Bytes samples;
  samples.le16(0x4000).le16(0xC000).le16(0x2000);
  Bytes ds64;
  // The 64-bit sizes are written as low and high 32-bit halves, so le32(6).le32(0) is the data
  // size 6, which is three 2-byte samples.
  ds64.le32(0).le32(0).le32(6).le32(0).le64(3).le32(0); // RIFF size filled below, data size 6, sample count, table
  const Bytes fmt = riffChunk("fmt ", fmtBody(1, 1, 48000, 2, 16));
  Bytes dataChunk;
  // 0xFFFFFFFF in a 32-bit size field marks the real size as being in the ds64 chunk.
  dataChunk.tag("data").le32(0xFFFFFFFF).append(samples);
  Bytes chunks = riffChunk("ds64", ds64).append(fmt).append(dataChunk);
  // The RIFF size counts the 4 bytes of "WAVE" and all the chunks, ds64 included, so it can only
  // be filled in once the chunks are joined. Here it is 4 + 36 + 24 + 14 = 78. Writing the low 4
  // bytes is enough, as the high half is already 0.
  const u64 riffSize = 4 + chunks.size();
  for (int i = 0; i < 4; ++i)
    chunks.b[8 + i] = static_cast<u8>(riffSize >> (8 * i)); // the ds64 body starts after its 8-byte header

  MemoryWave w(riffFile(chunks, "RF64", 0xFFFFFFFF));
  ASSERT_EQ(w.open(), "");
  EXPECT_TRUE(w.file.isRF64());
  EXPECT_TRUE(w.file.sizesInDs64());
  EXPECT_TRUE(w.file.ds64Found());
  EXPECT_EQ(w.file.dataSize(), 6);
  EXPECT_EQ(w.file.frameCount(), 3);
  EXPECT_EQ(w.readAll()[0], (std::vector<f64>{0.5, -0.5, 0.25}));

  // "data" before "ds64" cannot know its size.
  MemoryWave dataFirst(riffFile(Bytes(fmt).append(dataChunk).append(riffChunk("ds64", ds64)), "RF64", 0xFFFFFFFF));
  EXPECT_EQ(dataFirst.open(), "The required 'ds64' chunk not found when loading sample data.");

  // With a real 32-bit form size the data chunk's own size field counts.
  Bytes plainData = riffChunk("data", samples);
  // This ds64 still has RIFF size 0, because only the copy inside chunks was patched. The open
  // succeeds all the same, as the form size is not 0xFFFFFFFF and the ds64 sizes are not used.
  MemoryWave small(riffFile(riffChunk("ds64", ds64).append(fmt).append(plainData), "RF64"));
  ASSERT_EQ(small.open(), "");
  EXPECT_FALSE(small.file.sizesInDs64());
  EXPECT_EQ(small.file.frameCount(), 3);
}

TEST(CWaveFileReader, Rf64DataSizeBeyondTheStreamFailsCleanly) {
  const Bytes fmt = riffChunk("fmt ", fmtBody(1, 1, 48000, 2, 16));
  struct Case {
    const char* what;
    u64 riffSize;
    u64 dataSize;
  };
  // Values from 2^63 up turn negative when taken as i64, so a check against an upper limit alone
  // would let them through. In the last case the data size of 2 would fit the 4 sample bytes, but
  // a RIFF size of 4 covers nothing beyond "WAVE", and the walk has already passed that when it
  // learns the size.
  const Case cases[] = {
      {"data size 2^63", 1000, 0x8000000000000000ull},
      {"data size 2^64 - 1", 1000, ~0ull},
      {"riff size 2^64 - 1", ~0ull, 0x7FFFFFFFFFFFFF00ull},
      {"riff size below what was walked", 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ds64;
    ds64.le64(c.riffSize).le64(c.dataSize).le64(0).le32(0);
    Bytes dataChunk;
    dataChunk.tag("data").le32(0xFFFFFFFF).le16(1).le16(2);
    MemoryWave w(riffFile(riffChunk("ds64", ds64).append(fmt).append(dataChunk), "RF64", 0xFFFFFFFF));
    // Only the failure matters here. The text may differ with the check that catches each size
    // first.
    EXPECT_NE(w.open(), "");
  }
}

TEST(CWaveFileReader, Wave64AlignsChunksToEightBytes) {
  Bytes samples;
  samples.le16(0x4000).le16(0xE000);
  // A Wave64 chunk has a 24-byte header, a GUID and a 64-bit size. The middle chunk takes 24 + 5 =
  // 29 bytes and is padded to 32, so the data chunk is found only if the walk rounds up. Its GUID
  // is not one the reader looks for, so it is stepped over.
  const Bytes chunks = w64Chunk(kWave64FmtGUID, fmtBody(1, 1, 96000, 2, 16))
                           .append(w64Chunk(CWaveGUID{0x12345678, 1, 2, {}}, Bytes{1, 2, 3, 4, 5})) // 3 pad bytes
                           .append(w64Chunk(kWave64DataGUID, samples));
  MemoryWave w(w64File(chunks));
  ASSERT_EQ(w.open(), "");
  EXPECT_TRUE(w.file.isWave64());
  EXPECT_EQ(w.file.sampleRate(), 96000.0);
  // The terms are the form header (two 16-byte GUIDs and an 8-byte size), the fmt chunk of 24 +
  // 16, the padded 5-byte chunk, and the data chunk's header: 136 in all.
  EXPECT_EQ(w.file.dataOffset(), static_cast<i64>(40 + 40 + 32 + 24));
  EXPECT_EQ(w.readAll()[0], (std::vector<f64>{0.5, -0.25}));

  // The form ends 3 bytes early: the odd chunk's alignment does not fit.
  const Bytes shortForm = w64Chunk(kWave64FmtGUID, fmtBody(1, 1, 96000, 2, 16))
                              .append(w64Chunk(kWave64DataGUID, samples))
                              .append(w64Chunk(CWaveGUID{}, Bytes{1, 2, 3, 4, 5}));
  // The last chunk's 29 bytes still fit and only its 3 pad bytes fall outside the form, hence 0
  // available of 3 needed. The open fails although the format and data chunks came earlier and
  // were whole.
  MemoryWave cut(w64File(shortForm, static_cast<i64>(40 + shortForm.size() - 3)));
  EXPECT_EQ(cut.open(), dataError(0, 3));
}

TEST(CWaveFileReader, Wave64SizesThatWouldWrapAreRejected) {
  const Bytes fmt = w64Chunk(kWave64FmtGUID, fmtBody(1, 1, 96000, 2, 16));
  // Builds a data chunk header with an arbitrary size field, followed by 16 bytes of filler, so
  // the claimed size need not match what is there.
  auto headerWithSize = [](u64 size) {
    Bytes c;
    c.guid(kWave64DataGUID).le64(size).fill(16);
    return c;
  };
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // A Wave64 size includes its own 24-byte header, so anything below 24 would give a negative body
  // length; 23 is the largest such value. The same limit holds for the form size. The largest form
  // size passed is 2^63 - 1, the top of i64, paired with a data chunk whose size of 48 claims a
  // 24-byte body where 16 bytes follow. The last case puts the RIFF GUID where the WAVE GUID
  // belongs.
  const Case cases[] = {
      {"chunk size 0", w64File(Bytes(fmt).append(headerWithSize(0))), dataError(0, 24)},
      {"chunk size 23", w64File(Bytes(fmt).append(headerWithSize(23))), dataError(23, 24)},
      {"chunk size 2^63", w64File(Bytes(fmt).append(headerWithSize(0x8000000000000000ull))), ""},
      {"chunk size 2^64 - 1", w64File(Bytes(fmt).append(headerWithSize(~0ull))), ""},
      {"form size 0", w64File(fmt, 0), dataError(0, 24)},
      {"form size 23", w64File(fmt, 23), dataError(23, 24)},
      {"form size 2^63", w64File(Bytes(fmt).append(headerWithSize(48)), static_cast<i64>(0x7FFFFFFFFFFFFFFFll)), ""},
      {"wrong wave GUID", Bytes().guid(kWave64RiffGUID).le64(64).guid(kWave64RiffGUID).fill(24),
       "Invalid WAVE64 header."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefused(c.file, c.message);
  }
}

TEST(CWaveFileReader, AiffAndAiffC) {
  Bytes samples;
  samples.be16(0x4000).be16(0xC000);
  {
    SCOPED_TRACE("AIFF, SSND offset 4");
    // An SSND body starts with two 32-bit fields, offset and block size. The offset of 4 puts 4
    // more bytes ahead of the first sample, and these must not be read as sound.
    MemoryWave w(aiffFile(aiffChunk("COMM", commBody(1, 2, 16)).append(aiffChunk("SSND", ssndBody(samples, 4)))));
    ASSERT_EQ(w.open(), "");
    EXPECT_EQ(w.file.sampleRate(), 44100.0);
    EXPECT_EQ(w.file.blockAlign(), 2);
    EXPECT_FALSE(w.file.littleEndian());
    EXPECT_FALSE(w.file.unsignedBytes());
    // 12 bytes of form header, 26 of COMM chunk (8 + 18), 8 of SSND header, then the two 4-byte
    // fields and the 4 offset bytes: 58.
    EXPECT_EQ(w.file.dataOffset(), 12 + 26 + 8 + 12);
    EXPECT_EQ(w.readAll()[0], (std::vector<f64>{0.5, -0.5}));
  }
  {
    SCOPED_TRACE("AIFF-C sowt");
    Bytes le;
    // The compression type "sowt" means 16-bit samples in little-endian order, so the same two
    // values are stored low byte first inside an otherwise big-endian file.
    le.le16(0x4000).le16(0xC000);
    MemoryWave w(aiffFile(aiffChunk("COMM", commBody(1, 2, 16, "sowt")).append(aiffChunk("SSND", ssndBody(le))),
                          "AIFC"));
    ASSERT_EQ(w.open(), "");
    EXPECT_TRUE(w.file.littleEndian());
    EXPECT_EQ(w.readAll()[0], (std::vector<f64>{0.5, -0.5}));
  }
  {
    SCOPED_TRACE("cut off in a chunk header after COMM and SSND");
    Bytes file = aiffFile(aiffChunk("COMM", commBody(1, 2, 16)).append(aiffChunk("SSND", ssndBody(samples)))
                              .append(aiffChunk("ANNO", Bytes().tag("note"))));
    // The ANNO chunk takes 8 + 4 bytes, so dropping 8 leaves its tag without a size. With COMM and
    // SSND already read the file still opens, unlike the RIFF file that is cut in the header of
    // the data chunk it needs.
    file.b.resize(file.size() - 8);
    MemoryWave w(file);
    ASSERT_EQ(w.open(), "");
    EXPECT_EQ(w.readAll()[0], (std::vector<f64>{0.5, -0.5}));
  }
  {
    SCOPED_TRACE("SSND offset beyond its size");
    // The SSND body is just its two 4-byte fields, with an offset of 8 pointing past them. The
    // sample data then measures 8 - 8 - 8 = -8 bytes, or -4 frames of 2 bytes, and even position 0
    // lies beyond that.
    MemoryWave w(aiffFile(aiffChunk("COMM", commBody(1, 2, 16)).append(aiffChunk("SSND", Bytes().be32(8).be32(0)))));
    EXPECT_EQ(w.open(), "Changing read position (0) beyond available sample data (-4) is not allowed.");
  }
  {
    SCOPED_TRACE("form type");
    MemoryWave w(aiffFile(aiffChunk("COMM", commBody(1, 2, 16)), "AIFX"));
    // The form type is printed as a little-endian number here too, although AIFF is big-endian:
    // "AIFX" gives 0x58464941.
    EXPECT_EQ(w.open(), "Invalid AIFF header ('" + std::to_string(0x58464941u) + "').");
  }
}

//==== format chunks

struct FmtChunkCase {
  const char* what;
  Bytes fmt;
  std::string message;
};

TEST(CWaveFileReader, WaveFormatChunkChecks) {
  Bytes extensibleCut = fmtExtensibleBody(1, 8000, 4, 32, 24, 4, kWaveSubFormatPCM);
  // An extensible body has 18 bytes up to and including cbSize, then 22 more. Cut to 39 bytes, 21
  // of those 22 remain.
  extensibleCut.b.resize(39);
  // The physical depth comes from the block align, 8 * blockAlign / channels, and the bits field
  // is the real depth that has to fit in it: stereo in 3 bytes gives 12 physical bits, and mono in
  // 2 bytes gives 16, too few for 20. The first 14 bytes are the fields common to all format
  // chunks. A plain PCM chunk also needs the 2-byte bit depth, hence dataError(0, 2) for a 14-byte
  // one.
  const FmtChunkCase cases[] = {
      {"12 bytes", Bytes().le16(1).le16(1).le32(8000).le32(0), dataError(12, 14)},
      {"14 bytes plain", Bytes().le16(1).le16(1).le32(8000).le32(0).le16(2), dataError(0, 2)},
      {"0 channels", fmtBody(1, 0, 8000, 2, 16), "Unsupported channel count '0'."},
      {"257 channels", fmtBody(1, 257, 8000, 2, 16), "Unsupported channel count '257'."},
      {"tag 2", fmtBody(2, 1, 8000, 2, 16), "Unsupported format tag '2'."},
      {"stereo in 3 bytes", fmtBody(1, 2, 8000, 3, 12), "Unsupported physical bit depth '12'."},
      {"20 bits in 16", fmtBody(1, 1, 8000, 2, 20), "Unsupported real bit depth '20' (physical '16')."},
      {"0 bits", fmtBody(1, 1, 8000, 2, 0), "Unsupported real bit depth '0' (physical '16')."},
      {"float 24", fmtBody(3, 1, 8000, 3, 24), "Unsupported IEEE floating point bit depth '24'."},
      {"float 32 in 64", fmtBody(3, 1, 8000, 8, 32), "Real bit depth '32' is not equal to physical bit depth '64'."},
      {"extensible bits 0", fmtExtensibleBody(1, 8000, 4, 0, 24, 4, kWaveSubFormatPCM),
       "Unsupported extensible WAVE format."},
      {"extensible cbSize 21", fmtExtensibleBody(1, 8000, 4, 32, 24, 4, kWaveSubFormatPCM, 21),
       "Unsupported extensible WAVE format (block size '21')."},
      {"extensible valid 0", fmtExtensibleBody(1, 8000, 4, 32, 0, 4, kWaveSubFormatPCM),
       "Unsupported real bit depth '0' (physical '32')."},
      {"extensible other GUID", fmtExtensibleBody(1, 8000, 4, 32, 24, 4, kWave64DataGUID),
       "Unsupported extensible WAVE format."},
      {"extensible cut short of its 22 bytes", extensibleCut, dataError(21, 22)},
      {"rate 0", fmtBody(1, 1, 0, 2, 16), "Unsupported sample rate '0'."},
  };
  for (const FmtChunkCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWave w(riffFile(riffChunk("fmt ", c.fmt).append(riffChunk("data", Bytes().fill(8)))));
    EXPECT_EQ(w.open(), c.message);
    // A format chunk that was present but refused must not count as found.
    EXPECT_FALSE(w.file.formatFound());
  }
}

TEST(CWaveFileReader, ExtensibleFormatFields) {
  {
    SCOPED_TRACE("24 bits in 32, PCM, extra bytes skipped");
    // The arguments after the block align are the container bits, the valid bits and the channel
    // mask. The cbSize of 28 is the usual 22 plus the 6 bytes appended next.
    Bytes fmt = fmtExtensibleBody(1, 8000, 4, 32, 24, 3, kWaveSubFormatPCM, 28);
    fmt.fill(6, 0xEE); // a 46-byte chunk: the walk skips what the reader leaves
    Bytes data;
    data.le32(0x7FFFFF00u);
    MemoryWave w(riffFile(riffChunk("fmt ", fmt).append(riffChunk("data", data))));
    ASSERT_EQ(w.open(), "");
    EXPECT_EQ(w.file.realBits(), 24);
    EXPECT_EQ(w.file.physicalBits(), 32);
    EXPECT_EQ(w.file.channelMask(), 3u);
    EXPECT_FALSE(w.file.isFloat());
    // The 24 valid bits sit at the top of the 32-bit container, so the value is divided by 2^31 as
    // for full 32-bit samples: 0x7FFFFF00 is 2^31 - 256.
    EXPECT_EQ(w.readAll()[0][0], (2147483648.0 - 256.0) / 2147483648.0);
  }
  {
    SCOPED_TRACE("float sub-format");
    Bytes data;
    data.le32(std::bit_cast<u32>(-0.75f));
    MemoryWave w(riffFile(riffChunk("fmt ", fmtExtensibleBody(1, 8000, 4, 32, 32, 4, kWaveSubFormatFloat))
                              .append(riffChunk("data", data))));
    ASSERT_EQ(w.open(), "");
    EXPECT_TRUE(w.file.isFloat());
    EXPECT_EQ(w.readAll()[0][0], -0.75);
  }
}

TEST(CWaveFileReader, AiffCommChunkChecks) {
  struct Case {
    const char* what;
    Bytes comm;
    const char* formType;
    std::string message;
  };
  // COMM needs 18 bytes: channels (2), frame count (4), bits (2) and the 10-byte rate. AIFC needs
  // 4 more for the compression type, so 20 bytes leave 2 of 4. For the rate C0 0E AC 44, the sign
  // bit is set, the exponent 0x400E is 15 above the bias 16383, and the top 16 mantissa bits are
  // 0xAC44 = 44100, which gives -44100. An exponent of all ones reads as infinity.
  const Case cases[] = {
      {"16 bytes", Bytes().be16(1).be32(0).be16(16).fill(8), "AIFF", dataError(16, 18)},
      {"AIFC 20 bytes", Bytes(commBody(1, 0, 16)).be16(0), "AIFC", dataError(2, 4)},
      {"0 channels", commBody(0, 0, 16), "AIFF", "Unsupported channel count '0'."},
      {"12 bits", commBody(1, 0, 12), "AIFF", "Unsupported AIFF file format, bits 12."},
      {"integer 64", commBody(1, 0, 64), "AIFF", "Unsupported physical bit depth '64'."},
      {"ulaw", commBody(1, 0, 16, "ulaw"), "AIFC", "Unsupported AIFF file format."},
      {"fl32 with 16 bits", commBody(1, 0, 16, "fl32"), "AIFC", "Unsupported IEEE floating point bit depth '16'."},
      {"rate 0", Bytes().be16(1).be32(0).be16(16).fill(10), "AIFF", "Unsupported sample rate '0'."},
      {"negative rate", Bytes().be16(1).be32(0).be16(16).u8s({0xC0, 0x0E, 0xAC, 0x44}).fill(6), "AIFF",
       "Unsupported sample rate '-44100'."},
      {"infinite rate", Bytes().be16(1).be32(0).be16(16).u8s({0x7F, 0xFF}).fill(8), "AIFF",
       "Unsupported sample rate 'inf'."},
      {"negative infinite rate", Bytes().be16(1).be32(0).be16(16).u8s({0xFF, 0xFF}).fill(8), "AIFF",
       "Unsupported sample rate '-inf'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWave w(aiffFile(aiffChunk("COMM", c.comm).append(aiffChunk("SSND", ssndBody(Bytes().fill(8)))),
                          c.formType));
    EXPECT_EQ(w.open(), c.message);
  }
}

TEST(CWaveFileReader, Extended80) {
  struct Case {
    Bytes bytes;
    f64 value;
  };
  // The mantissa has 64 bits with an explicit leading one, so its last bit is worth 2^-63 next to
  // 1.0. An f64 cannot hold that, and the expected sum rounds to 1.0 as well. The byte 0x08 sets
  // bit 11, worth 2^-52, the smallest step above 1.0 that an f64 keeps. With all exponent bits set
  // the result is infinity whatever the mantissa holds.
  const Case cases[] = {
      {kRate44100, 44100.0},
      {Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
      {Bytes{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
      {Bytes{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, 1.0 + std::ldexp(1.0, -63)},
      {Bytes{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0x08, 0}, 1.0 + std::ldexp(1.0, -52)},
      {Bytes{0x7F, 0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0}, std::numeric_limits<f64>::infinity()},
      {Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, -std::numeric_limits<f64>::infinity()},
      {Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    CMemoryReader reader(c.bytes.b.data(), 10);
    // Starts at a value that none of the cases expect, so a call that left it unwritten would
    // fail, the zero case included.
    f64 value = -1.0;
    ASSERT_EQ(messageOf(CWaveFile::readExtended80(reader, value)), "");
    EXPECT_EQ(value, c.value);
  }
  const Bytes negativeZero{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  CMemoryReader reader(negativeZero.b.data(), 10);
  f64 value = 1.0;
  ASSERT_EQ(messageOf(CWaveFile::readExtended80(reader, value)), "");
  // -0.0 compares equal to 0.0, so the sign has to be tested separately.
  EXPECT_TRUE(value == 0.0 && std::signbit(value));
}

//==== sample conversion

struct SampleCase {
  const char* what;
  Bytes file;
  std::vector<f64> expected;
};

// The container width comes from blockAlign and the significant bits from bits, so the two can be
// set apart to build cases such as 12 bits in 16.
Bytes riffOneChannel(u32 tag, u32 blockAlign, u32 bits, const Bytes& data) {
  return riffFile(riffChunk("fmt ", fmtBody(tag, 1, 8000, blockAlign, bits)).append(riffChunk("data", data)));
}

Bytes aiffOneChannel(u32 bits, const Bytes& data, const char* compression = nullptr) {
  // The frame count in COMM is 0 here, yet the tests expect the samples back, so the number of
  // frames has to come from the size of the SSND chunk.
  return aiffFile(aiffChunk("COMM", commBody(1, 0, bits, compression)).append(aiffChunk("SSND", ssndBody(data))),
                  compression != nullptr ? "AIFC" : "AIFF");
}

TEST(CWaveFileReader, EverySampleFormatConverts) {
  // Besides ordinary values these include one far outside -1 to 1, the smallest subnormal and
  // negative zero, which any scaling, clipping or detour through f32 would change.
  const f64 doubles[] = {0.1, -1.0e300, std::ldexp(1.0, -1074), -0.0, 3.141592653589793};
  Bytes le64;
  Bytes be64;
  for (f64 d : doubles) {
    const u64 bits = std::bit_cast<u64>(d);
    le64.le64(bits);
    for (int i = 7; i >= 0; --i)
      be64.b.push_back(static_cast<u8>(bits >> (8 * i)));
  }
  const std::vector<f64> doubleList(std::begin(doubles), std::end(doubles));

  // Integers are divided by the full scale of their container, not of their real bits: 8-bit RIFF
  // gives (255 - 128) / 128 = 0.9921875, and the 5-bit case gives (64 - 128) / 128 = -0.5. The low
  // 12-bit step is 0x0010, or 16 / 32768, because the significant bits are the upper ones. Floats
  // pass through unscaled and unclipped, so -1.5 stays -1.5 and 0.1f is only widened.
  const SampleCase cases[] = {
      {"8-bit RIFF unsigned", riffOneChannel(1, 1, 8, Bytes{0, 128, 255}), {-1.0, 0.0, 0.9921875}},
      {"8-bit AIFF signed", aiffOneChannel(8, Bytes{0x80, 0x00, 0x7F}), {-1.0, 0.0, 0.9921875}},
      {"8-bit with 5 real bits", riffOneChannel(1, 1, 5, Bytes{64}), {-0.5}},
      {"16-bit LE", riffOneChannel(1, 2, 16, Bytes().le16(0x8000).le16(0x7FFF).le16(1)),
       {-1.0, 32767.0 / 32768.0, 1.0 / 32768.0}},
      {"16-bit BE", aiffOneChannel(16, Bytes().be16(0x8000).be16(0x7FFF)), {-1.0, 32767.0 / 32768.0}},
      {"12 bits in 16", riffOneChannel(1, 2, 12, Bytes().le16(0x0010)), {16.0 / 32768.0}},
      {"24-bit LE", riffOneChannel(1, 3, 24, Bytes{0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00}),
       {-1.0, 8388607.0 / 8388608.0, 1.0 / 8388608.0}},
      {"24-bit BE", aiffOneChannel(24, Bytes{0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFE}), {-1.0, -2.0 / 8388608.0}},
      {"32-bit LE", riffOneChannel(1, 4, 32, Bytes().le32(0x80000000u).le32(0x7FFFFFFFu)),
       {-1.0, 2147483647.0 / 2147483648.0}},
      {"32-bit BE", aiffOneChannel(32, Bytes().be32(0x80000000u).be32(0xFFFFFFFFu)), {-1.0, -1.0 / 2147483648.0}},
      {"24 in 32-bit container", riffOneChannel(1, 4, 24, Bytes().le32(0x7FFFFF00u)),
       {(2147483648.0 - 256.0) / 2147483648.0}},
      {"float 32 LE", riffOneChannel(3, 4, 32,
                                     Bytes().le32(std::bit_cast<u32>(0.5f)).le32(std::bit_cast<u32>(-1.5f)).le32(
                                         std::bit_cast<u32>(0.1f))),
       {0.5, -1.5, static_cast<f64>(0.1f)}},
      {"float 32 BE", aiffOneChannel(32, Bytes().be32(std::bit_cast<u32>(-2.25f)), "fl32"), {-2.25}},
      {"float 32 BE FL32", aiffOneChannel(32, Bytes().be32(std::bit_cast<u32>(0.125f)), "FL32"), {0.125}},
      {"float 64 LE", riffOneChannel(3, 8, 64, le64), doubleList},
      {"float 64 BE", aiffOneChannel(64, be64, "fl64"), doubleList},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWave w(c.file);
    ASSERT_EQ(w.open(), "");
    const std::vector<f64> got = w.readAll()[0];
    // Stops the test before the loop if the lengths differ, since the loop indexes both lists by
    // the size of got.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Bit-exact, so negative zero and the smallest subnormal count too.
      EXPECT_EQ(std::bit_cast<u64>(got[i]), std::bit_cast<u64>(c.expected[i])) << "index " << i;
    }
  }
}

TEST(CWaveFileReader, ExtensibleFormStereoIntegerFormats) {
  // Each width once in the extensible form, two channels interleaved.
  struct Case {
    u32 blockAlign;
    u32 bits;
    Bytes frame;
    f64 left;
    f64 right;
  };
  // 8-bit samples are unsigned in the extensible form too: 0 gives -1.0 and 192 gives (192 - 128)
  // / 128 = 0.5. In the wider formats the right sample has its top bit set, so a missing sign
  // extension would turn -0.5 into a positive value.
  const Case cases[] = {
      {2, 8, Bytes{0, 192}, -1.0, 0.5},
      {4, 16, Bytes().le16(0x4000).le16(0xC000), 0.5, -0.5},
      {6, 24, Bytes().le24(0x400000).le24(0xC00000), 0.5, -0.5},
      {8, 32, Bytes().le32(0x40000000u).le32(0xC0000000u), 0.5, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    MemoryWave w(riffFile(riffChunk("fmt ", fmtExtensibleBody(2, 8000, c.blockAlign, c.bits, c.bits, 3, kWaveSubFormatPCM))
                              .append(riffChunk("data", c.frame))));
    ASSERT_EQ(w.open(), "");
    const auto ch = w.readAll();
    EXPECT_EQ(ch[0], std::vector<f64>{c.left});
    EXPECT_EQ(ch[1], std::vector<f64>{c.right});
  }
}

//==== positioning and reading

TEST(CWaveFileReader, ReadsInCallsUpToTheEnd) {
  MemoryWave w(riffFile(riffChunk("fmt ", fmtBody(1, 1, 44100, 2, 16)).append(riffChunk("data", pcm16Data(30000)))));
  ASSERT_EQ(w.open(), "");
  std::vector<f64> buffer(20000);
  // readSamples() takes one destination pointer per channel, so a mono file needs an array of one.
  f64* channels[] = {buffer.data()};
  std::vector<f64> all;
  std::vector<i32> counts;
  for (int call = 0; call < 4; ++call) {
    i32 got = 0;
    ASSERT_EQ(messageOf(w.file.readSamples(channels, 20000, got)), "");
    counts.push_back(got);
    // got is -1 at the end of the data, and adding that to buffer.begin() would step before the
    // buffer.
    if (got > 0)
      all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
  // The end is reported as -1, not 0, and again on further calls. A short count such as 10000
  // still delivers frames.
  EXPECT_EQ(counts, (std::vector<i32>{20000, 10000, -1, -1}));
  ASSERT_EQ(all.size(), 30000u);
  for (i64 i = 0; i < 30000; ++i) {
    if (all[static_cast<std::size_t>(i)] != pcm16Value(i)) {
      ADD_FAILURE() << "frame " << i;
      // One reported frame is enough, as a shifted read would otherwise log thousands of failures.
      break;
    }
  }

  // Irregular calls, crossing the 16384-frame buffer, give the same frames.
  ASSERT_EQ(messageOf(w.file.setSamplePos(0)), "");
  std::vector<f64> pieces;
  // The sizes add up to 30000. After 1 + 16382 frames the position is 16383, so the read of 3
  // takes one frame from before the 16384 boundary and two from after it. The request for 0 frames
  // must give 0, not the end marker -1.
  const i32 sizes[] = {0, 1, 16382, 3, 7000, 6614};
  for (i32 n : sizes) {
    i32 got = 0;
    ASSERT_EQ(messageOf(w.file.readSamples(channels, n, got)), "");
    EXPECT_EQ(got, n);
    pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_EQ(pieces, all);
}

TEST(CWaveFileReader, SeeksAndSkips) {
  MemoryWave w(riffFile(riffChunk("fmt ", fmtBody(1, 1, 44100, 2, 16)).append(riffChunk("data", pcm16Data(20000)))));
  ASSERT_EQ(w.open(), "");
  f64 value = 0.0;
  f64* channels[] = {&value};
  i32 got = 0;

  EXPECT_EQ(messageOf(w.file.setSamplePos(-1)),
            "Changing read position (-1) beyond available sample data (20000) is not allowed.");
  EXPECT_EQ(messageOf(w.file.setSamplePos(20001)),
            "Changing read position (20001) beyond available sample data (20000) is not allowed.");

  // The positions go forward past the first 16384 frames, back near the start, exactly to the
  // buffer boundary, and to the last frame.
  for (i64 pos : {i64{17000}, i64{3}, i64{16384}, i64{19999}}) {
    SCOPED_TRACE(pos);
    ASSERT_EQ(messageOf(w.file.setSamplePos(pos)), "");
    ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
    EXPECT_EQ(got, 1);
    EXPECT_EQ(value, pcm16Value(pos));
  }

  // The position just after the last frame is valid, unlike 20001, and a read there reports the
  // end.
  ASSERT_EQ(messageOf(w.file.setSamplePos(20000)), "");
  ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
  EXPECT_EQ(got, -1);

  // Skips inside the loaded buffer, then beyond it in the stream.
  ASSERT_EQ(messageOf(w.file.setSamplePos(0)), "");
  ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
  // The read before this took frame 0, so the skip starts at 1 and ends at 101.
  ASSERT_EQ(messageOf(w.file.skipSamples(100, got)), "");
  EXPECT_EQ(got, 100);
  ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
  EXPECT_EQ(value, pcm16Value(101));
  // The position is 102 after the last read, and the buffer ends at 16384, which leaves 16282
  // frames in it. The skip ends at 102 + 16383 = 16485.
  ASSERT_EQ(messageOf(w.file.skipSamples(16383, got)), ""); // 16282 from the buffer, 101 from the stream
  EXPECT_EQ(got, 16383);
  ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
  EXPECT_EQ(value, pcm16Value(16485));

  ASSERT_EQ(messageOf(w.file.setSamplePos(19950)), "");
  ASSERT_EQ(messageOf(w.file.skipSamples(100, got)), "");
  // A skip running past the end is cut to what is left, 20000 - 19950. Only the next one reports
  // -1.
  EXPECT_EQ(got, 50);
  ASSERT_EQ(messageOf(w.file.skipSamples(1, got)), "");
  EXPECT_EQ(got, -1);
  ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
  EXPECT_EQ(got, -1);
}

TEST(CWaveFileReader, ShortDataFailsTheReadNotTheProcess) {
  // The data chunk claims more bytes than the file holds; a file can be
  // positioned past its end, so the open succeeds and the read fails.
  Bytes bytes = pcm16File(std::vector<i16>(100, 7));
  // Of the 200 sample bytes 150 remain, so 75 of the 100 claimed frames are in the file.
  bytes.b.resize(bytes.size() - 50);
  TempFile temp(bytes);
  ASSERT_TRUE(temp.ok);
  CWaveFile file;
  ASSERT_EQ(messageOf(file.open(CString(temp.path))), "");
  EXPECT_EQ(file.frameCount(), 100);
  std::vector<f64> buffer(100);
  f64* channels[] = {buffer.data()};
  // An unlikely start value, to check that a failed read leaves the count untouched.
  i32 got = 1234;
  EXPECT_NE(messageOf(file.readSamples(channels, 100, got)), "");
  EXPECT_EQ(got, 1234);
  // Positioned again, the frames that are there can be skipped to the end.
  ASSERT_EQ(messageOf(file.setSamplePos(0)), "");
  ASSERT_EQ(messageOf(file.skipSamples(100, got)), "");
  // The skip is counted against the size in the data chunk, so it gives 100 although 75 frames are
  // stored.
  EXPECT_EQ(got, 100);
}

TEST(CWaveFileReader, ReadingWithoutAnOpenFileReportsTheEnd) {
  CWaveFile file;
  f64 value = 0.0;
  f64* channels[] = {&value};
  i32 got = 0;
  ASSERT_EQ(messageOf(file.readSamples(channels, 1, got)), "");
  // Without an open file, reading and skipping succeed and report the end, while setting a
  // position is an error.
  EXPECT_EQ(got, -1);
  ASSERT_EQ(messageOf(file.skipSamples(1, got)), "");
  EXPECT_EQ(got, -1);
  EXPECT_NE(messageOf(file.setSamplePos(0)), "");
}

TEST(CWaveFileReader, OpensByPathAndClosesItsOwnFile) {
  TempFile temp(pcm16File({16384, -16384}));
  ASSERT_TRUE(temp.ok);
  CWaveFile file;
  ASSERT_EQ(messageOf(file.open(CString(temp.path))), "");
  f64 values[2] = {};
  f64* channels[] = {values};
  i32 got = 0;
  ASSERT_EQ(messageOf(file.readSamples(channels, 2, got)), "");
  EXPECT_EQ(got, 2);
  EXPECT_EQ(values[0], 0.5);
  EXPECT_EQ(values[1], -0.5);
  EXPECT_EQ(messageOf(file.closeFile()), "");
  // The format fields stay readable after the file is closed.
  EXPECT_EQ(file.sampleRate(), 44100.0);

  CWaveFile missing;
  const std::string message = messageOf(missing.open(CString("/tmp/soundread-no-such-folder/x.wav")));
  // rfind() with position 0 tests for a prefix, so whatever follows "for reading" is not compared.
  EXPECT_EQ(message.rfind("Unable to open file '/tmp/soundread-no-such-folder/x.wav' for reading", 0), 0u) << message;
}

} // namespace
} // namespace kel

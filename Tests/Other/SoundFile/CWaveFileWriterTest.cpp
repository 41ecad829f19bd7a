// The sound file writer: write -> read round trips of every sample format,
// the header and pad-byte layout, dither and clipping of integer output, and
// the writer's failures.

#include "Other/SoundFile/CWaveFile.h"

#include "CWaveFileWriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace wave_write_test;

// A deterministic test signal in [-1, 1]: a sine per channel at its own
// frequency, a few values exactly at and beyond full scale, and some very
// small values.
std::vector<std::vector<f64>> testSignal(i32 channels, i32 frames) {
  std::vector<std::vector<f64>> s(static_cast<std::size_t>(channels),
                                  std::vector<f64>(static_cast<std::size_t>(frames)));
  for (i32 c = 0; c < channels; ++c) {
    for (i32 j = 0; j < frames; ++j)
      s[c][j] = 0.9 * std::sin(0.001 * (c + 1) * j + 0.3 * c) + 1e-3 * std::sin(0.37 * j);
    // These fixed values overwrite the start of each channel, so a caller must ask for at least
    // five frames. Integer formats hold 1.7 and -2.5 to their range, while float formats must
    // return them unclipped.
    s[c][0] = 1.0;
    s[c][1] = -1.0;
    s[c][2] = 1.7;  // clipped
    s[c][3] = -2.5; // clipped
    s[c][4] = 1e-12;
  }
  return s;
}

// The value an integer file reads back for x, before dither and rounding:
// x on the significant bits' scale, held to the container's range.
f64 heldToRange(f64 x, i32 realBits) {
  // The range is lopsided, as in two's complement: for 16 bits top is 32768, so the upper limit is
  // 32767 / 32768 while the lower one is exactly -1.
  const f64 top = std::ldexp(1.0, realBits - 1);
  return std::min(std::max(x, -1.0), (top - 1.0) / top);
}

// One sample layout to write and read back. physicalBits is the size of the container and realBits
// the significant bits in it; a mask of 0 means that no speaker positions are given.
struct FormatCase {
  const char* name;
  bool isFloat;
  i32 physicalBits;
  i32 realBits;
  i32 channels;
  u64 mask;
};

// The masks have one bit set per channel: 0x3F has six and 0x13F has seven. Rows with fewer real
// than physical bits cover samples that fill only part of their container.
const FormatCase kFormats[] = {
    {"8-bit mono", false, 8, 8, 1, 0},
    {"16-bit stereo", false, 16, 16, 2, 0},
    {"24-bit stereo", false, 24, 24, 2, 0},
    {"32-bit 3 ch", false, 32, 32, 3, 0},
    {"24 in 32 bits", false, 32, 24, 2, 0},
    {"20 in 24 bits", false, 24, 20, 1, 0},
    {"extensible 24 in 32, 6 ch", false, 32, 24, 6, 0x3F},
    {"extensible 16-bit stereo", false, 16, 16, 2, 0x3},
    {"float 32 4 ch", true, 32, 32, 4, 0},
    {"float 64 5 ch", true, 64, 64, 5, 0},
    {"extensible float 32 7 ch", true, 32, 32, 7, 0x13F},
    {"float 64 8 ch", true, 64, 64, 8, 0},
    {"16-bit 8 ch", false, 16, 16, 8, 0},
};

TEST(CWaveFileWriter, EveryFormatRoundTripsThroughTheReader) {
  ScratchFolder folder;
  // More than two buffers' worth, written in irregular calls, so frames cross
  // the 16384-frame buffer in the middle of a call.
  constexpr i32 kFrames = 40000;
  for (const FormatCase& fc : kFormats) {
    SCOPED_TRACE(fc.name);
    const auto signal = testSignal(fc.channels, kFrames);
    // Each format reuses this path, so every pass also replaces the file of the pass before.
    const std::string path = folder.file("format.wav");
    {
      // The inner scope destroys the writer before the reader opens the same path.
      CWaveFile w;
      setFormat(w, fc.channels, fc.physicalBits, fc.realBits, fc.isFloat, 48000.0, fc.mask);
      ASSERT_EQ(errorMessage(w.createFile(CString(path.c_str()))), "");
      // The first three calls add up to 1 + 16000 + 383 = 16384 frames, the fourth brings another
      // 16384 in one go, and the last two leave 7232 for finishFile. Together they make the 40000
      // frames of kFrames.
      const i32 calls[] = {1, 16000, 383, 16384, 7000, 232};
      i32 done = 0;
      for (i32 n : calls) {
        std::vector<const f64*> p;
        // writeSamples takes one pointer per channel, so the pointers are rebuilt for each call at
        // the first frame not yet written.
        for (const auto& ch : signal)
          p.push_back(ch.data() + done);
        ASSERT_EQ(errorMessage(w.writeSamples(p.data(), n)), "");
        done += n;
      }
      ASSERT_EQ(done, kFrames);
      ASSERT_EQ(errorMessage(w.finishFile()), "");
    }

    CWaveFile r;
    ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
    EXPECT_EQ(r.channelCount(), fc.channels);
    EXPECT_EQ(r.sampleRate(), 48000.0);
    EXPECT_EQ(r.isFloat(), fc.isFloat);
    EXPECT_EQ(r.physicalBits(), fc.physicalBits);
    EXPECT_EQ(r.realBits(), fc.realBits);
    EXPECT_EQ(r.channelMask(), fc.mask);
    EXPECT_EQ(r.frameCount(), kFrames);
    const auto back = readAllFrames(r);
    ASSERT_EQ(back.size(), signal.size());
    // Rounding after dither on (-1, 1) is off by less than 1.5 significant steps.
    const f64 tolerance = 1.5 / std::ldexp(1.0, fc.realBits - 1);
    for (std::size_t c = 0; c < signal.size(); ++c) {
      ASSERT_EQ(back[c].size(), static_cast<std::size_t>(kFrames));
      for (i32 j = 0; j < kFrames; ++j) {
        const f64 x = signal[c][j];
        const f64 got = back[c][j];
        // Comparing bits rather than values demands an exact copy: 64-bit float output may be
        // neither dithered, clipped nor rounded.
        if (fc.isFloat && fc.physicalBits == 64) {
          ASSERT_EQ(std::bit_cast<u64>(got), std::bit_cast<u64>(x)) << "channel " << c << " frame " << j;
        } else if (fc.isFloat) {
          // The only loss allowed here is the conversion to f32, so 1.7 must come back as the
          // nearest f32 and not as 1.0.
          ASSERT_EQ(got, static_cast<f64>(static_cast<f32>(x))) << "channel " << c << " frame " << j;
        } else {
          // Integer output is dithered, so the exact value is not predictable; it must only lie
          // within the tolerance of the clipped signal.
          ASSERT_NEAR(got, heldToRange(x, fc.realBits), tolerance) << "channel " << c << " frame " << j;
        }
      }
    }
    // The reader lets go of the file before the next pass writes to the same path.
    ASSERT_EQ(errorMessage(r.closeFile()), "");
  }
}

// The values are ones a careless conversion would change: negative zero, subnormals down to the
// smallest one, the neighbour of 1.0 that differs in the last bit, and infinity. Comparing with ==
// would miss a lost sign of zero, so the bits are compared.
TEST(CWaveFileWriter, SixtyFourBitFloatKeepsEveryBitPattern) {
  ScratchFolder folder;
  const std::string path = folder.file("f64.wav");
  std::vector<f64> values = {0.0,
                             -0.0,
                             1.0 / 3.0,
                             -1e-310 /* subnormal */,
                             1e300,
                             -7.25,
                             123456.789,
                             std::ldexp(1.0, -1074),
                             std::nextafter(1.0, 2.0),
                             -HUGE_VAL};
  CWaveFile w;
  setFormat(w, 1, 64, 64, true);
  ASSERT_EQ(writeWholeFile(w, path, {values}), "");
  CWaveFile r;
  ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
  const auto back = readAllFrames(r);
  ASSERT_EQ(back[0].size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<u64>(back[0][i]), std::bit_cast<u64>(values[i])) << i;
}

TEST(CWaveFileWriter, HeaderSizesAndPadByte) {
  struct Case {
    const char* name;
    i32 channels;
    i32 bits;
    u32 dataBytes;
    bool pad;
  };
  // The data size is 3 frames times channels times bytes per sample: 3 * 1 * 1 = 3, 3 * 2 * 2 = 12
  // and 3 * 1 * 3 = 9. Only the odd sizes need a pad byte.
  const Case cases[] = {
      {"8-bit mono, 3 frames", 1, 8, 3, true},
      {"16-bit stereo, 3 frames", 2, 16, 12, false},
      {"24-bit mono, 3 frames", 1, 24, 9, true},
  };
  ScratchFolder folder;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = folder.file("pad.wav");
    CWaveFile w;
    setFormat(w, tc.channels, tc.bits, tc.bits, false);
    ASSERT_EQ(writeWholeFile(w, path, std::vector<std::vector<f64>>(tc.channels, {0.25, -0.5, 0.75})), "");
    const auto b = readFileBytes(path);
    // 48 bytes cover the 12-byte file header and the junk chunk with its 8-byte header and 28-byte
    // body. The field readers below throw when they reach past the end, so a short file has to
    // stop the test here.
    ASSERT_GE(b.size(), 48u);
    EXPECT_EQ(tagAt(b, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field but counts the pad byte. For 8-bit mono
    // the file has 12 + 36 + 24 + 8 + 3 + 1 = 84 bytes, so the field says 76.
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    EXPECT_EQ(tagAt(b, 8), "WAVE");
    const auto chunks = listChunks(b);
    ASSERT_EQ(chunks.size(), 3u);
    // The junk chunk sits where a file past 4 GB has its ds64 chunk, with the same 28-byte body.
    // Moving or resizing it would take away the room for that header.
    EXPECT_EQ(chunks[0].id, "junk");
    EXPECT_EQ(chunks[0].size, 28u);
    EXPECT_EQ(chunks[1].id, "fmt ");
    EXPECT_EQ(chunks[1].size, 16u);
    EXPECT_EQ(chunks[2].id, "data");
    // The chunk's own size leaves out the pad byte; only the RIFF size above includes it.
    EXPECT_EQ(chunks[2].size, tc.dataBytes);
    // The file ends after the data, and the pad byte when there is one is zero.
    EXPECT_EQ(b.size(), chunks[2].body + tc.dataBytes + (tc.pad ? 1 : 0));
    if (tc.pad) {
      EXPECT_EQ(b.back(), 0);
    }

    CWaveFile r;
    ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
    EXPECT_EQ(r.frameCount(), 3);
  }
}

TEST(CWaveFileWriter, FormatChunkFields) {
  struct Case {
    const char* name;
    bool isFloat;
    i32 physicalBits;
    i32 realBits;
    u64 mask;
    u32 size;
    u32 tag;
    const CWaveGUID* subFormat;
  };
  // The 16-byte form is used only when there is no mask and the real bits fill the container.
  // Either a mask or unused bits calls for the 40-byte form with tag 0xFFFE, in which the
  // sub-format tells PCM from float.
  const Case cases[] = {
      {"PCM 16", false, 16, 16, 0, 16, 1, nullptr},
      {"float", true, 32, 32, 0, 16, 3, nullptr},
      {"24 in 32 without a mask", false, 32, 24, 0, 40, 0xFFFE, &kWaveSubFormatPCM},
      {"20 in 24 without a mask", false, 24, 20, 0, 40, 0xFFFE, &kWaveSubFormatPCM},
      {"extensible PCM", false, 32, 24, 3, 40, 0xFFFE, &kWaveSubFormatPCM},
      {"extensible full PCM", false, 16, 16, 3, 40, 0xFFFE, &kWaveSubFormatPCM},
      {"extensible float", true, 64, 64, 3, 40, 0xFFFE, &kWaveSubFormatFloat},
  };
  ScratchFolder folder;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = folder.file("fmt.wav");
    CWaveFile w;
    setFormat(w, 2, tc.physicalBits, tc.realBits, tc.isFloat, 44099.5, tc.mask);
    ASSERT_EQ(writeWholeFile(w, path, {{0.0}, {0.0}}), "");
    const auto b = readFileBytes(path);
    const auto fmt = findChunk(listChunks(b), "fmt ");
    ASSERT_TRUE(fmt.has_value());
    // A hard stop, because the extension fields read below exist only in a 40-byte body.
    ASSERT_EQ(fmt->size, tc.size);
    const std::size_t f = fmt->body;
    const u32 blockAlign = 2 * static_cast<u32>(tc.physicalBits) / 8;
    EXPECT_EQ(le16At(b, f), tc.tag);
    EXPECT_EQ(le16At(b, f + 2), 2u);
    EXPECT_EQ(le32At(b, f + 4), 44100u); // 44099.5 rounds half away from zero
    // The byte rate has to come from the rounded rate: for 16-bit stereo it is 44100 * 4 = 176400,
    // not 44099.5 * 4 = 176398.
    EXPECT_EQ(le32At(b, f + 8), 44100u * blockAlign);
    EXPECT_EQ(le16At(b, f + 12), blockAlign);
    EXPECT_EQ(le16At(b, f + 14), static_cast<u32>(tc.physicalBits)); // the container, as readers take it
    if (tc.subFormat != nullptr) {
      // The extension's size field counts what follows it: 2 bytes of valid bits, 4 of mask and 16
      // of GUID. With the 16 plain bytes and the field itself that makes 40.
      EXPECT_EQ(le16At(b, f + 16), 22u);
      EXPECT_EQ(le16At(b, f + 18), static_cast<u32>(tc.realBits));
      EXPECT_EQ(le32At(b, f + 20), tc.mask);
      // The GUID as stored in the file, with its first three fields little-endian. Only the first
      // byte is taken from the case; the others are the fixed tail that the PCM and float
      // sub-formats share.
      const u8 expected[16] = {static_cast<u8>(tc.subFormat->data1),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0x10,
                               0,
                               0x80,
                               0,
                               0,
                               0xAA,
                               0,
                               0x38,
                               0x9B,
                               0x71};
      EXPECT_EQ(std::memcmp(&b[f + 24], expected, 16), 0);
    }
  }
}

// The stored integer of a sample of `bytes` bytes at `at`, little-endian and
// sign-extended from its top bit; 8-bit samples are unsigned around 128.
i32 storedSample(const std::vector<u8>& b, std::size_t at, u32 bytes) {
  // The bytes are gathered unsigned, so that none of them spreads its sign over the others before
  // the whole sample is together.
  u32 raw = 0;
  for (u32 k = 0; k < bytes; ++k)
    raw |= static_cast<u32>(b.at(at + k)) << (8 * k);
  // An 8-bit sample stores silence as 128, so a stored 192 comes back as 64.
  if (bytes == 1)
    return static_cast<i32>(raw) - 128;
  // Moving the sample to the top of the word and shifting it back as a signed value copies its top
  // bit downwards. The 24-bit bytes FF FF FF give 0x00FFFFFF, then 0xFFFFFF00, then -1. At 4 bytes
  // both shifts are 0.
  return static_cast<i32>(raw << (32 - 8 * bytes)) >> (32 - 8 * bytes);
}

// A WAVE decoder that knows nothing of CWaveFile, built from the format's
// rules as other programs apply them: the container comes from the block
// align and must match the bits field, the significant bits come from the
// extensible form's valid-bits field (else the bits field), and the bits below
// them in each container are zero. Samples come back on the [-1, 1) scale.
struct IndependentDecode {
  u32 container = 0;
  u32 valid = 0;
  std::vector<std::vector<f64>> channels;
};

// Reads the layout from the fmt chunk, then turns every stored integer into a fraction. The
// function returns a value, so it can only use the non-fatal EXPECT checks; it goes on after a
// mismatch and the test is still marked as failed.
IndependentDecode decodeIndependently(const std::vector<u8>& b) {
  IndependentDecode d;
  const auto chunks = listChunks(b);
  const auto fmt = findChunk(chunks, "fmt ");
  const auto data = findChunk(chunks, "data");
  if (!fmt || !data) {
    ADD_FAILURE() << "no fmt or data chunk";
    // The empty result has a container of 0 and no channels, so the caller's comparisons fail too.
    return d;
  }
  const std::size_t f = fmt->body;
  const u32 tag = le16At(b, f);
  const u32 channels = le16At(b, f + 2);
  const u32 blockAlign = le16At(b, f + 12);
  // Two channels with an 8-byte block align give 8 * 8 / 2 = 32 bits per container, without
  // trusting the bits field, which is then checked against it.
  d.container = blockAlign * 8 / channels;
  EXPECT_EQ(le16At(b, f + 14), d.container) << "bits per sample must be the container size";
  d.valid = d.container;
  if (tag == 0xFFFE) {
    EXPECT_GE(le16At(b, f + 16), 22u);
    d.valid = le16At(b, f + 18);
    // Offset 24 is the start of the sub-format GUID, whose first field is 1 for integer PCM.
    EXPECT_EQ(le32At(b, f + 24), 1u) << "integer PCM sub-format";
  } else {
    EXPECT_EQ(tag, 1u);
  }
  EXPECT_TRUE(d.valid >= 1 && d.valid <= d.container);
  const u32 bytes = d.container / 8;
  const u32 frames = data->size / blockAlign;
  d.channels.assign(channels, std::vector<f64>(frames));
  for (u32 j = 0; j < frames; ++j) {
    for (u32 c = 0; c < channels; ++c) {
      // Frames follow each other every blockAlign bytes, with the channels of one frame side by
      // side.
      const i64 value = storedSample(b, data->body + j * blockAlign + c * bytes, bytes);
      // For 24 valid bits in 32 the mask is (1 << 8) - 1 = 0xFF, so the lowest byte must be zero.
      // With a full container the mask is 0 and the check passes for any value. Taking 128 off an
      // 8-bit sample does not disturb its low four bits.
      EXPECT_EQ(value & ((i64{1} << (d.container - d.valid)) - 1), 0) << "bits below the valid ones are set";
      // The valid bits sit at the top of the container, so the scale comes from the container
      // size: 0x40000000 in 32 bits is 0.5 whether 24 or 32 bits are valid.
      d.channels[c][j] = std::ldexp(static_cast<f64>(value), -static_cast<int>(d.container - 1));
    }
  }
  return d;
}

// Fewer significant bits than the container: another program reading the
// file by the format's rules must get the same samples as our reader, and
// both the written signal.
TEST(CWaveFileWriter, NarrowSamplesDecodeTheSameInAnIndependentReader) {
  struct Case {
    const char* name;
    i32 physicalBits;
    i32 realBits;
    i32 channels;
    u64 mask;
  };
  // The two rows with full containers serve as a control, and the last row repeats 24 in 32 with a
  // mask, so the valid bits are found with and without one.
  const Case cases[] = {
      {"24 in 32", 32, 24, 2, 0},      {"20 in 24", 24, 20, 1, 0}, {"12 in 16", 16, 12, 2, 0},
      {"4 in 8", 8, 4, 1, 0},          {"16 in 16", 16, 16, 2, 0}, {"24 in 24", 24, 24, 1, 0},
      {"24 in 32 with a mask", 32, 24, 2, 3},
  };
  ScratchFolder folder;
  constexpr i32 kFrames = 3000;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = folder.file("narrow.wav");
    const auto signal = testSignal(tc.channels, kFrames);
    CWaveFile w;
    setFormat(w, tc.channels, tc.physicalBits, tc.realBits, false, 48000.0, tc.mask);
    ASSERT_EQ(writeWholeFile(w, path, signal), "");

    const IndependentDecode other = decodeIndependently(readFileBytes(path));
    EXPECT_EQ(other.container, static_cast<u32>(tc.physicalBits));
    EXPECT_EQ(other.valid, static_cast<u32>(tc.realBits));
    CWaveFile r;
    ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
    EXPECT_EQ(r.physicalBits(), tc.physicalBits);
    EXPECT_EQ(r.realBits(), tc.realBits);
    const auto ours = readAllFrames(r);
    // Exact equality is right although the output is dithered: both sides decode the same stored
    // integers, and dividing these by a power of two loses nothing in an f64. The tolerance is
    // needed only against the original signal.
    ASSERT_EQ(other.channels, ours);
    // The step follows the real bits, not the container: 4 bits allow 1.5 / 8 = 0.1875, and 24
    // bits allow 1.5 / 8388608.
    const f64 tolerance = 1.5 / std::ldexp(1.0, tc.realBits - 1);
    for (i32 c = 0; c < tc.channels; ++c) {
      for (i32 j = 0; j < kFrames; ++j)
        ASSERT_NEAR(ours[c][j], heldToRange(signal[c][j], tc.realBits), tolerance) << c << " " << j;
    }
    ASSERT_EQ(errorMessage(r.closeFile()), "");
  }
}

// Writes n frames of the constant x into a mono file of the given bits and
// returns the stored integers (8-bit stored values with 128 taken off).
std::vector<i32> storedIntegers(const std::string& path, i32 physicalBits, i32 realBits, f64 x, i32 n) {
  CWaveFile w;
  setFormat(w, 1, physicalBits, realBits, false);
  // A constant input means that any spread in the stored integers comes from the dither alone.
  std::vector<f64> values(static_cast<std::size_t>(n), x);
  EXPECT_EQ(writeWholeFile(w, path, {values}), "");
  const auto b = readFileBytes(path);
  const auto data = findChunk(listChunks(b), "data");
  std::vector<i32> result;
  // The empty result makes the caller's size check fail, so a missing chunk is not taken for a run
  // without samples.
  if (!data)
    return result;
  const i32 bytes = physicalBits / 8;
  for (i32 j = 0; j < n; ++j) {
    result.push_back(storedSample(b, data->body + static_cast<std::size_t>(j * bytes), static_cast<u32>(bytes)));
  }
  return result;
}

// The dither is the difference of two uniform values, triangular on (-1, 1):
// |d| >= 0.5 on each side with probability 1/8. Counts over many samples
// must show that shape (the tolerances are about ten standard deviations).
TEST(CWaveFileWriter, DitheredIntegersFollowTheTriangularNoise) {
  struct Case {
    const char* name;
    i32 physicalBits;
    i32 realBits;
    f64 x;
    i32 common;   // the value without a large dither
    i32 rare;     // the value when the dither pushes past one half
    f64 rareRate; // share of the rare value
    i32 other;    // the value for a large dither the other way (or common)
  };
  // One significant step in 20 of 24 bits is 16 in the stored integer: 0.5 is 262144 * 16 =
  // 4194304, with neighbours 16 away, and the top value is 524287 * 16 = 8388592. At 16 bits, 1.0
  // is 32768 before clipping; even a dither near -1 leaves more than 32767, so only 32767 can
  // appear. For -1.0 a downward dither is clipped back to -32768, which leaves only the upward
  // neighbour as a rare value.
  const Case cases[] = {
      {"0.0 at 16 bits", 16, 16, 0.0, 0, 1, 0.125, -1},
      {"1.0 at 16 bits clips", 16, 16, 1.0, 32767, 32767, 1.0, 32767},
      {"-1.0 at 16 bits", 16, 16, -1.0, -32768, -32767, 0.125, -32768},
      {"0.5 at 20 in 24 bits", 24, 20, 0.5, 4194304, 4194320, 0.125, 4194288},
      // Clipped on the 20 bits: the 4 bits below them stay zero.
      {"1.0 at 20 in 24 bits clips", 24, 20, 1.0, 8388592, 8388592, 1.0, 8388592},
      {"0.5 at 8 bits", 8, 8, 0.5, 64, 65, 0.125, 63},
  };
  constexpr i32 kSamples = 100000;
  ScratchFolder folder;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto values =
        storedIntegers(folder.file("dither.wav"), tc.physicalBits, tc.realBits, tc.x, kSamples);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kSamples));
    i32 rare = 0;
    i32 other = 0;
    for (i32 v : values) {
      // Since the dither stays below one step, no value other than these may occur even once.
      ASSERT_TRUE(v == tc.common || v == tc.rare || v == tc.other) << v;
      rare += v == tc.rare ? 1 : 0;
      // Rows that repeat the common value as other would otherwise count nearly every sample here.
      other += v == tc.other && v != tc.common ? 1 : 0;
    }
    // Where clipping leaves a single value, the check in the loop has already proved every sample,
    // and there is no share to measure.
    if (tc.rare != tc.common) {
      EXPECT_NEAR(static_cast<f64>(rare) / kSamples, tc.rareRate, 0.01);
    }
    if (tc.other != tc.common) {
      EXPECT_NEAR(static_cast<f64>(other) / kSamples, 0.125, 0.01);
    }
  }
}

TEST(CWaveFileWriter, EachChannelAndEachFileDrawsItsOwnNoise) {
  ScratchFolder folder;
  // Writes two silent channels and reads them back. It returns a value, so it uses EXPECT rather
  // than ASSERT.
  auto zerosOf = [&](const std::string& name) {
    CWaveFile w;
    setFormat(w, 2, 16, 16, false);
    // With silence as input, anything but zero is dither. Two independent draws agree on one
    // sample about 59 times in 100, so 4000 equal samples in a row would mean a shared sequence,
    // not chance.
    std::vector<f64> zeros(4000, 0.0);
    EXPECT_EQ(writeWholeFile(w, folder.file(name), {zeros, zeros}), "");
    CWaveFile r;
    EXPECT_EQ(errorMessage(r.open(CString(folder.file(name).c_str()))), "");
    return readAllFrames(r);
  };
  const auto first = zerosOf("a.wav");
  const auto second = zerosOf("b.wav");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // The first comparison catches one noise value used for both channels of a frame, the second a
  // generator that starts the same way for each file.
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[0], second[0]);
}

TEST(CWaveFileWriter, NotANumberIsWrittenAsSilenceAndInfinityClips) {
  ScratchFolder folder;
  const std::string path = folder.file("nan.wav");
  CWaveFile w;
  setFormat(w, 1, 32, 32, false);
  ASSERT_EQ(writeWholeFile(w, path, {{std::nan(""), HUGE_VAL, -HUGE_VAL}}), "");
  CWaveFile r;
  ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
  const auto back = readAllFrames(r);
  ASSERT_EQ(back[0].size(), 3u);
  // The not-a-number sample is treated as 0.0 and still dithered, so it may be off by up to 1.5
  // steps of 2^-31.
  EXPECT_NEAR(back[0][0], 0.0, 1.5 / 2147483648.0);
  // Infinity has no such tolerance: no finite dither can bring it back into range, so both ends
  // must be hit exactly.
  EXPECT_EQ(back[0][1], 2147483647.0 / 2147483648.0);
  EXPECT_EQ(back[0][2], -1.0);
}

TEST(CWaveFileWriter, FormatFromAnotherFileWithCopyFormat) {
  ScratchFolder folder;
  const std::string first = folder.file("first.wav");
  const std::string second = folder.file("second.wav");
  CWaveFile a;
  setFormat(a, 3, 32, 24, false, 96000.0, 0x7);
  ASSERT_EQ(writeWholeFile(a, first, {{0.5}, {0.25}, {-0.25}}), "");

  CWaveFile source;
  ASSERT_EQ(errorMessage(source.open(CString(first.c_str()))), "");
  CWaveFile copy;
  // The format comes from an opened file, so this also covers what the reader fills in: block
  // align, real bits and mask have to be good enough for createFile to accept them.
  copy.copyFormat(source);
  ASSERT_EQ(writeWholeFile(copy, second, {{0.5}, {0.25}, {-0.25}}), "");
  const auto b1 = readFileBytes(first);
  const auto b2 = readFileBytes(second);
  const auto f1 = findChunk(listChunks(b1), "fmt ");
  const auto f2 = findChunk(listChunks(b2), "fmt ");
  ASSERT_TRUE(f1.has_value());
  ASSERT_TRUE(f2.has_value());
  ASSERT_EQ(f1->size, f2->size);
  // Only the fmt chunks are compared, since each file draws its own dither and the data bytes may
  // differ.
  EXPECT_EQ(std::memcmp(&b1[f1->body], &b2[f2->body], f1->size), 0);
}

TEST(CWaveFileWriter, RefusesFormatsItCannotStore) {
  struct Case {
    const char* name;
    i32 channels;
    i32 physicalBits;
    i32 realBits;
    bool isFloat;
    i32 blockAlign;
    f64 rate;
  };
  // Most rows keep the other fields plausible, so that the named one is the reason for refusal:
  // 257 channels come with the matching block align of 514. The last rate, 5e9, lies above
  // 4294967295, the largest value the header's 32-bit rate field can hold.
  const Case cases[] = {
      {"no channels", 0, 16, 16, false, 0, 44100.0},
      {"257 channels", 257, 16, 16, false, 514, 44100.0},
      {"12-bit container", 1, 12, 12, false, 2, 44100.0},
      {"more real than physical bits", 1, 16, 20, false, 2, 44100.0},
      {"no real bits", 1, 16, 0, false, 2, 44100.0},
      {"24-bit float", 1, 24, 24, true, 3, 44100.0},
      {"float with fewer real bits", 1, 64, 32, true, 8, 44100.0},
      {"block align too small", 2, 16, 16, false, 2, 44100.0},
      {"block align too large", 1, 16, 16, false, 4, 44100.0},
      {"rate 0", 1, 16, 16, false, 2, 0.0},
      {"rate not a number", 1, 16, 16, false, 2, std::nan("")},
      {"rate beyond 32 bits", 1, 16, 16, false, 2, 5e9},
  };
  ScratchFolder folder;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = folder.file("refused.wav");
    CWaveFile w;
    // The setters are called one by one because setFormat works out the block align itself, and
    // these cases need wrong ones.
    w.setChannelCount(tc.channels);
    w.setPhysicalBits(tc.physicalBits);
    w.setRealBits(tc.realBits);
    w.setFloat(tc.isFloat);
    w.setBlockAlign(tc.blockAlign);
    w.setSampleRate(tc.rate);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with this text. The rest of it is not fixed here.
    EXPECT_EQ(
        errorMessage(w.createFile(CString(path.c_str()))).rfind("Unsupported sample format for writing", 0),
        0u);
    // The format has to be checked before the file is opened, or a refused call would leave an
    // empty file or wipe an existing one.
    EXPECT_FALSE(std::filesystem::exists(path));
    const f64 zero = 0.0;
    const f64* channels[1] = {&zero};
    // After a failed createFile the object must not count as writing, so both later calls report
    // an error as well.
    EXPECT_NE(errorMessage(w.writeSamples(channels, 1)), "");
    EXPECT_NE(errorMessage(w.finishFile()), "");
  }
}

TEST(CWaveFileWriter, WritingOutsideCreateAndFinishFails) {
  ScratchFolder folder;
  const f64 zero = 0.0;
  const f64* channels[1] = {&zero};
  CWaveFile w;
  setFormat(w, 1, 16, 16, false);
  EXPECT_EQ(errorMessage(w.writeSamples(channels, 1)), "No sound file is being written in this format.");
  EXPECT_EQ(errorMessage(w.finishFile()), "No sound file is being written in this format.");
  // Zero frames succeed even with no file being written, so a caller need not treat an empty block
  // as a special case.
  EXPECT_EQ(errorMessage(w.writeSamples(channels, 0)), ""); // nothing to do

  const std::string path = folder.file("once.wav");
  ASSERT_EQ(writeWholeFile(w, path, {{0.5}}), "");
  // The file is closed: a second finish or more frames are refused and the file stays as finished.
  const auto finished = readFileBytes(path);
  // Comparing the file before and after shows that the refused calls neither append data nor touch
  // the header.
  EXPECT_NE(errorMessage(w.writeSamples(channels, 1)), "");
  EXPECT_NE(errorMessage(w.finishFile()), "");
  EXPECT_EQ(readFileBytes(path), finished);

  // A format changed after createFile no longer matches the buffer.
  ASSERT_EQ(errorMessage(w.createFile(CString(path.c_str()))), "");
  // The file was created for one 16-bit channel. The new format needs 8 bytes a frame instead of
  // 2, so accepting these frames would mix two layouts in one file.
  setFormat(w, 2, 32, 32, false);
  const f64* two[2] = {&zero, &zero};
  EXPECT_NE(errorMessage(w.writeSamples(two, 1)), "");
}

TEST(CWaveFileWriter, UnwritablePathGivesTheFileWritersError) {
  CWaveFile w;
  setFormat(w, 1, 16, 16, false);
  const std::string message = errorMessage(w.createFile(CString("/nonexistent-folder-kel/x.wav")));
  // Only the start of the message is compared, so whatever follows the path and purpose is left
  // open.
  EXPECT_EQ(message.rfind("Unable to open file '/nonexistent-folder-kel/x.wav' for rewriting", 0), 0u)
      << message;
}

TEST(CWaveFileWriter, SecondFileFromTheSameObject) {
  ScratchFolder folder;
  CWaveFile w;
  setFormat(w, 1, 16, 16, false);
  // 20000 frames are one full buffer of 16384 and 3616 more, so finishFile meets a partly filled
  // buffer. If any of that state survived, the second file would hold more than its 2 frames. The
  // format is not set again, so it has to outlast finishFile.
  ASSERT_EQ(writeWholeFile(w, folder.file("one.wav"), {std::vector<f64>(20000, 0.5)}), "");
  ASSERT_EQ(writeWholeFile(w, folder.file("two.wav"), {{0.25, 0.25}}), "");
  CWaveFile r;
  ASSERT_EQ(errorMessage(r.open(CString(folder.file("two.wav").c_str()))), "");
  EXPECT_EQ(r.frameCount(), 2);
}

// A file past 4 GB becomes RF64. It takes a few seconds and 4 GB of disk, so
// it runs only when TREMBALORN_LARGE_FILE_TESTS is set.
TEST(CWaveFileWriter, FilePastFourGigabytesBecomesRF64) {
  if (std::getenv("TREMBALORN_LARGE_FILE_TESTS") == nullptr)
    GTEST_SKIP() << "set TREMBALORN_LARGE_FILE_TESTS to write a 4 GB file";
  ScratchFolder folder;
  const std::string path = folder.file("large.wav");
  CWaveFile w;
  setFormat(w, 8, 64, 64, true); // 64 bytes a frame
  w.name() = "large";
  ASSERT_EQ(errorMessage(w.createFile(CString(path.c_str()))), "");
  constexpr i64 kFrames = (i64{1} << 26) + 3; // 4 GB of data and 192 bytes
  // 2^26 frames are exactly 1024 blocks of 65536, so the last call in the loop below writes just
  // the 3 frames left over.
  constexpr i32 kBlock = 1 << 16;
  std::vector<std::vector<f64>> block(8, std::vector<f64>(kBlock));
  std::vector<const f64*> p;
  for (i32 c = 0; c < 8; ++c) {
    // Each channel and each frame of the block gets its own whole number, so a swapped channel or
    // shifted frame shows in the final check. All of them are exact in an f64.
    for (i32 j = 0; j < kBlock; ++j)
      block[c][j] = static_cast<f64>(c * kBlock + j);
    p.push_back(block[c].data());
  }
  for (i64 done = 0; done < kFrames;) {
    const i32 n = static_cast<i32>(std::min<i64>(kBlock, kFrames - done));
    ASSERT_EQ(errorMessage(w.writeSamples(p.data(), n)), "");
    done += n;
  }
  ASSERT_EQ(errorMessage(w.finishFile()), "");

  const u64 fileSize = std::filesystem::file_size(path);
  std::ifstream in(path, std::ios::binary);
  // The header is enough here; reading the whole file as the other tests do would take over 4 GB
  // of memory.
  std::vector<u8> head(64);
  in.read(reinterpret_cast<char*>(head.data()), 64);
  EXPECT_EQ(tagAt(head, 0), "RF64");
  // The 32-bit size cannot hold the real length. The value 0xFFFFFFFF sends the reader to the ds64
  // chunk, whose 64-bit fields follow from offset 20: form size, data size, frame count, and a
  // table length of 0.
  EXPECT_EQ(le32At(head, 4), 0xFFFFFFFFu);
  EXPECT_EQ(tagAt(head, 12), "ds64");
  EXPECT_EQ(le32At(head, 16), 28u);
  EXPECT_EQ(le64At(head, 20), fileSize - 8);
  EXPECT_EQ(le64At(head, 28), static_cast<u64>(kFrames) * 64);
  EXPECT_EQ(le64At(head, 36), static_cast<u64>(kFrames));
  EXPECT_EQ(le32At(head, 44), 0u);

  CWaveFile r;
  ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
  EXPECT_TRUE(r.isRF64());
  EXPECT_EQ(r.frameCount(), kFrames);
  EXPECT_EQ(r.name().toStdString(), "large");
  // The position counts frames. These last two lie more than 2^32 bytes into the data, so an
  // offset cut to 32 bits would read from near the start instead.
  ASSERT_EQ(errorMessage(r.setSamplePos(kFrames - 2)), "");
  f64 last[8][2] = {};
  f64* channels[8];
  for (int c = 0; c < 8; ++c)
    channels[c] = last[c];
  i32 got = 0;
  ASSERT_EQ(errorMessage(r.readSamples(channels, 2, got)), "");
  ASSERT_EQ(got, 2);
  // The blocks repeat the same numbers, so the last frame, 2^26 + 2, matches index 2 of a block.
  // Channel 7 must then hold 7 * 65536 + 2 = 458754.
  const i64 lastIndex = (kFrames - 1) % kBlock;
  EXPECT_EQ(last[7][1], static_cast<f64>(7 * kBlock + lastIndex));
}

} // namespace
} // namespace kel

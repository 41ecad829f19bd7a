// Writing sound-file metadata: the bytes of "bext", "cue ", "LIST" "adtl",
// "LIST" "INFO" and "smpl", the coding-history line, texts with characters
// beyond Latin-1, and metadata that goes write -> read unchanged (also from a
// Wave64 file into a WAV file).

#include "CWaveFileTestSupport.h"
#include "CWaveFileWriteTestSupport.h"

#include "Other/SoundFile/CWaveFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace wave_write_test;
using wave_test::text8;

// Returns raw bytes as a string, NULs included, so the expected value must be given with its
// length if it holds NULs. The range must lie within b, which is not checked here.
std::string bytesAt(const std::vector<u8>& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The text is made wide before the first code goes in, so letters below 256, such as those of
// "caf", also reach the writer from a wide string.
CString wideText(std::initializer_list<u32> codes) {
  CString s;
  s.makeWide(0);
  for (u32 c : codes)
    s.appendCode(c);
  return s;
}

// Positions and lengths are in frames. The returned reference lets a test set further fields of
// the marker it has just added.
CWaveMarker& addDataMarker(CWaveFile& f, u32 id, i64 position, const char* label, i64 length = 0) {
  CWaveMarker& m = f.addMarker();
  m.id = id;
  m.position = position;
  m.chunkId = waveFourCC("data");
  m.length = length;
  m.label = label;
  return m;
}

TEST(CWaveFileMetadataWriter, EveryRecordRoundTripsThroughTheReader) {
  ScratchFolder folder;
  const std::string path = folder.file("metadata.wav");
  CWaveFile w;
  setFormat(w, 2, 24, 24, false, 44100.0);
  w.name() = "Name";
  w.engineer() = "Engineer";
  w.copyright() = "Copyright \xA9";
  w.comment() = "Comment";
  w.infoEntries().findOrInsert(CString("ICRD"))->value = "2024-05-06";
  w.infoEntries().findOrInsert(CString("IGNR"))->value = "Genre";
  // Ids in the file have four characters, so a shorter and a longer key show how the writer fits
  // them: "AB" gets two blanks and "IKEYS" loses its last letter.
  w.infoEntries().findOrInsert(CString("AB"))->value = "short key";
  w.infoEntries().findOrInsert(CString("IKEYS"))->value = "long key";
  addDataMarker(w, 1, 100, "one");
  // The region is completed before the next marker is added, so the test does not depend on this
  // reference outliving another addMarker call.
  CWaveMarker& region = addDataMarker(w, 2, 200, "", 50);
  // Both values are frames. At 6 bytes per frame (two channels of 24 bits) they are stored as 18
  // and 30 bytes and must come back as 3 and 5.
  region.blockStart = 3;
  region.sampleOffset = 5;
  addDataMarker(w, 9, 300, "four", 0);

  // The test does not delete the record after setSampler and reads it again through this pointer
  // when it compares the loops, so the pointer has to stay valid until then. The same goes for the
  // broadcast record below.
  CWaveSampler* sampler = new CWaveSampler();
  sampler->manufacturer = 0x47;
  sampler->product = 7;
  sampler->samplePeriod = 22676;
  sampler->midiUnityNote = 60;
  sampler->midiPitchFraction = 0x80000000u;
  sampler->smpteFormat = 30;
  sampler->smpteOffset = 0x01020304;
  sampler->loops.add(CWaveLoop{1, 0, 10, 500, 0, 0});
  // The loops and markers lie within the 1000 frames written below. Positions past the last frame
  // would be clamped and would not come back unchanged.
  sampler->loops.add(CWaveLoop{2, 1, 600, 900, 3, 4});
  sampler->samplerData.allocate(3);
  std::memcpy(sampler->samplerData.data(), "xyz", 3);
  w.setSampler(sampler);

  CWaveBroadcast* broadcast = new CWaveBroadcast();
  broadcast->description = "Description";
  broadcast->originator = "Originator";
  broadcast->originatorReference = "Reference";
  broadcast->originationDate = "2024-05-06";
  broadcast->originationTime = "12:34:56";
  // Needs more than 32 bits, so both stored halves have to be right.
  broadcast->timeReference = 0x123456789ll;
  broadcast->version = 2;
  for (int i = 0; i < 64; ++i)
    broadcast->umid[i] = static_cast<u8>(i * 3);
  // Filled with a value other than zero, so that the zeros found after reading can come from the
  // writer alone.
  std::memset(broadcast->loudnessAndReserved, 0x55, sizeof(broadcast->loudnessAndReserved));
  w.setBroadcast(broadcast);

  ASSERT_EQ(writeWholeFile(w, path, {std::vector<f64>(1000, 0.1), std::vector<f64>(1000, -0.1)}), "");
  const std::string history = "A=PCM,F=44100,W=24,M=stereo\r\n";
  // Writing the file also changes the record in w: the writer's own history line has been added to
  // it.
  EXPECT_EQ(text8(w.broadcast()->codingHistory), history);

  CWaveFile r;
  ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
  EXPECT_EQ(text8(r.name()), "Name");
  EXPECT_EQ(text8(r.engineer()), "Engineer");
  EXPECT_EQ(text8(r.copyright()), "Copyright \xA9");
  EXPECT_EQ(text8(r.comment()), "Comment");
  EXPECT_TRUE(r.software().isEmpty());
  const auto& entries = r.infoEntries();
  ASSERT_EQ(entries.count(), 4);
  EXPECT_EQ(text8(*entries.lookup(CString("ICRD"))), "2024-05-06");
  EXPECT_EQ(text8(*entries.lookup(CString("IGNR"))), "Genre");
  ASSERT_NE(entries.lookup(CString("AB  ")), nullptr); // short keys are padded with blanks
  EXPECT_EQ(text8(*entries.lookup(CString("AB  "))), "short key");
  ASSERT_NE(entries.lookup(CString("IKEY")), nullptr); // long keys keep four characters
  EXPECT_EQ(text8(*entries.lookup(CString("IKEY"))), "long key");

  ASSERT_EQ(r.markerCount(), 3);
  for (i32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CWaveMarker& a = w.marker(i);
    const CWaveMarker& b = r.marker(i);
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.position, a.position);
    EXPECT_EQ(b.chunkId, a.chunkId);
    EXPECT_EQ(b.blockStart, a.blockStart);
    EXPECT_EQ(b.sampleOffset, a.sampleOffset);
    EXPECT_EQ(b.length, a.length);
    EXPECT_EQ(text8(b.label), text8(a.label));
  }

  const CWaveSampler* s = r.sampler();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->manufacturer, 0x47u);
  EXPECT_EQ(s->product, 7u);
  EXPECT_EQ(s->samplePeriod, 22676u);
  EXPECT_EQ(s->midiUnityNote, 60u);
  EXPECT_EQ(s->midiPitchFraction, 0x80000000u);
  EXPECT_EQ(s->smpteFormat, 30u);
  EXPECT_EQ(s->smpteOffset, 0x01020304u);
  ASSERT_EQ(s->loops.count(), 2);
  for (i32 i = 0; i < 2; ++i) {
    const CWaveLoop& a = sampler->loops[i];
    const CWaveLoop& b = s->loops[i];
    EXPECT_EQ(b.cuePointId, a.cuePointId);
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.fraction, a.fraction);
    EXPECT_EQ(b.playCount, a.playCount);
  }
  ASSERT_EQ(s->samplerData.size(), 3u);
  EXPECT_EQ(std::memcmp(s->samplerData.data(), "xyz", 3), 0);

  const CWaveBroadcast* b = r.broadcast();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(text8(b->description), "Description");
  EXPECT_EQ(text8(b->originator), "Originator");
  EXPECT_EQ(text8(b->originatorReference), "Reference");
  EXPECT_EQ(text8(b->originationDate), "2024-05-06");
  EXPECT_EQ(text8(b->originationTime), "12:34:56");
  EXPECT_EQ(b->timeReference, 0x123456789ll);
  EXPECT_EQ(b->version, 1); // always written as version 1
  EXPECT_EQ(std::memcmp(b->umid, broadcast->umid, 64), 0);
  const u8 zeros[190] = {};
  EXPECT_EQ(std::memcmp(b->loudnessAndReserved, zeros, 190), 0); // written as zeros
  EXPECT_EQ(text8(b->codingHistory), history);

  // The samples are where the reader expects them, metadata or not.
  const auto frames = readAllFrames(r);
  ASSERT_EQ(frames[0].size(), 1000u);
  // A 24-bit step is about 1.2e-7, so the tolerance allows less than two steps. Checking the last
  // frame of one channel and the first of the other would reveal shifted or swapped samples.
  EXPECT_NEAR(frames[0][999], 0.1, 2e-7);
  EXPECT_NEAR(frames[1][0], -0.1, 2e-7);
}

TEST(CWaveFileMetadataWriter, CodingHistoryLine) {
  struct Case {
    const char* name;
    f64 rate;
    i32 channels;
    i32 bits;
    bool isFloat;
    const char* software;
    const char* before;
    const char* expected;
  };
  // The rate is rounded to a whole number, so 47999.5 becomes 48000. One channel is "mono", two
  // are "stereo" and six are "multi". Float samples are still called PCM, and the "T=" part
  // appears just when there is a software name.
  const Case cases[] = {
      {"44.1 kHz 24-bit stereo", 44100.0, 2, 24, false, "", "", "A=PCM,F=44100,W=24,M=stereo\r\n"},
      {"mono with software", 47999.5, 1, 16, false, "Tool 1.0", "",
       "A=PCM,F=48000,W=16,M=mono,T=Tool 1.0\r\n"},
      {"six channels float", 96000.0, 6, 32, true, "", "", "A=PCM,F=96000,W=32,M=multi\r\n"},
      {"appended to an earlier history", 22050.0, 2, 8, false, "", "A=ANALOGUE\r\n",
       "A=ANALOGUE\r\nA=PCM,F=22050,W=8,M=stereo\r\n"},
  };
  ScratchFolder folder;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = folder.file("history.wav");
    CWaveFile w;
    setFormat(w, tc.channels, tc.bits, tc.bits, tc.isFloat, tc.rate);
    w.software() = tc.software;
    CWaveBroadcast* record = new CWaveBroadcast();
    // An earlier history is kept and the new line goes after it.
    record->codingHistory = tc.before;
    w.setBroadcast(record);
    // One silent frame per channel is enough, as the line depends on the format and not on the
    // samples.
    ASSERT_EQ(writeWholeFile(w, path, std::vector<std::vector<f64>>(tc.channels, {0.0})), "");
    EXPECT_EQ(text8(w.broadcast()->codingHistory), tc.expected);
    CWaveFile r;
    ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
    ASSERT_NE(r.broadcast(), nullptr);
    EXPECT_EQ(text8(r.broadcast()->codingHistory), tc.expected);
  }
}

// A 16-bit stereo file (4-byte frames) of 500 frames with the given metadata;
// returns the file's bytes.
template <class Setup> std::vector<u8> writtenBytes(const ScratchFolder& folder, Setup setup) {
  const std::string path = folder.file("layout.wav");
  CWaveFile w;
  setFormat(w, 2, 16, 16, false);
  setup(w);
  EXPECT_EQ(writeWholeFile(w, path, {std::vector<f64>(500, 0.0), std::vector<f64>(500, 0.0)}), "");
  return readFileBytes(path);
}

TEST(CWaveFileMetadataWriter, CueAndLabelLayout) {
  ScratchFolder folder;
  const auto b = writtenBytes(folder, [](CWaveFile& w) {
    // With 500 frames the last one is 499, so position 1000 has to be clamped. The block start of
    // 10 frames becomes 10 * 4 = 40 bytes.
    addDataMarker(w, 1, 1000, "").blockStart = 10; // beyond the last frame
    addDataMarker(w, 2, -5, "abc").sampleOffset = 3;
    addDataMarker(w, 3, 250, "abcd");
  });
  const auto chunks = listChunks(b);
  // Behind the "junk" and "fmt " chunks come the data, the cue points and the labels. The three
  // markers share one cue chunk and one list.
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[2].id, "data");
  EXPECT_EQ(chunks[3].id, "cue ");
  EXPECT_EQ(chunks[4].id, "LIST");

  const Chunk& cue = chunks[3];
  ASSERT_EQ(cue.size, 4u + 3 * 24);
  EXPECT_EQ(le32At(b, cue.body), 3u);
  // The points start behind the 4-byte count and are 24 bytes apart, hence the offsets of 24 and
  // 48 for the second and third.
  const std::size_t p0 = cue.body + 4;
  EXPECT_EQ(le32At(b, p0), 1u);
  EXPECT_EQ(le32At(b, p0 + 4), 499u); // clamped to the last frame
  EXPECT_EQ(tagAt(b, p0 + 8), "data");
  EXPECT_EQ(le32At(b, p0 + 12), 0u);
  EXPECT_EQ(le32At(b, p0 + 16), 40u); // frames to bytes
  EXPECT_EQ(le32At(b, p0 + 20), 0u);
  EXPECT_EQ(le32At(b, p0 + 24 + 4), 0u); // a negative position is written as 0
  // The sample offset of 3 frames is stored as 3 * 4 = 12 bytes.
  EXPECT_EQ(le32At(b, p0 + 24 + 20), 12u);
  EXPECT_EQ(le32At(b, p0 + 48 + 4), 250u);

  // No marker has a length: labels only. The empty label takes 14 bytes with
  // its pad byte, "abc" 16 without one, "abcd" 18 with one.
  const Chunk& list = chunks[4];
  EXPECT_EQ(tagAt(b, list.body), "adtl");
  ASSERT_EQ(list.size, 4u + 14 + 16 + 18);
  std::size_t at = list.body + 4;
  const struct {
    u32 size;
    const char* text;
    std::size_t total;
  } labels[] = {{5, "", 14}, {8, "abc", 16}, {9, "abcd", 18}};
  // A label's size is 4 for the id, plus the text, plus 1 for its NUL. Its total adds the 8-byte
  // header and a pad byte if the size is odd: "abcd" has size 9 and takes 8 + 9 + 1 = 18. The pad
  // byte is not counted in the label's size but is counted in the list's.
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tagAt(b, at), "labl");
    EXPECT_EQ(le32At(b, at + 4), labels[i].size);
    EXPECT_EQ(le32At(b, at + 8), i + 1);
    const std::string text = labels[i].text;
    EXPECT_EQ(bytesAt(b, at + 12, text.size()), text);
    // Covers the terminating NUL and, where there is one, the pad byte.
    for (std::size_t k = at + 12 + text.size(); k < at + labels[i].total; ++k)
      EXPECT_EQ(b[k], 0) << k;
    at += labels[i].total;
  }
}

TEST(CWaveFileMetadataWriter, RegionsComeBeforeTheLabels) {
  ScratchFolder folder;
  const auto b = writtenBytes(folder, [](CWaveFile& w) {
    addDataMarker(w, 4, 10, "a");
    // Just this marker has a length, so there is one "ltxt" entry. It comes before both labels,
    // although marker 4 was added first.
    addDataMarker(w, 5, 20, "b", 300);
  });
  const auto list = findChunk(listChunks(b), "LIST");
  ASSERT_TRUE(list.has_value());
  const std::size_t at = list->body + 4;
  EXPECT_EQ(tagAt(b, at), "ltxt");
  // The 20 bytes are the id, the length, the "rgn " tag and 8 zeros; with its header the entry
  // takes 28 bytes.
  EXPECT_EQ(le32At(b, at + 4), 20u);
  EXPECT_EQ(le32At(b, at + 8), 5u);
  EXPECT_EQ(le32At(b, at + 12), 300u);
  EXPECT_EQ(tagAt(b, at + 16), "rgn ");
  EXPECT_EQ(le64At(b, at + 20), 0u);
  EXPECT_EQ(tagAt(b, at + 28), "labl");
  // The list holds its type, the region and two labels of 14 bytes: 8 for the header, 4 for the
  // id, the letter and its NUL.
  EXPECT_EQ(list->size, 4u + 28 + 2 * 14);
}

TEST(CWaveFileMetadataWriter, InfoLayoutAndOrder) {
  ScratchFolder folder;
  const auto b = writtenBytes(folder, [](CWaveFile& w) {
    // The software is set before the name, yet the name must come first in the file. The order of
    // the fields is the writer's, and the free entries follow them.
    w.software() = "abcde";
    w.name() = "abcd";
    w.infoEntries().findOrInsert(CString("IART"))->value = "x";
    w.infoEntries().findOrInsert(CString("ICRD"))->value = ""; // empty texts are left out
  });
  const auto chunks = listChunks(b);
  ASSERT_EQ(chunks.size(), 4u);
  const Chunk& list = chunks[3];
  EXPECT_EQ(list.id, "LIST");
  EXPECT_EQ(tagAt(b, list.body), "INFO");
  std::size_t at = list.body + 4;
  // "abcd": size 5 and a pad byte; "abcde": size 6, none; "x": size 2, none.
  EXPECT_EQ(tagAt(b, at), "INAM");
  EXPECT_EQ(le32At(b, at + 4), 5u);
  EXPECT_EQ(bytesAt(b, at + 8, 6), std::string("abcd\0\0", 6));
  at += 14;
  EXPECT_EQ(tagAt(b, at), "ISFT");
  EXPECT_EQ(le32At(b, at + 4), 6u);
  EXPECT_EQ(bytesAt(b, at + 8, 6), std::string("abcde\0", 6));
  at += 14;
  EXPECT_EQ(tagAt(b, at), "IART");
  EXPECT_EQ(le32At(b, at + 4), 2u);
  at += 10;
  // The three entries fill the list exactly, 4 + 14 + 14 + 10 bytes, so there is no entry for the
  // empty ICRD text.
  EXPECT_EQ(at, list.body + list.size);
}

TEST(CWaveFileMetadataWriter, NothingToWriteWritesNoChunk) {
  ScratchFolder folder;
  const auto b = writtenBytes(folder, [](CWaveFile&) {});
  const auto chunks = listChunks(b);
  // The "junk" chunk at the front belongs to a file without metadata too, which is why the other
  // tests find it at index 0.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].id, "junk");
  EXPECT_EQ(chunks[1].id, "fmt ");
  EXPECT_EQ(chunks[2].id, "data");
}

TEST(CWaveFileMetadataWriter, SamplerLayout) {
  ScratchFolder folder;
  const auto b = writtenBytes(folder, [](CWaveFile& w) {
    CWaveSampler* s = new CWaveSampler();
    s->manufacturer = 0x1'0000'0041ull; // only the low 32 bits are written
    // Loop points are clamped like marker positions: the start of -4 becomes 0, and the end of
    // 1000 becomes 499 in a file of 500 frames.
    s->loops.add(CWaveLoop{1, 0, -4, 1000, 0, 0});
    s->loops.add(CWaveLoop{2, 0, 10, 20, 0, 0});
    s->samplerData.allocate(3);
    std::memcpy(s->samplerData.data(), "abc", 3);
    w.setSampler(s);
  });
  const auto chunks = listChunks(b);
  const auto smpl = findChunk(chunks, "smpl");
  ASSERT_TRUE(smpl.has_value());
  // The sampler chunk comes after the data and is the last one, so the end of the file can be
  // checked against it.
  EXPECT_EQ(chunks.back().body, smpl->body);
  // 36 bytes of header, two loops of 24 and 3 data bytes make 87. That is odd, so the chunk takes
  // 88 bytes while its size still says 87.
  ASSERT_EQ(smpl->size, 87u);
  EXPECT_EQ(b.size(), smpl->body + 88); // and a pad byte
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(le32At(b, smpl->body), 0x41u);
  EXPECT_EQ(le32At(b, smpl->body + 28), 2u);
  EXPECT_EQ(le32At(b, smpl->body + 32), 3u);
  EXPECT_EQ(le32At(b, smpl->body + 36 + 8), 0u);    // start below 0
  EXPECT_EQ(le32At(b, smpl->body + 36 + 12), 499u); // end beyond the last frame
  // The second loop starts at 36 + 24 = 60. Its start and end, 8 and 12 bytes into the loop, lie
  // within the file and are written as they are.
  EXPECT_EQ(le32At(b, smpl->body + 60 + 8), 10u);
  EXPECT_EQ(le32At(b, smpl->body + 60 + 12), 20u);
  EXPECT_EQ(bytesAt(b, smpl->body + 84, 3), "abc");
}

TEST(CWaveFileMetadataWriter, BroadcastLayout) {
  ScratchFolder folder;
  const auto b = writtenBytes(folder, [](CWaveFile& w) {
    CWaveBroadcast* r = new CWaveBroadcast();
    // 44 characters too many for the 256-byte field. The text is cut there, without a terminating
    // NUL, and the originator must still start at byte 256.
    r->description = CString(std::string(300, 'd').c_str());
    r->originator = "originator";
    r->timeReference = -2; // written as its two's complement halves
    w.setBroadcast(r);
  });
  const auto chunks = listChunks(b);
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].id, "junk");
  // Unlike the other metadata, the broadcast chunk goes in front of the format and the data. Its
  // history line therefore has to be complete before the samples are written.
  ASSERT_EQ(chunks[1].id, "bext");
  EXPECT_EQ(chunks[2].id, "fmt ");
  const Chunk& bext = chunks[1];
  // 56 is 12 bytes of RIFF header, 36 for the whole junk chunk and 8 for this chunk's own header.
  EXPECT_EQ(bext.body, 56u);
  const std::string history = "A=PCM,F=44100,W=16,M=stereo\r\n"; // 29 characters: odd, so padded
  ASSERT_EQ(bext.size, 602u + history.size());
  EXPECT_EQ(b[bext.body + bext.size], 0);
  EXPECT_EQ(bytesAt(b, bext.body, 256), std::string(256, 'd'));
  EXPECT_EQ(bytesAt(b, bext.body + 256, 32), "originator" + std::string(22, '\0'));
  // The time reference lies behind the texts, at 256 + 32 + 32 + 10 + 8 = 338, low half first. The
  // version at 346, the 64 and the 190 bytes then lead up to the history at 602.
  EXPECT_EQ(le32At(b, bext.body + 338), 0xFFFFFFFEu);
  EXPECT_EQ(le32At(b, bext.body + 342), 0xFFFFFFFFu);
  EXPECT_EQ(le16At(b, bext.body + 346), 1u);
  EXPECT_EQ(bytesAt(b, bext.body + 602, history.size()), history);
}

// Texts that hold characters above 255 (Wave64 names and summaries decode
// UTF-16) are written as Latin-1 with '?' for the rest, and every size in
// the chunk headers counts the bytes that follow.
TEST(CWaveFileMetadataWriter, WideTextsAreWrittenAsLatin1) {
  ScratchFolder folder;
  const std::string path = folder.file("wide.wav");
  CWaveFile w;
  setFormat(w, 1, 16, 16, false, 44100.0);
  // 0xE9 fits into Latin-1 and stays one byte, while 0x20AC does not and turns into a single '?'.
  // The number of characters, and with it the size of the entry, does not change.
  w.name() = wideText({'c', 'a', 'f', 0xE9, ' ', 0x20AC});
  w.software() = wideText({'T', 0x2122});
  // The key is narrowed as well, so the entry is found under "IK?Y" afterwards.
  w.infoEntries().findOrInsert(wideText({'I', 'K', 0x20AC, 'Y'}))->value = wideText({0x4E2D, 'x'});
  addDataMarker(w, 1, 0, "").label = wideText({0x3B1, 0x3B2, 'g'});
  CWaveBroadcast* r = new CWaveBroadcast();
  r->description = wideText({'d', 0x20AC, 'e'});
  w.setBroadcast(r);
  ASSERT_EQ(writeWholeFile(w, path, {std::vector<f64>(10, 0.0)}), "");

  const auto b = readFileBytes(path);
  const auto chunks = listChunks(b); // the sizes hold together
  // "junk", "bext", "fmt ", "data", "cue " and two "LIST" chunks, one for the label and one for
  // the texts. A size that did not match its bytes would make the walk through the chunks go
  // wrong.
  ASSERT_EQ(chunks.size(), 7u);
  const auto bext = findChunk(chunks, "bext");
  ASSERT_TRUE(bext.has_value());
  EXPECT_EQ(bytesAt(b, bext->body, 4), std::string("d?e\0", 4));
  // The software name is wide too. It enters the history as "T?", one byte per character, so the
  // chunk size can be taken from the length of this string.
  const std::string history = "A=PCM,F=44100,W=16,M=mono,T=T?\r\n";
  ASSERT_EQ(bext->size, 602u + history.size());
  EXPECT_EQ(bytesAt(b, bext->body + 602, history.size()), history);

  CWaveFile back;
  ASSERT_EQ(errorMessage(back.open(CString(path.c_str()))), "");
  EXPECT_EQ(text8(back.name()), "caf\xE9 ?");
  EXPECT_EQ(text8(back.software()), "T?");
  ASSERT_NE(back.infoEntries().lookup(CString("IK?Y")), nullptr);
  EXPECT_EQ(text8(*back.infoEntries().lookup(CString("IK?Y"))), "?x");
  ASSERT_EQ(back.markerCount(), 1);
  EXPECT_EQ(text8(back.marker(0).label), "??g");
  EXPECT_EQ(text8(back.broadcast()->description), "d?e");
  EXPECT_EQ(text8(back.broadcast()->codingHistory), history);
}

// Markers and texts of a Wave64 file, with UTF-16 names, reach a WAV file
// through copyMetadata and the writer, and read back from it.
TEST(CWaveFileMetadataWriter, Wave64MarkersRoundTripIntoAWavFile) {
  using namespace wave_test;
  // Builds the little-endian UTF-16 bytes of a name without a terminating zero unit; the size
  // field in front of the name says where it ends.
  auto utf16 = [](std::initializer_list<u16> units) {
    Bytes b;
    for (u16 u : units)
      b.le16(u);
    return b;
  };
  Bytes markers;
  markers.le32(3);
  const struct {
    u32 id;
    i64 position;
    i64 length;
    Bytes name;
  } entries[] = {
      {1, 10, 0, utf16({'S', 't', 'a', 'r', 't'})},
      {2, 20, 30, utf16({'V', 'e', 'r', 's', 'e', ' ', 0x20AC})},
      {7, 40, -3, utf16({})},
  };
  for (const auto& e : entries) {
    // 32 bytes of header per marker; the name's size counts bytes, so "Start" is entered as 10.
    markers.le32(e.id).le32(0).le64(static_cast<u64>(e.position)).le64(static_cast<u64>(e.length));
    markers.le32(static_cast<u32>(e.name.size())).le32(0).append(e.name);
  }
  Bytes summary;
  summary.le32(2);
  const Bytes title = utf16({'T', 'i', 't', 'l', 'e'});
  summary.tag("INAM").le32(static_cast<u32>(title.size())).append(title);
  const Bytes tool = utf16({'T', 'o', 'o', 'l'});
  summary.tag("ISFT").le32(static_cast<u32>(tool.size())).append(tool);

  Bytes samples;
  // 64 stereo frames with opposite signs in the two channels, so that swapped channels would show.
  // The negative values are written as 16-bit two's complement.
  for (i32 j = 0; j < 64; ++j)
    samples.le16(static_cast<u32>(j * 100)).le16(static_cast<u32>(-j * 100));
  Bytes chunks = w64Chunk(kWave64FmtGUID, fmtBody(1, 2, 48000, 4, 16));
  chunks.append(w64Chunk(kWave64SummaryGUID, summary));
  chunks.append(w64Chunk(kWave64DataGUID, samples));
  // The markers come after the data chunk, so the reader has to go on past the samples to find
  // them.
  chunks.append(w64Chunk(kWave64MarkersGUID, markers));
  MemoryWave source(w64File(chunks));
  ASSERT_EQ(source.open(), "");
  ASSERT_EQ(source.file.markerCount(), 3);
  const auto frames = source.readAll();

  ScratchFolder folder;
  const std::string path = folder.file("from-w64.wav");
  CWaveFile w;
  // Nothing else is set on w, so the texts and markers found in the new file must have come
  // through these three calls. They go before the write, which stores what w holds at that time.
  w.copyFormat(source.file);
  w.copyInfo(source.file);
  w.copyMetadata(source.file);
  ASSERT_EQ(writeWholeFile(w, path, frames), "");

  CWaveFile r;
  ASSERT_EQ(errorMessage(r.open(CString(path.c_str()))), "");
  EXPECT_EQ(text8(r.name()), "Title");
  EXPECT_EQ(text8(r.software()), "Tool");
  ASSERT_EQ(r.markerCount(), 3);
  // The euro sign of the second name becomes '?' in the WAV file, and the unnamed marker still
  // comes back with an empty label.
  const char* labels[] = {"Start", "Verse ?", ""};
  for (i32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.marker(i).id, entries[i].id);
    EXPECT_EQ(r.marker(i).position, entries[i].position);
    // The length of -3 is 0 after the Wave64 file is read, so the WAV file has a plain marker and
    // not a region.
    EXPECT_EQ(r.marker(i).length, entries[i].length > 0 ? entries[i].length : 0);
    EXPECT_EQ(text8(r.marker(i).label), labels[i]);
  }
  // Samples already on the 16-bit grid come back within one step of the dither.
  const auto back = readAllFrames(r);
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(back[c].size(), 64u);
    for (std::size_t j = 0; j < 64; ++j)
      EXPECT_NEAR(back[c][j], frames[c][j], 1.0 / 32768) << c << " " << j;
  }
}

} // namespace
} // namespace kel

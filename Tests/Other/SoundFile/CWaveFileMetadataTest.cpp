// Reading sound-file metadata: "LIST" "INFO" texts, "adtl" labels and
// regions, "cue " points, "smpl", "bext", the Wave64 summary and markers, and
// the limits every size and count from a file is held to.

#include "CWaveFileTestSupport.h"

#include "Other/SoundFile/CWaveFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using namespace wave_test;

// The length is a u64, so a declared size of 0x80000000 is expected in the message as 2147483648,
// without a sign.
std::string tooLong(u64 length) {
  return "Invalid or unsupported textual string detected (l=" + std::to_string(length) + ").";
}

// A mono 16-bit RIFF file: format, metadata chunks, then 4 frames of data.
Bytes fileWith(const Bytes& metadata) {
  // One 16-bit channel makes 2-byte frames, so the 8 data bytes below are 4 frames. The data chunk
  // follows the metadata, so a frame count of 4 also shows that the reader left the metadata at
  // the right place.
  Bytes chunks = riffChunk("fmt ", fmtBody(1, 1, 44100, 2, 16));
  chunks.append(metadata);
  chunks.append(riffChunk("data", Bytes().fill(8)));
  return riffFile(chunks);
}

// The type tag is part of the chunk body: a list without entries still has a size of 4, and one
// holding a bare 8-byte header has 12.
Bytes listChunk(const char* type, const Bytes& subChunks) {
  Bytes body;
  body.tag(type).append(subChunks);
  return riffChunk("LIST", body);
}

// A cue point as the file stores it. blockStart and sampleOffset are byte counts here, while the
// markers read from them count in frames; position passes through unchanged.
struct Cue {
  u32 id;
  u32 position;
  const char* chunk;
  u32 blockStart;
  u32 sampleOffset;
};

// Writes the count and then 24 bytes per point, six fields of 4 bytes with the fourth fixed at
// zero. The count is taken from the vector, so a chunk whose count is wrong has to be put together
// by hand.
Bytes cueChunk(const std::vector<Cue>& cues) {
  Bytes body;
  body.le32(static_cast<u32>(cues.size()));
  for (const Cue& c : cues)
    body.le32(c.id).le32(c.position).tag(c.chunk).le32(0).le32(c.blockStart).le32(c.sampleOffset);
  return riffChunk("cue ", body);
}

// No terminator is added, so the body size is 4 for the id plus the text length: "Hi" gives 6 and
// "H" gives 5.
Bytes lablChunk(u32 id, const std::string& text) {
  Bytes body;
  body.le32(id);
  body.b.insert(body.b.end(), text.begin(), text.end());
  return riffChunk("labl", body);
}

// The fixed fields take 12 bytes and extra zeros follow. The default gives a 20-byte body; an
// extra of 1 gives the 13-byte body that the reader ignores.
Bytes ltxtChunk(u32 id, u32 length, const char* purpose, std::size_t extra = 8) {
  Bytes body;
  body.le32(id).le32(length).tag(purpose).fill(extra);
  return riffChunk("ltxt", body);
}

// Copies by the string's length, so NULs inside or at the end of the text reach the file. The
// caller must build such strings with an explicit length, or they stop at the first NUL.
Bytes textBytes(const std::string& text) {
  Bytes b;
  b.b.assign(text.begin(), text.end());
  return b;
}

// Lists the character codes as numbers, so that texts with characters above 255 can be compared
// without narrowing them first.
std::vector<u32> codes(const CString& s) {
  std::vector<u32> result;
  for (i32 i = 0; i < s.length(); ++i)
    result.push_back(s.charAt(i));
  return result;
}

TEST(CWaveFileMetadata, InfoTextsFillTheFieldsAndEntries) {
  // The length argument keeps the NUL, so the entry has 5 bytes. Entries with a terminator and
  // entries without one, such as IENG below, must both read as the plain text.
  Bytes entries = riffChunk("INAM", textBytes(std::string("Take\0", 5)));
  entries.append(riffChunk("ICRD", textBytes(std::string("2024-05-06\0", 11))));
  entries.append(riffChunk("IENG", textBytes("Engineer")));
  entries.append(riffChunk("ICOP", textBytes("(c) us")));
  entries.append(riffChunk("ICMT", textBytes("first")));
  // A repeated id replaces the earlier text, so the comment must end up as "second" and not as
  // both texts joined.
  entries.append(riffChunk("ICMT", textBytes("second")));
  entries.append(riffChunk("ISFT", textBytes("Tool")));
  entries.append(riffChunk("IGNR", Bytes{0xE9, 0x00}));
  entries.append(riffChunk("IX\0\0", textBytes("zeros in the id")));
  MemoryWave w(fileWith(listChunk("INFO", entries)));
  ASSERT_EQ(w.open(), "");
  EXPECT_EQ(text8(w.file.name()), "Take");
  EXPECT_EQ(text8(w.file.engineer()), "Engineer");
  EXPECT_EQ(text8(w.file.copyright()), "(c) us");
  EXPECT_EQ(text8(w.file.comment()), "second");
  EXPECT_EQ(text8(w.file.software()), "Tool");
  const auto& entriesRead = w.file.infoEntries();
  // Of the nine entries, six have an id with a field of its own (ICMT occurs twice) and do not
  // show up here. ICRD, IGNR and the id with zeros remain.
  ASSERT_EQ(entriesRead.count(), 3);
  ASSERT_NE(entriesRead.lookup(CString("ICRD")), nullptr);
  EXPECT_EQ(text8(*entriesRead.lookup(CString("ICRD"))), "2024-05-06");
  ASSERT_NE(entriesRead.lookup(CString("IGNR")), nullptr);
  EXPECT_EQ(text8(*entriesRead.lookup(CString("IGNR"))), "\xE9"); // Latin-1 e acute
  // The key needs its length of 4, because the two NULs belong to the id and a plain C string
  // would end after "IX".
  ASSERT_NE(entriesRead.lookup(CString("IX\0\0", 4)), nullptr);
  // The data chunk after the list (and after its pad bytes) was still found.
  EXPECT_EQ(w.file.frameCount(), 4);
}

TEST(CWaveFileMetadata, InfoEntryLengthLimit) {
  // 131072 bytes is the longest accepted text. The limit is inclusive, so this one must arrive in
  // full and one more byte must make the open fail.
  const std::string longest(131072, 'a');
  MemoryWave fits(fileWith(listChunk("INFO", riffChunk("ICMT", textBytes(longest)))));
  ASSERT_EQ(fits.open(), "");
  EXPECT_EQ(fits.file.comment().length(), 131072);

  MemoryWave over(fileWith(listChunk("INFO", riffChunk("ICMT", textBytes(longest + "b")))));
  EXPECT_EQ(over.open(), tooLong(131073));
}

// A list that has nothing to offer is not an error: the open succeeds, the fields stay empty and
// the data chunk behind the list is still found.
TEST(CWaveFileMetadata, ListsWithoutEntriesOrOfOtherTypesChangeNothing) {
  struct Case {
    const char* name;
    Bytes list;
  };
  const Case cases[] = {
      {"other list type", listChunk("exif", riffChunk("INAM", textBytes("no")))},
      // 12 bytes: the type and one 8-byte header, too short for an entry.
      {"list of 12 bytes", listChunk("INFO", Bytes().tag("INAM").le32(0))},
      {"empty INFO list", listChunk("INFO", Bytes())},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemoryWave w(fileWith(tc.list));
    ASSERT_EQ(w.open(), "");
    EXPECT_TRUE(w.file.name().isEmpty());
    EXPECT_EQ(w.file.infoEntries().count(), 0);
    EXPECT_EQ(w.file.frameCount(), 4);
  }
}

TEST(CWaveFileMetadata, CuePointsOfTheDataChunkBecomeMarkers) {
  // The middle point refers to a "slnt" chunk and is dropped without an error, so the point with
  // id 9 moves up to index 1.
  MemoryWave w(fileWith(cueChunk({{7, 100, "data", 40, 6}, {8, 200, "slnt", 0, 0}, {9, 300, "data", 0, 2}})));
  ASSERT_EQ(w.open(), "");
  ASSERT_EQ(w.file.markerCount(), 2);
  const CWaveMarker& m = w.file.marker(0);
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.position, 100);
  EXPECT_EQ(m.chunkId, waveFourCC("data"));
  EXPECT_EQ(m.blockStart, 20); // bytes to frames of 2 bytes
  // The offset is converted like the block start: 6 bytes / 2 bytes per frame = 3 frames.
  EXPECT_EQ(m.sampleOffset, 3);
  EXPECT_EQ(m.length, 0);
  EXPECT_TRUE(m.label.isEmpty());
  EXPECT_EQ(w.file.marker(1).id, 9u);

  MemoryWave none(fileWith(cueChunk({})));
  ASSERT_EQ(none.open(), "");
  EXPECT_EQ(none.file.markerCount(), 0);

  // A count the chunk cannot hold fails at the first missing point.
  Bytes body;
  // The count says 3, but just one 24-byte point follows. The second read gets 0 of 24 bytes
  // although the data chunk comes next in the file, so reads must stop at the end of the cue
  // chunk.
  body.le32(3).le32(1).le32(0).tag("data").le32(0).le32(0).le32(0);
  MemoryWave truncated(fileWith(riffChunk("cue ", body)));
  EXPECT_EQ(truncated.open(), dataError(0, 24));
}

TEST(CWaveFileMetadata, LabelsAndRegionsReachTheirMarkers) {
  // Two cue points share id 7. A label or region for id 7 must go to the first of them, and the
  // second must stay as it was.
  const Bytes cues = cueChunk({{7, 10, "data", 0, 0}, {7, 20, "data", 0, 0}, {5, 30, "data", 0, 0}});
  struct Case {
    const char* name;
    // Labels are matched to markers that exist when the list is read. With the list in front of
    // the cue chunk there is nothing to match, and the label is dropped without an error.
    bool adtlFirst;
    Bytes entries;
    std::string error;
    std::string label7; // of the first marker with id 7
    i64 length7;
  };
  // One byte beyond the text limit, which holds for labels as it does for "INFO" texts.
  const std::string longLabel(131073, 'x');
  // Short entries fall into two groups. If the fixed part is cut off (4 bytes for "labl", 12 for
  // "ltxt"), the open fails with a data error. If the fixed part is complete but too little
  // follows it, as with 5 and 13 bytes, the entry is skipped.
  const Case cases[] = {
      {"label of 6 bytes", false, lablChunk(7, "Hi"), "", "Hi", 0},
      {"label cut at its NUL", false, lablChunk(7, std::string("Intro\0junk", 10)), "", "Intro", 0},
      {"label of 5 bytes is ignored", false, lablChunk(7, "H"), "", "", 0},
      {"label of 3 bytes", false, riffChunk("labl", Bytes{7, 0, 0}), dataError(3, 4), "", 0},
      {"label without a marker", false, lablChunk(99, "lost"), "", "", 0},
      {"label before the cue chunk is lost", true, lablChunk(7, "lost"), "", "", 0},
      {"label too long", false, lablChunk(7, longLabel), tooLong(131073), "", 0},
      {"region", false, ltxtChunk(7, 48000, "rgn "), "", "", 48000},
      {"note, not region", false, ltxtChunk(7, 48000, "note"), "", "", 0},
      {"ltxt of 13 bytes is ignored", false, ltxtChunk(7, 48000, "rgn ", 1), "", "", 0},
      {"ltxt of 11 bytes", false, riffChunk("ltxt", Bytes().fill(11)), dataError(11, 12), "", 0},
      {"other adtl entries are skipped", false,
       riffChunk("note", textBytes("xyz")).append(lablChunk(7, "ok")), "", "ok", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Bytes adtl = listChunk("adtl", tc.entries);
    Bytes metadata = tc.adtlFirst ? adtl : cues;
    metadata.append(tc.adtlFirst ? cues : adtl);
    MemoryWave w(fileWith(metadata));
    ASSERT_EQ(w.open(), tc.error);
    // Cases that expect an error end here; what a failed open leaves in the marker list is not
    // checked in this test.
    if (!tc.error.empty())
      continue;
    ASSERT_EQ(w.file.markerCount(), 3);
    EXPECT_EQ(text8(w.file.marker(0).label), tc.label7);
    EXPECT_EQ(w.file.marker(0).length, tc.length7);
    EXPECT_TRUE(w.file.marker(1).label.isEmpty());
    EXPECT_EQ(w.file.marker(1).length, 0);
  }
}

// loops and dataLength are the counts the header declares, loopsGiven and dataGiven what is really
// there. Setting them apart produces chunks that promise more than they hold. The header is nine
// 4-byte fields, 36 bytes, and a loop takes 24.
Bytes smplBody(u32 loops, u32 dataLength, u32 loopsGiven, u32 dataGiven) {
  Bytes body;
  body.le32(0x47).le32(2).le32(22676).le32(60).le32(0x80000000u).le32(25).le32(0x01020304);
  body.le32(loops).le32(dataLength);
  // The values follow from the index, so a mixed-up field or loop shows. For i = 1 this writes id
  // 2, type 1, start 100, end 150, fraction 0 and play count 1.
  for (u32 i = 0; i < loopsGiven; ++i)
    body.le32(i + 1).le32(i % 3).le32(100 * i).le32(100 * i + 50).le32(0).le32(i);
  for (u32 i = 0; i < dataGiven; ++i)
    body.u8s({static_cast<u8>(0xA0 + i)});
  return body;
}

TEST(CWaveFileMetadata, SamplerChunk) {
  MemoryWave w(fileWith(riffChunk("smpl", smplBody(2, 3, 2, 3))));
  ASSERT_EQ(w.open(), "");
  const CWaveSampler* s = w.file.sampler();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->manufacturer, 0x47u);
  EXPECT_EQ(s->product, 2u);
  EXPECT_EQ(s->samplePeriod, 22676u);
  EXPECT_EQ(s->midiUnityNote, 60u);
  EXPECT_EQ(s->midiPitchFraction, 0x80000000u);
  EXPECT_EQ(s->smpteFormat, 25u);
  EXPECT_EQ(s->smpteOffset, 0x01020304u);
  ASSERT_EQ(s->loops.count(), 2);
  EXPECT_EQ(s->loops[1].cuePointId, 2u);
  EXPECT_EQ(s->loops[1].type, 1u);
  EXPECT_EQ(s->loops[1].start, 100);
  EXPECT_EQ(s->loops[1].end, 150);
  EXPECT_EQ(s->loops[1].playCount, 1u);
  // The data bytes count up from 0xA0, so the third one must be 0xA2.
  ASSERT_EQ(s->samplerData.size(), 3u);
  EXPECT_EQ(s->samplerData.data()[2], 0xA2);

  // A second "smpl" chunk replaces the whole record.
  Bytes two = riffChunk("smpl", smplBody(2, 3, 2, 3));
  // The second chunk has neither loops nor data, so anything left over from the first would show
  // in the counts below.
  two.append(riffChunk("smpl", smplBody(0, 0, 0, 0)));
  MemoryWave second(fileWith(two));
  ASSERT_EQ(second.open(), "");
  ASSERT_NE(second.file.sampler(), nullptr);
  EXPECT_EQ(second.file.sampler()->loops.count(), 0);
  EXPECT_EQ(second.file.sampler()->samplerData.size(), 0u);

  // 8192 loops are the most that is accepted; the next test starts at 8193.
  MemoryWave most(fileWith(riffChunk("smpl", smplBody(8192, 0, 8192, 0))));
  ASSERT_EQ(most.open(), "");
  EXPECT_EQ(most.file.sampler()->loops.count(), 8192);
}

TEST(CWaveFileMetadata, SamplerLimitsAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char* name;
    Bytes body;
    std::string error;
  };
  // The first four bodies declare huge counts but hold just the 36-byte header. Getting the
  // message about the count, and not a data error, shows that the limit is tested before the loops
  // or data are read. 4294967295 must also be treated as unsigned, since as -1 it would slip below
  // an upper limit.
  const Case cases[] = {
      {"8193 loops", smplBody(8193, 0, 0, 0),
       "Invalid or unsupported number of sample loops detected (c=8193)."},
      {"4294967295 loops", smplBody(0xFFFFFFFFu, 0, 0, 0),
       "Invalid or unsupported number of sample loops detected (c=4294967295)."},
      {"loops tested first", smplBody(9000, 2000000, 0, 0),
       "Invalid or unsupported number of sample loops detected (c=9000)."},
      {"1048577 data bytes", smplBody(0, 1048577, 0, 0),
       "Invalid or unsupported sampler data detected (l=1048577)."},
      {"loops beyond the chunk", smplBody(2, 0, 1, 0), dataError(24, 48)},
      {"data beyond the chunk", smplBody(0, 5, 0, 4), dataError(4, 5)},
      {"short header", Bytes().fill(35), dataError(35, 36)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemoryWave w(fileWith(riffChunk("smpl", tc.body)));
    EXPECT_EQ(w.open(), tc.error);
  }
}

// Builds the fixed 602 bytes, 256 + 32 + 32 + 10 + 8 + 8 + 2 + 64 + 190, and then the history. The
// description may have at most 256 characters and historyBytes must not be below the history's
// length, because both fill counts are unsigned differences.
Bytes bextBody(const std::string& description, const std::string& history, std::size_t historyBytes) {
  Bytes body;
  Bytes field = textBytes(description);
  field.fill(256 - description.size());
  body.append(field);
  body.append(textBytes("Originator")).fill(22);
  body.append(textBytes("Reference")).fill(23);
  body.append(textBytes("2024-05-06"));
  body.append(textBytes("12:34:56"));
  // The 64-bit time reference is stored low half first: 0x89ABCDEF and then 1 read back as
  // 0x189ABCDEF.
  body.le32(0x89ABCDEFu).le32(0x1).le16(2);
  for (u32 i = 0; i < 64; ++i)
    body.u8s({static_cast<u8>(i)});
  // Counts down from 255, so the last byte, at index 189, is 255 - 189 = 66.
  for (u32 i = 0; i < 190; ++i)
    body.u8s({static_cast<u8>(255 - i)});
  body.append(textBytes(history));
  body.fill(historyBytes - history.size());
  return body;
}

TEST(CWaveFileMetadata, BroadcastChunk) {
  // The history has 15 characters in a 20-byte field; the 5 zeros after it must not become part of
  // the text.
  MemoryWave w(fileWith(riffChunk("bext", bextBody("A description", "A=PCM,F=48000\r\n", 20))));
  ASSERT_EQ(w.open(), "");
  const CWaveBroadcast* b = w.file.broadcast();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(text8(b->description), "A description");
  EXPECT_EQ(text8(b->originator), "Originator");
  EXPECT_EQ(text8(b->originatorReference), "Reference");
  EXPECT_EQ(text8(b->originationDate), "2024-05-06");
  EXPECT_EQ(text8(b->originationTime), "12:34:56");
  EXPECT_EQ(b->timeReference, 0x189ABCDEFll);
  EXPECT_EQ(b->version, 2);
  EXPECT_EQ(b->umid[63], 63);
  EXPECT_EQ(b->loudnessAndReserved[0], 255);
  EXPECT_EQ(b->loudnessAndReserved[189], 66);
  EXPECT_EQ(text8(b->codingHistory), "A=PCM,F=48000\r\n");

  // A description that fills its field leaves no room for a NUL. The text must end at the field's
  // width and not run on into the originator.
  const std::string full(256, 'd');
  MemoryWave exact(fileWith(riffChunk("bext", bextBody(full, "", 0))));
  ASSERT_EQ(exact.open(), "");
  EXPECT_EQ(text8(exact.file.broadcast()->description), full);
  EXPECT_TRUE(exact.file.broadcast()->codingHistory.isEmpty());

  MemoryWave over(fileWith(riffChunk("bext", bextBody("d", "", 131073))));
  EXPECT_EQ(over.open(), tooLong(131073));

  // The fields are read one after another: the description takes 256 of the 300 bytes and the
  // originator 32, which leaves 12 of the 32 bytes of the reference.
  MemoryWave shortChunk(fileWith(riffChunk("bext", Bytes().fill(300))));
  EXPECT_EQ(shortChunk.open(), dataError(12, 32));
}

// A Wave64 mono 16-bit file with 4 frames and the given metadata chunks.
Bytes wave64With(const Bytes& metadata) {
  Bytes chunks = w64Chunk(kWave64FmtGUID, fmtBody(1, 1, 44100, 2, 16));
  chunks.append(metadata);
  chunks.append(w64Chunk(kWave64DataGUID, Bytes().fill(8)));
  return w64File(chunks);
}

// Holds a single entry. declaredLength is a byte count kept apart from the real size of the text,
// so a case can declare less or more than follows.
Bytes summaryChunk(const char* tag, const Bytes& utf16, u32 declaredLength) {
  Bytes body;
  body.le32(1).tag(tag).le32(declaredLength).append(utf16);
  return w64Chunk(kWave64SummaryGUID, body);
}

TEST(CWaveFileMetadata, Wave64SummaryDecodesUtf16) {
  struct Case {
    const char* name;
    Bytes utf16;
    u32 length;
    bool wide;
    std::vector<u32> expected;
  };
  // The result is wide just when a unit above 0xFF occurs before the end of the text. With a
  // length of 5 there are two whole units, and the 0x43 that follows them is half of a third and
  // is dropped. A surrogate pair is not joined into one code.
  const Case cases[] = {
      {"ends at a zero unit", Bytes{0x41, 0, 0x42, 0, 0, 0, 0x43, 0}, 8, false, {0x41, 0x42}},
      {"euro sign widens", Bytes{0x41, 0, 0xAC, 0x20, 0x42, 0}, 6, true, {0x41, 0x20AC, 0x42}},
      {"unit FF41", Bytes{0x41, 0xFF}, 2, true, {0xFF41}},
      {"odd last byte belongs to no unit", Bytes{0x41, 0, 0x42, 0, 0x43, 0, 0, 0}, 5, false, {0x41, 0x42}},
      {"surrogates stay two characters", Bytes{0x3D, 0xD8, 0x00, 0xDE}, 4, true, {0xD83D, 0xDE00}},
      {"empty", Bytes(), 0, false, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemoryWave w(wave64With(summaryChunk("ICMT", tc.utf16, tc.length)));
    ASSERT_EQ(w.open(), "");
    EXPECT_EQ(w.file.comment().isWide(), tc.wide);
    EXPECT_EQ(codes(w.file.comment()), tc.expected);
  }

  MemoryWave software(wave64With(summaryChunk("ISFT", Bytes{'T', 0, 'o', 0, 'o', 0, 'l', 0}, 8)));
  ASSERT_EQ(software.open(), "");
  EXPECT_EQ(text8(software.file.software()), "Tool");

  MemoryWave other(wave64With(summaryChunk("IKEY", Bytes{'k', 0}, 2)));
  ASSERT_EQ(other.open(), "");
  ASSERT_NE(other.file.infoEntries().lookup(CString("IKEY")), nullptr);

  // The declared length is far above the text limit, so it must be refused as such, and be read as
  // unsigned to appear as 2147483648.
  MemoryWave huge(wave64With(summaryChunk("ICMT", Bytes{'k', 0}, 0x80000000u)));
  EXPECT_EQ(huge.open(), tooLong(2147483648u));
  // 400 bytes are within the text limit but beyond the file, so this fails while reading. rfind
  // with position 0 tests that the message starts with the given words; the byte counts in it are
  // left open.
  MemoryWave beyond(wave64With(summaryChunk("ICMT", Bytes{'k', 0}, 400)));
  EXPECT_EQ(beyond.open().rfind("Data composition error", 0), 0u);
}

// A marker is a 32-byte header followed by the name. The name's size is given in bytes, not in
// UTF-16 units, and signed values are stored as two's complement.
Bytes w64Marker(u32 id, i64 position, i64 length, const Bytes& name) {
  Bytes m;
  m.le32(id).le32(0).le64(static_cast<u64>(position)).le64(static_cast<u64>(length));
  m.le32(static_cast<u32>(name.size())).le32(0).append(name);
  return m;
}

TEST(CWaveFileMetadata, Wave64Markers) {
  Bytes body;
  body.le32(2);
  body.append(w64Marker(3, 1000, -5, Bytes{'O', 0, 'n', 0, 'e', 0}));
  body.append(w64Marker(4, 2000, 700, Bytes{0xAC, 0x20}));
  MemoryWave w(wave64With(w64Chunk(kWave64MarkersGUID, body)));
  ASSERT_EQ(w.open(), "");
  ASSERT_EQ(w.file.markerCount(), 2);
  EXPECT_EQ(w.file.marker(0).id, 3u);
  EXPECT_EQ(w.file.marker(0).position, 1000);
  // The file says -5; a negative length is read as 0, which makes the entry a plain marker.
  EXPECT_EQ(w.file.marker(0).length, 0);
  // The file's entry has no chunk id. The reader sets "data", so these markers look like those
  // made from cue points.
  EXPECT_EQ(w.file.marker(0).chunkId, waveFourCC("data"));
  EXPECT_EQ(text8(w.file.marker(0).label), "One");
  EXPECT_EQ(w.file.marker(1).length, 700);
  EXPECT_EQ(codes(w.file.marker(1).label), std::vector<u32>{0x20AC});

  MemoryWave none(wave64With(w64Chunk(kWave64MarkersGUID, Bytes().le32(0))));
  ASSERT_EQ(none.open(), "");
  EXPECT_EQ(none.file.markerCount(), 0);

  // The entry is listed before its name fails.
  Bytes bad;
  // The name claims 131073 bytes while 2 are present. The message about the length, and not a data
  // error, shows that the limit is tested before the name is read.
  bad.le32(1).le32(9).le32(0).le64(1).le64(1).le32(131073).le32(0).u8s({'x', 0});
  MemoryWave failing(wave64With(w64Chunk(kWave64MarkersGUID, bad)));
  EXPECT_EQ(failing.open(), tooLong(131073));
  ASSERT_EQ(failing.file.markerCount(), 1);
  EXPECT_TRUE(failing.file.marker(0).label.isEmpty());
}

} // namespace
} // namespace kel

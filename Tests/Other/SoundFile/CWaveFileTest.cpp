// The sound-file model: copying format, texts and metadata between files
// (with frame positions converted to the new rate), and closing.

#include "CWaveFileTestSupport.h"

#include "Core/IO/CMemoryReader.h"
#include "Other/SoundFile/CWaveFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using namespace wave_test;

// Builds one marker in place and returns the reference that addMarker gave, so a test can set
// further fields. CopyMetadataConvertsFramePositionsToTheNewRate is done with that reference
// before it adds the next marker.
CWaveMarker& addMarkerAt(CWaveFile& file, u64 id, i64 position, const char* label) {
  CWaveMarker& m = file.addMarker();
  m.id = id;
  m.position = position;
  m.chunkId = waveFourCC("data");
  m.label = label;
  return m;
}

TEST(CWaveFile, NewMarkersStartZeroed) {
  CWaveFile file;
  const CWaveMarker& m = file.addMarker();
  EXPECT_EQ(m.id, 0u);
  EXPECT_EQ(m.position, 0);
  EXPECT_EQ(m.chunkId, 0u);
  EXPECT_EQ(m.blockStart, 0);
  EXPECT_EQ(m.sampleOffset, 0);
  EXPECT_EQ(m.length, 0);
  EXPECT_TRUE(m.label.isEmpty());
  EXPECT_EQ(file.markerCount(), 1);
}

// Every frame-based value must scale by 48000 / 44100, while ids, codes, texts and counts stay as
// they are: 44100 becomes 48000, 88200 becomes 96000, 22050 becomes 24000 and 441 becomes 480.
TEST(CWaveFile, CopyMetadataConvertsFramePositionsToTheNewRate) {
  CWaveFile src;
  src.setSampleRate(44100.0);
  CWaveMarker& a = addMarkerAt(src, 7, 44100, "one second");
  a.blockStart = 88200;
  a.sampleOffset = 22050;
  a.length = 441;
  addMarkerAt(src, 8, 1, "");
  auto* sampler = new CWaveSampler();
  sampler->midiUnityNote = 60;
  // The third and fourth values are the loop's start and end, which are converted; the last is the
  // play count, which must stay 3.
  sampler->loops.add(CWaveLoop{1, 0, 44100, 88200, 0, 3});
  sampler->samplerData.resize(3);
  // Marking the last of the three bytes shows that the whole block is copied, not only its
  // beginning.
  sampler->samplerData.data()[2] = 0xAB;
  src.setSampler(sampler);
  auto* broadcast = new CWaveBroadcast();
  broadcast->description = "take";
  // Ten seconds at 44100 Hz, so the copy must hold 480000 at 48000 Hz.
  broadcast->timeReference = 441000;
  broadcast->umid[63] = 9;
  src.setBroadcast(broadcast);

  CWaveFile dst;
  dst.setSampleRate(48000.0);
  // This marker must be gone after the copy: the count below is 2, not 3, because the source's
  // list replaces the old one.
  addMarkerAt(dst, 99, 5, "replaced");
  dst.copyMetadata(src);

  ASSERT_EQ(dst.markerCount(), 2);
  EXPECT_EQ(dst.marker(0).id, 7u);
  EXPECT_EQ(dst.marker(0).position, 48000);
  EXPECT_EQ(dst.marker(0).blockStart, 96000);
  EXPECT_EQ(dst.marker(0).sampleOffset, 24000);
  EXPECT_EQ(dst.marker(0).length, 480);
  EXPECT_EQ(dst.marker(0).chunkId, waveFourCC("data"));
  EXPECT_EQ(dst.marker(0).label.toStdString(), "one second");
  EXPECT_EQ(dst.marker(1).position, 1); // 1.088... rounds to 1
  // Different addresses here, and for the sampler and broadcast below, show that the records are
  // duplicated rather than shared between the two files.
  EXPECT_NE(&dst.marker(0), &src.marker(0));

  ASSERT_NE(dst.sampler(), nullptr);
  EXPECT_NE(dst.sampler(), src.sampler());
  EXPECT_EQ(dst.sampler()->midiUnityNote, 60u);
  ASSERT_EQ(dst.sampler()->loops.count(), 1);
  EXPECT_EQ(dst.sampler()->loops[0].start, 48000);
  EXPECT_EQ(dst.sampler()->loops[0].end, 96000);
  EXPECT_EQ(dst.sampler()->loops[0].playCount, 3u);
  ASSERT_EQ(dst.sampler()->samplerData.size(), 3u);
  EXPECT_EQ(dst.sampler()->samplerData.data()[2], 0xAB);
  EXPECT_EQ(src.sampler()->loops[0].start, 44100); // the source is untouched

  ASSERT_NE(dst.broadcast(), nullptr);
  EXPECT_NE(dst.broadcast(), src.broadcast());
  EXPECT_EQ(dst.broadcast()->description.toStdString(), "take");
  EXPECT_EQ(dst.broadcast()->timeReference, 480000);
  EXPECT_EQ(dst.broadcast()->umid[63], 9);
}

// Halving the rate puts odd positions exactly on a half: 5 gives 2.5 and must become 3, and -5
// must become -3. Rounding halves to even would give 2 for the first, and adding 0.5 and taking
// the floor would give -2 for the second.
TEST(CWaveFile, CopyMetadataRoundsHalfAwayFromZero) {
  CWaveFile src;
  src.setSampleRate(2.0);
  const i64 positions[] = {5, -5, 3, -3, 0};
  const i64 expected[] = {3, -3, 2, -2, 0};
  for (i64 p : positions)
    addMarkerAt(src, 1, p, "");
  CWaveFile dst;
  dst.setSampleRate(1.0);
  dst.copyMetadata(src);
  ASSERT_EQ(dst.markerCount(), 5);
  for (i32 i = 0; i < 5; ++i) {
    SCOPED_TRACE(positions[i]);
    EXPECT_EQ(dst.marker(i).position, expected[i]);
  }
}

// The marker list and the single records follow different rules. An empty source list still clears
// the markers, but a missing sampler or broadcast leaves the destination's own object in place,
// checked by pointer identity.
TEST(CWaveFile, CopyMetadataKeepsOwnRecordsTheSourceLacks) {
  CWaveFile src;
  src.setSampleRate(44100.0);
  CWaveFile dst;
  dst.setSampleRate(44100.0);
  addMarkerAt(dst, 1, 10, "mine");
  auto* sampler = new CWaveSampler();
  auto* broadcast = new CWaveBroadcast();
  dst.setSampler(sampler);
  dst.setBroadcast(broadcast);
  dst.copyMetadata(src);
  EXPECT_EQ(dst.markerCount(), 0);
  EXPECT_EQ(dst.sampler(), sampler);
  EXPECT_EQ(dst.broadcast(), broadcast);
}

TEST(CWaveFile, CopyFormatLeavesTheFrameCount) {
  CWaveFile src;
  src.setFloat(true);
  src.setSampleRate(96000.0);
  src.setChannelCount(6);
  src.setRealBits(32);
  src.setPhysicalBits(32);
  // Six channels of 32 bits make 6 * 32 / 8 = 24 bytes a frame.
  src.setBlockAlign(24);
  src.setChannelMask(0x3F);
  src.setFrameCount(1000);
  CWaveFile dst;
  // A frame count unlike the source's 1000 shows whether copyFormat touches it; it must still be 7
  // afterwards.
  dst.setFrameCount(7);
  dst.copyFormat(src);
  EXPECT_TRUE(dst.isFloat());
  EXPECT_EQ(dst.sampleRate(), 96000.0);
  EXPECT_EQ(dst.channelCount(), 6);
  EXPECT_EQ(dst.realBits(), 32);
  EXPECT_EQ(dst.physicalBits(), 32);
  EXPECT_EQ(dst.blockAlign(), 24);
  EXPECT_EQ(dst.channelMask(), 0x3Fu);
  EXPECT_EQ(dst.frameCount(), 7);
}

TEST(CWaveFile, CopyInfoReplacesTextsAndEntries) {
  CWaveFile src;
  src.name() = "Name";
  src.engineer() = "Eng";
  src.copyright() = "(c)";
  src.comment() = "Comment";
  src.software() = "Tool";
  src.infoEntries().findOrInsert(CString("ICRD"))->value = "2024";
  CWaveFile dst;
  // An entry with a key the source lacks tells replacing from merging: after the copy only ICRD
  // may remain.
  dst.infoEntries().findOrInsert(CString("IGNR"))->value = "old";
  dst.copyInfo(src);
  EXPECT_EQ(dst.name().toStdString(), "Name");
  EXPECT_EQ(dst.engineer().toStdString(), "Eng");
  EXPECT_EQ(dst.copyright().toStdString(), "(c)");
  EXPECT_EQ(dst.comment().toStdString(), "Comment");
  EXPECT_EQ(dst.software().toStdString(), "Tool");
  ASSERT_EQ(dst.infoEntries().count(), 1);
  ASSERT_NE(dst.infoEntries().lookup(CString("ICRD")), nullptr);
  EXPECT_EQ(dst.infoEntries().lookup(CString("ICRD"))->toStdString(), "2024");
  // Changing the source after the copy must not show in the destination, so the entry values have
  // to be independent.
  src.infoEntries().findOrInsert(CString("ICRD"))->value = "changed";
  EXPECT_EQ(dst.infoEntries().lookup(CString("ICRD"))->toStdString(), "2024");

  // Copying from an empty object clears the texts and entries, unlike the sampler and broadcast in
  // copyMetadata, which survive a source without them.
  CWaveFile empty;
  dst.copyInfo(empty);
  EXPECT_TRUE(dst.infoEntries().isEmpty());
  EXPECT_TRUE(dst.name().isEmpty());
}

TEST(CWaveFile, CloseFileDropsMetadataAndLeavesTheCallersStream) {
  Bytes data;
  // As 16-bit samples these are 16384 / 32768 = 0.5 and 8192 / 32768 = 0.25, the values expected
  // from the read at the end.
  data.le16(0x4000).le16(0x2000);
  MemoryWave w(riffFile(riffChunk("fmt ", fmtBody(1, 1, 22050, 2, 16)).append(riffChunk("data", data))));
  ASSERT_EQ(w.open(), "");
  w.file.name() = "n";
  w.file.software() = "s";
  w.file.infoEntries().findOrInsert(CString("ICRD"))->value = "2024";
  addMarkerAt(w.file, 1, 1, "label");
  w.file.setSampler(new CWaveSampler());
  w.file.setBroadcast(new CWaveBroadcast());

  ASSERT_EQ(messageOf(w.file.closeFile()), "");
  EXPECT_TRUE(w.file.name().isEmpty());
  EXPECT_TRUE(w.file.software().isEmpty());
  EXPECT_TRUE(w.file.infoEntries().isEmpty());
  EXPECT_EQ(w.file.markerCount(), 0);
  EXPECT_EQ(w.file.sampler(), nullptr);
  EXPECT_EQ(w.file.broadcast(), nullptr);
  // Closing clears texts, entries and records, but the format stays readable.
  EXPECT_EQ(w.file.sampleRate(), 22050.0);
  f64 value = 0.0;
  f64* channels[] = {&value};
  i32 got = 0;
  // Reading after the close is no error. It reports -1 frames, the same end signal that readAll
  // uses to leave its loop.
  ASSERT_EQ(messageOf(w.file.readSamples(channels, 1, got)), "");
  EXPECT_EQ(got, -1);

  // The caller's stream still works, and the object reads it again.
  u8 first = 0;
  ASSERT_EQ(messageOf(w.reader.setPosition(0)), "");
  ASSERT_EQ(messageOf(w.reader.read(&first, 1)), "");
  EXPECT_EQ(first, 'R');
  // The one-byte read above left the reader at position 1, so this open must not rely on the
  // caller having rewound the stream.
  ASSERT_EQ(w.open(), "");
  EXPECT_EQ(w.readAll()[0], (std::vector<f64>{0.5, 0.25}));
}

} // namespace
} // namespace kel

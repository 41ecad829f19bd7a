// Visualisation records: envelope sizes and round trips of every kind,
// skipping of unknown kinds, reading errors, cloning and the vector-scope
// grid layout.

#include "Other/Link/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

// A record's envelope as bytes.
std::vector<u8> envelope(const CAudioVizData& record) {
  // The bytes are a kind (4 bytes), a body size (4 bytes) and the body. Writing is expected to
  // succeed even for records whose fields are out of range, which lets the tests below make input
  // that only the reader refuses.
  CWriteSeqBuffer out;
  CWriteSeqBuffer scratch;
  CError* error = writeVizEnvelope(out, record, scratch);
  EXPECT_EQ(error, nullptr);
  destroyError(error);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  return bytes;
}

// Copied out because a byte offset need not be aligned for a u32. Offset 0 holds the kind, offset
// 4 the body size without the 8 bytes of the envelope itself.
u32 u32At(const std::vector<u8>& bytes, std::size_t at) {
  u32 v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Reads one record and expects it to use up the whole stream, so a field too few or too many shows
// here. The caller owns the result and must release it. The checks do not stop the test: a record
// of another kind comes back as null.
template <class R> R* readOne(const std::vector<u8>& bytes) {
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioVizData* record = nullptr;
  CError* error = CAudioVizData::read(in, record);
  EXPECT_EQ(error, nullptr);
  destroyError(error);
  EXPECT_EQ(in.position(), static_cast<i32>(bytes.size()));
  R* typed = dynamic_cast<R*>(record);
  EXPECT_NE(typed, nullptr);
  return typed;
}

// Every head field gets a value of its own, so that swapped fields would show, and each lies in
// the range the reader accepts.
void fillHead(CAudioVizData& r) {
  r.channel = 0xFFFFFFFFu;
  r.group = 3;
  r.subIndex = 2;
  r.time = 12.5;
  r.sourceSlot = 5;
}

void expectHead(const CAudioVizData& r) {
  EXPECT_EQ(r.channel, 0xFFFFFFFFu);
  EXPECT_EQ(r.group, 3u);
  EXPECT_EQ(r.subIndex, 2u);
  EXPECT_EQ(r.time, 12.5);
  EXPECT_EQ(r.sourceSlot, 5);
  // A record just read or cloned belongs to its caller alone, whatever the count of its source
  // was.
  EXPECT_EQ(r.refCount, 1);
}

TEST(CAudioVizDataTest, EveryKindRoundTripsWithItsBodySize) {
  auto* meter = new CAudioVizDataMeter;
  fillHead(*meter);
  meter->level = 0.25;
  meter->peak = 0.75;
  std::vector<u8> bytes = envelope(*meter);
  // The head takes 24 bytes (channel, group, subIndex and sourceSlot at 4 each, time at 8). With
  // two doubles the body is 40, and with the envelope 48.
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(u32At(bytes, 0), 0u);
  EXPECT_EQ(u32At(bytes, 4), 40u);
  auto* m = readOne<CAudioVizDataMeter>(bytes);
  expectHead(*m);
  EXPECT_EQ(m->level, 0.25);
  EXPECT_EQ(m->peak, 0.75);
  m->release();
  meter->release();

  auto* info = new CAudioVizDataInfo;
  fillHead(*info);
  info->text = CString("abc");
  info->value = 77;
  bytes = envelope(*info);
  EXPECT_EQ(u32At(bytes, 0), 1u);
  // The head's 24 bytes, 4 for the text's length, 4 for the value, then the three characters.
  EXPECT_EQ(u32At(bytes, 4), 32u + 3u);
  auto* i = readOne<CAudioVizDataInfo>(bytes);
  expectHead(*i);
  EXPECT_EQ(i->text, CString("abc"));
  EXPECT_EQ(i->value, 77u);
  i->release();
  info->release();

  // Up to 8 bins are stored inside the array object itself; 8 and 9 stand on both sides of that
  // limit, and 1025 is far beyond it.
  for (i32 n : {3, 8, 9, 1025}) {
    auto* spectrum = new CAudioVizDataSpectrum;
    fillHead(*spectrum);
    for (i32 k = 0; k < n; ++k)
      spectrum->bins.add(k * 0.5);
    spectrum->sampleRate = 48000.0;
    spectrum->transformSize = 2048;
    spectrum->averagingMode = 2;
    spectrum->averagingTime = 0.3;
    spectrum->windowType = 1;
    bytes = envelope(*spectrum);
    EXPECT_EQ(u32At(bytes, 0), 3u);
    // 56 is the head's 24, the bin count's 4 and the 28 bytes of scale, averaging and window
    // fields. Nine bins give 56 + 72 = 128.
    EXPECT_EQ(u32At(bytes, 4), 56u + 8u * static_cast<u32>(n));
    auto* s = readOne<CAudioVizDataSpectrum>(bytes);
    expectHead(*s);
    ASSERT_EQ(s->bins.count(), n);
    EXPECT_EQ(s->bins.isInline(), n <= 8) << n;
    for (i32 k = 0; k < n; ++k)
      ASSERT_EQ(s->bins[k], k * 0.5) << n << " bins, bin " << k;
    EXPECT_EQ(s->sampleRate, 48000.0);
    EXPECT_EQ(s->transformSize, 2048u);
    EXPECT_EQ(s->averagingMode, 2u);
    EXPECT_EQ(s->averagingTime, 0.3);
    EXPECT_EQ(s->windowType, 1u);
    s->release();
    spectrum->release();
  }

  auto* scope = new CAudioVizDataVScope;
  fillHead(*scope);
  scope->sizes.add(2);
  scope->sizes.add(3);
  scope->updateLayout(true);
  // A grid of size n has n * n cells: 4 + 9 = 13. The second grid starts at cell 4, so its cell 8
  // is cell 12 of the whole, which is checked after reading.
  ASSERT_EQ(scope->cells.count(), 13);
  scope->getGrid(1)[8] = 99;
  bytes = envelope(*scope);
  EXPECT_EQ(u32At(bytes, 0), 4u);
  // Head, two counts, 13 cells and 2 sizes make 92 bytes. The positions are not among them, so the
  // values checked below were worked out again by the reader.
  EXPECT_EQ(u32At(bytes, 4), 32u + 4u * 13u + 4u * 2u);
  auto* v = readOne<CAudioVizDataVScope>(bytes);
  expectHead(*v);
  ASSERT_EQ(v->getGridCount(), 2);
  EXPECT_EQ(v->positions[0], 0u);
  EXPECT_EQ(v->positions[1], 4u);
  EXPECT_EQ(v->getGrid(1)[8], 99u);
  EXPECT_EQ(v->cells[12], 99u);
  v->release();
  scope->release();
}

TEST(CAudioVizDataTest, UnknownKindsAreSkippedByTheirBodySize) {
  auto* meter = new CAudioVizDataMeter;
  meter->level = 0.5;
  std::vector<u8> bytes;
  // Neither kind has a record class here. The odd body size of 7 shows that the reader moves on by
  // exactly the announced size: the two skipped records take 15 bytes each and the meter starts at
  // byte 30.
  for (u32 kind : {2u, 5u}) {
    const u32 head[2] = {kind, 7};
    bytes.insert(bytes.end(), reinterpret_cast<const u8*>(head), reinterpret_cast<const u8*>(head) + 8);
    bytes.insert(bytes.end(), 7, 0xAB);
  }
  const std::vector<u8> tail = envelope(*meter);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  meter->release();

  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioVizData* record = new CAudioVizDataMeter; // released by the first read
  // A skipped record is no error: read returns null for the error and leaves the caller's record
  // null, which is how a receiver tells it from one it can use.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(CAudioVizData::read(in, record), nullptr);
    EXPECT_EQ(record, nullptr);
  }
  // Finds the meter only if both skips ended exactly at the next envelope.
  ASSERT_EQ(CAudioVizData::read(in, record), nullptr);
  ASSERT_NE(dynamic_cast<CAudioVizDataMeter*>(record), nullptr);
  EXPECT_EQ(static_cast<CAudioVizDataMeter*>(record)->level, 0.5);
  record->release();
}

TEST(CAudioVizDataTest, AShortOrLyingEnvelopeIsAnErrorAndKeepsTheCallersRecord) {
  auto* spectrum = new CAudioVizDataSpectrum;
  spectrum->bins.add(1.0);
  std::vector<u8> whole = envelope(*spectrum);
  spectrum->release();
  std::vector<std::vector<u8>> cases;
  // The cuts fall before the first byte, inside the envelope's 8 bytes, inside the head, and one
  // byte before the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{6}, std::size_t{20}, whole.size() - 1})
    cases.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
  std::vector<u8> huge = whole;
  const u32 lying = 0x7FFFFFFFu; // the bin count far beyond the bytes
  // The bin count follows the envelope's 8 bytes and the head's 24. The announced body size stays
  // as it was, so the count alone is false.
  std::memcpy(huge.data() + 8 + 24, &lying, 4);
  cases.push_back(huge);
  // Taken as a signed 32-bit number this size is -16, so a reader that added it without a check
  // would step backwards.
  const u32 skipped[2] = {9, 0xFFFFFFF0u}; // a skipped body longer than the stream
  cases.emplace_back(reinterpret_cast<const u8*>(skipped), reinterpret_cast<const u8*>(skipped) + 8);

  auto* kept = new CAudioVizDataMeter;
  CAudioVizData* record = kept;
  // One record goes through all the cases. A successful read releases the record passed in; a
  // failed one must not, or the next case would use a destroyed object.
  for (const std::vector<u8>& bytes : cases) {
    CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
    CError* error = CAudioVizData::read(in, record);
    EXPECT_NE(error, nullptr) << bytes.size();
    destroyError(error);
    EXPECT_EQ(record, kept);
  }
  kept->release();
}

// What a receiver relies on is checked where a record is read: its fields
// fill exactly the body it announces, and the indices, the time and the
// spectrum's scale lie in their ranges.
TEST(CAudioVizDataTest, ARecordMustFillItsBodyAndKeepItsFieldsInRange) {
  // The fields start at the highest values accepted: group 7, slot 47, and the all-ones channel,
  // which passes although channel 32 does not. Each case then changes one field, so its error can
  // come only from that field.
  auto meterWith = [](auto change) {
    auto* meter = new CAudioVizDataMeter;
    meter->group = 7;
    meter->sourceSlot = 47;
    meter->channel = 0xFFFFFFFFu;
    change(*meter);
    std::vector<u8> bytes = envelope(*meter);
    meter->release();
    return bytes;
  };
  auto spectrumWith = [](f64 rate, u32 size) {
    auto* spectrum = new CAudioVizDataSpectrum;
    spectrum->bins.add(1.0);
    spectrum->sampleRate = rate;
    spectrum->transformSize = size;
    std::vector<u8> bytes = envelope(*spectrum);
    spectrum->release();
    return bytes;
  };
  // Changes the announced size and cuts or zero-fills the bytes to match, so the stream is as long
  // as it claims and only the fields disagree. At 48 the body has 8 bytes left over; at 32 it ends
  // after the level, and the peak is missing.
  auto bodySize = [](std::vector<u8> bytes, u32 size) {
    std::memcpy(bytes.data() + 4, &size, 4);
    bytes.resize(8 + size, 0);
    return bytes;
  };
  const std::vector<u8> sound = meterWith([](CAudioVizData&) {});
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"a body longer than its fields", bodySize(sound, 48),
       "Visualisation record of kind 0 announces 48 bytes; its fields take 40."},
      {"a body shorter than its fields", bodySize(sound, 32), "Premature end of memory resource"},
      {"group 8", meterWith([](CAudioVizData& r) { r.group = 8; }), "Visualisation record of group 8."},
      {"channel 32", meterWith([](CAudioVizData& r) { r.channel = 32; }), "Visualisation record of channel 32."},
      {"slot 48", meterWith([](CAudioVizData& r) { r.sourceSlot = 48; }),
       "Visualisation record from export slot 48."},
      {"slot -2", meterWith([](CAudioVizData& r) { r.sourceSlot = -2; }),
       "Visualisation record from export slot -2."},
      {"no finite time", meterWith([](CAudioVizData& r) { r.time = std::nan(""); }),
       "Visualisation record without a finite time."},
      {"infinite time", meterWith([](CAudioVizData& r) { r.time = HUGE_VAL; }),
       "Visualisation record without a finite time."},
      {"no sample rate", spectrumWith(0.0, 2048), "Spectrum record of an invalid scale."},
      {"no transform", spectrumWith(48000.0, 0), "Spectrum record of an invalid scale."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMemoryReader in(c.bytes.data(), static_cast<i32>(c.bytes.size()));
    CAudioVizData* record = nullptr;
    CError* error = CAudioVizData::read(in, record);
    ASSERT_NE(error, nullptr);
    // rfind from position 0 asks whether the line begins with the expected text; more may follow
    // it.
    EXPECT_EQ(error->lines()[0].toStdString().rfind(c.error, 0), 0u) << error->lines()[0].toStdString();
    destroyError(error);
    EXPECT_EQ(record, nullptr);
  }
  // The unchanged meter must be accepted; otherwise the cases above could be failing for a reason
  // they all share. The spectrum below does the same for spectrumWith.
  CAudioVizDataMeter* edges = readOne<CAudioVizDataMeter>(sound);
  ASSERT_NE(edges, nullptr);
  edges->release();
  CAudioVizDataSpectrum* scaled = readOne<CAudioVizDataSpectrum>(spectrumWith(48000.0, 2));
  ASSERT_NE(scaled, nullptr);
  scaled->release();
}

TEST(CAudioVizDataTest, ClonesOwnTheirDataAndCountFromOne) {
  auto* spectrum = new CAudioVizDataSpectrum;
  fillHead(*spectrum);
  // The source gets a second reference and a link, here to itself, to show that the clone takes
  // over neither: it counts from 1 and is linked to nothing.
  spectrum->addRef();
  spectrum->link = spectrum;
  // Twenty bins are more than the 8 held inline, so they lie in separate storage that a shallow
  // copy would share.
  for (int k = 0; k < 20; ++k)
    spectrum->bins.add(k);
  spectrum->windowType = 3;
  CAudioVizData* copy = cloneVizData(*spectrum);
  spectrum->release();
  EXPECT_EQ(spectrum->refCount, 1);
  // The last reference goes before the copy is looked at, so data still shared with the source
  // would be gone by then.
  spectrum->release();
  auto* s = dynamic_cast<CAudioVizDataSpectrum*>(copy);
  ASSERT_NE(s, nullptr);
  expectHead(*s);
  EXPECT_EQ(s->link, nullptr);
  ASSERT_EQ(s->bins.count(), 20);
  EXPECT_EQ(s->bins[19], 19.0);
  EXPECT_EQ(s->windowType, 3u);
  copy->release();

  auto* info = new CAudioVizDataInfo;
  info->text = CString("x");
  auto* scope = new CAudioVizDataVScope;
  scope->sizes.add(2);
  scope->updateLayout(true);
  auto* plain = new CAudioVizData;
  // A kind without a class of its own: the clone of a plain base record keeps the head but gets
  // kKindBase instead of the 9.
  plain->kind = 9;
  fillHead(*plain);
  for (CAudioVizData* from : {static_cast<CAudioVizData*>(info), static_cast<CAudioVizData*>(scope), plain}) {
    CAudioVizData* c = cloneVizData(*from);
    EXPECT_EQ(c->kind, from == plain ? CAudioVizData::kKindBase : from->kind);
    if (from == plain)
      expectHead(*c);
    if (from == scope) {
      // A grid is found only if the clone has the sizes, the cells and the layout that connects
      // them.
      EXPECT_NE(dynamic_cast<CAudioVizDataVScope*>(c)->getGrid(0), nullptr);
    }
    if (from == info) {
      EXPECT_EQ(dynamic_cast<CAudioVizDataInfo*>(c)->text, CString("x"));
    }
    c->release();
    from->release();
  }
}

TEST(CAudioVizDataTest, GridsThatDoNotLieInsideTheCellsAreRefused) {
  // Sizes 2 and 3 ask for 13 cells; the record read carries 10.
  auto* scope = new CAudioVizDataVScope;
  // The cells are added by hand and updateLayout is not called on the source, since with true it
  // would bring them to 13.
  for (u32 c = 0; c < 10; ++c)
    scope->cells.add(c);
  scope->sizes.add(2);
  scope->sizes.add(3);
  // Too few cells do not make the read fail; the record arrives and each grid is judged by itself.
  auto* v = readOne<CAudioVizDataVScope>(envelope(*scope));
  scope->release();
  ASSERT_EQ(v->getGridCount(), 2);
  ASSERT_NE(v->getGrid(0), nullptr);
  EXPECT_EQ(v->getGrid(0)[3], 3u);
  // The first grid covers cells 0 to 3 and is there. The second would cover 4 to 12, past the last
  // cell 9, so asking for it gives null, as do indices outside the grid count.
  EXPECT_EQ(v->getGrid(1), nullptr);
  EXPECT_EQ(v->getGrid(2), nullptr);
  EXPECT_EQ(v->getGrid(-1), nullptr);
  // A size whose square overflows 32 bits is refused as well.
  v->sizes.add(0x10000u);
  // 0x10000 squared is 2 to the power of 32, which wraps to 0 in 32 bits and would seem to fit
  // anywhere. Index 2 now names a grid, so the null comes from its size and no longer from the
  // index.
  v->updateLayout(false);
  EXPECT_EQ(v->getGrid(2), nullptr);
  v->release();
}

} // namespace
} // namespace kel

// The spectrum data set: code packing, the stored form both ways (current
// and older layout, other versions), the bounds on untrusted counts and the
// conversions from and to spectrum records.

#include "UI/Meters/CSpectrumData.h"

#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Link/CAudioVizData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

namespace kel {
namespace {

// Creates a record and gives it back through release() at the end of the scope. A failing ASSERT
// returns from the test early, and the destructor still runs then.
struct CRecordRef {
  CAudioVizDataSpectrum* r = new CAudioVizDataSpectrum();
  ~CRecordRef() { r->release(); }
  CAudioVizDataSpectrum* operator->() const { return r; }
};

CByteBuffer bytesOf(CWriteSeqBuffer& out) {
  CByteBuffer b;
  out.getBytes(b);
  return b;
}

std::string loadError(CSpectrumData& set, const CByteBuffer& bytes) {
  CString text;
  if (CError* e = set.loadFromBuffer(bytes)) {
    takeErrorText(e, text, false);
    return text.toStdString();
  }
  return "";
}

// Head of a stored form up to and including the bin count.
void writeHead(CWriteSeqBuffer& out, const char* group, u32 bins) {
  // The fixed fields take 4 + 8 + 4 + 4 + 8 = 28 bytes, so the group name's length starts at byte
  // 28 and its text at byte 32. An ASSERT that fails here leaves this helper but not the test that
  // called it.
  ASSERT_EQ(out.writeLE(u32{1}), nullptr);
  ASSERT_EQ(out.writeLE(48000.0), nullptr);
  ASSERT_EQ(out.writeLE(u32{4096}), nullptr);
  ASSERT_EQ(out.writeLE(u32{1}), nullptr);
  ASSERT_EQ(out.writeLE(2.5), nullptr);
  ASSERT_EQ(out.writeString(CString(group)), nullptr);
  ASSERT_EQ(out.writeString(CString("L")), nullptr);
  ASSERT_EQ(out.writeLE(bins), nullptr);
}

// Codes are 12 bits wide and a pair shares its middle byte: 0x123 gives 0x23 and the low half of
// byte 1, 0x456 the high half of byte 1 and then 0x45. An odd count rounds up to whole bytes, so 3
// codes need 5 bytes and 1025 need 1538.
TEST(CSpectrumDataTest, CodesPackTwoPerThreeBytesLowFirst) {
  CSpectrumData set;
  set.binCount = 3;
  set.levelCodes.allocate(CSpectrumData::codeBytes(3));
  ASSERT_EQ(set.levelCodes.size(), 5u);
  // Byte 1 is filled in halves by two codes and the high half of byte 4 belongs to none, so both
  // start from 0 to keep the comparison free of what the buffer held before.
  set.levelCodes.data()[1] = 0;
  set.levelCodes.data()[4] = 0;
  set.setCode(0, 0x123);
  set.setCode(1, 0x456);
  set.setCode(2, 0x789);
  const u8 expected[] = {0x23, 0x61, 0x45, 0x89, 0x07};
  for (u32 i = 0; i < 5; ++i)
    EXPECT_EQ(set.levelCodes.data()[i], expected[i]) << "byte " << i;
  EXPECT_EQ(set.getCode(0), 0x123);
  EXPECT_EQ(set.getCode(1), 0x456);
  EXPECT_EQ(set.getCode(2), 0x789);
  EXPECT_EQ(CSpectrumData::codeBytes(1025), 1538u);
  EXPECT_EQ(CSpectrumData::codeBytes(32769), 49154u);
}

TEST(CSpectrumDataTest, SaveAndLoadGiveTheSameSetWithTheAccentOnlyInTheBytes) {
  CRecordRef rec;
  rec->sampleRate = 96000.0;
  rec->transformSize = 8;
  rec->averagingMode = 3;
  rec->averagingTime = 1.5;
  rec->windowType = 2;
  for (f64 db : {-300.0, -120.0, -3.0, 0.0, 20.0})
    rec->bins.add(db);
  CSpectrumData set;
  set.fromVizData(*rec.r, CString("Stereo"), CString("L+R"), false);
  CByteBuffer bytes;
  ASSERT_EQ(set.saveToBuffer(bytes), nullptr);
  // Version, rate, block, type, span, then the group name's length and its accent.
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_EQ(bytes.data()[28], 7u);
  EXPECT_EQ(bytes.data()[32], '`');

  CSpectrumData back;
  ASSERT_EQ(loadError(back, bytes), "");
  EXPECT_EQ(back.sampleRate, 96000.0);
  EXPECT_EQ(back.blockSize, 8);
  EXPECT_EQ(back.spectrumType, 3);
  EXPECT_EQ(back.windowType, 2);
  EXPECT_EQ(back.timeSpan, 1.5);
  EXPECT_EQ(back.groupName.toStdString(), "Stereo");
  EXPECT_EQ(back.channelName.toStdString(), "L+R");
  EXPECT_EQ(back.minLevel, -300.0);
  EXPECT_EQ(back.maxLevel, 20.0);
  ASSERT_EQ(back.binCount, 5);
  for (i32 k = 0; k < 5; ++k)
    EXPECT_EQ(back.getCode(k), set.getCode(k)) << k;
  // Saving the loaded set again must give the same bytes, which also shows that the accent
  // stripped on loading is put back exactly once.
  CByteBuffer again;
  ASSERT_EQ(back.saveToBuffer(again), nullptr);
  ASSERT_EQ(again.size(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.size()),
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(CSpectrumDataTest, OtherVersionsLoadTheSilentDefault) {
  for (u32 version : {0u, 2u, 0xFFFFFFFFu}) {
    // The stream ends after the version, so the load can succeed only if it reads nothing more for
    // a version other than 1.
    CWriteSeqBuffer out;
    ASSERT_EQ(out.writeLE(version), nullptr);
    CSpectrumData set;
    ASSERT_EQ(loadError(set, bytesOf(out)), "") << version;
    EXPECT_EQ(set.sampleRate, 44100.0);
    EXPECT_EQ(set.blockSize, 2048);
    EXPECT_EQ(set.timeSpan, 0.5);
    EXPECT_EQ(set.groupName.toStdString(), "Stereo");
    EXPECT_EQ(set.channelName.toStdString(), "L+R");
    EXPECT_EQ(set.minLevel, -300.0);
    ASSERT_EQ(set.binCount, 1025);
    EXPECT_EQ(set.levelCodes.size(), 1538u);
    CRecordRef rec;
    CString g, c;
    set.toVizData(*rec.r, g, c);
    ASSERT_EQ(rec->bins.count(), 1025);
    // Code 0 stands for -300 dB, which is the amplitude 10^(-300/20) = 1e-15 and not 0.
    EXPECT_NEAR(rec->bins[0], 1e-15, 1e-25);
    EXPECT_NEAR(rec->bins[1024], 1e-15, 1e-25);
  }
}

TEST(CSpectrumDataTest, OlderLayoutEndsAfterTheCodesWithItsOwnRange) {
  CWriteSeqBuffer out;
  // No accent leads the group name, which marks the older layout: nothing follows the codes, so
  // the window type and the range take fixed values, here 0 and -180 to 20 dB.
  writeHead(out, "Mono", 2);
  const u8 codes[] = {0xFF, 0xFF, 0xFF};
  ASSERT_EQ(out.write(codes, 3), nullptr);
  CSpectrumData set;
  ASSERT_EQ(loadError(set, bytesOf(out)), "");
  EXPECT_EQ(set.groupName.toStdString(), "Mono");
  EXPECT_EQ(set.windowType, 0);
  EXPECT_EQ(set.minLevel, -180.0);
  EXPECT_EQ(set.maxLevel, 20.0);
  EXPECT_EQ(set.getCode(1), 4095);
  CRecordRef rec;
  CString g, c;
  set.toVizData(*rec.r, g, c);
  EXPECT_NEAR(rec->bins[1], 10.0, 1e-12); // +20 dB
  EXPECT_EQ(rec->transformSize, 4096u);
  EXPECT_EQ(rec->averagingMode, 1u);
}

// The count 0x80000001 is negative as an i32 and would slip under a signed upper limit. The 1025
// bins ask for 1538 code bytes, while 100 of them and the 20 bytes of window type and range are
// left, 120 in all.
TEST(CSpectrumDataTest, CountsBeyondTheLimitOrTheBytesLeftFailBeforeAllocating) {
  struct Case {
    const char* what;
    u32 bins;
    u32 codeBytesPresent;
    const char* error;
  } cases[] = {
      {"one past the largest analysis", 32770, 0, "too many bins (32770, at most 32769)"},
      {"a negative count as i32", 0x80000001u, 0, "too many bins"},
      {"codes longer than the bytes left", 1025, 100, "Premature end"},
      {"the largest analysis complete", 32769, 49154, ""},
  };
  for (const Case& c : cases) {
    CWriteSeqBuffer out;
    writeHead(out, "`Stereo", c.bins);
    CByteBuffer pad;
    pad.allocate(c.codeBytesPresent);
    for (u32 i = 0; i < pad.size(); ++i)
      pad.data()[i] = 0;
    if (pad.size() > 0) {
      ASSERT_EQ(out.write(pad.data(), pad.size()), nullptr);
    }
    ASSERT_EQ(out.writeLE(u32{0}), nullptr);
    ASSERT_EQ(out.writeLE(-300.0), nullptr);
    ASSERT_EQ(out.writeLE(20.0), nullptr);
    CSpectrumData set;
    const std::string error = loadError(set, bytesOf(out));
    // A search for an empty text succeeds at position 0 of any string, so the case that must load
    // is compared for equality instead.
    if (*c.error == 0) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST(CSpectrumDataTest, OverlongNamesFail) {
  for (const std::size_t length : {std::size_t{1024}, std::size_t{1025}}) {
    // The accent does not count towards the limit: 1024 letters and the accent are 1025 bytes in
    // the stream and still load, one letter more fails.
    const std::string group = "`" + std::string(length, 'g');
    CWriteSeqBuffer out;
    writeHead(out, group.c_str(), 0);
    ASSERT_EQ(out.writeLE(u32{0}), nullptr);
    ASSERT_EQ(out.writeLE(-300.0), nullptr);
    ASSERT_EQ(out.writeLE(20.0), nullptr);
    CSpectrumData set;
    const std::string error = loadError(set, bytesOf(out));
    if (length <= static_cast<std::size_t>(CSpectrumData::kMaxNameBytes)) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("name longer than 1024 bytes"), std::string::npos) << error;
    }
  }
}

// The range of 320 dB is spread over 4095 steps: 0 dB gives 300 * 12.796875 = 3839.06, stored as
// 3839. Values outside are held at 0 or 4095, so the amplitude 100 (+40 dB) gives 4095; NaN and
// amplitudes not above 0 give 0.
TEST(CSpectrumDataTest, AmplitudesAndLevelsCodeOnTheFixedRange) {
  struct Case {
    f64 value;
    bool amplitude;
    i32 code;
  } cases[] = {
      {1.0, true, 3839},   {0.0, true, 0},     {-1.0, true, 0},       {100.0, true, 4095},
      {0.0, false, 3839},  {30.0, false, 4095}, {-400.0, false, 0},   {-300.0, false, 0},
      {NAN, false, 0},     {20.0, false, 4095},
  };
  CRecordRef rec;
  for (const Case& c : cases)
    rec->bins.add(c.value);
  CSpectrumData set;
  set.fromVizData(*rec.r, CString(), CString(), false);
  CSpectrumData amp;
  amp.fromVizData(*rec.r, CString(), CString(), true);
  // The same bins were coded twice, once as levels and once as amplitudes. Bin k belongs to case
  // k, whose flag picks the set to look at.
  for (i32 k = 0; k < rec->bins.count(); ++k)
    EXPECT_EQ((cases[k].amplitude ? amp : set).getCode(k), cases[k].code) << "value " << cases[k].value;
  EXPECT_EQ(set.codeScale, 12.796875);

  CRecordRef out;
  CString g, c;
  set.setCode(0, 0);
  set.setCode(1, 4095);
  set.toVizData(*out.r, g, c);
  EXPECT_NEAR(out->bins[0], 1e-15, 1e-25);
  EXPECT_NEAR(out->bins[1], 10.0, 1e-12);
  EXPECT_EQ(out->sourceSlot, -1);
}

} // namespace
} // namespace kel

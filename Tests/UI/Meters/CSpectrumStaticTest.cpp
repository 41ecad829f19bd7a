// Static spectrum sources: CSV level tables (rows, headers, limits), spectrum
// files written and read back (and refused when foreign or damaged), and
// the reference curves.

#include "UI/Meters/CSpectrumStatic.h"

#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/IO/CFileWriter.h"
#include "Other/Link/CAudioVizData.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CSpectrumData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace kel {
namespace {

std::string tempPath(const char* name) { return testing::TempDir() + "h-spectrum-" + name; }

// Binary mode keeps the line ends as given. The stream closes, and so flushes, when the function
// returns, before a reader opens the path.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string levelRows(i32 n, const char* level = "-20") {
  std::string text;
  for (i32 i = 0; i < n; ++i)
    text += std::string(level) + "\n";
  return text;
}

std::string errorText(CError* error) {
  CString text;
  if (error == nullptr)
    return "";
  takeErrorText(error, text, false);
  return text.toStdString();
}

// Reads the CSV text; on success the stored bytes are loaded into data.
std::string readCSV(const std::string& text, CSpectrumData& data) {
  const std::string path = tempPath("table.csv");
  writeText(path, text);
  CByteBuffer stored;
  const std::string error = errorText(CSpectrumStatic::readCSV(nullptr, CString(path.c_str()), stored));
  if (error.empty()) {
    EXPECT_EQ(data.loadFromBuffer(stored), nullptr);
  }
  return error;
}

TEST(CSpectrumStaticTest, CSVNeedsSixteenLevelsAndDefaultsWithoutAHeader) {
  CSpectrumData data;
  EXPECT_EQ(readCSV(levelRows(15), data), "The CSV file is too short.\n");
  // Comment, blank and unreadable rows count for nothing.
  EXPECT_EQ(readCSV("# levels\n\n" + levelRows(15) + "abc\n", data), "The CSV file is too short.\n");
  ASSERT_EQ(readCSV(levelRows(16), data), "");
  EXPECT_EQ(data.binCount, 16);
  EXPECT_EQ(data.sampleRate, 48000.0);
  EXPECT_EQ(data.blockSize, 2048);
  EXPECT_EQ(data.spectrumType, 0);
  EXPECT_EQ(data.windowType, 0);
  EXPECT_EQ(data.timeSpan, 0.0);
  EXPECT_TRUE(data.groupName.isEmpty());
  // The level lies 280 dB above the bottom of the range: 280 * 4095 / 320 = 3583.1, stored as
  // 3583.
  EXPECT_EQ(data.getCode(0), 3839 - 256); // -20 dB in 320/4095 dB steps

  // One row more than the limit must be refused with an error, not cut off at the limit.
  EXPECT_NE(readCSV(levelRows(CSpectrumData::kMaxBinCount + 1), data).find("more than 32769"), std::string::npos);
}

TEST(CSpectrumStaticTest, CSVRowsAndHeadersSetLevelsAndSettings) {
  // A header gives rate, block size, type, time span and window type, then perhaps a channel name,
  // and may start at cell 0 or cell 2. Without a usable rate, twice the largest frequency of the
  // rows is taken. In the case of the later header, its rate of 0 gives way to 2 * 100 = 200 Hz,
  // its other numbers replace the earlier ones, and the channel L+R stays because the later header
  // names none.
  struct Case {
    const char* what;
    std::string text;
    f64 rate;
    i32 block, type, window;
    f64 span;
    const char* channel;
  } cases[] = {
      {"frequency rows: twice the largest frequency", "100;0\n" + levelRows(15) + "12000.5;-3\n", 24001.0, 2048, 0,
       0, 0.0, ""},
      {"five-cell header from cell 0", "44100;4096;2;1.5;1\n" + levelRows(16), 44100.0, 4096, 2, 1, 1.5, ""},
      {"seven-cell header from cell 2 with channel",
       "rate;x;96000;8192;3;2.5;2;L\n" + levelRows(16), 96000.0, 8192, 3, 2, 2.5, "L"},
      {"later header with rate 0 drops the header", "44100;4096;2;1.5;1;L+R\n" + levelRows(16) +
       "0;1024;1;3;0\n100;0\n", 200.0, 1024, 1, 0, 3.0, "L+R"},
      {"row of a text level is skipped, its frequency unused", "30000;abc\n" + levelRows(16), 48000.0, 2048, 0, 0,
       0.0, ""},
      {"four cells are no header", "1;2;3;4\n" + levelRows(16), 48000.0, 2048, 0, 0, 0.0, ""},
  };
  for (const Case& c : cases) {
    CSpectrumData data;
    ASSERT_EQ(readCSV(c.text, data), "") << c.what;
    EXPECT_EQ(data.sampleRate, c.rate) << c.what;
    EXPECT_EQ(data.blockSize, c.block) << c.what;
    EXPECT_EQ(data.spectrumType, c.type) << c.what;
    EXPECT_EQ(data.windowType, c.window) << c.what;
    EXPECT_EQ(data.timeSpan, c.span) << c.what;
    EXPECT_EQ(data.channelName.toStdString(), c.channel) << c.what;
  }
  CSpectrumData data;
  // Three chosen levels and 13 filler rows make up the 16 levels that a table needs.
  ASSERT_EQ(readCSV("0\n30\n-400\n" + levelRows(13), data), "");
  EXPECT_EQ(data.getCode(0), 3839);
  EXPECT_EQ(data.getCode(1), 4095); // +30 dB stored as +20 dB
  EXPECT_EQ(data.getCode(2), 0);
  CByteBuffer none;
  EXPECT_NE(errorText(CSpectrumStatic::readCSV(nullptr, CString("/nonexistent/levels.csv"), none)), "");
  EXPECT_EQ(none.size(), 0u);
}

TEST(CSpectrumStaticTest, SpectrumFilesRoundTripAndForeignOrDamagedOnesFail) {
  CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
  record->sampleRate = 48000.0;
  record->transformSize = 64;
  record->averagingMode = 2;
  record->averagingTime = 10.0;
  // Bin k holds the amplitude of -k dB. Code 32 therefore stands for -32 dB: 268 * 4095 / 320 =
  // 3429.6, rounded to 3430.
  for (i32 k = 0; k < 33; ++k)
    record->bins.add(std::pow(10.0, -k / 20.0));
  const std::string path = tempPath("curve.aspc");
  ASSERT_EQ(errorText(CSpectrumStatic::writeSpectrumFile(nullptr, CString(path.c_str()), *record, CString("Stereo"),
                                                         CString("L+R"))),
            "");
  record->release();
  CByteBuffer stored;
  ASSERT_EQ(errorText(CSpectrumStatic::readSpectrumFile(nullptr, CString(path.c_str()), stored)), "");
  CSpectrumData data;
  ASSERT_EQ(data.loadFromBuffer(stored), nullptr);
  EXPECT_EQ(data.binCount, 33);
  EXPECT_EQ(data.groupName.toStdString(), "Stereo");
  EXPECT_EQ(data.getCode(0), 3839);
  EXPECT_EQ(data.getCode(32), std::lround((300.0 - 32.0) * 4095.0 / 320.0));

  // The payloads give their lengths explicitly, since a plain literal would end at its first zero
  // byte. The third is laid out as a data set: version 1, 24 zero bytes for rate, block size, type
  // and time span, two empty names of 4 length bytes each, then the bin count 0x8002 = 32770, low
  // byte first.
  struct Case {
    const char* what;
    u32 id;
    std::string payload;
    const char* error;
  } cases[] = {
      {"another identifier", 0x12345678, std::string(stored.size(), '\0'), "Invalid ID"},
      {"a payload that is no data set", CSpectrumStatic::kFileId, std::string("\x01\0\0\0", 4), "Premature end"},
      {"bins beyond the largest analysis", CSpectrumStatic::kFileId,
       std::string("\x01\0\0\0", 4) + std::string(24, '\0') + std::string(8, '\0') + std::string("\x02\x80\0\0", 4),
       "too many bins"},
  };
  for (const Case& c : cases) {
    CWriteSeqBuffer out;
    CByteBuffer payload;
    payload.allocate(static_cast<u32>(c.payload.size()));
    std::copy(c.payload.begin(), c.payload.end(), payload.data());
    // The payload is packed properly under the given identifier, so the second and third cases
    // fail on their content and not on unpacking.
    ASSERT_EQ(out.writeCompressedData(payload, c.id), nullptr);
    CByteBuffer fileBytes;
    out.getBytes(fileBytes);
    ASSERT_EQ(CFileWriter::replaceFileContents(CString(path.c_str()), fileBytes.data(), fileBytes.size()), nullptr);
    // Starts empty and must stay so, as a failed read may not hand out part of the data.
    CByteBuffer untouched;
    const std::string error = errorText(CSpectrumStatic::readSpectrumFile(nullptr, CString(path.c_str()), untouched));
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(untouched.size(), 0u) << c.what;
  }
}

// The bins here are levels in dB, not amplitudes. Kinds 0 to 3 pass -45 dB at 1 kHz and fall by 0,
// 3, 6 and 4.5 dB per octave. 22050 Hz lies log2(22.05) = 4.463 octaves higher, so kind 1 ends at
// -45 - 13.39 = -58.39.
TEST(CSpectrumStaticTest, ReferenceCurvesMeetTheirLevels) {
  struct Case {
    i32 kind;
    f64 atTop; // bin 2048, 22050 Hz
  } cases[] = {{0, -45.0}, {1, -58.39}, {2, -71.78}, {3, -65.08}, {4, -55.61}};
  for (const Case& c : cases) {
    CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
    ASSERT_TRUE(CSpectrumStatic::makeReferenceCurve(c.kind, *record));
    ASSERT_EQ(record->bins.count(), 2049);
    EXPECT_NEAR(record->bins[2048], c.atTop, 0.01) << "kind " << c.kind;
    // A slope per octave has no finite level at 0 Hz, so bin 0 repeats bin 1.
    EXPECT_EQ(record->bins[0], record->bins[1]);
    EXPECT_EQ(record->transformSize, 4096u);
    EXPECT_EQ(record->averagingMode, 2u);
    record->release();
  }
  // The bound follows kReferenceKinds, so a kind added later must also pass close to -45 dB at 1
  // kHz.
  for (i32 kind = 0; kind < CSpectrumStatic::kReferenceKinds; ++kind) {
    CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
    ASSERT_TRUE(CSpectrumStatic::makeReferenceCurve(kind, *record));
    // Bin 93 lies at 1001 Hz.
    EXPECT_NEAR(record->bins[93], -45.0, 0.3) << "kind " << kind;
    record->release();
  }
  CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
  // A kind out of range returns false and adds no bins, so one record serves for both calls.
  EXPECT_FALSE(CSpectrumStatic::makeReferenceCurve(8, *record));
  EXPECT_FALSE(CSpectrumStatic::makeReferenceCurve(-1, *record));
  EXPECT_EQ(record->bins.count(), 0);
  record->release();
}

TEST(CSpectrumStaticTest, AParameterElementReceivesOnlyWhatReadsCompletely) {
  CUIParam* param = new CUIParam(); // direct link: blocks are kept per element
  const std::string table = tempPath("store.csv");
  writeText(table, levelRows(15));
  // Fifteen levels are one too few, so the read fails and index 1 stays without a block. The same
  // path is then rewritten with 16 levels, and the block stored is in the form that loadFromBuffer
  // takes.
  EXPECT_NE(errorText(CSpectrumStatic::readFromCSVFile(nullptr, CString(table.c_str()), param, 1)), "");
  EXPECT_EQ(param->getData(1), nullptr);
  writeText(table, levelRows(16));
  ASSERT_EQ(errorText(CSpectrumStatic::readFromCSVFile(nullptr, CString(table.c_str()), param, 1)), "");
  ASSERT_NE(param->getData(1), nullptr);
  // Held by value because its size is still needed after the failing read below, where the block
  // behind getData could have been replaced.
  const CByteBuffer stored = *param->getData(1);
  CSpectrumData data;
  EXPECT_EQ(data.loadFromBuffer(stored), nullptr);
  EXPECT_EQ(data.binCount, 16);

  // A damaged spectrum file leaves the element as it was.
  const std::string file = tempPath("store.aspc");
  writeText(file, "not a record");
  EXPECT_NE(errorText(CSpectrumStatic::readFromSpectrumFile(nullptr, CString(file.c_str()), param, 1)), "");
  ASSERT_NE(param->getData(1), nullptr);
  EXPECT_EQ(param->getData(1)->size(), stored.size());
  delete param;
}

} // namespace
} // namespace kel

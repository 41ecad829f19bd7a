// Whole-file spectrum analysis: stored settings and names, the peak of a
// sine, mean against maximum, progress and both ways of stopping, the empty
// file, and the limits on block size, overlap and window.

#include "UI/Meters/CSpectrumAnalysis.h"

#include "Other/Link/CAudioVizData.h"
#include "Other/SoundFile/CWaveFile.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CSpectrumData.h"
#include "UI/Support/CircleConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kel {
namespace {

// Synthesises small WAV files and runs CSpectrumAnalysis on them, so that the expected bin,
// duration and channel mix follow from the chosen numbers. writeWave builds a file with put16 and
// put32, low byte first as RIFF requires, and returns its path. analyse opens that path, runs the
// analysis into a byte buffer and, once completed, decodes the buffer through CSpectrumData into a
// plain vector of bins. A test therefore has to check completed before it reads data or bins.
void put32(std::string& s, u32 v) {
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, u32 v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// A 16-bit PCM file; channel c carries a sine of freq x amplitude[c].
std::string writeWave(const char* name, i32 channels, i32 rate, i32 frames, f64 freq,
                      std::vector<f64> amplitude = {}) {
  // Fills in only the channels the caller left out: three given values stay as they are, while an
  // empty list becomes 0.5 for every channel.
  amplitude.resize(static_cast<std::size_t>(channels), 0.5);
  std::string data;
  data.reserve(static_cast<std::size_t>(frames) * channels * 2);
  // Samples are interleaved frame by frame. The cast to u32 sign-extends a negative sample and
  // put16 keeps its low 16 bits, so -1 is written as FF FF.
  for (i32 i = 0; i < frames; ++i)
    for (i32 c = 0; c < channels; ++c)
      put16(data, static_cast<u32>(static_cast<std::int16_t>(
                      std::lround(32767.0 * amplitude[c] * std::sin(kTwoPi * freq * i / rate)))));
  std::string file = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header gives 36 plus the data.
  put32(file, static_cast<u32>(36 + data.size()));
  file += "WAVEfmt ";
  put32(file, 16);
  put16(file, 1);
  put16(file, static_cast<u32>(channels));
  put32(file, static_cast<u32>(rate));
  put32(file, static_cast<u32>(rate * channels * 2));
  put16(file, static_cast<u32>(channels * 2));
  put16(file, 16);
  file += "data";
  put32(file, static_cast<u32>(data.size()));
  file += data;
  const std::string path = testing::TempDir() + "h-analysis-" + name + ".wav";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned. A repeated name overwrites the earlier file.
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

// Stops an analysis after a known number of reports: isCancelled turns true once stopAfter
// fractions are stored. The default of 1 << 30 is out of reach for these short files.
class CRecordingProgress : public CSpectrumAnalysisProgress {
public:
  bool isCancelled() const override { return static_cast<i32>(fractions.size()) >= stopAfter; }
  CError* setProgress(f64 fraction) override {
    fractions.push_back(fraction);
    return nullptr;
  }
  std::vector<f64> fractions;
  i32 stopAfter = 1 << 30;
};

// When completed is false, a filled error means the analysis was refused and an empty one that it
// was stopped. The data and bins then keep their defaults.
struct CResult {
  bool completed = false;
  std::string error;
  CSpectrumData data;
  std::vector<f64> bins;
};

CResult analyse(const std::string& path, i32 type, i32 block = 2048, f64 overlap = 0.5, i32 window = 0,
                CSpectrumAnalysisProgress* sink = nullptr, const u8* cancel = nullptr, bool fromTheEnd = false) {
  CResult result;
  CWaveFile file;
  if (CError* error = file.open(CString(path.c_str()))) {
    CString text;
    takeErrorText(error, text, false);
    ADD_FAILURE() << "opening " << path << ": " << text.toStdString();
    return result;
  }
  if (fromTheEnd) {
    EXPECT_EQ(file.setSamplePos(file.frameCount()), nullptr);
  }
  CRecordingProgress own;
  CByteBuffer stored;
  if (CError* e = CSpectrumAnalysis::analyse(nullptr, file, sink != nullptr ? *sink : own, type, block, window,
                                             overlap, cancel, stored, result.completed)) {
    CString text;
    takeErrorText(e, text, false);
    result.error = text.toStdString();
    return result;
  }
  if (result.completed) {
    EXPECT_EQ(result.data.loadFromBuffer(stored), nullptr);
    // The bins are copied out before release(), because the record may go away with this
    // reference.
    CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
    CString g, c;
    result.data.toVizData(*record, g, c);
    result.bins.assign(record->bins.begin(), record->bins.end());
    record->release();
  }
  return result;
}

// The strict comparison returns the lowest index among equal bins, and 0 for an empty vector.
i32 peakBin(const std::vector<f64>& bins) {
  i32 best = 0;
  for (i32 k = 1; k < static_cast<i32>(bins.size()); ++k)
    if (bins[k] > bins[best])
      best = k;
  return best;
}

TEST(CSpectrumAnalysisTest, TenSecondsOfStereoStoreAnAverageWithTheSineAtItsBin) {
  // Bin 100 of 2048 points at 48 kHz.
  const std::string path = writeWave("stereo", 2, 48000, 480000, 100 * 48000.0 / 2048);
  // 480000 frames make 29.3 blocks of 16384, hence 25 to 30 reports. One block is 0.034 of the
  // file, so the last fraction may fall short of 1 by about that much.
  CRecordingProgress progress;
  const CResult r = analyse(path, 0, 2048, 0.5, 0, &progress);
  ASSERT_TRUE(r.completed) << r.error;
  EXPECT_EQ(r.data.spectrumType, 2);
  EXPECT_EQ(r.data.timeSpan, 10.0);
  EXPECT_EQ(r.data.sampleRate, 48000.0);
  EXPECT_EQ(r.data.blockSize, 2048);
  EXPECT_EQ(r.data.groupName.toStdString(), "Stereo");
  EXPECT_EQ(r.data.channelName.toStdString(), "L+R");
  // A block of 2048 points gives 2048 / 2 + 1 bins, from zero to half the sample rate.
  ASSERT_EQ(r.data.binCount, 1025);
  EXPECT_EQ(peakBin(r.bins), 100);
  EXPECT_LT(r.bins[300], r.bins[100] * 1e-3);
  // Progress at most once per block of 16384 frames, rising to the whole file.
  ASSERT_GE(progress.fractions.size(), 25u);
  EXPECT_LE(progress.fractions.size(), 30u);
  for (std::size_t i = 1; i < progress.fractions.size(); ++i)
    EXPECT_GT(progress.fractions[i], progress.fractions[i - 1]);
  EXPECT_NEAR(progress.fractions.back(), 1.0, 0.04);
}

TEST(CSpectrumAnalysisTest, TypesAndChannelCountsGiveTheirStoredKindsAndNames) {
  struct Case {
    i32 type;
    i32 channels;
    i32 storedType;
    const char* group;
    const char* names;
  } cases[] = {
      {0, 1, 2, "Mono", "L"},       {4, 2, 2, "Stereo", "L+R"}, {3, 3, 1, "Multi", "L+R+3"},
      {1, 4, 1, "Multi", "L+R+3+4"}, {2, 2, 2, "Stereo", "L+R"},
  };
  // Requested types 1 and 3 are stored as 1, and 0, 2 and 4 as 2. The tone is 64 * 48000 / 1024 =
  // 3000 Hz, exactly on bin 64.
  for (const Case& c : cases) {
    // Channel 0 at full scale, the others at a tenth: the maximum keeps the
    // loudest channel, the mean their average.
    std::vector<f64> amplitude(static_cast<std::size_t>(c.channels), 0.05);
    amplitude[0] = 0.5;
    const std::string path = writeWave("kinds", c.channels, 48000, 20000, 64 * 48000.0 / 1024, amplitude);
    const CResult r = analyse(path, c.type, 1024, 0.0);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_EQ(r.data.spectrumType, c.storedType) << c.type;
    EXPECT_EQ(r.data.groupName.toStdString(), c.group);
    EXPECT_EQ(r.data.channelName.toStdString(), c.names);
    ASSERT_EQ(r.data.binCount, 513);
    EXPECT_EQ(peakBin(r.bins), 64);
  }
  // Three channels at 1, 0.1 and 0.1 of the first: the maximum keeps the
  // first, the mean over all channels' frames is 1.2 / 3 of it.
  const std::string path = writeWave("mean-max", 3, 48000, 20000, 64 * 48000.0 / 1024, {0.5, 0.05, 0.05});
  const CResult mean = analyse(path, 2, 1024, 0.0);
  const CResult max = analyse(path, 1, 1024, 0.0);
  ASSERT_TRUE(mean.completed && max.completed);
  EXPECT_NEAR(mean.bins[64] / max.bins[64], 0.4, 0.05);
}

TEST(CSpectrumAnalysisTest, StoppingStoresNothingAndAnEmptyFileGivesSilence) {
  const std::string path = writeWave("stop", 2, 48000, 100000, 1000.0);
  const u8 stop = 1;
  EXPECT_FALSE(analyse(path, 0, 2048, 0.5, 0, nullptr, &stop).completed);
  CRecordingProgress progress;
  // 100000 frames span just over six blocks, so a stop after two reports comes well before the
  // end. Stopping is not an error, which is why the text stays empty.
  progress.stopAfter = 2;
  const CResult r = analyse(path, 0, 2048, 0.5, 0, &progress);
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(progress.fractions.size(), 2u);

  // A source with nothing left to read still gives one frame, of silence.
  const CResult empty = analyse(writeWave("empty", 1, 44100, 441, 0.0), 2, 512, 0.75, 0, nullptr, nullptr, true);
  ASSERT_TRUE(empty.completed) << empty.error;
  EXPECT_EQ(empty.data.binCount, 257);
  EXPECT_DOUBLE_EQ(empty.data.timeSpan, 0.01);
  for (const f64 v : empty.bins)
    ASSERT_NEAR(v, 1e-15, 1e-25);
}

TEST(CSpectrumAnalysisTest, AParameterElementReceivesOnlyACompletedAnalysis) {
  const std::string path = writeWave("store", 1, 48000, 20000, 1000.0);
  CUIParam* param = new CUIParam();
  CRecordingProgress progress;
  // The stopped run has to come first: after a completed one, element 2 would already hold data
  // and the null check would prove nothing.
  for (const u8 stop : {u8{1}, u8{0}}) {
    CWaveFile file;
    ASSERT_EQ(file.open(CString(path.c_str())), nullptr);
    ASSERT_EQ(CSpectrumAnalysis::analyseSoundFile(nullptr, file, progress, 0, 1024, 0, param, 2, &stop, 0.5), nullptr);
    EXPECT_EQ(param->getData(2) != nullptr, stop == 0);
  }
  CSpectrumData data;
  ASSERT_NE(param->getData(2), nullptr);
  ASSERT_EQ(data.loadFromBuffer(*param->getData(2)), nullptr);
  EXPECT_EQ(data.groupName.toStdString(), "Mono");
  delete param;
}

TEST(CSpectrumAnalysisTest, BlockSizeOverlapAndWindowAreCheckedFirst) {
  const std::string path = writeWave("limits", 1, 48000, 1000, 1000.0);
  struct Case {
    i32 block;
    f64 overlap;
    i32 window;
    const char* error;
  } cases[] = {
      {32, 0.5, 0, "block size 32"},    {1000, 0.5, 0, "block size 1000"}, {131072, 0.5, 0, "block size"},
      {0, 0.5, 0, "block size 0"},      {2048, 1.0, 0, "overlap"},          {2048, -0.1, 0, "overlap"},
      {2048, NAN, 0, "overlap"},        {64, 0.995, 0, "overlap"},          {2048, 0.5, 4, "window 4"},
      {64, 0.99, 3, ""},                {65536, 0.0, 1, ""},
  };
  for (const Case& c : cases) {
    const CResult r = analyse(path, 0, c.block, c.overlap, c.window);
    if (*c.error == 0) {
      EXPECT_TRUE(r.completed) << c.block << " " << c.overlap << ": " << r.error;
    } else {
      EXPECT_FALSE(r.completed);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.block << " " << c.overlap << ": " << r.error;
    }
  }
}

} // namespace
} // namespace kel

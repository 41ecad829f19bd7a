// The meter module: record intervals and fields, the level, gain and
// difference readings, and the hold over sub-intervals.

#include "Audio/Processes/CModMeter.h"
#include "Audio/Graph/CAudioEnv.h"
#include "CModDeclTestSupport.h"
#include "Support/CRealtimeExpect.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using moddecltest::CModDeclTest;
using moddecltest::CSlotParam;
using moddecltest::CTestCapture;
using Attrs = moddecltest::Attrs;

// The length is the rate divided by the frames per second, brought up to an even number: 44100 /
// 43 is about 1025.6 and gives 1026, 1000 / 30 is about 33.3 and gives 34. A rate of 0 frames
// gives the same length as 30.
TEST(CModStatsTest, IntervalsAreEvenAndAtLeast32Samples) {
  struct Case {
    f64 fs, fps;
    i32 length;
  };
  for (const Case& c :
       {Case{44100.0, 30.0, 1470}, Case{48000.0, 6.0, 8000}, Case{44100.0, 6.0, 7350},
        Case{44100.0, 43.0, 1026}, Case{960.0, 30.0, 32}, Case{1000.0, 30.0, 34}, Case{44100.0, 0.0, 1470}})
    EXPECT_EQ(CModStatsModule::intervalLength(c.fs, c.fps), c.length) << c.fs << " " << c.fps;
}

class CModMeterTest : public CModDeclTest {
protected:
  void SetUp() override {
    CModDeclTest::SetUp();
    viz_ = makeVizCollector();
  }
  // A meter "name" with attrs and slots, listened to, run on signal at rate.
  void meter(const char* name, const Attrs& attrs, const std::vector<CSlotParam>& slots, f64 rate,
             graphtest::CSignal signal, u32 channels = 1) {
    auto* decl = declare<CModMeterDef>("audio:modMeter", name, attrs, slots);
    // The meter is listened to before it runs, and the change takes effect through
    // applyListenChanges, so records are there from the first interval on.
    viz_->listenEntry(viz_->acquireVizEntry(CString(name)));
    viz_->applyListenChanges();
    // Each call overwrites process_, so with several meters it points to the last one made.
    run(decl, channels, rate, std::move(signal), &process_);
  }
  // Takes the waiting records out of the collector: a second call returns only newer ones. The
  // caller gives them back with releaseAll.
  std::vector<CAudioVizDataMeter*> records(const char* name) {
    return takeRecords<CAudioVizDataMeter>(viz_, name);
  }
  // Reads the module of the meter made last; a test that needs an earlier meter's state must read
  // it before the next call of meter.
  const CModMeterModule& module(i32 entry = 0) const {
    return *dynamic_cast<const CModMeterModule*>(
        dynamic_cast<CAudioProcessTerminalBase*>(process_)->getEntry(entry).module);
  }

  CAudioVizCollector* viz_ = nullptr;
  CAudioProcessBase* process_ = nullptr;
};

f64 sine(u64 t) {
  return std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<f64>(t) / 44100.0);
}

TEST_F(CModMeterTest, AUnitSineReadsItsRmsAndItsLargestSample) {
  meter("m", {}, {}, 44100.0, [](u32, u64 t) { return sine(t); });
  t_.driver.runBlocks(441, 100); // one second
  std::vector<CAudioVizDataMeter*> got = records("m");
  ASSERT_EQ(got.size(), 30u);
  // At 44100 Hz no sample of a 1 kHz sine falls exactly on its crest; the largest stays about 6e-6
  // below 1. With a tolerance of 1e-12 the expected peak has to be searched for among the samples.
  f64 largest = 0.0;
  for (u64 t = 0; t < 44100; ++t)
    largest = std::max(largest, std::fabs(sine(t)));
  // The first ten records, a third of a second, are left out because the smoothed level is still
  // rising.
  for (std::size_t i = 10; i < got.size(); ++i) {
    EXPECT_NEAR(got[i]->level, std::sqrt(0.5), 0.01) << i;
    EXPECT_NEAR(got[i]->peak, largest, 1e-12) << i;
  }
  releaseAll(got);
}

TEST_F(CModMeterTest, RecordsComeOncePerIntervalWithTheirFields) {
  // A meter without a usable "fps" follows this rate. "six" is not a number, so "bad" must post
  // just as many records as "follow".
  t_.instance.env().setLatchedDisplayRate(30.0);
  meter(
      "fixed", {{"fps", "6"}}, {}, 48000.0, [](u32, u64) { return 0.5; }, 2);
  meter("follow", {}, {}, 44100.0, [](u32, u64) { return 0.5; });
  meter("bad", {{"fps", "six"}}, {}, 44100.0, [](u32, u64) { return 0.5; });
  // A block shorter than the interval posts nothing.
  t_.driver.runBlock(1000);
  EXPECT_TRUE(records("follow").empty());
  // One block posting several records, then one ending exactly at an interval end.
  t_.driver.runBlock(3410);
  // The total is now 8010 samples, which also takes "fixed" just past its first interval of 8000.
  t_.driver.runBlock(3600);
  std::vector<CAudioVizDataMeter*> follow = records("follow");
  std::vector<CAudioVizDataMeter*> bad = records("bad");
  std::vector<CAudioVizDataMeter*> fixed = records("fixed");
  ASSERT_EQ(follow.size(), 5u); // 8010 samples: ends at 1470 ... 7350
  ASSERT_EQ(bad.size(), 5u);
  ASSERT_EQ(fixed.size(), 2u); // one per 8000 samples and channel
  // A record's time is the middle of its interval: 735 samples for the first, then 1470 more for
  // each that follows.
  for (std::size_t i = 0; i < follow.size(); ++i)
    EXPECT_NEAR(follow[i]->time, (1470.0 * static_cast<f64>(i) + 735.0) / 44100.0, 1e-12);
  // The channels must be 0 and 1; the sum holds for either order.
  EXPECT_EQ(fixed[0]->channel + fixed[1]->channel, 1u);
  EXPECT_NEAR(fixed[0]->time, 4000.0 / 48000.0, 1e-12);
  for (CAudioVizDataMeter* record : follow) {
    EXPECT_EQ(record->group, 0u);
    EXPECT_EQ(record->kind, CAudioVizData::kKindMeter);
  }
  // The display rate followed from the next interval on.
  t_.instance.env().setLatchedDisplayRate(10.0);
  t_.driver.runBlock(6000); // the interval in progress still ends at 8820, the next at 13230
  std::vector<CAudioVizDataMeter*> later = records("follow");
  ASSERT_EQ(later.size(), 2u);
  // At 10 records a second the interval is 4410 samples, so its middle lies 2205 after the start
  // at 8820.
  EXPECT_NEAR(later[1]->time, (8820.0 + 2205.0) / 44100.0, 1e-12);
  releaseAll(follow);
  releaseAll(bad);
  releaseAll(fixed);
  releaseAll(later);
}

TEST_F(CModMeterTest, TheHeldValueLastsForItsSubIntervals) {
  // Without smoothing the held value is the largest square of the last H sub-intervals (1103 samples each).
  const std::vector<CSlotParam> instant = {{"rms-time", 1, 0.0}, {"release", 5, 0.0}};
  std::vector<CSlotParam> short_ = instant;
  short_.push_back({"peak-time", 0, 0.03});
  std::vector<CSlotParam> shared = instant;
  shared.push_back({"peak-time", 0, 0.1});
  // The pulse is negative, yet the peak must read +2, because the hold works on squares.
  meter("short", {}, short_, 44100.0, [](u32, u64 t) { return t == 0 ? -2.0 : 0.0; });
  meter("shared", {}, shared, 44100.0, [](u32, u64 t) { return t == 0 ? -2.0 : 0.0; });
  // Each block is one interval long and so posts one record.
  t_.driver.runBlocks(1470, 5);
  std::vector<CAudioVizDataMeter*> s = records("short");
  std::vector<CAudioVizDataMeter*> h = records("shared");
  ASSERT_EQ(s.size(), 5u);
  ASSERT_EQ(h.size(), 5u);
  const f64 shortPeaks[] = {2.0, 0.0, 0.0, 0.0, 0.0};
  // Four sub-intervals of 1103 samples reach to 4412. The records ending at 1470, 2940 and 4410
  // still lie within them and read 2; the one ending at 5880 does not.
  const f64 sharedPeaks[] = {2.0, 2.0, 2.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i]->peak, shortPeaks[i]) << i;
    EXPECT_EQ(h[i]->peak, sharedPeaks[i]) << i;
    // Without smoothing the level follows the input at once, so it is back at 0 when the first
    // record ends, even though that interval holds the pulse.
    EXPECT_EQ(s[i]->level, 0.0) << i;
  }
  releaseAll(s);
  releaseAll(h);
}

TEST_F(CModMeterTest, HoldLengthsFollowThePeakTime) {
  struct Case {
    f64 peakTime;
    f64 rate;
    u32 holdLength;
  };
  // A sub-interval is a fortieth of a second: 1102.5 samples rounded to 1103 at 44100 Hz, and 1200
  // at 48000 Hz. The hold is the peak time in sub-intervals, rounded to the nearest: 0.03 s is 1.2
  // and gives 1, 0.0375 s is 1.5 and gives 2.
  for (const Case& c :
       {Case{0.03, 44100.0, 1}, Case{0.0375, 48000.0, 2}, Case{0.1, 44100.0, 4}, Case{1.0, 48000.0, 40}}) {
    // Peak time and rate go into the name so that each case listens to an entry of its own.
    const std::string name =
        "m" + std::to_string(static_cast<int>(c.peakTime * 10000)) + std::to_string(static_cast<int>(c.rate));
    meter(name.c_str(), {}, {{"peak-time", 0, c.peakTime}}, c.rate, [](u32, u64) { return 0.0; });
    t_.driver.runBlock(16);
    EXPECT_EQ(module().getStats().holdLength, c.holdLength) << c.peakTime << " " << c.rate;
    EXPECT_EQ(module().getStats().subLength, c.rate == 44100.0 ? 1103 : 1200);
  }
}

TEST_F(CModMeterTest, GainAndDifferenceModesReadRatios) {
  // The peak gain comes on top of the gain: a factor of 2 for the level and 2 * 1.5 = 3 for the
  // peak.
  const std::vector<CSlotParam> gains = {{"gain", 2, 2.0}, {"peak-gain", 6, 1.5}};
  meter("gain", {{"is-compression", "true"}}, gains, 44100.0, [](u32, u64) { return 0.25; });
  meter("diff", {{"is-diff", "true"}}, gains, 44100.0, [](u32, u64 t) { return sine(t); });
  meter("silent", {{"is-diff", "true"}, {"is-inverted", "true"}}, gains, 44100.0,
        [](u32, u64) { return 0.0; });
  meter("bias", {{"is-diff", "true"}}, {{"use-bias", 4, 1.0}}, 44100.0, [](u32, u64 t) { return sine(t); });
  t_.driver.runBlocks(441, 100);
  std::vector<CAudioVizDataMeter*> gain = records("gain");
  std::vector<CAudioVizDataMeter*> diff = records("diff");
  std::vector<CAudioVizDataMeter*> silent = records("silent");
  std::vector<CAudioVizDataMeter*> bias = records("bias");
  // Every meter posts the same number of records; the loops below hold for each.
  ASSERT_EQ(gain.size(), 30u);
  ASSERT_EQ(diff.size(), gain.size());
  ASSERT_EQ(silent.size(), gain.size());
  ASSERT_EQ(bias.size(), gain.size());
  // The input of 0.25 reads 0.25 * 2 = 0.5 as level and 0.25 * 3 = 0.75 as peak.
  EXPECT_NEAR(gain.back()->level, 0.5, 1e-9);
  EXPECT_NEAR(gain.back()->peak, 0.75, 1e-9);
  // The difference is a ratio, so the sine itself must not show, not even in the first record.
  for (CAudioVizDataMeter* r : diff) {
    EXPECT_DOUBLE_EQ(r->level, 2.0);
    EXPECT_DOUBLE_EQ(r->peak, 3.0);
  }
  // Inverted, the ratios become 1/2 and 1/3. The input is silent, so this also checks that the
  // reading does not turn into 0 / 0.
  for (CAudioVizDataMeter* r : silent) {
    EXPECT_DOUBLE_EQ(r->level, 0.5);
    EXPECT_DOUBLE_EQ(r->peak, 1.0 / 3.0);
  }
  // No gain is given here, so both ratios stay at 1.
  for (CAudioVizDataMeter* r : bias) {
    EXPECT_NEAR(r->level, 1.0, 1e-12);
    EXPECT_NEAR(r->peak, 1.0, 1e-12);
  }
  releaseAll(gain);
  releaseAll(diff);
  releaseAll(silent);
  releaseAll(bias);
}

TEST_F(CModMeterTest, LoudnessWeighsAndWindowsTheSquares) {
  // A 1 kHz sine passes K-weighting at about +0.7 dB; the window mean of its
  // squares is about 0.5 times that gain squared.
  meter("lufs", {}, {{"use-ebu128", 10, 1.0}, {"rms-time", 1, 0.4}}, 48000.0,
        [](u32, u64 t) { return std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<f64>(t) / 48000.0); });
  t_.driver.runBlocks(480, 100);
  std::vector<CAudioVizDataMeter*> got = records("lufs");
  ASSERT_FALSE(got.empty());
  const f64 v1 = got.back()->level;
  // Dividing by the sine's RMS and the constant factor leaves the gain of the weighting at 1 kHz,
  // which is then compared in decibels.
  EXPECT_NEAR(20.0 * std::log10(v1 / (0.927414538975768 * std::sqrt(0.5))), 0.69, 0.1);
  // The peak is read from the unweighted samples; with the weighting's gain it would be about
  // 1.08.
  EXPECT_NEAR(got.back()->peak, 1.0, 1e-3);
  releaseAll(got);
}

// The two channels of a terminal measure together; what each posts, and
// the order of the records, is what a meter of that channel alone posts:
// every routine, blocks that end several intervals and sub-intervals.
TEST_F(CModMeterTest, ChannelsMeasuredTogetherPostWhatEachPostsAlone) {
  struct Kind {
    Attrs attrs;
    std::vector<CSlotParam> slots;
  };
  const std::vector<Kind> kinds = {
      {{}, {{"peak-time", 0, 0.1}}},
      {{}, {{"rms-time", 1, 0.0}, {"release", 5, 0.0}, {"peak-time", 0, 0.03}}},
      {{{"is-compression", "true"}}, {{"use-bias", 4, 0.0}, {"release", 5, 0.1}}},
      {{{"is-compression", "true"}}, {{"use-bias", 4, 1.0}, {"bias-time", 3, 0.5}}},
      {{{"is-diff", "true"}}, {{"use-bias", 4, 0.0}}},
      {{{"is-diff", "true"}, {"fps", "6"}}, {{"use-bias", 4, 1.0}}},
      {{}, {{"use-ebu128", 10, 1.0}, {"rms-time", 1, 0.05}}},
  };
  // The channels differ in phase and in how their amplitude moves. Three samples in every 5000 are
  // raised by 0.5, which gives the peak hold short jumps to catch.
  const auto x = [](u32 c, u64 t) {
    const f64 v = static_cast<f64>(t);
    return 0.3 + 0.6 * std::fabs(std::sin(0.031 * v + c) * (1.0 + 0.5 * std::sin(0.0007 * v * (c + 1)))) +
           (t % 5000 < 3 ? 0.5 : 0.0);
  };
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const std::string both = "both" + std::to_string(k);
    meter(both.c_str(), kinds[k].attrs, kinds[k].slots, 48000.0, x, 2);
    for (u32 c = 0; c < 2; ++c) {
      const std::string alone = "alone" + std::to_string(k) + "-" + std::to_string(c);
      // x and c are captured by value because the signal is called later, when the loop variable
      // is gone.
      meter(alone.c_str(), kinds[k].attrs, kinds[k].slots, 48000.0, [x, c](u32, u64 t) { return x(c, t); });
    }
  }
  t_.instance.env().setLatchedDisplayRate(40.0);
  // At 40 records a second an interval is 1200 samples, as long as a sub-interval at this rate.
  // The block of 5000 therefore ends at least four of them, while many a block of 64 ends none.
  const u32 blocks[] = {480, 64, 1377, 5000};
  for (i32 b = 0; b < 40; ++b) {
    t_.driver.runBlock(blocks[b % 4]);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      std::vector<CAudioVizDataMeter*> got = records(("both" + std::to_string(k)).c_str());
      std::vector<CAudioVizDataMeter*> want;
      for (u32 c = 0; c < 2; ++c)
        for (CAudioVizDataMeter* r : records(("alone" + std::to_string(k) + "-" + std::to_string(c)).c_str())) {
          // A meter with one channel posts everything as channel 0, so the record gets the number
          // it has in the pair. Adding all of channel 0 before channel 1 also fixes the order
          // expected within a block.
          r->channel = c;
          want.push_back(r);
        }
      ASSERT_EQ(got.size(), want.size()) << k << " " << b;
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The comparisons are exact: measuring two channels together may not change even the
        // rounding.
        EXPECT_EQ(got[i]->channel, want[i]->channel) << k << " " << b << " " << i;
        EXPECT_EQ(got[i]->time, want[i]->time) << k << " " << b << " " << i;
        EXPECT_EQ(got[i]->level, want[i]->level) << k << " " << b << " " << i;
        EXPECT_EQ(got[i]->peak, want[i]->peak) << k << " " << b << " " << i;
      }
      // Released after each block, so the next round compares only new records.
      releaseAll(got);
      releaseAll(want);
    }
  }
}

TEST_F(CModMeterTest, RunningBlocksTakeNothingFromTheSystem) {
  meter("m", {}, {{"peak-time", 0, 0.1}}, 44100.0, [](u32, u64 t) { return sine(t); });
  // Nobody takes records in this test, so the meter is no longer listened to while it runs.
  viz_->unlistenEntry(viz_->acquireVizEntry(CString("m")));
  viz_->applyListenChanges();
  // These blocks run outside the check, so that work done only at the start does not count. The
  // 400 checked blocks then cross many interval and sub-interval ends.
  t_.driver.runBlocks(256, 200);
  test::expectRealtimeSafe([&] { t_.driver.runBlocks(256, 400); });
}

} // namespace
} // namespace kel

// The spectrum module: hop and record spacing, the four windows, the five
// accumulations against a direct DFT of the same frames, and the settled
// magnitude of a bin-centred sine.

#include "Audio/Processes/CModSpectrum.h"
#include "Audio/Graph/CAudioEnv.h"
#include "CModDeclTestSupport.h"
#include "Support/CRealtimeExpect.h"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace kel {
namespace {

using moddecltest::CModDeclTest;
using moddecltest::CSlotParam;

// Checks the spectrum module from its window tables up to the records it posts. The fixture makes
// a collector, listens to a module's main and secondary entries and runs the module on one
// channel; tests then take the records out, compare them and give them back. Expected values are
// computed separately, from the window formulas and from a direct DFT with the accumulation rules
// written out. The timing figures follow from three steps: size and overlap give the hop, and hop
// and display rate give the number of frames per record.
TEST(CSpectrumWindowTest, TheFourWindowsFollowTheirFormulasAndSumToAboutRootTwo) {
  const f64 pi = std::numbers::pi;
  for (const i32 n : {64, 2048, 65536}) {
    std::vector<f64> w(static_cast<std::size_t>(n));
    for (i32 type = 0; type < 4; ++type) {
      makeSpectrumWindow(type, w.data(), n);
      f64 sum = 0.0;
      for (i32 k = 0; k < n; ++k) {
        const f64 x = 2.0 * pi * k / n;
        f64 want = 0.0;
        // The leading factor over n brings the window's sum to sqrt(2), for type 0 by 2.828 * 0.5
        // = 1.414. A sine of amplitude 1 on a bin centre then reads sqrt(2) / 2, its RMS value.
        if (type == 0)
          want = (2.82842712474619 / n) * 0.5 * (1.0 - std::cos(x));
        else if (type == 1)
          want = (3.3671751485073687 / n) * (0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x));
        else if (type == 2) {
          const f64 p =
              0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2 * x) - 0.012604 * std::cos(3 * x);
          want = (5.527964235380254 / n) * p * p;
        } else
          want = (1.854082169738002 / n) * std::sqrt(std::fabs(std::sin(pi * (k + 1) / n)));
        // The recurrence drifts by about n rounding steps; the square root of the
        // Dome window magnifies it near its zero.
        ASSERT_NEAR(w[static_cast<std::size_t>(k)], want, type == 3 ? 1e-8 : 1e-7 / n)
            << type << " " << n << " " << k;
        sum += w[static_cast<std::size_t>(k)];
      }
      EXPECT_NEAR(sum, std::sqrt(2.0), 3e-3) << type << " " << n;
    }
  }
  // Type 4 is one past the last window and must leave the buffer as it is.
  std::vector<f64> untouched(8, 5.0);
  makeSpectrumWindow(4, untouched.data(), 8);
  EXPECT_EQ(untouched, std::vector<f64>(8, 5.0));
}

class CModSpectrumTest : public CModDeclTest {
protected:
  void SetUp() override {
    CModDeclTest::SetUp();
    viz_ = makeVizCollector();
  }
  CAudioProcessBase* spectrum(const char* name, const std::vector<CSlotParam>& slots, f64 rate,
                              graphtest::CSignal signal) {
    auto* decl = declare<CModSpectrumDef>("audio:modSpectrum", name, {}, slots);
    // Both entries are listened to, and the change applied, before the process runs, so that
    // records can arrive from the first frame on. Names must differ within a test, since records
    // are fetched by name.
    viz_->listenEntry(viz_->acquireVizEntry(CString(name)));
    viz_->listenEntry(viz_->acquireVizEntry(CString((std::string(name) + "-sec").c_str())));
    viz_->applyListenChanges();
    CAudioProcessBase* p = nullptr;
    run(decl, 1, rate, std::move(signal), &p);
    return p;
  }
  static const CModSpectrumModule& module(CAudioProcessBase* p) {
    return *dynamic_cast<const CModSpectrumModule*>(
        dynamic_cast<CAudioProcessTerminalBase*>(p)->getEntry(0).module);
  }
  // The caller takes over the records and has to hand them back with releaseAll.
  std::vector<CAudioVizDataSpectrum*> records(const std::string& name) {
    return takeRecords<CAudioVizDataSpectrum>(viz_, name.c_str());
  }

  CAudioVizCollector* viz_ = nullptr;
};

TEST_F(CModSpectrumTest, HopsAndFramesPerRecordFollowSizeOverlapAndDisplayRate) {
  struct Case {
    f64 blockSize;
    f64 overlap;
    i32 size;
    i32 hop;
    i32 frames;
  };
  // The size is 64 * 2^block-size, clamped to 64 ... 65536, and the hop is the part not
  // overlapped, rounded down: 2048 * 0.05 = 102.4 gives 102. Frames per record fit 1470 samples, a
  // thirtieth of a second, divided by the hop and rounded down: 1470 / 102 gives 14 and 1470 / 32
  // gives 45. A hop longer than that gives 0.
  const Case cases[] = {
      {5, 0.5, 2048, 1024, 1},
      {5, 0.95, 2048, 102, 14},
      {0, 0.5, 64, 32, 45},
      {10, 0.5, 65536, 32768, 0},
      // Stored values beyond the declared ranges: sizes clamp, a full overlap still moves by one sample.
      {14, 0.5, 65536, 32768, 0},
      {-3, 0.5, 64, 32, 45},
      {5, 1.0, 2048, 1, 1470},
  };
  i32 i = 0;
  for (const Case& c : cases) {
    const std::string name = "s" + std::to_string(i++);
    CAudioProcessBase* p = spectrum(name.c_str(), {{"block-size", 0, c.blockSize}, {"overlap", 2, c.overlap}},
                                    44100.0, [](u32, u64) { return 0.0; });
    t_.driver.runBlock(8);
    EXPECT_EQ(module(p).getSize(), c.size) << name;
    EXPECT_EQ(module(p).getHop(), c.hop) << name;
    EXPECT_EQ(module(p).getFramesPerRecord(), c.frames) << name;
  }
  // The full overlap analyses every sample and still returns.
  t_.driver.runBlock(3000);
  std::vector<CAudioVizDataSpectrum*> got = records("s6");
  // The last case has run 8 + 3000 samples at a hop of 1, and 3008 / 1470 makes two full records.
  EXPECT_EQ(got.size(), 2u);
  releaseAll(got);
}

TEST_F(CModSpectrumTest, ABinCentredSineSettlesAtItsRmsWithHann) {
  // The centre of bin 100 at size 2048, so a whole number of periods fits the frame and the Hann
  // window spreads the sine no further than the neighbouring bins.
  const f64 hz = 100.0 * 44100.0 / 2048.0;
  spectrum("s", {}, 44100.0,
           [&](u32, u64 t) { return std::sin(2.0 * std::numbers::pi * hz * static_cast<f64>(t) / 44100.0); });
  t_.driver.runBlocks(1024, 100);
  std::vector<CAudioVizDataSpectrum*> got = records("s");
  ASSERT_EQ(got.size(), 100u); // one record per frame, one frame per hop
  const CAudioVizDataSpectrum* last = got.back();
  ASSERT_EQ(last->bins.count(), 1025);
  // By the averaging rule, what is left of the start after 100 hops is about 10^(-102400 / (0.3 *
  // 44100)), or 2e-8, well inside the tolerance.
  EXPECT_NEAR(last->bins[100], std::sqrt(0.5), 1e-6);
  EXPECT_LT(last->bins[110], 1e-6);
  EXPECT_EQ(last->transformSize, 2048u);
  EXPECT_EQ(last->sampleRate, 44100.0);
  EXPECT_EQ(last->averagingMode, 0u);
  EXPECT_EQ(last->averagingTime, 0.3);
  EXPECT_EQ(last->windowType, 0u);
  // The time stamp is the middle of the frame: the last one ends at sample 102400 and its centre
  // lies 1024 samples earlier.
  EXPECT_NEAR(last->time, (100.0 * 1024 - 1024) / 44100.0, 1e-12);
  releaseAll(got);
}

// Magnitude of bin k of the windowed frame ending before sample end.
f64 frameMagnitude(const std::vector<f64>& w, const std::function<f64(u64)>& x, i64 end, i32 k) {
  const i32 n = static_cast<i32>(w.size());
  std::complex<f64> sum = 0.0;
  for (i32 j = 0; j < n; ++j) {
    // Samples before the start count as zeros. With N 64 and hop 32, the first frame ends at 32
    // and its first half is empty.
    const i64 t = end - n + j;
    const f64 v = t >= 0 ? x(static_cast<u64>(t)) : 0.0;
    sum += w[static_cast<std::size_t>(j)] * v * std::polar(1.0, -2.0 * std::numbers::pi * k * j / n);
  }
  return std::abs(sum);
}

TEST_F(CModSpectrumTest, TheFiveAccumulationsFollowTheirRulesOverTheFrames) {
  // N 64, hop 32, Blackman; a signal whose level changes from frame to frame.
  const auto x = [](u64 t) {
    // The integer division holds the level for 32 samples, one hop, so that successive frames
    // differ and the rules have something to tell apart.
    const f64 level = 0.2 + 0.7 * std::fabs(std::sin(0.37 * static_cast<f64>(t / 32)));
    return level * std::sin(0.9 * static_cast<f64>(t)) + 0.1 * std::cos(2.3 * static_cast<f64>(t));
  };
  const f64 rate = 44100.0;
  const f64 T = 0.01;
  std::vector<f64> w(64);
  makeSpectrumWindow(1, w.data(), 64);
  // A record after every frame.
  t_.instance.env().setLatchedDisplayRate(1000.0);
  const i32 frames = 60;
  // The share of the way moved per hop: 32 / 441 gives 1 - 10^-0.0726, about 0.154. a2 covers two
  // hops' worth of time and comes to about 0.284.
  const f64 a1 = 1.0 - std::pow(10.0, -32.0 / (T * rate));
  const f64 a2 = 1.0 - std::pow(10.0, -64.0 / (T * rate));
  for (i32 type = 0; type <= 4; ++type) {
    const std::string name = "acc" + std::to_string(type);
    spectrum(name.c_str(),
             {{"block-size", 0, 0.0},
              {"window", 1, 1.0},
              {"avg-time", 3, T},
              {"type", 4, static_cast<f64>(type)},
              {"sec-type", 6, static_cast<f64>((type + 1) % 5)},
              {"sec-enable", 7, 1.0}},
             rate, [&](u32, u64 t) { return x(t); });
  }
  t_.driver.runBlocks(32, frames);
  const i32 bins[] = {0, 5, 13, 32};
  for (i32 type = 0; type <= 4; ++type) {
    // The secondary spectrum runs the next rule in the cycle, so each rule is checked both as main
    // and as secondary.
    for (const bool second : {false, true}) {
      const i32 rule = second ? (type + 1) % 5 : type;
      const std::string name = "acc" + std::to_string(type) + (second ? "-sec" : "");
      std::vector<CAudioVizDataSpectrum*> got = records(name);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(frames)) << name;
      for (const i32 k : bins) {
        f64 A = 0.0;
        f64 B = 0.0;
        for (i32 f = 1; f <= frames; ++f) {
          const f64 m = frameMagnitude(w, x, 32 * f, k);
          switch (rule) {
          case 0:
            A += (m - A) * a1;
            break;
          case 1:
            A = std::max(A, m);
            break;
          case 2:
            A += m;
            break;
          case 3:
            // Rises at once and falls slowly: from 0.5, a magnitude of 0.3 gives 0.5 - 0.2 * 0.154
            // = 0.469.
            A = m > A ? m : A + (m - A) * a1;
            break;
          default: {
            // A running mean B and the deviation A around it. B moves first and d is taken from
            // the new mean; in the first frame B is 0.284 m, d is 0.716 m and A becomes about 0.38
            // m. Swapping the two steps would change the result.
            B += (m - B) * a2;
            const f64 d = m - B;
            A = std::sqrt(std::fabs((d * d - A * A) * a2 + A * A));
          }
          }
          const CAudioVizDataSpectrum& r = *got[static_cast<std::size_t>(f - 1)];
          // Rule 2 keeps a plain sum, and the record shows it divided by the number of frames so
          // far.
          const f64 want = rule == 2 ? A / f : A;
          ASSERT_NEAR(r.bins[k], want, 1e-12) << name << " bin " << k << " frame " << f;
          EXPECT_EQ(r.averagingMode, static_cast<u32>(rule));
          // The maximum and the mean have no time constant and report the time covered so far,
          // 1920 / 44100 s at frame 60. The others report the set time.
          const f64 time = rule == 1 || rule == 2 ? 32.0 * f / rate : T;
          ASSERT_NEAR(r.averagingTime, time, 1e-12);
        }
      }
      releaseAll(got);
    }
  }
}

TEST_F(CModSpectrumTest, ResetClearsTheAccumulationAndRunningBlocksTakeNothingFromTheSystem) {
  spectrum("max", {{"block-size", 0, 0.0}, {"type", 4, 1.0}, {"reset", 5, 0.0}}, 44100.0,
           [](u32, u64 t) { return t < 640 ? 1.0 : 0.0; });
  t_.instance.env().setLatchedDisplayRate(1000.0);
  t_.driver.runBlocks(64, 20);
  std::vector<CAudioVizDataSpectrum*> before = records("max");
  ASSERT_FALSE(before.empty());
  EXPECT_GT(before.back()->bins[0], 0.5);
  setParam("max.reset", 1.0);
  t_.driver.runBlocks(64, 2);
  std::vector<CAudioVizDataSpectrum*> after = records("max");
  ASSERT_FALSE(after.empty());
  // The input has been silent since sample 640 and frames are 64 long, so the frames after the
  // reset hold only zeros. Without the reset, the maximum would keep its old value.
  EXPECT_EQ(after.back()->bins[0], 0.0);
  releaseAll(before);
  releaseAll(after);

  viz_->unlistenEntry(viz_->acquireVizEntry(CString("max")));
  viz_->unlistenEntry(viz_->acquireVizEntry(CString("max-sec")));
  viz_->applyListenChanges();
  // Blocks run before the measurement, so that work caused by the listen change falls outside it.
  t_.driver.runBlocks(256, 100);
  test::expectRealtimeSafe([&] { t_.driver.runBlocks(256, 200); });
}

// A spectrum of 4,097 bins is a large record; once the first records have
// come back from the interface side, posting more takes nothing from the
// system.
TEST_F(CModSpectrumTest, ListenedSpectraTakeNothingFromTheSystemOnceWarm) {
  // Block size 7 means 8192 samples and a hop of 4096. The 102400 samples of the warm-up hold 25
  // hops.
  spectrum("big", {{"block-size", 0, 7.0}}, 44100.0, [](u32, u64 t) { return std::sin(0.05 * static_cast<f64>(t)); });
  t_.driver.runBlocks(512, 200);
  std::vector<CAudioVizDataSpectrum*> warm = records("big");
  ASSERT_GE(warm.size(), 10u);
  EXPECT_EQ(warm.back()->bins.count(), 4097);
  const std::size_t made = warm.size();
  // The records go back before the measured run, because that run is meant to reuse them.
  releaseAll(warm);
  test::expectRealtimeSafe([&] { t_.driver.runBlocks(512, 100); });
  std::vector<CAudioVizDataSpectrum*> counted = records("big");
  // The measured run is half as long as the warm-up, so a third of its record count leaves room
  // for where the hops fall, and still shows that records were posted.
  EXPECT_GE(counted.size(), made / 3);
  releaseAll(counted);
}

} // namespace
} // namespace kel

// The gain computer: the curve's numbers in its four variants, the ratio
// edges, the circular knee and the level of 0.

#include "Audio/Processes/CModAlphaComp.h"
#include "CModuleTestSupport.h"

#include <cmath>
#include <limits>

namespace kel {
namespace {

using moduletest::CSlotDecl;

f64 dbToFactor(f64 db) {
  return std::pow(10.0, db / 20.0);
}

// The declared gain computer of a compressor: -12 dB, 2:1, knee 6, upward.
const std::vector<CSlotDecl> kDeclared = {{0, "threshold", -12.0}, {1, "ratio", 0.5},    {2, "knee", 6.0},
                                          {3, "inverse", 0.0},     {4, "downward", 0.0}, {5, "threshold-shift", 0.0}};

class CModAlphaCompTest : public moduletest::CModuleTest {
protected:
  void SetUp() override {
    CModuleTest::SetUp();
    p_ = make("audio:modAlphaComp", kDeclared);
    out_ = run(p_, 1, 48000.0, [this](u32, u64) { return level_; });
  }
  // The block's output for a constant level; every sample equal.
  f64 gainFor(f64 level) {
    level_ = level;
    const std::size_t start = out_->samples(0).size();
    t_.driver.runBlock(4);
    const std::vector<f64>& out = out_->samples(0);
    for (std::size_t i = start + 1; i < out.size(); ++i)
      EXPECT_TRUE(out[i] == out[start] || (std::isnan(out[i]) && std::isnan(out[start])));
    return out[start];
  }

  CAudioProcessBase* p_ = nullptr;
  graphtest::CTestCapture* out_ = nullptr;
  f64 level_ = 1.0;
};

TEST_F(CModAlphaCompTest, CurveGivesItsNumbersInEveryVariant) {
  struct Case {
    f64 threshold, ratio, knee, inverse, downward, shift, level, expected;
  };
  const f64 inf = std::numeric_limits<f64>::infinity();
  const Case cases[] = {
      {-12, 0.5, 0, 0, 0, 0, 1.0, 0.50119},                        // hard knee, 2:1
      {-6, 0.5, 0, 0, 0, -6, 1.0, 0.50119},                        // the shift moves the threshold
      {-12, 0.5, 0, 0, 0, 0, dbToFactor(-12.5), 1.0},              // below: no change
      {-12, 0.999, 0, 0, 0, 0, 1.0, dbToFactor(-0.012)},           // "1:1" keeps a slope of 0.999
      {-12, 0.002, 0, 0, 0, 0, 1.0, dbToFactor(-12.0)},            // infinite ratio: output at the threshold
      {-12, 0.001, 0, 0, 0, 0, 1.0, dbToFactor(-12.0)},            //
      {-12, 0.5, 0, 1, 0, 0, 1.0, 1.0 / 0.50119},                  // inverse
      {-12, 0.5, 0, 0, 1, 0, dbToFactor(-30.0), dbToFactor(-9.0)}, // downward: 18 dB below, 2:1
      {-12, 0.5, 0, 1, 1, 0, dbToFactor(-30.0), dbToFactor(9.0)},  // downward and inverse
      {-12, 0.5, 0, 0, 0, 0, 0.0, 1.0},                            // level 0 upward
      {-12, 0.5, 0, 0, 1, 0, 0.0, 0.0},                            // level 0 downward
      {-12, 0.5, 0, 1, 1, 0, 0.0, inf},                            // level 0 downward and inverse
      {-12, 0.5, 6, 0, 0, 0, std::nan(""), 1.0},                   // no number, no change
  };
  for (const Case& c : cases) {
    set("threshold", c.threshold);
    set("ratio", c.ratio);
    set("knee", c.knee);
    set("inverse", c.inverse);
    set("downward", c.downward);
    set("threshold-shift", c.shift);
    const f64 got = gainFor(c.level);
    if (std::isinf(c.expected))
      EXPECT_EQ(got, c.expected) << c.level;
    else
      EXPECT_NEAR(got, c.expected, 1e-5 * c.expected) << c.threshold << " " << c.ratio << " " << c.level;
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModAlphaCompTest, KneeIsAnArcTangentToBothLines) {
  // 2:1 with the declared knee of 6 dB: the arc starts 3 dB before the
  // threshold and is the circle touching the zero line there and the slope.
  const f64 s = -0.5, h = -3.0;
  const f64 radius = s * h / (std::sqrt(1.0 + s * s) - 1.0);
  const auto changeDb = [&](f64 overshoot) { return 20.0 * std::log10(gainFor(dbToFactor(-12.0 + overshoot))); };
  EXPECT_EQ(gainFor(dbToFactor(-15.0 - 1e-9)), 1.0);
  EXPECT_LT(gainFor(dbToFactor(-14.9)), 1.0);
  for (f64 v : {-2.5, -1.0, 0.0, 0.5})
    EXPECT_NEAR(changeDb(v), -radius + std::sqrt(radius * radius - (v - h) * (v - h)), 1e-9) << v;
  const f64 end = module<CModAlphaCompModule>(p_).getCurve().kneeEnd;
  EXPECT_GT(end, 0.0);
  EXPECT_LT(end, 3.0);
  EXPECT_NEAR(changeDb(end), s * end, 1e-9);
  EXPECT_NEAR((changeDb(end + 1e-4) - changeDb(end - 1e-4)) / 2e-4, s, 1e-4);
  EXPECT_NEAR(changeDb(10.0), s * 10.0, 1e-9);
}

TEST_F(CModAlphaCompTest, UnboundSlotsUseTheirValuesWithoutAParameter) {
  // Threshold 0, ratio value 1.0 (slope -0.0001), knee 6, upward.
  CAudioProcessBase* bare = make("audio:modAlphaComp", {}, {}, "bare");
  graphtest::CTestCapture* out = run(bare, 1, 44100.0, [](u32, u64) { return 10.0; });
  t_.driver.runBlock(3);
  EXPECT_NEAR(out->samples(0)[2], dbToFactor(-0.0001 * 20.0), 1e-15);
  EXPECT_EQ(module<CModAlphaCompModule>(bare).getCurve().slope, 0.9999 - 1.0);
  // The infinite ratio below 500:1 and the arc's end for s = -1 at 0.354 knee.
  const CTALVOGainCurve limiter = makeGainCurve(0.0, 0.0015, 10.0);
  EXPECT_EQ(limiter.slope, -1.0);
  EXPECT_NEAR(limiter.kneeEnd, 3.54, 0.01);
}

} // namespace
} // namespace kel

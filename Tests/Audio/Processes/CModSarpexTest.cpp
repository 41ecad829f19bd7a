// The saturator: its two shapes and their interpolation by the crossover
// control, the DC stage, the input low-pass and the output gains.

#include "Audio/Processes/CModSarpex.h"
#include "CModuleTestSupport.h"

#include <cmath>
#include <numbers>

namespace kel {
namespace {

using moduletest::CSlotDecl;

// Runs the saturator on one channel at 48 kHz and checks both the captured samples and the
// constants the module derives from its parameters. Tests set parameters, run a block so that the
// module takes them up, and only then read the constants. In these, norm0 and gain0 belong to
// shape 0, and adding normDiff or gainDiff gives the value for shape 1. The factors defined here
// are amplitude ratios, 10^(dB / 20), used as declared defaults.
const f64 kDb12 = 3.981071705534972, kDb6 = 1.9952623149688795, kDb3 = 1.4125375446227544;

// The band saturator, every slot at its declared default.
const std::vector<CSlotDecl> kSarpexDeclared = {
    {0, "limit1", 1.0},       {1, "bias1", 0.0},        {2, "knee1", kDb12},        {3, "limit2", 1.0},
    {4, "bias2", 0.25},       {5, "knee2", kDb6},       {6, "gain2", kDb3},         {7, "hpfreq", 5.0},
    {8, "hpfeedback", 0.0},   {9, "lpenable", 0.0},     {10, "lpfreq", 20000.0},    {11, "xovergain", 1.0},
    {12, "xoverbias", 0.0},   {13, "xoverfltfreq", 3000.0}, {14, "xoverfltbw", 2.0}, {15, "ingain", 1.0},
    {16, "inbias", 0.0},      {17, "xovermon", 0.0},    {18, "outgain1", 1.0},      {19, "ogenable", 0.0},
    {20, "outgaincorr1", 0.0}, {21, "outgaincorr2", 0.0}, {22, "outgaincorr3", 0.0}, {23, "outgain", 1.0}};

class CModSarpexTest : public moduletest::CModuleTest {
protected:
  // Has to come before sat(), because p_ is null until then. It runs no samples, so index 0 of the
  // capture is the first sample of the test's own first block.
  graphtest::CTestCapture* start(graphtest::CSignal signal) {
    p_ = make("audio:modSarpex", kSarpexDeclared);
    return run(p_, 1, 48000.0, std::move(signal));
  }
  const CModSarpexModule& sat() const { return module<CModSarpexModule>(p_); }
  CAudioProcessBase* p_ = nullptr;
};

TEST_F(CModSarpexTest, WithoutParametersASmallSignalPassesWithTheNormaliser) {
  CAudioProcessBase* p = make("audio:modSarpex", {}, {}, "bare");
  // An amplitude of 0.01 stays far below the knee start of 0.25, so the shape acts as a plain gain
  // of norm0. At 48 kHz, 0.1 rad per sample is about 764 Hz, well above the high-passes.
  graphtest::CTestCapture* out = run(p, 1, 48000.0, [](u32, u64 t) { return 0.01 * std::sin(0.1 * t); });
  t_.driver.runBlocks(512, 4);
  const CTALVOSarpexConsts& k = module<CModSarpexModule>(p).getConsts();
  EXPECT_EQ(k.kneeStart0, 0.25);
  EXPECT_EQ(k.kneeWidth0, 0.75);
  EXPECT_NEAR(k.norm0, 1.016, 5e-4);
  EXPECT_EQ(k.normDiff, 0.0);
  f64 peak = 0.0;
  // The first two blocks are left out to let the filters settle.
  for (std::size_t i = 1024; i < 2048; ++i)
    peak = std::max(peak, std::fabs(out->samples(0)[i]));
  EXPECT_NEAR(peak / 0.01, k.norm0, 5e-3) << "through the 5 Hz high-passes";
}

TEST_F(CModSarpexTest, ControlFactorIsConstantWithoutControlGainAndStaysBetweenTheShapes) {
  graphtest::CTestCapture* out = start([](u32, u64 t) { return 0.8 * std::sin(0.05 * t); });
  set("xovermon", 1.0);
  set("xovergain", 0.0);
  set("xoverbias", 0.3);
  t_.driver.runBlock(64);
  // With xovermon on, the output is the control factor itself. A control gain of 0 takes the
  // programme out of it, so the bias of 0.3 alone sets the value.
  for (f64 v : out->samples(0))
    ASSERT_EQ(v, 0.5 + 0.5 * softShape(0.3, 0.0, 1.0));
  set("xovergain", 4.0);
  t_.driver.runBlock(512);
  f64 lo = 1.0, hi = 0.0;
  for (std::size_t i = 64; i < out->samples(0).size(); ++i) {
    lo = std::min(lo, out->samples(0)[i]);
    hi = std::max(hi, out->samples(0)[i]);
  }
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_GT(hi - lo, 0.1) << "the programme moves the factor";
}

TEST_F(CModSarpexTest, LargeInputApproachesTheShapesLimitTimesItsNormaliser) {
  // A control bias far below makes the factor 0: shape 0 alone.
  graphtest::CTestCapture* out = start([](u32, u64 t) { return t % 2 == 0 ? 1e4 : -1e4; });
  set("xovergain", 0.0);
  set("xoverbias", -1e5);
  t_.driver.runBlocks(256, 2);
  // The 1.0 is the declared limit1. Since the input alternates in sign, the last sample is
  // compared by its absolute value.
  const f64 limit = sat().getConsts().norm0 * 1.0;
  EXPECT_NEAR(std::fabs(out->samples(0).back()), limit, 1e-3 * limit);
}

TEST_F(CModSarpexTest, SilenceStartsSettledAndTheServoRemovesAConstant) {
  f64 in = 0.0;
  graphtest::CTestCapture* out = start([&](u32, u64) { return in; });
  t_.driver.runBlock(64);
  for (f64 v : out->samples(0))
    ASSERT_EQ(v, 0.0);
  // Shape 1 doesn't give 0 for silence, yet the output was exactly 0 from the first sample, so
  // this rest value must already be accounted for at the start.
  EXPECT_NE(sat().getRestValue(), 0.0) << "shape 1 has a bias";
  set("hpfeedback", 1.0);
  t_.driver.runBlock(64);
  for (std::size_t i = 64; i < 128; ++i)
    ASSERT_LT(std::fabs(out->samples(0)[i]), 1e-15);
  in = 0.2;
  // The signal reads in by reference, so the new level applies from this block on. The run lasts
  // 30720 samples or 0.64 s, long against the 32 ms time constant of a 5 Hz one-pole.
  t_.driver.runBlocks(512, 60);
  EXPECT_LT(std::fabs(out->samples(0).back()), 1e-3);
}

TEST_F(CModSarpexTest, InputLowPassIsFoundByBisection) {
  for (f64 freq : {1000.0, 10000.0, 23999.0}) {
    const f64 w = 2.0 * std::numbers::pi * freq / 48000.0;
    const f64 a = CModSarpexModule::lowpassCoefficient(w);
    // Real and imaginary parts of 1 - (1 - a) * e^(-jw), the denominator of the one-pole y += a *
    // (x - y). The check below is thus its squared magnitude at w.
    const f64 re = 1.0 - (1.0 - a) * std::cos(w);
    const f64 im = (1.0 - a) * std::sin(w);
    EXPECT_NEAR(a * a / (re * re + im * im), 0.9048374180359596, 0.0021) << freq;
  }
  EXPECT_GT(CModSarpexModule::lowpassCoefficient(2.0 * std::numbers::pi * 23999.0 / 48000.0), 0.97);
  start([](u32, u64) { return 0.0; });
  t_.driver.runBlock(1);
  // A coefficient of 1 hands the input through unchanged, which is how the disabled low-pass
  // appears in the constants.
  EXPECT_EQ(sat().getConsts().lowpass, 1.0);
  set("lpenable", 1.0);
  t_.driver.runBlock(1);
  EXPECT_EQ(sat().getConsts().lowpass, CModSarpexModule::lowpassCoefficient(2.0 * std::numbers::pi * 20000.0 / 48000.0));
}

TEST_F(CModSarpexTest, OutputGainsBalanceTheShapesAndFollowTheDrive) {
  start([](u32, u64) { return 0.0; });
  t_.driver.runBlock(1);
  // A copy, because later blocks recompute the module's constants.
  const CTALVOSarpexConsts before = sat().getConsts();
  const f64 shape1 = before.norm0 + before.normDiff;
  set("ogenable", 1.0);
  set("outgain1", 4.0);
  t_.driver.runBlock(1);
  const CTALVOSarpexConsts balanced = sat().getConsts();
  // The balance of 4 is split between the shapes: shape 0 gets sqrt(4) = 2 times the old
  // normaliser of shape 1, and shape 1 gets half of it, a ratio of 4.
  EXPECT_NEAR(balanced.norm0, 2.0 * shape1, 1e-12);
  EXPECT_NEAR(balanced.norm0 + balanced.normDiff, shape1 / 2.0, 1e-12);
  // 10 dB of drive with 0.1 per dB: 1 dB more output, on both shapes.
  set("ogenable", 0.0);
  set("ingain", std::pow(10.0, 0.5));
  t_.driver.runBlock(1);
  const CTALVOSarpexConsts driven = sat().getConsts();
  set("outgaincorr2", 0.1);
  set("outgain", 0.5);
  t_.driver.runBlock(1);
  const CTALVOSarpexConsts corrected = sat().getConsts();
  // 1 dB is a factor of 10^(1 / 20) = 1.122, and outgain 0.5 makes it 0.561. Dividing by the
  // driven constants cancels what the drive alone does to them.
  EXPECT_NEAR(corrected.norm0 / driven.norm0, 0.5 * std::pow(10.0, 0.05), 1e-12);
  EXPECT_NEAR((corrected.norm0 + corrected.normDiff) / (driven.norm0 + driven.normDiff), 0.5 * std::pow(10.0, 0.05),
              1e-12);
  EXPECT_NEAR(driven.gain0, std::pow(10.0, 0.5), 1e-12);
  EXPECT_NEAR(driven.gain0 + driven.gainDiff, std::pow(10.0, 0.5) * kDb3, 1e-12);
}

} // namespace
} // namespace kel

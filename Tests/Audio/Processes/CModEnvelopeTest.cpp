// The envelope followers: the mean-square follower and the attack/release
// smoother (punch weights, capped attack angles, modes, changes during a
// movement, the held second input and the feedback form), and both on
// channel pairs against each channel alone.

#include "Audio/Processes/CModAlphaEnv.h"
#include "Audio/Processes/CModRMS.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "CModuleTestSupport.h"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using moduletest::CSlotDecl;

const std::vector<CSlotDecl> kRMS = {{0, "freq", 7000.0}, {1, "type", 1.0}};
// The band compressor's smoother.
const std::vector<CSlotDecl> kEnv = {{0, "attack", 0.01},      {1, "release", 0.25},  {2, "attack-mode", 1.0},
                                     {3, "release-mode", 1.0}, {4, "inverse", 0.0},   {5, "min-rate", 0.2},
                                     {6, "punch", 1.0},        {7, "feedback", 0.0}};

class CModEnvelopeTest : public moduletest::CModuleTest {
protected:
  // A process of tag named name on channels first ... first + channels - 1
  // of signal (and of key on port 1 when held), its output captured.
  template <class Signal, class Key>
  graphtest::CTestCapture* addChannels(const std::string& name, u32 channels, u32 first, const char* tag,
                                       const std::vector<CSlotDecl>& slots, const moduletest::Attrs& attrs,
                                       Signal signal, Key key, bool held) {
    std::vector<CAudioLayoutEntry> layout;
    for (u32 k = 0; k < channels; ++k)
      layout.push_back({k, 0, 0});
    auto* src = t_.driver.add(
        new graphtest::CTestProducer(layout, 48000.0, [=](u32 k, u64 t) { return signal(first + k, t); }),
        (name + "src").c_str());
    graphtest::CTestProducer* keySource = nullptr;
    if (held)
      keySource = t_.driver.add(
          new graphtest::CTestProducer(layout, 48000.0, [=](u32 k, u64 t) { return key(first + k, t); }),
          (name + "key").c_str());
    CAudioProcessBase* p = t_.driver.adopt(make(tag, slots, attrs, name.c_str()));
    src->addOutputLink(p, 0, 0);
    if (keySource != nullptr)
      keySource->addOutputLink(p, 1, 0);
    auto* out = t_.driver.add(new graphtest::CTestCapture, (name + "out").c_str());
    p->addOutputLink(out, 0, 0);
    return out;
  }
  // Sets a slot of the process named name as the collector delivers it at
  // the next block.
  void setOf(const std::string& name, const char* slot, f64 value) {
    CAudioParam* param = t_.instance.collector().findParam(CString((name + "." + slot).c_str()));
    ASSERT_NE(param, nullptr);
    param->setValue(0, nullptr, nullptr, value);
  }
};

TEST_F(CModEnvelopeTest, MeanSquareFollowerOfSilenceIsExactlyItsFloorAndSettlesAtTheLevel) {
  f64 level = 0.0;
  CAudioProcessBase* p = make("audio:modRMS", kRMS);
  graphtest::CTestCapture* out = run(p, 2, 48000.0, [&](u32 code, u64) { return code == 0 ? level : 0.0; });
  t_.driver.runBlocks(64, 2);
  for (f64 x : out->samples(1))
    ASSERT_EQ(x, 1e-15);
  level = -0.5;
  t_.driver.runBlocks(512, 2);
  EXPECT_NEAR(out->samples(0).back(), 0.5, 1e-12);
  // A preparation restarts both mean squares from 0: the first sample after
  // it is a^2 x^2 through two stages.
  set("freq", 1000.0);
  t_.driver.runBlock(8);
  const f64 a = onePoleCoefficient(2.0 * std::numbers::pi * 1000.0 / 48000.0);
  EXPECT_EQ(module<CModRMSModule>(p).getCoefficient(), a);
  EXPECT_NEAR(out->samples(0)[1024 + 128], a * 0.5 + 1e-15, 1e-15);
  set("type", 0.0);
  t_.driver.runBlock(8);
  EXPECT_NEAR(out->samples(0)[1024 + 136], std::sqrt(a) * 0.5 + 1e-15, 1e-15);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModEnvelopeTest, PunchBlendsTheStagesByItsTable) {
  struct Case {
    f64 punch, w0, w1, w2;
  };
  const Case cases[] = {{1.0, 0, 0, 0}, {0.0, 1, 0, 0}, {0.5, 0.5, 1, 1}, {11.0 / 12.0, 0, 0, 0}, {0.25, 1, 1, 0},
                        {-1.0, 1, 0, 0}};
  for (const Case& c : cases) {
    f64 w0 = -1, w1 = -1, w2 = -1, norm = -1;
    CModAlphaEnvModule::punchWeights(c.punch, w0, w1, w2, norm);
    EXPECT_NEAR(w0, c.w0, 1e-15) << c.punch;
    EXPECT_NEAR(w1, c.w1, 1e-15) << c.punch;
    EXPECT_NEAR(w2, c.w2, 1e-15) << c.punch;
    EXPECT_NEAR(norm, 1.0 / (1.0 + c.w0 + c.w1 + c.w2), 1e-15) << c.punch;
  }
  // Punch 0 outputs (y0 + y3) / 2, punch 100 % the slowest stage.
  f64 w0, w1, w2, norm;
  CModAlphaEnvModule::punchWeights(0.75, w0, w1, w2, norm);
  EXPECT_NEAR(w0, 0.0, 1e-15);
  EXPECT_NEAR(w1, 0.0, 1e-15);
  EXPECT_NEAR(w2, 1.0, 1e-15);
}

TEST_F(CModEnvelopeTest, CoefficientsFollowTimesAndModesWithTheAttackAngleCappedAtPi) {
  CAudioProcessBase* p = make("audio:modAlphaEnv", kEnv);
  run(p, 1, 48000.0, [](u32, u64) { return 0.5; });
  t_.driver.runBlock(4);
  const f64 w = 2.0 * std::numbers::pi / 48000.0;
  const CTALVOEnvelope& e = module<CModAlphaEnvModule>(p).getEnvelope();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(e.attack[k], onePoleCoefficient(w / (0.01 / (8 >> k)))) << k;
    EXPECT_EQ(e.release[k], onePoleCoefficient(w / (0.25 / (8 >> k)))) << k;
  }
  // 0.01 ms: every attack angle above pi is held at pi; "Slow" halves the
  // release's time; release angles are never capped.
  set("attack", 0.00001);
  set("release-mode", 2.0);
  set("release", 0.0001);
  t_.driver.runBlock(4);
  const CTALVOEnvelope& f = module<CModAlphaEnvModule>(p).getEnvelope();
  EXPECT_NEAR(f.attack[0], 2.0 * std::sqrt(2.0) - 2.0, 1e-15);
  EXPECT_EQ(f.attack[3], f.attack[0]);
  EXPECT_EQ(f.release[0], onePoleCoefficient(w / (0.5 * 0.0001 / 8)));
  EXPECT_EQ(f.pr0, 1.0);
  EXPECT_EQ(f.pr1, -1.0);
}

TEST_F(CModEnvelopeTest, FastModeIsAPlainCascadeAndMinRateOneMakesNormalFast) {
  f64 x = 0.0;
  CAudioProcessBase* p = make("audio:modAlphaEnv", kEnv);
  graphtest::CTestCapture* out = run(p, 1, 48000.0, [&](u32, u64 t) { return t < 64 ? 0.0 : (t < 600 ? 1.0 : 0.3); });
  set("attack-mode", 0.0);
  set("release-mode", 0.0);
  t_.driver.runBlocks(64, 16);
  const CTALVOEnvelope& e = module<CModAlphaEnvModule>(p).getEnvelope();
  f64 y[4] = {};
  for (u64 t = 0; t < 1024; ++t) {
    x = t < 64 ? 0.0 : (t < 600 ? 1.0 : 0.3);
    f64 in = x;
    for (int k = 0; k < 4; ++k) {
      y[k] += (in >= y[k] ? e.attack[k] : e.release[k]) * (in - y[k]);
      in = y[k];
    }
    ASSERT_NEAR(out->samples(0)[t], y[3], 1e-14) << t;
  }
  // Normal with min-rate 1 repeats Fast sample for sample; Slow keeps only
  // its halved time constants.
  CTALVOEnvelope fast = e, normal = e;
  fast.y[0] = fast.y[1] = fast.y[2] = fast.y[3] = fast.previous = 0.0;
  normal.y[0] = normal.y[1] = normal.y[2] = normal.y[3] = normal.previous = 0.0;
  fast.minRate = normal.minRate = 1.0;
  normal.pa0 = normal.pr0 = 0.0;
  normal.pa1 = normal.pr1 = 1.0;
  std::vector<f64> a(1024), b(1024);
  const std::vector<f64> steps(out->samples(0).size(), 0.0);
  std::vector<f64> input(1024);
  for (u64 t = 0; t < 1024; ++t)
    input[t] = t < 64 ? 0.0 : (t < 600 ? 1.0 : 0.3);
  TALVO_envelopeKernel(false, false)(a.data(), input.data(), fast, 1024);
  TALVO_envelopeKernel(false, false)(b.data(), input.data(), normal, 1024);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, std::vector<f64>(out->samples(0).begin(), out->samples(0).begin() + 1024));
  (void)x;
}

TEST_F(CModEnvelopeTest, ChangesContinueTheMovementAndAFullPreparationRestartsIt) {
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0, [](u32, u64) { return 1.0; }), "src");
  CAudioProcessBase* p = t_.driver.adopt(make("audio:modAlphaEnv", kEnv));
  auto* out = t_.driver.add(new graphtest::CTestCapture, "capture");
  src->addOutputLink(p, 0, 0);
  p->addOutputLink(out, 0, 0);
  t_.driver.runBlocks(64, 4);
  const f64 before = out->samples(0).back();
  ASSERT_GT(before, 0.05);
  set("attack", 0.02);
  t_.driver.runBlock(64);
  EXPECT_GT(out->samples(0)[256], before);
  // A new sample rate is a full preparation: from 1.0 again with "inverse"
  // (unity gain), from 0 without.
  set("inverse", 1.0);
  t_.driver.runBlock(1);
  EXPECT_GT(out->samples(0).back(), 0.05);
  src->changeLayout({{0, 0, 0}}, 44100.0);
  t_.driver.runBlock(4);
  EXPECT_EQ(out->samples(0).back(), 1.0);
  set("inverse", 0.0);
  src->changeLayout({{0, 0, 0}}, 48000.0);
  t_.driver.runBlock(1);
  EXPECT_LT(out->samples(0).back(), 1e-3);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModEnvelopeTest, SecondInputBelowTheFirstStageStopsTheRelease) {
  auto* key = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0, [](u32, u64) { return 0.1; }), "key");
  CAudioProcessBase* p = make("audio:modAlphaEnv", kEnv);
  key->addOutputLink(p, 1, 0);
  // A gain factor: down to 0.2 (attack), then back up to 1 (release).
  graphtest::CTestCapture* out = run(p, 1, 48000.0, [](u32, u64 t) { return t < 4800 ? 0.2 : 1.0; });
  set("inverse", 1.0);
  set("attack", 0.001);
  t_.driver.runBlocks(480, 10);
  EXPECT_TRUE(module<CModAlphaEnvModule>(p).hasHeldInput());
  const f64 low = out->samples(0).back();
  EXPECT_NEAR(low, 0.2, 0.01);
  t_.driver.runBlocks(480, 20);
  EXPECT_NEAR(out->samples(0).back(), low, 0.01) << "held";
  // Without the second input the same smoother releases towards 1.
  key->removeOutputLink(p, 1, 0);
  t_.driver.runBlocks(480, 40);
  EXPECT_FALSE(module<CModAlphaEnvModule>(p).hasHeldInput());
  EXPECT_GT(out->samples(0).back(), 0.9);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModEnvelopeTest, FeedbackFormSettlesAtTheInput) {
  CAudioProcessBase* p = make("audio:modAlphaEnv", kEnv);
  graphtest::CTestCapture* out = run(p, 1, 48000.0, [](u32, u64) { return 0.25; });
  // As the clipper stage uses it: a gain factor, from unity.
  set("feedback", 1.0);
  set("inverse", 1.0);
  set("punch", 0.5);
  set("attack", 0.001);
  set("release", 0.005);
  t_.driver.runBlocks(512, 40);
  EXPECT_NEAR(out->samples(0).back(), 0.25, 1e-9);
  EXPECT_NEAR(module<CModAlphaEnvModule>(p).getEnvelope().y[3], 0.5, 1e-9);
}

// Two channels of one smoother run together where they can; each must come
// out exactly as the same smoother gives it on that channel alone, in every
// form and with a held input.
TEST_F(CModEnvelopeTest, ChannelsOfOneFollowerMatchEachChannelAlone) {
  struct Case {
    const char* name;
    const char* tag;
    const std::vector<CSlotDecl>* slots;
    std::vector<std::pair<const char*, f64>> settings;
    bool held;
  };
  const Case cases[] = {
      {"rms1", "audio:modRMS", &kRMS, {{"type", 0.0}, {"freq", 300.0}}, false},
      {"rms2", "audio:modRMS", &kRMS, {{"freq", 300.0}}, false},
      {"plain", "audio:modAlphaEnv", &kEnv, {{"attack", 0.002}}, false},
      {"inverse", "audio:modAlphaEnv", &kEnv, {{"inverse", 1.0}, {"attack", 0.002}}, false},
      {"feedback", "audio:modAlphaEnv", &kEnv, {{"inverse", 1.0}, {"feedback", 1.0}, {"attack", 0.002}}, false},
      {"held", "audio:modAlphaEnv", &kEnv, {{"inverse", 1.0}, {"attack", 0.002}}, true}};
  const auto signal = [](u32 c, u64 t) { return 0.5 + 0.45 * std::sin(0.003 * static_cast<f64>(t) * (c + 1.0)); };
  const auto key = [](u32 c, u64) { return c == 0 ? 0.3 : 0.6; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process on both channels, then on channel 0 alone and on 1 alone.
    struct Run {
      std::string name;
      u32 channels;
      u32 channel;
      graphtest::CTestCapture* out = nullptr;
    };
    std::vector<Run> runs = {{std::string(c.name) + "2", 2, 0}, {std::string(c.name) + "0", 1, 0},
                             {std::string(c.name) + "1", 1, 1}};
    for (Run& r : runs) {
      r.out = addChannels(r.name, r.channels, r.channel, c.tag, *c.slots, {}, signal, key, c.held);
      for (const auto& [slot, value] : c.settings)
        setOf(r.name, slot, value);
      t_.instance.collector().processQueue();
    }
    t_.driver.runBlocks(64, 50);
    for (u32 k = 0; k < 2; ++k)
      EXPECT_EQ(runs[0].out->samples(k), runs[1 + k].out->samples(0)) << "channel " << k;
    EXPECT_NE(runs[0].out->samples(0), runs[0].out->samples(1));
  }
}

// A pair's block runs its two modules together; a smooth change makes four
// (each channel's module fading over to its successor) and the general loop
// runs them until the fade ends, then the pair runs together again. Blocks of
// uneven length begin and end fades anywhere; each channel must still come
// out as the follower gives it alone.
TEST_F(CModEnvelopeTest, APairThatSwapsMidStreamMatchesEachChannelAlone) {
  const auto signal = [](u32 c, u64 t) { return 0.5 + 0.45 * std::sin(0.003 * static_cast<f64>(t) * (c + 1.0)); };
  const moduletest::Attrs smooth = {{"is-smooth-update", "true"}, {"xfade-length", "0.002"}};
  const char* names[] = {"both", "left", "right"};
  graphtest::CTestCapture* outs[3];
  for (u32 r = 0; r < 3; ++r)
    outs[r] = addChannels(names[r], r == 0 ? 2 : 1, r == 2 ? 1 : 0, "audio:modRMS", kRMS, smooth, signal, signal,
                          false);
  // Each step: a change of every run's slot (none at first), then blocks.
  // The second change comes during the first one's fade, so it waits for
  // that fade to end and then fades in.
  const struct {
    const char* slot;
    f64 value;
    u32 block;
    i32 blocks;
  } steps[] = {{nullptr, 0.0, 64, 4}, {"freq", 300.0, 37, 6}, {"freq", 2000.0, 29, 3}, {"type", 0.0, 53, 12}};
  for (const auto& step : steps) {
    if (step.slot != nullptr)
      for (const char* name : names)
        setOf(name, step.slot, step.value);
    t_.instance.collector().processQueue();
    t_.driver.runBlocks(step.block, step.blocks);
  }
  for (u32 k = 0; k < 2; ++k)
    EXPECT_EQ(outs[0]->samples(k), outs[1 + k]->samples(0)) << "channel " << k;
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel

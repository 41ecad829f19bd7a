// Gain, phase, mute and the multiplier; the hard clipper; two channels of
// the per-sample modules (gain, multiplier, gain computer) against each
// channel alone.

#include "Audio/Processes/CModClip.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModMult.h"
#include "CModuleTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace kel {
namespace {

using moduletest::Attrs;
using moduletest::CSlotDecl;

// Neutral defaults: unity gain, not muted, phase kept. In this state the module has nothing to
// compute, which the first test checks before changing one parameter at a time.
const std::vector<CSlotDecl> kGain = {{0, "gain", 1.0}, {1, "mute", 0.0}, {2, "phase-invert", 0.0}};

// The channel is ignored, so all channels carry the same samples, and the peak of 1.5 goes beyond
// full scale.
f64 signal(u32, u64 t) {
  return std::sin(0.3 * static_cast<f64>(t)) * 1.5;
}

using CModGainTest = moduletest::CModuleTest;

TEST_F(CModGainTest, UnitySharesTheInputPhaseNegatesAndMuteWritesNoiseOfItsOwn) {
  // The source feeds both the gain process and a probe, so the probe shows which buffer the source
  // delivered and the one after the process can be compared with it.
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0, signal), "src");
  CAudioProcessBase* p = t_.driver.adopt(make("audio:modGain", kGain));
  auto* before = t_.driver.add(new moduletest::CBufferProbe, "before");
  auto* after = t_.driver.add(new moduletest::CBufferProbe, "after");
  auto* out = t_.driver.add(new graphtest::CTestCapture, "capture");
  src->addOutputLink(p, 0, 0);
  src->addOutputLink(before, 0, 0);
  p->addOutputLink(after, 0, 0);
  p->addOutputLink(out, 0, 0);
  t_.driver.runBlock(16);
  // This compares buffer identity, not sample values: at unity the output is the source's own
  // buffer.
  EXPECT_EQ(after->buffers.back(), before->buffers.back()) << "shared, not copied";
  EXPECT_FALSE(module<CModGainModule>(p).isActive());

  set("phase-invert", 1.0);
  t_.driver.runBlock(16);
  EXPECT_EQ(module<CModGainModule>(p).getGain(), -1.0);
  // Once the gain is not 1 the output needs a buffer of its own, because the source's buffer also
  // has the probe as a reader and must keep its samples.
  EXPECT_NE(after->buffers.back(), before->buffers.back());
  for (u64 t = 16; t < 32; ++t)
    EXPECT_EQ(out->samples(0)[t], -signal(0, t));

  set("gain", 0.5);
  t_.driver.runBlock(16);
  // Phase inversion is still on from the step before, so the two settings combine to a factor of
  // -0.5.
  for (u64 t = 32; t < 48; ++t)
    EXPECT_EQ(out->samples(0)[t], -0.5 * signal(0, t));

  set("mute", 1.0);
  t_.driver.runBlock(16);
  // Mute does not write zeros: each sample must be non-zero yet below 2.4e-13 in magnitude.
  for (u64 t = 48; t < 64; ++t) {
    EXPECT_LT(std::fabs(out->samples(0)[t]), 2.4e-13);
    EXPECT_NE(out->samples(0)[t], 0.0);
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModGainTest, TwoMutedModulesMakeDifferentNoise) {
  CAudioProcessBase* p = make("audio:modGain", {{1, "mute", 1.0}});
  // Both channels receive identical input, so different outputs can only come from each module's
  // own noise.
  graphtest::CTestCapture* out = run(p, 2, 44100.0, signal);
  t_.driver.runBlock(32);
  EXPECT_NE(out->samples(0), out->samples(1));
  EXPECT_TRUE(module<CModGainModule>(p).isMuted());
}

TEST_F(CModGainTest, MultiplierFormsAndAMissingSecondInput) {
  struct Case {
    const char* name;
    Attrs attrs;
    f64 b;
    f64 (*expected)(f64 a, f64 b);
  };
  // Inversion takes precedence over division: with both set and b = 0.25 the result is a x 0.75,
  // not a quotient. The last two cases check the ends of the complement, b = 1 for silence and b =
  // 0 for the input itself.
  const Case cases[] = {
      {"product", {}, 0.25, [](f64 a, f64 b) { return a * b; }},
      {"quotient", {{"is-division", "true"}}, 0.25, [](f64 a, f64 b) { return a / b; }},
      {"complement", {{"is-inverted", "true"}, {"is-division", "true"}}, 0.25, [](f64 a, f64 b) { return a * (1 - b); }},
      {"complement-one", {{"is-inverted", "true"}}, 1.0, [](f64, f64) { return 0.0; }},
      {"complement-zero", {{"is-inverted", "true"}}, 0.0, [](f64 a, f64) { return a; }},
  };
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0, signal), "src");
  std::vector<graphtest::CTestProducer*> keys;
  std::vector<CAudioProcessBase*> made;
  std::vector<graphtest::CTestCapture*> outs;
  for (const Case& c : cases) {
    const f64 b = c.b;
    keys.push_back(t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0, [b](u32, u64) { return b; }),
                                 "key"));
    made.push_back(t_.driver.adopt(make("audio:modMult", {}, c.attrs, c.name)));
    outs.push_back(t_.driver.add(new graphtest::CTestCapture, "capture"));
    src->addOutputLink(made.back(), 0, 0);
    // Port 0 carries the signal and port 1 the second operand.
    keys.back()->addOutputLink(made.back(), 1, 0);
    made.back()->addOutputLink(outs.back(), 0, 0);
  }
  t_.driver.runBlock(8);
  for (std::size_t k = 0; k < made.size(); ++k) {
    for (u64 t = 0; t < 8; ++t)
      EXPECT_EQ(outs[k]->samples(0)[t], cases[k].expected(signal(0, t), cases[k].b)) << cases[k].name << " " << t;
    // The second input is unlinked only after the first block is checked, so the next block shows
    // a running process losing it. Each form, the quotient included, must then return its first
    // input unchanged.
    keys[k]->removeOutputLink(made[k], 1, 0);
  }
  t_.driver.runBlock(8);
  for (std::size_t k = 0; k < made.size(); ++k)
    for (u64 t = 8; t < 16; ++t)
      EXPECT_EQ(outs[k]->samples(0)[t], signal(0, t)) << cases[k].name << " without a second input";
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// Two channels of one process run together where they can; each must come
// out exactly as the process gives it on that channel alone: every form of
// the multiplier, scaling, and the gain computer's variants.
TEST_F(CModGainTest, ChannelsOfOneProcessMatchEachChannelAlone) {
  const std::vector<CSlotDecl> kComp = {{0, "threshold", -6.0}, {1, "ratio", 0.25},    {2, "knee", 4.0},
                                        {3, "inverse", 0.0},    {4, "downward", 0.0}, {5, "threshold-shift", 0.0}};
  struct Case {
    const char* name;
    const char* tag;
    std::vector<CSlotDecl> slots;
    Attrs attrs;
    bool keyed; // a second input on port 1
  };
  const auto comp = [&](f64 inverse, f64 downward) {
    // Works on a copy, so kComp keeps its defaults. Slots 3 and 4 sit at the vector positions of
    // the same number.
    std::vector<CSlotDecl> slots = kComp;
    slots[3].value = inverse;
    slots[4].value = downward;
    return slots;
  };
  const Case cases[] = {
      {"scaled", "audio:modGain", {{0, "gain", 0.5}, {1, "mute", 0.0}, {2, "phase-invert", 1.0}}, {}, false},
      {"product", "audio:modMult", {}, {}, true},
      {"quotient", "audio:modMult", {}, {{"is-division", "true"}}, true},
      {"complement", "audio:modMult", {}, {{"is-inverted", "true"}}, true},
      {"upward", "audio:modAlphaComp", comp(0.0, 0.0), {}, false},
      {"upward-inverse", "audio:modAlphaComp", comp(1.0, 0.0), {}, false},
      {"downward", "audio:modAlphaComp", comp(0.0, 1.0), {}, false},
      {"downward-inverse", "audio:modAlphaComp", comp(1.0, 1.0), {}, false},
  };
  // The level stays between 0.05 and 0.95, and the factor c + 1 gives the second channel twice the
  // frequency of the first.
  const auto level = [](u32 c, u64 t) { return 0.5 + 0.45 * std::sin(0.01 * static_cast<f64>(t) * (c + 1.0)); };
  // Channel 0 stays within 0.20 to 0.30 and channel 1 within 0.30 to 0.40. The key is therefore
  // never zero and the quotient stays finite.
  const auto key = [](u32 c, u64 t) { return 0.25 + 0.1 * c + 0.05 * std::cos(0.02 * static_cast<f64>(t)); };
  const auto layout = [](u32 channels) {
    std::vector<CAudioLayoutEntry> entries;
    for (u32 k = 0; k < channels; ++k)
      entries.push_back({k, 0, 0});
    return entries;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process on both channels, then on channel 0 alone and on 1 alone.
    graphtest::CTestCapture* outs[3];
    for (u32 r = 0; r < 3; ++r) {
      const u32 channels = r == 0 ? 2 : 1;
      // Run 0 carries channels 0 and 1, run 1 only channel 0, and run 2 only channel 1. Adding
      // first to the local channel number lets a single-channel run produce the signal of the
      // channel it stands for.
      const u32 first = r == 2 ? 1 : 0;
      const std::string name = std::string(c.name) + std::to_string(r);
      auto* src = t_.driver.add(new graphtest::CTestProducer(layout(channels), 48000.0,
                                                             [=](u32 k, u64 t) { return level(first + k, t); }),
                                (name + "src").c_str());
      // The key's producer runs before the process, as in a block of the graph.
      graphtest::CTestProducer* keySource = nullptr;
      if (c.keyed)
        keySource = t_.driver.add(new graphtest::CTestProducer(layout(channels), 48000.0,
                                                               [=](u32 k, u64 t) { return key(first + k, t); }),
                                  (name + "key").c_str());
      CAudioProcessBase* p = t_.driver.adopt(make(c.tag, c.slots, c.attrs, name.c_str()));
      src->addOutputLink(p, 0, 0);
      if (keySource != nullptr)
        keySource->addOutputLink(p, 1, 0);
      outs[r] = t_.driver.add(new graphtest::CTestCapture, (name + "out").c_str());
      p->addOutputLink(outs[r], 0, 0);
    }
    t_.driver.runBlocks(64, 4);
    // An odd block size after the 64s also exercises the samples left over when a loop handles
    // several at a time.
    t_.driver.runBlocks(29, 3);
    // A single-channel run stores its result as channel 0, so channel k of the pair is compared
    // with channel 0 of run 1 + k.
    for (u32 k = 0; k < 2; ++k)
      EXPECT_EQ(outs[0]->samples(k), outs[1 + k]->samples(0)) << "channel " << k;
    // Without a difference between the channels, a mix-up of the two would go unnoticed above.
    EXPECT_NE(outs[0]->samples(0), outs[0]->samples(1));
  }
}

TEST_F(CModGainTest, ClipperLimitsToItsLevelTimesTheGain) {
  f64 in = 0.0;
  // The producer reads in by reference, so assigning it between blocks changes the input of all
  // four clippers at once.
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0, [&](u32, u64) { return in; }), "src");
  const auto clipper = [&](const char* name, const Attrs& attrs, f64 gain) {
    CAudioProcessBase* p = t_.driver.adopt(make("audio:modClip", {{0, "gain", gain}}, attrs, name));
    auto* out = t_.driver.add(new graphtest::CTestCapture, "capture");
    src->addOutputLink(p, 0, 0);
    p->addOutputLink(out, 0, 0);
    return out;
  };
  graphtest::CTestCapture* declared = clipper("declared", {{"clip-level", "0.98"}}, 1.0);
  graphtest::CTestCapture* missing = clipper("missing", {}, 1.0);
  // Level 0.005 with gain 2 limits at 0.02, not 0.01, so the level is raised to 0.01 before the
  // gain applies. A missing clip-level gives the same 0.01.
  graphtest::CTestCapture* tiny = clipper("tiny", {{"clip-level", "0.005"}}, 2.0);
  // Six decibels as a factor, 10^(6/20).
  const f64 sixDb = 1.9952623149688795;
  graphtest::CTestCapture* raised = clipper("raised", {{"clip-level", "0.98"}}, sixDb);
  struct Case {
    f64 in, declared, missing, tiny, raised;
  };
  // The gain raises the limit but does not amplify: the raised clipper's limit is about 1.955, so
  // 1.2 passes unchanged and 3.0 is cut. A NaN input comes out as the positive limit instead of
  // spreading.
  const Case cases[] = {
      {1.2, 0.98, 0.01, 0.02, 1.2},
      {-1.2, -0.98, -0.01, -0.02, -1.2},
      {0.5, 0.5, 0.01, 0.02, 0.5},
      {3.0, 0.98, 0.01, 0.02, 0.98 * sixDb},
      {std::nan(""), 0.98, 0.01, 0.02, 0.98 * sixDb},
  };
  for (const Case& c : cases) {
    in = c.in;
    t_.driver.runBlock(2);
    EXPECT_EQ(declared->samples(0).back(), c.declared) << c.in;
    EXPECT_EQ(missing->samples(0).back(), c.missing) << c.in;
    EXPECT_EQ(tiny->samples(0).back(), c.tiny) << c.in;
    EXPECT_NEAR(raised->samples(0).back(), c.raised, 1e-12) << c.in;
  }
  EXPECT_NEAR(0.98 * sixDb, 1.955, 1e-3);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel

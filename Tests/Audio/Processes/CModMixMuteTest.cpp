// The dry mix and the band mute/solo modules.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModMix.h"
#include "Audio/Processes/CModMute.h"
#include "CModTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kel::modtest {
namespace {

// Both signals depend on channel and sample, so a swapped port, a swapped channel or a shift by
// one sample changes the expected number: wet(1, 15) is 20 + 3.75 = 23.75.
f64 wet(u32 code, u64 t) { return 10.0 * (code + 1) + 0.25 * static_cast<f64>(t); }
f64 dry(u32 code, u64 t) { return -3.0 * (code + 1) + std::sin(0.1 * static_cast<f64>(t)); }

TEST(CModMixKernelTest, KernelMatchesItsFormulaAtEveryLength) {
  // Length 0 must write nothing, and 1, 3 and 33 are not multiples of a power-of-two step, so a
  // remainder left over from a wider loop would show.
  for (u32 n : {0u, 1u, 3u, 8u, 33u}) {
    // out is one longer than the inputs, and its last element holds 9.0 as a guard that a write
    // past n would change.
    std::vector<f64> a(n), b(n), out(n + 1, 9.0);
    for (u32 i = 0; i < n; ++i) {
      a[i] = wet(0, i);
      b[i] = dry(1, i);
    }
    mixBuffers(a.data(), b.data(), 0.3, out.data(), n);
    // The comparison is exact, so the kernel has to keep this form of the formula; a * (1 - w) + b
    // * w can round differently in the last bits.
    for (u32 i = 0; i < n; ++i)
      ASSERT_EQ(out[i], (b[i] - a[i]) * 0.3 + a[i]);
    EXPECT_EQ(out[n], 9.0);
  }
}

class CModMixTest : public CModuleTest {
protected:
  // "plugin.mix" on two channels, port 1 linked when withDry; its buffers
  // come from pool_.
  CModMix* build(bool withDry, const Attrs& attrs = {}) {
    // The first number of an entry is the channel code that wet and dry receive, so the two
    // channels carry different samples.
    const std::vector<CAudioLayoutEntry> layout = {{0, 0, 0}, {1, 0, 0}};
    auto* a = t_.driver.add(new CTestProducer(layout, 44100.0, wet), "wet");
    auto* b = t_.driver.add(new CTestProducer(layout, 44100.0, dry), "dry");
    auto* mix = make(declare("audio:modMix", "mix", {{"mix", 0, "0"}}, attrs), "plugin.mix", 0, &pool_);
    capture_ = t_.driver.add(new CTestCapture, "capture");
    a->addOutputLink(mix, 0, 0);
    // Without the link the dry producer still exists, but port 1 of the mix has no input.
    if (withDry)
      b->addOutputLink(mix, 1, 0);
    mix->addOutputLink(capture_, 0, 0);
    return dynamic_cast<CModMix*>(mix);
  }

  CAudioBufferPool pool_;
  CTestCapture* capture_ = nullptr;
};

TEST_F(CModMixTest, MixPositionsGiveTheRaisedCosineWeightAndEndsPassByReference) {
  CModMix* mix = build(true);
  struct Case {
    f64 m;
    f64 w;
    bool copies;
  };
  // The weight is 0.5 - 0.5 * cos(pi * m). The two ends come before the real mixes: once a mixed
  // block has left buffers in the pool, a needless copy could reuse one and the count below would
  // not move.
  for (const Case c : {Case{0.0, 0.0, false}, Case{1.0, 1.0, false}, Case{0.5, 0.5, true},
                       Case{0.25, 0.5 - 0.5 * std::cos(std::numbers::pi / 4), true}}) {
    SCOPED_TRACE(c.m);
    set("plugin.mix.mix", {c.m});
    const u32 before = pool_.getBufferCount();
    t_.driver.runBlock(16);
    const auto* module = static_cast<const CModMixModule*>(mix->getEntry(0).module);
    EXPECT_NEAR(module->getWeight(), c.w, 1e-15);
    // The capture keeps the samples of earlier blocks, so its last index is also the producer's
    // time: 15 after the first case, 31 after the second.
    const u64 t = capture_->samples(1).size() - 1;
    const f64 a = wet(1, t);
    const f64 b = dry(1, t);
    // A real mix is computed with the module's own weight, because c.w may differ from it by up to
    // 1e-15 and the next check is exact. Entry 0 supplies the weight while channel 1 is compared,
    // so both channels must use the same one.
    const f64 want = c.w == 0.0 ? a : c.w == 1.0 ? b : (b - a) * module->getWeight() + a;
    EXPECT_EQ(capture_->samples(1).back(), want);
    if (!c.copies) {
      EXPECT_EQ(pool_.getBufferCount(), before) << "handed on by reference";
    }
  }
  // Pins the formula to a number worked out by hand: cos(pi / 4) is 0.7071, so a quarter mix has
  // the weight 0.5 - 0.3536 = 0.1464 and not 0.25.
  EXPECT_NEAR(0.5 - 0.5 * std::cos(std::numbers::pi / 4), 0.1464, 1e-4);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// The mix stands at 1.0, which would select port 1 alone; with nothing linked there, port 0 must
// pass instead of silence.
TEST_F(CModMixTest, WithoutASecondInputTheFirstPasses) {
  CModMix* mix = build(false);
  set("plugin.mix.mix", {1.0});
  t_.driver.runBlocks(16, 2);
  // Two blocks of 16 end at sample 31, so the value is 10 + 7.75 = 17.75.
  EXPECT_EQ(capture_->samples(0).back(), wet(0, 31));
  EXPECT_EQ(pool_.getBufferCount(), 0u);
  EXPECT_TRUE(mix->isHandingInputsOn());
}

// At rest on port 0 a block hands the inputs on without running the
// modules; every move of the mix must be heard from the very next block, and
// the rest must come back when it returns to port 0.
TEST_F(CModMixTest, AMixAtRestFollowsEveryChangeFromTheNextBlock) {
  CModMix* mix = build(true);
  struct Case {
    const char* step;
    f64 m;
    bool atRest;
  };
  // Rest means port 0 alone: a mix of 1.0 also needs no arithmetic but does not count. At 1e-11
  // the cosine rounds to exactly 1 in an f64, so the weight is 0 and the mix rests although the
  // parameter is not 0.
  const Case cases[] = {
      {"at rest", 0.0, true},          {"half way", 0.5, false}, {"back to port 0", 0.0, true},
      {"all port 1", 1.0, false},      {"back again", 0.0, true}, {"a hair off port 0", 1e-11, true},
      {"a quarter", 0.25, false},      {"at rest again", 0.0, true},
  };
  u64 at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    set("plugin.mix.mix", {c.m});
    t_.driver.runBlock(16);
    at += 16;
    EXPECT_EQ(mix->isHandingInputsOn(), c.atRest);
    const f64 w = 0.5 - 0.5 * std::cos(std::numbers::pi * c.m);
    for (u32 ch = 0; ch < 2; ++ch) {
      // This is the first sample of the block just run, where a change that came one block late,
      // or was faded in, would show.
      const u64 t = at - 16;
      const f64 a = wet(ch, t);
      const f64 b = dry(ch, t);
      const f64 want = c.atRest ? a : c.m == 1.0 ? b : (b - a) * w + a;
      EXPECT_EQ(capture_->samples(static_cast<i32>(ch))[t], want) << ch;
    }
    EXPECT_EQ(t_.driver.heldBuffers(), 0u);
  }
}

// A smooth move crossfades through the terminal's swap: never at rest while
// it runs, at rest again, giving exactly port 0, once a return to it ends.
TEST_F(CModMixTest, AMixIsNotAtRestWhileACrossfadeRuns) {
  // 0.001 s at 44100 Hz is 44.1, so the fade takes 44 samples, almost three blocks of 16.
  CModMix* mix = build(true, {{"is-smooth-update", "true"}, {"xfade-length", "0.001"}});
  t_.driver.runBlock(16);
  EXPECT_TRUE(mix->isHandingInputsOn());
  for (const f64 m : {0.5, 0.0}) {
    SCOPED_TRACE(m);
    set("plugin.mix.mix", {m});
    // 16 of the 44 samples are done after this block, so the fade is still running in both passes,
    // also on the way back to 0.0.
    t_.driver.runBlock(16);
    EXPECT_FALSE(mix->isHandingInputsOn()) << "fading";
    t_.driver.runBlocks(16, 4); // 44 samples of fade
    // 80 samples have passed since the change, so the fade is over; only the pass that ended at
    // 0.0 may rest.
    EXPECT_EQ(mix->isHandingInputsOn(), m == 0.0);
  }
  const u64 t = capture_->samples(1).size() - 1;
  EXPECT_EQ(capture_->samples(1).back(), wet(1, t));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

class CModMuteTest : public CModuleTest {
protected:
  // Three bands (elements 0, 1, 2) of one mute declaration on one channel,
  // sharing the parameters "plugin.mute.*"; their buffers come from pool_.
  void build() {
    auto* src = t_.driver.add(new CTestProducer({{0, 0, 0}}, 44100.0, wet), "src");
    auto* decl = declare("audio:modMute", "mute", {{"mute", 0, "0"}, {"solo", 1, "0"}, {"solo-count", 2, "1", "1e12"}});
    for (i32 band = 0; band < 3; ++band) {
      // The bands share declaration and name and differ in the element index, which picks their
      // value out of the lists set for mute and solo.
      CAudioProcessBase* p = make(decl, "plugin.mute", band, &pool_);
      captures_[band] = t_.driver.add(new CTestCapture, "capture");
      src->addOutputLink(p, 0, 0);
      p->addOutputLink(captures_[band], 0, 0);
    }
  }
  // Per band: muted (tiny noise) in the last block, else the input.
  std::vector<bool> muted() {
    std::vector<bool> out;
    for (CTestCapture* capture : captures_) {
      const std::vector<f64>& all = capture->samples(0);
      // Needs at least one block of 16 run before the call, otherwise the range would start ahead
      // of the first sample.
      const std::vector<f64> last(all.end() - 16, all.end());
      const bool noise = isTinyNoise(last);
      // A band that is neither noise nor the exact input, for example one at reduced level, fails
      // here and is not reported as unmuted.
      EXPECT_TRUE(noise || last.back() == wet(0, all.size() - 1));
      out.push_back(noise);
    }
    return out;
  }

  CAudioBufferPool pool_;
  CTestCapture* captures_[3] = {};
};

TEST_F(CModMuteTest, MuteAndSoloSilenceTheRightBands) {
  build();
  t_.driver.runBlock(16);
  EXPECT_EQ(muted(), (std::vector<bool>{false, false, false}));
  // Has to be checked before the first band is muted, while no band has had noise to write into a
  // buffer of its own.
  EXPECT_EQ(pool_.getBufferCount(), 0u) << "passed by reference";
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  struct Case {
    std::vector<f64> mute, solo;
    f64 count;
    std::vector<bool> muted;
  };
  // solo-count says how many leading elements of the solo list are looked at. With solo on element
  // 2, a count of 3 mutes bands 0 and 1, while a count of 2 does not see it and mutes none. 1e12
  // acts like the full list, and NaN counts no element. A mute works without any solo.
  const Case cases[] = {
      {{0, 1, 0}, {0, 0, 0}, 3, {false, true, false}},
      {{0, 0, 0}, {0, 0, 1}, 3, {true, true, false}},
      {{0, 0, 0}, {0, 0, 1}, 2, {false, false, false}},
      {{0, 0, 0}, {1, 0, 1}, 3, {false, true, false}},
      {{0, 0, 0}, {0, 0, 1}, 1e12, {true, true, false}},
      {{0, 0, 0}, {0, 0, 1}, nan, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    set("plugin.mute.mute", c.mute);
    set("plugin.mute.solo", c.solo);
    set("plugin.mute.solo-count", {c.count});
    t_.driver.runBlock(16);
    EXPECT_EQ(muted(), c.muted);
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModMuteTest, MutedBandsMakeNoiseSequencesOfTheirOwn) {
  build();
  set("plugin.mute.mute", {1, 1, 0});
  t_.driver.runBlocks(16, 2);
  EXPECT_EQ(muted(), (std::vector<bool>{true, true, false}));
  // Both bands get the same input and settings, so their captures can differ only through the
  // noise itself.
  EXPECT_NE(captures_[0]->samples(0), captures_[1]->samples(0));
}

} // namespace
} // namespace kel::modtest

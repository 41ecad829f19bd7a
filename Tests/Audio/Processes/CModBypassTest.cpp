// The bypass module: the choice between its two inputs, group solo, noise
// where a channel has nothing to pass, and the crossfade of a switch.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModBypass.h"
#include "CModTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kel::modtest {
namespace {

// Each sample encodes its channel and time, and the two inputs differ only in sign. Channel 1 at t
// = 31 gives 231 on input 0 and -231 on input 1, so one value tells which input, channel and
// sample came out.
f64 processed(u32 code, u64 t) { return 100.0 * (code + 1) + static_cast<f64>(t); }
f64 unprocessed(u32 code, u64 t) { return -100.0 * (code + 1) - static_cast<f64>(t); }

class CModBypassTest : public CModuleTest {
protected:
  // "plugin.bypass" on channels 0, 1, 2 in groups 0, 1, 2; port 1 linked
  // when withAlternative. Its buffers come from pool_.
  void build(bool withAlternative, const Attrs& attrs = {}) {
    // An entry is channel code, group and latency. With one channel per group, a parameter set on
    // group g reaches channel g alone.
    const std::vector<CAudioLayoutEntry> layout = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    main_ = t_.driver.add(new CTestProducer(layout, 44100.0, processed), "main");
    auto* alt = t_.driver.add(new CTestProducer(layout, 44100.0, unprocessed), "alt");
    bypass_ = make(declare("audio:modBypass", "bypass", {{"enable", 0, "0"}, {"group-solo", 1, "0"}}, attrs),
                   "plugin.bypass", 0, &pool_);
    capture_ = t_.driver.add(new CTestCapture, "capture");
    main_->addOutputLink(bypass_, 0, 0);
    // Without this link "alt" still runs, but port 1 of the bypass has nothing to pass.
    if (withAlternative)
      alt->addOutputLink(bypass_, 1, 0);
    bypass_->addOutputLink(capture_, 0, 0);
  }
  // The last block's samples of channel ch.
  std::vector<f64> last(i32 ch, u32 n) {
    // At least n samples must have been captured, or the range would begin before the vector.
    const std::vector<f64>& all = capture_->samples(ch);
    return std::vector<f64>(all.end() - n, all.end());
  }

  // The bypass gets this pool for itself, so the buffer count shows whether the bypass has taken
  // any.
  CAudioBufferPool pool_;
  CTestProducer* main_ = nullptr;
  CAudioProcessBase* bypass_ = nullptr;
  CTestCapture* capture_ = nullptr;
};

enum class COut { kInput0, kInput1, kNoise };

struct CBypassCase {
  const char* name;
  bool alternative;
  f64 enable;
  // The index is the group. Groups past the end keep the declared 0, and an empty inner list sets
  // a value without elements.
  std::vector<std::vector<f64>> soloGroups; // group-solo values per group
  COut outputs[3];
};

class CModBypassCaseTest : public CModBypassTest, public testing::WithParamInterface<CBypassCase> {};

TEST_P(CModBypassCaseTest, ChannelsChooseTheirInputOrNoise) {
  const CBypassCase& c = GetParam();
  build(c.alternative);
  for (i32 g = 0; g < 3; ++g)
    set("plugin.bypass.enable", {c.enable}, g);
  for (u32 g = 0; g < c.soloGroups.size(); ++g)
    set("plugin.bypass.group-solo", c.soloGroups[g], static_cast<i32>(g));
  // Two blocks of 16 cover times 0 to 31, which is why the last sample is compared at t = 31.
  t_.driver.runBlocks(16, 2);
  // Set when a channel is expected to make noise, then compared with whether the pool has handed
  // out buffers.
  bool made = false;
  for (u32 ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(ch);
    const std::vector<f64> got = last(static_cast<i32>(ch), 16);
    switch (c.outputs[ch]) {
    case COut::kInput0:
      EXPECT_EQ(got.back(), processed(ch, 31));
      break;
    case COut::kInput1:
      EXPECT_EQ(got.back(), unprocessed(ch, 31));
      break;
    case COut::kNoise:
      EXPECT_TRUE(isTinyNoise(got));
      made = true;
      break;
    }
  }
  // Inputs are handed on, never copied: only noise takes buffers.
  EXPECT_EQ(pool_.getBufferCount() > 0, made);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

using O = COut;
// A solo silences the other groups but does not choose the input: in "solo_while_on" only group 2
// is soloed, so channel 2 still follows enable to input 1 while channels 0 and 1 make noise. Lists
// without elements count as no solo.
INSTANTIATE_TEST_SUITE_P(
    Cases, CModBypassCaseTest,
    testing::Values(CBypassCase{"off", true, 0, {}, {O::kInput0, O::kInput0, O::kInput0}},
                    CBypassCase{"on", true, 1, {}, {O::kInput1, O::kInput1, O::kInput1}},
                    CBypassCase{"on_without_port_1", false, 1, {}, {O::kNoise, O::kNoise, O::kNoise}},
                    CBypassCase{"solo_group_1", true, 0, {{0}, {1}}, {O::kNoise, O::kInput0, O::kNoise}},
                    CBypassCase{"solo_groups_1_2", true, 0, {{0}, {1}, {1}}, {O::kNoise, O::kInput0, O::kInput0}},
                    CBypassCase{"solo_while_on", true, 1, {{0}, {0}, {1}}, {O::kNoise, O::kNoise, O::kInput1}},
                    CBypassCase{"solo_without_elements", true, 0, {{}, {}, {}}, {O::kInput0, O::kInput0, O::kInput0}}),
    [](const testing::TestParamInfo<CBypassCase>& c) { return std::string(c.param.name); });

TEST_F(CModBypassTest, SoloedOutChannelsMakeNoiseSequencesOfTheirOwn) {
  build(true);
  set("plugin.bypass.group-solo", {1}, 1);
  t_.driver.runBlocks(16, 2);
  EXPECT_TRUE(isTinyNoise(capture_->samples(0)));
  EXPECT_TRUE(isTinyNoise(capture_->samples(2)));
  // Compares all 32 samples of both channels; they would be equal if the channels drew on one
  // common sequence.
  EXPECT_NE(capture_->samples(0), capture_->samples(2));
}

// At rest on input 0 a block hands the inputs on without running the
// modules; every change (the switch, a solo, a channel more) must reach the
// very next block, and the rest must come back when it passes input 0 again.
TEST_F(CModBypassTest, ABypassAtRestFollowsEveryChangeFromTheNextBlock) {
  build(true);
  // The cast is unchecked and relies on the bypass being a terminal process; it gives access to
  // the at-rest state.
  const auto* terminal = static_cast<const CAudioProcessTerminalBase*>(bypass_);
  // Stream time after the last block. A block run outside expectBlock must advance it too, or
  // later expected values would be 16 samples off.
  u64 at = 0;
  auto expectBlock = [&](const char* step, COut out, bool atRest, u32 channels = 3) {
    SCOPED_TRACE(step);
    t_.driver.runBlocks(16, 1);
    at += 16;
    EXPECT_EQ(terminal->isHandingInputsOn(), atRest);
    for (u32 ch = 0; ch < channels; ++ch) {
      // The first sample of the block is checked, at time at - 16, because a change that came in
      // even one sample late would show there.
      const std::vector<f64> got = last(static_cast<i32>(ch), 16);
      if (out == COut::kNoise)
        EXPECT_TRUE(isTinyNoise(got)) << ch;
      else
        EXPECT_EQ(got.front(), (out == COut::kInput0 ? processed : unprocessed)(ch, at - 16)) << ch;
    }
    EXPECT_EQ(t_.driver.heldBuffers(), 0u);
  };
  expectBlock("at rest", COut::kInput0, true);
  for (i32 g = 0; g < 3; ++g)
    set("plugin.bypass.enable", {1}, g);
  expectBlock("switched to input 1", COut::kInput1, false);
  for (i32 g = 0; g < 3; ++g)
    set("plugin.bypass.enable", {0}, g);
  expectBlock("switched back", COut::kInput0, true);
  set("plugin.bypass.group-solo", {1}, 0);
  set("plugin.bypass.group-solo", {1}, 1);
  set("plugin.bypass.group-solo", {1}, 2);
  // With every group soloed no channel is soloed out, so all pass input 0 and the bypass can rest
  // although solos are set.
  expectBlock("every group soloed", COut::kInput0, true);
  set("plugin.bypass.group-solo", {0}, 1);
  set("plugin.bypass.group-solo", {0}, 2);
  // Now only group 0 is soloed and the channels differ. expectBlock takes one outcome for all
  // channels, so this block is checked by hand.
  t_.driver.runBlocks(16, 1);
  at += 16;
  EXPECT_FALSE(terminal->isHandingInputsOn());
  EXPECT_TRUE(isTinyNoise(last(1, 16)));
  EXPECT_EQ(last(0, 16).front(), processed(0, at - 16));
  set("plugin.bypass.group-solo", {0}, 0);
  expectBlock("no solo", COut::kInput0, true);
  // The new channel has code 3 but shares group 0, so it needs no parameter values of its own.
  main_->changeLayout({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 0}}, 44100.0);
  expectBlock("a channel more", COut::kInput0, true, 4);
}

TEST_F(CModBypassTest, TheGlobalBypassCrossfadesBothWays) {
  build(true, {{"is-smooth-update", "true"}, {"xfade-length", "0.015"}});
  // These 128 samples on input 0 let the first fade begin at a known block start.
  t_.driver.runBlocks(64, 2);
  // 0.015 * 44100 = 661.5, rounded up.
  const i32 n = 662; // 15 ms at 44.1 kHz
  // Checks a finished fade against a raised cosine. At j = 0 the weights are 1 and 0; at j = 331
  // both are 0.5, and since the inputs are opposite in sign the output is about 0. Sample start +
  // n must equal the target input exactly, as the fade is over there.
  auto expectFade = [&](std::size_t start, bool toAlternative) {
    const std::vector<f64>& out = capture_->samples(0);
    for (i32 j = 0; j < n; ++j) {
      const u64 t = start + static_cast<u64>(j);
      // The weights come from a recurrence: a few 1e-12 off the cosine.
      const f64 c = 0.5 * std::cos(j * std::numbers::pi / n);
      const f64 from = toAlternative ? processed(0, t) : unprocessed(0, t);
      const f64 to = toAlternative ? unprocessed(0, t) : processed(0, t);
      ASSERT_NEAR(out[t], (0.5 + c) * from + (0.5 - c) * to, 1e-11 * std::fabs(from)) << j;
    }
    EXPECT_EQ(out[start + n], toAlternative ? unprocessed(0, start + n) : processed(0, start + n));
  };
  set("plugin.bypass.enable", {1});
  // 14 blocks of 64 are 896 samples, more than the 662 of the fade, so the switch back starts from
  // a settled input 1.
  t_.driver.runBlocks(64, 14);
  expectFade(128, true);
  set("plugin.bypass.enable", {0});
  t_.driver.runBlocks(64, 14);
  // The second fade begins at sample 128 + 896 = 1024.
  expectFade(128 + 14 * 64, false);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel::modtest

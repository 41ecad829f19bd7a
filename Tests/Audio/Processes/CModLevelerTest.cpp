// The Leveler: linked and unlinked channels in amplitude and power, the
// groups of four of its reductions, and the layout it publishes when linking
// reaches or leaves 100 %.

#include "Audio/Processes/CModLeveler.h"
#include "CModuleTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kel {
namespace {

using moduletest::CSlotDecl;

// The band compressor's Leveler.
const std::vector<CSlotDecl> kLevelerDeclared = {
    {0, "mode", 0.0}, {1, "mix", 0.0}, {2, "linking", 0.85}, {3, "avg-mode", 0.0}, {4, "out-mode", 0.0}};

// Each level is above zero, so squaring and taking roots loses no sign. Channel 0 moves between
// 0.11 and 0.19 and channel 1 between 0.16 and 0.24; the ranges overlap, so the larger one is not
// the same channel at every sample.
f64 level(u32 code, u64 t) {
  return 0.1 + 0.05 * (code + 1) + 0.04 * std::sin(static_cast<f64>(t) * (code + 1));
}

class CModLevelerTest : public moduletest::CModuleTest {
protected:
  graphtest::CTestCapture* start(u32 channels, bool smooth) {
    p_ = make("audio:modLeveler", kLevelerDeclared,
              {{"is-terminal-whole", "true"}, {"is-smooth-update", smooth ? "true" : "false"}, {"xfade-length", "0.015"}});
    return run(p_, channels, 48000.0, level);
  }
  CAudioProcessBase* p_ = nullptr;
  // Samples run so far in the linking test. The signal goes on from block to block, so a case's
  // expected values must be taken from this time on, not from 0.
  u64 time_ = 0;
};

TEST_F(CModLevelerTest, LinksChannelsByTheirModes) {
  struct Case {
    const char* name;
    f64 mode, mix, linking, avg, out;
    u32 outputs;
    // Output of channel c from the two levels.
    std::function<f64(f64 x0, f64 x1, u32 c)> expected;
  };
  // Fully linked cases expect one output, all others two. At sample 0 the levels are 0.15 and 0.2,
  // so "half mix, linked" goes halfway from the maximum 0.2 to the mean 0.175 and gives 0.1875.
  // "unlinked squared" sets a mix of 0.3 that must not show, since nothing is linked.
  const Case cases[] = {
      {"max, linked", 0, 0, 1, 0, 0, 1, [](f64 a, f64 b, u32) { return std::max(a, b); }},
      {"min, linked", 1, 0, 1, 0, 0, 1, [](f64 a, f64 b, u32) { return std::min(a, b); }},
      {"85 %", 0, 0, 0.85, 0, 0, 2,
       [](f64 a, f64 b, u32 c) {
         const f64 x = c == 0 ? a : b;
         // At sample 0 channel 0 rises to 0.15 + 0.85 * 0.05 = 0.1925, while channel 1 is the
         // maximum itself and stays at 0.2.
         return x + 0.85 * (std::max(a, b) - x);
       }},
      {"min 85 %", 1, 0, 0.85, 0, 0, 2,
       [](f64 a, f64 b, u32 c) {
         const f64 x = c == 0 ? a : b;
         // Here the larger channel moves: at sample 0 channel 1 falls from 0.2 to 0.1575.
         return x + 0.85 * (std::min(a, b) - x);
       }},
      {"85 % squared", 0, 0, 0.85, 0, 1, 2,
       [](f64 a, f64 b, u32 c) {
         const f64 x = c == 0 ? a : b;
         const f64 v = x + 0.85 * (std::max(a, b) - x);
         // The square comes after the linking, which still works on amplitudes.
         return v * v;
       }},
      {"rms mean, linked", 0, 1, 1, 1, 0, 1, [](f64 a, f64 b, u32) { return std::sqrt((a * a + b * b) / 2); }},
      {"rms mean square", 0, 1, 1, 1, 1, 1, [](f64 a, f64 b, u32) { return (a * a + b * b) / 2; }},
      {"half mix, linked", 0, 0.5, 1, 0, 0, 1,
       [](f64 a, f64 b, u32) { return std::max(a, b) + ((a + b) / 2 - std::max(a, b)) * 0.5; }},
      {"average squared, linked", 0, 1, 1, 0, 1, 1, [](f64 a, f64 b, u32) { return (a + b) * (a + b) / 4; }},
      {"rms half", 0, 0, 0.5, 1, 0, 2,
       [](f64 a, f64 b, u32 c) {
         const f64 x = c == 0 ? a : b;
         const f64 e = std::max(a, b);
         // In this averaging mode the linking works on squares: at sample 0 channel 0 goes halfway
         // from 0.0225 to 0.04, and the root of 0.03125 is about 0.1768. Linking the amplitudes
         // would give 0.175.
         return std::sqrt(x * x + (e * e - x * x) * 0.5);
       }},
      {"unlinked squared", 0, 0.3, 0, 1, 1, 2, [](f64 a, f64 b, u32 c) { return c == 0 ? a * a : b * b; }},
  };
  // One process runs through all the cases, so the changes between one and two outputs are
  // exercised as well.
  graphtest::CTestCapture* out = start(2, false);
  for (const Case& c : cases) {
    set("mode", c.mode);
    set("mix", c.mix);
    set("linking", c.linking);
    set("avg-mode", c.avg);
    set("out-mode", c.out);
    const u64 now = time_;
    // Taken before the block and per channel, because channel 1 can have fewer samples than
    // channel 0 after cases with a single output.
    const std::size_t at[2] = {out->samples(0).size(), out->samples(1).size()};
    t_.driver.runBlock(16);
    time_ += 16;
    ASSERT_EQ(out->getMainPort()->getSlotCount(), c.outputs) << c.name;
    for (u32 ch = 0; ch < c.outputs; ++ch)
      for (u64 t = 0; t < 16; ++t)
        ASSERT_NEAR(out->samples(static_cast<i32>(ch))[at[ch] + t],
                    c.expected(level(0, now + t), level(1, now + t), ch), 1e-15)
            << c.name << " channel " << ch << " at " << t;
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// The maximum and the mean of a single value are that value, so the samples must match exactly;
// only the output mode changes them.
TEST_F(CModLevelerTest, OneChannelPassesWhateverMixAndLinkingSay) {
  graphtest::CTestCapture* out = start(1, false);
  set("linking", 1.0);
  set("mix", 0.5);
  t_.driver.runBlock(8);
  for (u64 t = 0; t < 8; ++t)
    EXPECT_EQ(out->samples(0)[t], level(0, t));
  set("out-mode", 1.0);
  t_.driver.runBlock(8);
  for (u64 t = 8; t < 16; ++t)
    EXPECT_EQ(out->samples(0)[t], level(0, t) * level(0, t));
}

TEST_F(CModLevelerTest, FiveChannelsReduceInGroupsOfFour) {
  graphtest::CTestCapture* out = start(5, false);
  set("linking", 1.0);
  set("mix", 1.0);
  t_.driver.runBlock(8);
  set("avg-mode", 1.0);
  set("mix", 0.0);
  t_.driver.runBlock(8);
  for (u64 t = 0; t < 16; ++t) {
    f64 sum = 0.0, peak = 0.0;
    for (u32 c = 0; c < 5; ++c) {
      sum += t < 8 ? level(c, t) : 0.0;
      peak = std::max(peak, level(c, t));
    }
    // The first block checks the amplitude mean. The second checks the maximum taken in power,
    // whose root is the plain peak again.
    EXPECT_NEAR(out->samples(0)[t], t < 8 ? sum / 5 : peak, 1e-15) << t;
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModLevelerTest, OutputCountChangesArePublishedWithTheInputsChannels) {
  graphtest::CTestCapture* out = start(2, true);
  set("linking", 0.5);
  t_.driver.runBlocks(32, 2);
  ASSERT_EQ(out->getMainPort()->getSlotCount(), 2u);
  set("linking", 1.0);
  t_.driver.runBlocks(32, 2);
  ASSERT_EQ(out->getMainPort()->getSlotCount(), 1u);
  EXPECT_EQ(out->getMainPort()->getSlot(0).channel, 0);
  EXPECT_EQ(module<CModLevelerModule>(p_).getCurrentCount(), 1);
  // Two blocks of 32 follow each change, so the last samples lie at times 63, 127 and 191.
  EXPECT_NEAR(out->samples(0).back(), std::max(level(0, 127), level(1, 127)), 1e-15);
  set("linking", 0.5);
  t_.driver.runBlocks(32, 2);
  ASSERT_EQ(out->getMainPort()->getSlotCount(), 2u);
  EXPECT_EQ(out->getMainPort()->getSlot(0).channel, 0);
  EXPECT_EQ(out->getMainPort()->getSlot(1).channel, 1);
  const f64 x = level(1, 191);
  EXPECT_NEAR(out->samples(1).back(), x + 0.5 * (std::max(level(0, 191), x) - x), 1e-15);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST(CModLeveler, ExactValuesOfZeroAndOne) {
  // This is the next double above 1, so a value that rounding pushed just past 1 still counts.
  EXPECT_TRUE(CModLevelerModule::countsAsOne(1.0000000000000002));
  EXPECT_TRUE(CModLevelerModule::countsAsOne(1.0));
  EXPECT_FALSE(CModLevelerModule::countsAsOne(0.9999999));
  EXPECT_TRUE(CModLevelerModule::countsAsZero(0.0));
  // Zero has no tolerance: even a value this small is not taken as zero.
  EXPECT_FALSE(CModLevelerModule::countsAsZero(1e-300));
}

} // namespace
} // namespace kel

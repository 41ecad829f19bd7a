// The IIR filter module: chains built from the generator array, glides on
// setting changes, fresh chains on index changes, pass-through without a
// generator, and block-size independence.

#include "Audio/Processes/CModFilterIIR.h"

#include "Support/CXoverTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel {
namespace {

using graphtest::CGraphTestInstance;
using graphtest::CTestCapture;
using xovertest::CXoverDocumentTest;

class CModFilterIIRTest : public CXoverDocumentTest {
protected:
  static const CModFilterIIRModule& module(CAudioProcessBase* p, i32 entry = 0) {
    return static_cast<const CModFilterIIRModule&>(*static_cast<CModFilterIIR*>(p)->getEntry(entry).module);
  }
};

f64 largestStep(const std::vector<f64>& v, std::size_t from, std::size_t to) {
  f64 step = 0.0;
  for (std::size_t i = from + 1; i < to; ++i)
    step = std::max(step, std::fabs(v[i] - v[i - 1]));
  return step;
}

TEST_F(CModFilterIIRTest, FrequencyChangesGlideInPlaceWithoutClicks) {
  const f64 rate = 48000.0;
  auto* p = make("audio.filter", "plugin.filter");
  CTestCapture* out = capture(p, 1, rate, xovertest::sine(150.0, rate));
  t_.driver.runBlocks(64, 40);
  ASSERT_EQ(module(p).getStageCount(), 2);
  const f64* first = module(p).getStageState(0);
  const CAudioModule* running = static_cast<CModFilterIIR*>(p)->getEntry(0).module;
  const std::vector<f64>& y = out->samples(0);
  // Steady: the 24 dB low-pass at 1 kHz passes 150 Hz at about 0 dB.
  EXPECT_NEAR(xovertest::levelAt(y, 1024, 150.0, rate), 0.0, 0.05);

  // The largest step a unit sine at 150 Hz can make between two samples.
  const f64 inputStep = 2.0 * std::sin(std::numbers::pi * 150.0 / rate);
  // Jumps down to 160 Hz and up again, one inside the other's glide.
  for (const f64 freq : {160.0, 2000.0}) {
    set("plugin.filter.freq", {freq});
    t_.driver.runBlocks(64, 5);
  }
  t_.driver.runBlocks(64, 110);
  EXPECT_LE(largestStep(y, 2560, y.size()), inputStep);
  // The same sections, memory kept, in the same module.
  EXPECT_EQ(static_cast<CModFilterIIR*>(p)->getEntry(0).module, running);
  EXPECT_EQ(module(p).getStageState(0), first);
  EXPECT_NEAR(xovertest::levelAt(y, y.size() - 2048, 150.0, rate), 0.0, 0.05);

  // Above half the sample rate nothing is generated: the sections keep running.
  set("plugin.filter.freq", {30000.0});
  t_.driver.runBlocks(64, 4);
  EXPECT_EQ(module(p).getStageCount(), 2);
  EXPECT_NEAR(xovertest::levelAt(y, y.size() - 200, 150.0, rate), 0.0, 0.05);
  set("plugin.filter.freq", {150.0});
  t_.driver.runBlocks(64, 80);
  EXPECT_NEAR(xovertest::levelAt(y, y.size() - 2048, 150.0, rate), -6.02, 0.05) << "at the corner";
  EXPECT_EQ(t_.driver.heldBuffers(), module(p).getStageCount());
}

TEST_F(CModFilterIIRTest, IndexChangesBuildAFreshChainOrPassThrough) {
  auto* p = make("audio.filter", "plugin.filter");
  CTestCapture* out = capture(p, 1, 44100.0, [](u32, u64) { return 1.0; });
  t_.driver.runBlocks(256, 8);
  const std::vector<f64>& y = out->samples(0);
  EXPECT_NEAR(y.back(), 1.0, 1e-9) << "low-pass passes DC";
  EXPECT_EQ(module(p).getCurrentIndex(), 0);

  struct Case {
    f64 index;
    i32 rounded;
    i32 stages;
    f64 settled;
  };
  // A chain without sections hands its input on without running; one
  // built again after it filters again.
  for (const Case c : {Case{0.5, 1, 2, 0.0}, Case{1.49, 1, 2, 0.0}, Case{-0.5, -1, 0, 1.0}, Case{1.0, 1, 2, 0.0},
                       Case{-0.5, -1, 0, 1.0}, Case{0.0, 0, 2, 1.0}}) {
    SCOPED_TRACE(c.index);
    set("plugin.filter.index", {c.index});
    t_.driver.runBlocks(256, 40);
    EXPECT_EQ(module(p).getCurrentIndex(), c.rounded);
    EXPECT_EQ(module(p).getStageCount(), c.stages);
    EXPECT_EQ(static_cast<CModFilterIIR*>(p)->isHandingInputsOn(), c.stages == 0);
    EXPECT_NEAR(y.back(), c.settled, 1e-6);
  }
}

TEST_F(CModFilterIIRTest, WithoutAKernelGeneratorTheInputPassesThrough) {
  for (const char* path : {"audio.onFir", "audio.noArray"}) {
    SCOPED_TRACE(path);
    CGraphTestInstance t;
    CTALVOContext kernel;
    t.driver.context().kernelContext = &kernel;
    CAudioProcessBase* p = nullptr;
    ASSERT_EQ(find(path)->createProcess(&p, CString("plugin.x"), &t.driver.context(), 0, 0, &t.driver.pool(), false,
                                        false),
              nullptr);
    t.driver.adopt(p);
    t.driver.feed(p, 2, 44100.0);
    auto* out = t.driver.add(new CTestCapture, "capture");
    p->addOutputLink(out, 0, 0);
    t.driver.runBlocks(32, 2);
    EXPECT_EQ(module(p).getStageCount(), 0);
    EXPECT_EQ(out->samples(1).back(), graphtest::rampSignal(1, 63));
    EXPECT_EQ(t.logged("The 'gen-array' '' not found. // plugin.x"), std::string(path) == "audio.noArray");
  }
}

// The output of the 24 dB section at 700 Hz for a noise-like signal, run in
// blocks of block samples.
std::vector<f64> filterInBlocks(CAudioProcessDefBase* decl, u32 block, u32 total) {
  CGraphTestInstance t;
  CTALVOContext kernel;
  t.driver.context().kernelContext = &kernel;
  CAudioProcessBase* p = nullptr;
  EXPECT_EQ(decl->createProcess(&p, CString("plugin.filter"), &t.driver.context(), 0, 0, &t.driver.pool(), false,
                                false),
            nullptr);
  t.instance.collector().getParam(CString("plugin.filter.freq"))->setValue(0, nullptr, nullptr, 700.0);
  t.instance.collector().processQueue();
  t.driver.adopt(p);
  t.driver.feed(p, 1, 44100.0, [](u32, u64 s) { return std::sin(0.37 * static_cast<f64>(s * s % 1009)); });
  auto* out = t.driver.add(new CTestCapture, "capture");
  p->addOutputLink(out, 0, 0);
  t.driver.runBlocks(block, static_cast<i32>(total / block));
  return out->samples(0);
}

TEST_F(CModFilterIIRTest, StatesCarryAcrossBlocksOfAnySize) {
  const std::vector<f64> whole = filterInBlocks(find("audio.filter"), 3584, 3584);
  for (const u32 block : {1u, 7u, 64u, 512u}) {
    const std::vector<f64> pieces = filterInBlocks(find("audio.filter"), block, 3584);
    ASSERT_EQ(pieces.size(), whole.size()) << block;
    EXPECT_EQ(pieces, whole) << block;
  }
}

// The "filter" section over the noise-like signals of the given channel
// codes (one channel each), in blocks of 64, through a reset after a steady
// stretch, a frequency glide, a second change inside it and an index change
// with its crossfade.
std::vector<std::vector<f64>> filterChannels(CAudioProcessDefBase* decl, const std::vector<u32>& codes) {
  CGraphTestInstance t;
  CTALVOContext kernel;
  t.driver.context().kernelContext = &kernel;
  CAudioProcessBase* p = nullptr;
  EXPECT_EQ(decl->createProcess(&p, CString("plugin.filter"), &t.driver.context(), 0, 0, &t.driver.pool(), false,
                                false),
            nullptr);
  t.driver.adopt(p);
  t.driver.feed(p, static_cast<u32>(codes.size()), 44100.0, [codes](u32 c, u64 s) {
    return std::sin(0.37 * static_cast<f64>((s + 131 * codes[c]) * (s + 17 * codes[c]) % 1009));
  });
  auto* out = t.driver.add(new CTestCapture, "capture");
  p->addOutputLink(out, 0, 0);
  const auto set = [&](const char* name, f64 value) {
    t.instance.collector().getParam(CString(name))->setValue(0, nullptr, nullptr, value);
    t.instance.collector().processQueue();
  };
  t.driver.runBlocks(64, 8);
  p->reset();
  t.driver.runBlocks(64, 8);
  set("plugin.filter.freq", 300.0);
  t.driver.runBlocks(64, 3);
  set("plugin.filter.freq", 2500.0);
  t.driver.runBlocks(64, 40);
  set("plugin.filter.index", 1.0);
  t.driver.runBlocks(64, 40);
  std::vector<std::vector<f64>> channels;
  for (u32 c = 0; c < codes.size(); ++c)
    channels.push_back(out->samples(c));
  return channels;
}

// A stereo pair on shared settings runs both channels' sections together,
// outside a glide keeping their memories from block to block; each channel
// must come out exactly as it does when it is filtered alone, through a
// reset, glides and while old and new modules crossfade.
TEST_F(CModFilterIIRTest, ChannelsFilteredTogetherMatchEachFilteredAlone) {
  const std::vector<std::vector<f64>> pair = filterChannels(find("audio.filter"), {0, 1});
  ASSERT_EQ(pair.size(), 2u);
  for (u32 c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(pair[c], filterChannels(find("audio.filter"), {c})[0]);
  }
  f64 apart = 0.0;
  for (std::size_t i = 0; i < pair[0].size(); ++i)
    apart = std::max(apart, std::fabs(pair[0][i] - pair[1][i]));
  EXPECT_GT(apart, 0.1) << "the channels carry different signals";
}

} // namespace
} // namespace kel

// The mid/side coder: its kernels, the pairs it forms, and the way back
// through input router, encoder, decoder and output router.

#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModRouter.h"
#include "CModTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel::modtest {
namespace {

TEST(CModMSCoderKernelTest, KernelsMatchTheirFormulasAtEveryLength) {
  for (u32 n : {0u, 1u, 2u, 3u, 7u, 64u}) {
    // Each buffer has one element more than the length. The outputs start at 9.0, which no result
    // here can reach, so the last element shows a write past the end.
    std::vector<f64> a(n + 1), b(n + 1), first(n + 1, 9.0), second(n + 1, 9.0);
    for (u32 i = 0; i <= n; ++i) {
      a[i] = std::sin(0.37 * i + 0.1);
      b[i] = std::cos(1.3 * i) * 0.7;
    }
    // From the second element too, so buffers off 16-byte alignment are used.
    for (u32 offset : {0u, 1u}) {
      // Starting one element later shortens the run by one, so that offset + m never goes past n.
      // A length of 0 stays 0 instead of wrapping round as an unsigned value.
      const u32 m = n > 0 ? n - offset : 0;
      msEncode(a.data() + offset, b.data() + offset, first.data() + offset, second.data() + offset, m);
      for (u32 i = offset; i < offset + m; ++i) {
        // The side is (a - b) / 2, and adding b makes the mid (a + b) / 2: 1 and 0.5 give side
        // 0.25 and mid 0.75. The comparison is exact, so the operations must stand in the kernel's
        // order; a formula equal on paper may round differently.
        const f64 s = (b[i] - a[i]) * -0.5;
        ASSERT_EQ(first[i], b[i] + s);
        ASSERT_EQ(second[i], s);
      }
      msDecode(a.data() + offset, b.data() + offset, first.data() + offset, second.data() + offset, m);
      for (u32 i = offset; i < offset + m; ++i) {
        // With a as mid and b as side, the sum is the first channel and the difference the second:
        // 0.75 and 0.25 give 1 and 0.5. The inputs here are the raw test values, not the encoder's
        // results.
        ASSERT_EQ(first[i], b[i] + a[i]);
        ASSERT_EQ(second[i], a[i] - b[i]);
      }
      EXPECT_EQ(first[n], 9.0) << "nothing written beyond the length";
    }
  }
}

// Channels differ in frequency, phase and amplitude (0.5, 1.5, 2.5 and so on), so a swapped or
// wrongly paired channel shows in the samples.
f64 programme(u32 code, u64 t) { return std::sin(0.01 * static_cast<f64>(t) * (code + 1) + code) * (code + 0.5); }

class CModMSCoderTest : public CModuleTest {
protected:
  // The mode is the declared start value, "0" to encode and "1" to decode; pairs starts at "0", so
  // a test must set it before any pair forms.
  CAudioProcessDefBase* coder(const char* name, const char* mode) {
    return declare("audio:modMSCoder", name, {{"pairs", 0, "0"}, {"mode", 1, mode}, {"bypass", 2, "0"}});
  }
};

// The pairs list holds one number per channel, and channels with equal numbers belong together.
// The size of outputs sets how many channels are fed.
struct CPairCase {
  const char* name;
  std::vector<f64> pairs;
  f64 mode;
  f64 bypass;
  // Per output channel: (first member, second member, which output) or a pass (k, -1, 0).
  std::vector<std::vector<i32>> outputs;
};

class CModMSCoderCaseTest : public CModMSCoderTest, public testing::WithParamInterface<CPairCase> {};

// Slots are set before the first block, so all 16 samples must already follow the case.
TEST_P(CModMSCoderCaseTest, PairsFormFromTheFirstTwoMembers) {
  const CPairCase& c = GetParam();
  CAudioProcessBase* p = make(coder("ms", "0"), "plugin.ms");
  const u32 channels = static_cast<u32>(c.outputs.size());
  t_.driver.feed(p, channels, 44100.0, programme);
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  p->addOutputLink(capture, 0, 0);
  set("plugin.ms.pairs", c.pairs);
  set("plugin.ms.mode", {c.mode});
  set("plugin.ms.bypass", {c.bypass});
  t_.driver.runBlocks(8, 2);
  // The mode is rounded to the nearest integer, which is why the cases use 0.4 for an encoder and
  // 0.6 for a decoder.
  const bool decoder = std::lround(c.mode) != 0;
  for (u32 ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE(ch);
    const std::vector<i32>& o = c.outputs[ch];
    const std::vector<f64>& got = capture->samples(static_cast<i32>(ch));
    ASSERT_EQ(got.size(), 16u);
    for (u64 t = 0; t < 16; ++t) {
      const f64 a = programme(static_cast<u32>(o[0]), t);
      if (o[1] < 0) {
        ASSERT_EQ(got[t], a) << t;
        continue;
      }
      const f64 b = programme(static_cast<u32>(o[1]), t);
      const f64 s = (b - a) * -0.5;
      // Written with the same operations as the kernel test, since the comparison is exact.
      const f64 want = decoder ? (o[2] == 0 ? b + a : a - b) : (o[2] == 0 ? b + s : s);
      ASSERT_EQ(got[t], want) << t;
    }
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// A number held by one channel alone leaves it unchanged. With {3, 3, 3} the first two channels
// pair and the third passes. With {1, 2, 1, 2} channels 0 and 2 pair, as do 1 and 3; each mid
// comes out in the place of its first member and each side in that of its second. Bypass passes
// both channels although they form a pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, CModMSCoderCaseTest,
    testing::Values(CPairCase{"stereo_encoder", {1, 1}, 0.4, 0, {{0, 1, 0}, {0, 1, 1}}},
                    CPairCase{"stereo_decoder", {1, 1}, 0.6, 0, {{0, 1, 0}, {0, 1, 1}}},
                    CPairCase{"single_member", {1, 0, 2}, 0, 0, {{0, -1, 0}, {1, -1, 0}, {2, -1, 0}}},
                    CPairCase{"three_members", {3, 3, 3}, 0, 0, {{0, 1, 0}, {0, 1, 1}, {2, -1, 0}}},
                    CPairCase{"interleaved", {1, 2, 1, 2}, 0, 0, {{0, 2, 0}, {1, 3, 0}, {0, 2, 1}, {1, 3, 1}}},
                    CPairCase{"bypass", {1, 1}, 0, 1, {{0, -1, 0}, {1, -1, 0}}}),
    [](const testing::TestParamInfo<CPairCase>& c) { return std::string(c.param.name); });

TEST_F(CModMSCoderTest, RoutersAndCoderGiveTheHostChannelsBack) {
  auto* inDecl = declare("audio:modRouter", "in", {{"routing", 0, "1,2"}, {"grouping", 1, "0"}});
  auto* outDecl =
      declare("audio:modRouter", "out", {{"routing", 0, "1,2"}, {"grouping", 1, "0"}}, {{"is-output", "true"}});
  CAudioProcessBase* in = make(inDecl, "plugin.in");
  CAudioProcessBase* encoder = make(coder("enc", "0"), "plugin.enc");
  CAudioProcessBase* decoder = make(coder("dec", "1"), "plugin.dec");
  CAudioProcessBase* out = make(outDecl, "plugin.out");
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  t_.driver.feed(in, 2, 44100.0, programme);
  in->addOutputLink(encoder, 0, 0);
  encoder->addOutputLink(decoder, 0, 0);
  decoder->addOutputLink(out, 0, 0);
  out->addOutputLink(capture, 0, 0);
  set("plugin.enc.pairs", {1, 1});
  set("plugin.dec.pairs", {1, 1});
  t_.driver.runBlocks(64, 4);
  for (u32 ch = 0; ch < 2; ++ch) {
    const std::vector<f64>& got = capture->samples(static_cast<i32>(ch));
    ASSERT_EQ(got.size(), 256u);
    for (u64 t = 0; t < got.size(); ++t) {
      // Relative to the pair's level: mid and side carry both channels.
      const f64 level = std::max(std::fabs(programme(0, t)), std::fabs(programme(1, t)));
      ASSERT_NEAR(got[t], programme(ch, t), level * 1e-15) << ch << " " << t;
    }
  }
  // Unpaired channels pass through unchanged, so matching samples alone would not prove that
  // anything was coded. The pair count and the decoder's mode show that the coders took part.
  EXPECT_EQ(dynamic_cast<CModMSCoder*>(encoder)->getPairCount(), 1);
  EXPECT_TRUE(dynamic_cast<CModMSCoder*>(decoder)->isDecoder());
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModMSCoderTest, AStackedGainAtZeroDecibelsBetweenTheCodersKeepsTheHostChannels) {
  auto* inDecl = declare("audio:modRouter", "in", {{"routing", 0, "1,2"}, {"grouping", 1, "0"}});
  auto* outDecl =
      declare("audio:modRouter", "out", {{"routing", 0, "1,2"}, {"grouping", 1, "0"}}, {{"is-output", "true"}});
  // The gain is a plain factor, so "1" is 0 dB and must leave mid and side as they are.
  auto* gainDecl = declare("audio:modGain", "gain", {{"gain", 0, "1"}}, {{"is-stacked", "true"}});
  CAudioProcessBase* in = make(inDecl, "plugin.in");
  CAudioProcessBase* encoder = make(coder("enc", "0"), "plugin.enc");
  CAudioProcessBase* gain = make(gainDecl, "plugin.gain");
  // Without this check the test could pass with an ordinary gain and never run the stack.
  ASSERT_NE(dynamic_cast<CAudioProcessStack*>(gain), nullptr);
  CAudioProcessBase* decoder = make(coder("dec", "1"), "plugin.dec");
  CAudioProcessBase* out = make(outDecl, "plugin.out");
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  t_.driver.feed(in, 2, 44100.0, programme);
  in->addOutputLink(encoder, 0, 0);
  encoder->addOutputLink(gain, 0, 0);
  gain->addOutputLink(decoder, 0, 0);
  decoder->addOutputLink(out, 0, 0);
  out->addOutputLink(capture, 0, 0);
  set("plugin.enc.pairs", {1, 1});
  set("plugin.dec.pairs", {1, 1});
  t_.driver.runBlocks(64, 4);
  for (u32 ch = 0; ch < 2; ++ch) {
    const std::vector<f64>& got = capture->samples(static_cast<i32>(ch));
    ASSERT_EQ(got.size(), 256u);
    for (u64 t = 0; t < got.size(); ++t) {
      // The same tolerance as without the gain: a factor of 1 adds no rounding error.
      const f64 level = std::max(std::fabs(programme(0, t)), std::fabs(programme(1, t)));
      ASSERT_NEAR(got[t], programme(ch, t), level * 1e-15) << ch << " " << t;
    }
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModMSCoderTest, AStackedProcessMakesOneCopyPerGroupTheInputRouterWrites) {
  // Grouping gives channels 1 and 2 to group 0 and channels 3 and 4 to group 1, so the stack needs
  // two copies of the gain.
  auto* inDecl = declare("audio:modRouter", "in", {{"routing", 0, "1,2,3,4"}, {"grouping", 1, "0,0,1,1"}});
  auto* gainDecl = declare("audio:modGain", "gain", {{"gain", 0, "2"}}, {{"is-stacked", "true"}});
  CAudioProcessBase* in = make(inDecl, "plugin.in");
  auto* stack = dynamic_cast<CAudioProcessStack*>(make(gainDecl, "plugin.gain"));
  ASSERT_NE(stack, nullptr);
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  t_.driver.feed(in, 4, 44100.0, programme);
  in->addOutputLink(stack, 0, 0);
  stack->addOutputLink(capture, 0, 0);
  t_.driver.runBlocks(16, 2);
  ASSERT_EQ(stack->getGroupCount(), 2);
  // This must stop the test on a mismatch, because the next lines index the run list.
  ASSERT_EQ(stack->getRunList().count(), 2);
  EXPECT_EQ(stack->getRunList()[0]->getGroupIndex(), 0);
  EXPECT_EQ(stack->getRunList()[1]->getGroupIndex(), 1);
  // Time 31 is the last of two blocks of 16. Doubling a double is exact, so the comparison needs
  // no tolerance.
  for (u32 ch = 0; ch < 4; ++ch)
    EXPECT_EQ(capture->samples(static_cast<i32>(ch)).back(), 2.0 * programme(ch, 31)) << ch;
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel::modtest

// The side-chain pair: key selection, channel mute, noise where nothing
// passes, and stored key sources outside the slots.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Processes/CModSidechain.h"
#include "CModTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kel::modtest {
namespace {

using graphtest::rampSignal;

class CModSidechainTest : public CModuleTest {
protected:
  // A source of channels 0 ... 3 (group 1 for channel 3) feeding the mute
  // process and the side-chain process, each captured. The side-chain
  // process takes its buffers from pool_ (none, as long as it only shares).
  void build() {
    auto* src = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}}), "src");
    mute_ = make(declare("audio:modSidechainMute", "mute", {{"enable", 0, "0"}}), "plugin.mute");
    side_ = make(declare("audio:modSidechain", "side", {{"source", 0, "0,1,2,3,4,5,6,7"}, {"mute", 1, "0"}}),
                 "plugin.side", 0, &pool_);
    muted_ = t_.driver.add(new CTestCapture, "muted");
    keys_ = t_.driver.add(new CTestCapture, "keys");
    src->addOutputLink(mute_, 0, 0);
    src->addOutputLink(side_, 0, 0);
    mute_->addOutputLink(muted_, 0, 0);
    side_->addOutputLink(keys_, 0, 0);
  }
  // Channel numbers and groups at the consumer.
  static std::vector<std::pair<i32, u32>> identities(const CTestCapture* capture) {
    std::vector<std::pair<i32, u32>> out;
    const CAudioProcessPort* port = capture->getMainPort();
    for (u32 i = 0; i < port->getSlotCount(); ++i)
      out.emplace_back(port->getSlot(i).channel, port->getSlot(i).group);
    return out;
  }
  void setMuted(const std::vector<f64>& values) {
    set("plugin.mute.enable", values);
    set("plugin.side.mute", values);
  }

  CAudioBufferPool pool_;
  CAudioProcessBase* mute_ = nullptr;
  CAudioProcessBase* side_ = nullptr;
  CTestCapture* muted_ = nullptr;
  CTestCapture* keys_ = nullptr;
};

using Ids = std::vector<std::pair<i32, u32>>;

TEST_F(CModSidechainTest, EveryChannelIsItsOwnKeyByDefaultWithoutCopies) {
  build();
  t_.driver.runBlocks(16, 2);
  EXPECT_EQ(identities(keys_), (Ids{{0, 0}, {1, 0}, {2, 0}, {3, 1}}));
  EXPECT_EQ(identities(muted_), (Ids{{0, 0}, {1, 0}, {2, 0}, {3, 1}}));
  for (i32 ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(keys_->samples(ch).back(), rampSignal(static_cast<u32>(ch), 31)) << ch;
    EXPECT_EQ(muted_->samples(ch).back(), rampSignal(static_cast<u32>(ch), 31)) << ch;
  }
  EXPECT_EQ(pool_.getBufferCount(), 0u);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModSidechainTest, KeyChannelsAreMutedAndFeedTheKeysOfOthers) {
  build();
  setMuted({0, 0, 1, 1});
  set("plugin.side.source", {2, 3});
  t_.driver.runBlocks(16, 2);
  EXPECT_EQ(identities(muted_), (Ids{{0, 0}, {1, 0}}));
  EXPECT_EQ(identities(keys_), (Ids{{0, 0}, {1, 0}}));
  EXPECT_EQ(keys_->samples(0).back(), rampSignal(2, 31));
  EXPECT_EQ(keys_->samples(1).back(), rampSignal(3, 31));
  EXPECT_EQ(muted_->samples(1).back(), rampSignal(1, 31));

  // A source slot no input channel has gives a noise key.
  set("plugin.side.source", {2, 9});
  t_.driver.runBlock(16);
  EXPECT_EQ(identities(keys_), (Ids{{0, 0}, {1, 0}}));
  EXPECT_TRUE(isTinyNoise(std::vector<f64>(keys_->samples(1).end() - 16, keys_->samples(1).end())));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModSidechainTest, AllChannelsMutedGiveOneNoiseChannelOfItsOwnSequence) {
  build();
  // A second side-chain process beside the first.
  auto* other = make(declare("audio:modSidechain", "other", {{"source", 0, "0"}, {"mute", 1, "1"}}), "plugin.other");
  auto* otherKeys = t_.driver.add(new CTestCapture, "otherKeys");
  other->addOutputLink(otherKeys, 0, 0);
  t_.driver.feed(other, 2);
  setMuted({1, 1, 1, 1});
  t_.driver.runBlocks(16, 2);
  EXPECT_EQ(identities(keys_), (Ids{{0, 0}}));
  EXPECT_EQ(identities(muted_), (Ids{{0, 0}}));
  EXPECT_EQ(identities(otherKeys), (Ids{{0, 0}}));
  EXPECT_TRUE(isTinyNoise(keys_->samples(0)));
  EXPECT_TRUE(isTinyNoise(muted_->samples(0)));
  EXPECT_TRUE(isTinyNoise(otherKeys->samples(0)));
  EXPECT_NE(keys_->samples(0), otherKeys->samples(0));
  EXPECT_NE(keys_->samples(0), muted_->samples(0));
  EXPECT_FALSE(t_.logged("Routing config error"));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModSidechainTest, BlocksThatOnlyHandTheChannelsOnLeaveTheProcessOutUntilAChangeMakesItWork) {
  // Each process in a container, before a terminal that reads its inputs'
  // places every block: handing every channel on in order, it is left out
  // at rest; a mute brings it back for the block it comes in, and unmuted
  // it rests again. The consumer's output is the same throughout.
  struct Case {
    const char* tag;
    std::vector<CSlotParam> params;
    const char* muteParam;
    CAudioProcess* root = nullptr;
    CTestCapture* capture = nullptr;
  };
  Case cases[] = {{"audio:modSidechainMute", {{"enable", 0, "0"}}, "enable"},
                  {"audio:modSidechain", {{"source", 0, "0,1"}, {"mute", 1, "0"}}, "mute"}};
  auto* src = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}), "src");
  for (Case& c : cases) {
    const std::string box = "box" + std::to_string(&c - cases);
    auto* decl = addChild<CAudioProcessDefBase>(t_.instance.root(), "audio:process-def", box.c_str());
    // A container's children find their parameters declared already.
    auto declareIn = [&](const char* tag, const char* name, const std::vector<CSlotParam>& params) {
      const CAudioProcessDefBase* child = declare(tag, name, params, {}, decl);
      for (const CObject* o : child->getChildren())
        if (const auto* def = dynamic_cast<const CAudioParamDef*>(o))
          t_.instance.declare(("plugin." + box + "." + name + "." + decltest::str(def->getName())).c_str(),
                              def->getInfo());
    };
    declareIn(c.tag, "p", c.params);
    declareIn("audio:modGain", "gain", {{"gain", 0, "2"}});
    ASSERT_EQ(initWith(decl, {{"is-auto-links", "true"}}), "");
    auto* root = dynamic_cast<CAudioProcess*>(make(decl, ("plugin." + box).c_str()));
    ASSERT_NE(root, nullptr);
    c.capture = t_.driver.add(new CTestCapture, (box + "-capture").c_str());
    src->addOutputLink(root, 0, 0);
    root->addOutputLink(c.capture, 0, 0);
    c.root = root;
  }
  struct Phase {
    std::vector<f64> muted;
    bool leftOut; // after the phase's blocks
    Ids keys;
  };
  const Phase phases[] = {
      {{0, 0}, true, {{0, 0}, {1, 0}}}, {{0, 1}, false, {{0, 0}}}, {{0, 0}, true, {{0, 0}, {1, 0}}}};
  u64 t = 0;
  for (const Phase& phase : phases) {
    for (const Case& c : cases)
      set("plugin.box" + std::to_string(&c - cases) + ".p." + c.muteParam, phase.muted);
    for (u32 length : {16u, 7u}) {
      t_.driver.runBlock(length);
      t += length;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.tag << " at " << t);
      // The container makes its children at its first block.
      const CAudioProcess::CRecord* record = c.root->findRecord("p");
      ASSERT_TRUE(record != nullptr && record->process != nullptr);
      EXPECT_EQ(record->process->isLeftOutAtRest(), phase.leftOut);
      EXPECT_EQ(identities(c.capture), phase.keys);
      for (u32 ch = 0; ch < phase.keys.size(); ++ch)
        EXPECT_EQ(c.capture->samples(static_cast<i32>(ch)).back(), 2.0 * rampSignal(ch, t - 1)) << ch;
    }
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModSidechainTest, AMuteProcessWithoutInputChannelsLogsAndGivesNoiseOnSlotZero) {
  auto* empty = t_.driver.add(new CTestProducer({}), "empty");
  CAudioProcessBase* mute = make(declare("audio:modSidechainMute", "mute", {{"enable", 0, "0"}}), "plugin.mute");
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  empty->addOutputLink(mute, 0, 0);
  mute->addOutputLink(capture, 0, 0);
  t_.driver.runBlocks(16, 2);
  EXPECT_TRUE(t_.logged("Routing config error in CModSidechainMute! // plugin.mute"));
  // A connection without channels carries no samples, so the noise channel
  // has the length of those: none.
  EXPECT_EQ(identities(capture), (Ids{{0, 0}}));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModSidechainTest, StoredKeySourcesOutsideTheSlotsAreClampedWhileBlocksRun) {
  build();
  t_.driver.runBlock(16);
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  set("plugin.side.source", {77, -4, nan, 1e300});
  t_.driver.runBlock(16);
  // 77 and 1e300 name slot 15 (absent: noise), -4 and NaN slot 0.
  // Copies first, then noise outputs.
  const CAudioLayoutEntry* layout = side_->getOutputLayout();
  ASSERT_EQ(side_->getOutputLayoutCount(), 4u);
  EXPECT_EQ((std::vector<u32>{layout[0].code, layout[1].code, layout[2].code, layout[3].code}),
            (std::vector<u32>{1, 2, 0, 3}));
  EXPECT_EQ(keys_->samples(1).back(), rampSignal(0, 31));
  EXPECT_EQ(keys_->samples(2).back(), rampSignal(0, 31));
  EXPECT_TRUE(isTinyNoise(std::vector<f64>(keys_->samples(0).end() - 16, keys_->samples(0).end())));
  EXPECT_TRUE(isTinyNoise(std::vector<f64>(keys_->samples(3).end() - 16, keys_->samples(3).end())));
  set("plugin.side.source", {3, 2, 1, 0});
  t_.driver.runBlock(16);
  EXPECT_EQ(keys_->samples(0).back(), rampSignal(3, 47));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel::modtest

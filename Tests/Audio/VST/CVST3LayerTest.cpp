// The project's VST3 layer (plug-in factory, single-component effect, bundle
// build) and the offline host, held to what a VST3 host expects, on a small
// gain effect of the tests' own (TestBundle/CTestGainEffect.cpp).

#include "CBundleTestSupport.h"
#include "CValidatorRun.h"

#include "Support/CRealtimeCounter.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::setupOf;
using bundletest::takeLines;

// Builds two channels of test signal, a sine on channel 0 and a cosine at another rate on channel
// 1. They start at 0 and 1 and then drift apart, so swapped or duplicated channels give a
// different result.
std::vector<std::vector<f64>> ramp(size_t length) {
  std::vector<std::vector<f64>> signal(2, std::vector<f64>(length));
  for (size_t i = 0; i < length; ++i) {
    signal[0][i] = std::sin(0.01 * static_cast<f64>(i));
    signal[1][i] = std::cos(0.013 * static_cast<f64>(i));
  }
  return signal;
}

class CVST3LayerTest : public bundletest::CBundleTest {
protected:
  CVST3LayerTest() : CBundleTest(KEL_TEST_GAIN_BUNDLE) {}

  // The default maximum of 4096 covers the largest block the tests pass to render. A test that
  // renders longer blocks must raise it.
  void makePlugin(CVST3HostPlugin& plugin, bool is64 = false, i32 maxBlock = 4096) {
    make(plugin, setupOf(48000.0, maxBlock, is64));
  }
};

TEST_F(CVST3LayerTest, FactoryPublishesOneEffectClassInEveryForm) {
  IPluginFactory* factory = module_.getFactory();
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Test Vendor");
  EXPECT_STREQ(info.email, "test@example.invalid");
  EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
  ASSERT_EQ(factory->countClasses(), 1);

  void* raw = nullptr;
  // A successful query adds a reference to the factory, which the release at the end of the test
  // gives back.
  ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &raw), kResultOk);
  auto* factory3 = static_cast<IPluginFactory3*>(raw);
  PClassInfo2 info2;
  ASSERT_EQ(factory3->getClassInfo2(0, &info2), kResultOk);
  EXPECT_STREQ(info2.category, "Audio Module Class");
  EXPECT_STREQ(info2.subCategories, "Fx");
  EXPECT_STREQ(info2.sdkVersion, "VST 3.6.5");
  EXPECT_STREQ(info2.vendor, "");
  EXPECT_EQ(info2.cardinality, PClassInfo::kManyInstances);
  PClassInfoW infoW;
  ASSERT_EQ(factory3->getClassInfoUnicode(0, &infoW), kResultOk);
  // A TUID is 16 raw bytes without a terminator, hence memcmp. Both forms must name the same
  // class, or what a host creates would depend on the form it read.
  EXPECT_EQ(std::memcmp(infoW.cid, info2.cid, sizeof(TUID)), 0);
  EXPECT_EQ(infoW.name[0], u'T');
  // Index 1 is one past the only class. The refused call is handed info2 again, and its cid is
  // used for the creation below, so a refusal must leave that field intact.
  EXPECT_EQ(factory3->getClassInfo2(1, &info2), kInvalidArgument);

  // An unknown class makes nothing; a known class gives the asked interface.
  void* object = nullptr;
  TUID other = {};
  EXPECT_NE(factory3->createInstance(other, IComponent::iid, &object), kResultOk);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(factory3->createInstance(info2.cid, IComponent::iid, &object), kResultOk);
  // createInstance hands its caller a reference, so the object is released here and not by the
  // factory.
  static_cast<IComponent*>(object)->release();
  factory3->release();
}

TEST_F(CVST3LayerTest, OutputDoesNotDependOnTheHostBlockSize) {
  const auto input = ramp(20000);
  // Gain steps at exact samples, across block borders of every size.
  const std::vector<SHostAutomationPoint> automation = {{0, 100, 0.25}, {0, 511, 1.0}, {0, 4097, 0.1},
                                                        {0, 12345, 0.75}};
  std::vector<std::vector<f64>> reference;
  // The same automation point falls at a different place for each size: sample 511 is the last of
  // a 512 block, offset 63 of the eighth 64 block and offset 11 of the second 500 block. The first
  // pass, one sample per block at 32 bits, becomes the reference for the other nine.
  for (const i32 block : {1, 64, 500, 512, 4096}) {
    for (const bool is64 : {false, true}) {
      CVST3HostPlugin plugin;
      makePlugin(plugin, is64);
      std::vector<std::vector<f64>> output;
      ASSERT_EQ(takeLines(plugin.render(input, output, {block}, automation)), "");
      ASSERT_EQ(output.size(), 2u);
      if (reference.empty()) {
        reference = output;
        EXPECT_NEAR(reference[0][99], input[0][99], 1e-6);
        // A parameter value v gives a gain of 2v, so 0.25 halves the signal from sample 100 on,
        // while sample 99 still passes at gain 1. A step one sample early or late fails one of the
        // two checks.
        EXPECT_NEAR(reference[0][100], 0.5 * input[0][100], 1e-6);
        EXPECT_NEAR(reference[1][511], 2.0 * input[1][511], 1e-6);
        continue;
      }
      const f64 tolerance = is64 ? 1e-6 : 1e-6; // the reference ran at 32 bits
      // Comparing one sample in seven keeps the loop short. Seven shares no factor with the block
      // sizes, so the checked offset wanders through the blocks, and 511 = 73 * 7 puts that gain
      // step among the samples checked.
      for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < input[0].size(); i += 7)
          ASSERT_NEAR(output[c][i], reference[c][i], tolerance) << "block " << block << " sample " << i;
    }
  }
}

TEST_F(CVST3LayerTest, StateOfOneInstanceLoadsIntoAnother) {
  CVST3HostPlugin first;
  makePlugin(first);
  ASSERT_TRUE(first.setParameter(0, 0.8));
  std::vector<u8> state;
  ASSERT_EQ(takeLines(first.getState(state)), "");
  ASSERT_EQ(state.size(), 2 * sizeof(double));

  // The second instance never gets a setParameter call, so 0.8 can reach it only through the
  // state.
  CVST3HostPlugin second;
  makePlugin(second);
  ASSERT_EQ(takeLines(second.setState(state)), "");
  EXPECT_DOUBLE_EQ(second.getParameter(0), 0.8);
  const auto input = ramp(1000);
  std::vector<std::vector<f64>> a, b;
  ASSERT_EQ(takeLines(first.render(input, a, {64}, {})), "");
  ASSERT_EQ(takeLines(second.render(input, b, {64}, {})), "");
  // Exact equality holds because both instances run the same code on the same input, set-up and
  // block size.
  EXPECT_EQ(a, b);

  // A short stream is refused and changes nothing.
  EXPECT_NE(takeLines(second.setState({1, 2, 3})), "");
  EXPECT_DOUBLE_EQ(second.getParameter(0), 0.8);
}

TEST_F(CVST3LayerTest, BusesAndParametersAreWhatTheEffectDeclares) {
  CVST3HostPlugin plugin;
  makePlugin(plugin);
  IComponent* component = plugin.component();
  ASSERT_EQ(component->getBusCount(kAudio, kInput), 1);
  ASSERT_EQ(component->getBusCount(kAudio, kOutput), 1);
  BusInfo bus;
  ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, bus), kResultTrue);
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.busType, kMain);
  EXPECT_EQ(component->getBusInfo(kAudio, kInput, 1, bus), kInvalidArgument);

  IEditController* controller = plugin.controller();
  ASSERT_NE(controller, nullptr);
  ASSERT_EQ(controller->getParameterCount(), 2);
  ParameterInfo info;
  ASSERT_EQ(controller->getParameterInfo(1, info), kResultOk);
  EXPECT_EQ(info.stepCount, 1);
  // Only the bypass bit is tested, so the parameter may carry other flags too. The step count of 1
  // above makes it a two-state switch.
  EXPECT_NE(info.flags & ParameterInfo::kIsBypass, 0);

  // A second initialise without terminate is refused.
  EXPECT_NE(component->initialize(nullptr), kResultOk);
  // An initialise that ran again and added its buses a second time would show up here as 2.
  EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
}

TEST_F(CVST3LayerTest, HostRenderingAllocatesNothingAfterSetUp) {
  if (!test::CRealtimeCounter::isAvailable())
    GTEST_SKIP() << "allocation counting is unavailable in sanitizer builds";
  CVST3HostPlugin plugin;
  makePlugin(plugin, false, 512);
  const auto input = ramp(512);
  std::vector<std::vector<f64>> output(2, std::vector<f64>(512));
  const f64* in[2] = {input[0].data(), input[1].data()};
  f64* out[2] = {output[0].data(), output[1].data()};
  const SHostAutomationPoint points[2] = {{0, 10, 0.3}, {0, 300, 0.6}};
  // The buffers, pointer arrays and points all exist before counting starts, and the expectations
  // come after it stops, since a test macro may allocate itself. No block is rendered beforehand,
  // so work put off until the first block is counted as well.
  test::CRealtimeCounter::start();
  for (i64 block = 0; block < 1000; ++block)
    plugin.renderBlock(in, nullptr, out, 512, 0, points, 2);
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
}

// Steinberg's validator on the bundle: the standard run and the extensive one.
TEST(CVST3Validator, TestBundlePassesEveryTest) {
  test::expectValidatorPasses(KEL_TEST_GAIN_BUNDLE);
}

} // namespace
} // namespace kel
